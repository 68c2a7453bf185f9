#pragma once
// The rules of the generator's frequency list, as plain values: the entries' aligned form,
// the standard list, the steps up and down the list, the wrap of a run, the adjust buttons'
// clamp and the too-high warning. The window keeps the entries in its frequency box and
// asks these for every change.

#include <array>
#include <cstdint>
#include <string>

namespace sonivel {

// Entries are shown right-aligned in this many characters.
inline constexpr std::size_t kFreqTextWidth = 7;
// The "1000" preset.
inline constexpr std::int32_t kPresetFrequency = 1000;
// The standard list, before alignment, and the entry selected after loading it.
inline constexpr std::array<const char*, 18> kStandardFreqs{
    "20000", "18000", "15000", "12000", "10000", " 8000", " 7000", " 5000", " 3000",
    " 2000", " 1000", "  400", "  250", "  150", "  90",  "  60",  "  40",  "  20"};
inline constexpr int kStandardSelection = 10;

inline constexpr const char* kFreqTooHighText = "Frequency is too high for the current SampleRate";
inline constexpr const char* kWarningCaption = "Sonivel Warning";

// The 7-character right-aligned form of a frequency text: 7 blanks before it, the last 7
// characters kept.
std::string AlignFreqText(const std::string& text);

// The entry "+" selects from `selected` (the next higher frequency; the top entry is an end
// stop); −1 when nothing is selected (the step does nothing).
int StepUpIndex(int selected);
// The entry "-" selects (the next lower frequency; the last of `count` entries is an end
// stop); −1 when nothing is selected.
int StepDownIndex(int selected, int count);
// The entry a run's step selects: one up, from the top entry (or from none) to the last.
int RunStepIndex(int selected, int count);

// The shown frequency changed by an adjust button: summed in 64 bits, held to
// 0..2147483647, aligned. `shown` must be an integer text (ConvertError otherwise).
std::string AdjustedFreqText(const std::string& shown, std::int32_t amount);

// True when the generator warns about a frequency above half the sample rate.
bool FreqTooHigh(std::int32_t frequency, std::int32_t sampleRate);

} // namespace sonivel
