#pragma once
// The generator's output level in dB: its range, the steps of the level buttons, the
// presets, a typed level and the text the level box shows. Plain values in and out.

#include <optional>
#include <string>

namespace sonivel {

inline constexpr double kLevelMin = -50.0;
inline constexpr double kLevelMax = 0.0;
// The steps of the three button columns: 10, 1 and 0.1 dB (0.1 as the nearest double).
inline constexpr double kLevelStep10 = 10.0;
inline constexpr double kLevelStep1 = 1.0;
inline constexpr double kLevelStepTenth = 0.1;
// The presets and the texts they write (the "-10" preset's text has one leading blank where
// a step writes two).
inline constexpr double kLevelPresetZero = 0.0;
inline constexpr const char* kLevelPresetZeroText = "  0.0";
inline constexpr double kLevelPresetMinus10 = -10.0;
inline constexpr const char* kLevelPresetMinus10Text = " -10.0";

// The level after a step, held to -50..0 (a NaN level stays NaN).
double SteppedLevel(double level, double step);

// What the level box shows after a step: "  0.0" for 0, two blanks and the "0.0" pattern
// below it ("  -9.9"); nothing (the box keeps its text) for a level that is neither.
std::optional<std::string> LevelDisplayText(double level);

// A typed level brought into the double range: beyond -50..0 it becomes the nearer end
// (which the step's clamp would give anyway), so the narrowing stays defined.
double TypedLevel(long double value);

} // namespace sonivel
