#pragma once
// The generator's output level in dB: its range, the steps of the level buttons, the
// presets, a typed level and the text the level box shows. Plain values in and out, and
// Level, the level with its box's text and the operations of the level controls.

#include <optional>
#include <string>
#include <utility>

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

// The generator's output level with the text of its box. The box's text is what the user
// typed or what the last operation wrote; an operation that has no text for the level (a NaN
// level) leaves the text as it was.
class Level {
public:
    Level(double level, std::string text)
        : level_(level)
        , text_(std::move(text)) {}

    double Value() const { return level_; }
    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

    // A level button: `step` dB added, held to -50..0, the box rewritten.
    void Step(double step);
    // The presets "0 dB" and "-10", with their own texts.
    void PresetZero();
    void PresetMinus10();
    // Enter in the box: the typed text becomes the level (brought into range); a text that
    // does not convert keeps the level. Either way the box is rewritten from the level.
    void Enter();

private:
    double level_;
    std::string text_;
};

} // namespace sonivel
