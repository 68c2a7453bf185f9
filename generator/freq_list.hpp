#pragma once
// The rules of the generator's frequency list, as plain values: the entries' aligned form,
// the standard list, the steps up and down the list, the wrap of a run, the adjust buttons'
// clamp and the too-high warning; and FreqList, the list itself with its operations. The
// generator panel shows a FreqList in its frequency box.

#include "core/box_texts.hpp"
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

inline constexpr const char* kFreqTooHighText = box_texts::kFreqTooHigh;
inline constexpr const char* kWarningCaption = box_texts::kWarningCaption;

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

// The generator's frequency list: its entries as texts, the count of entries the generator
// uses (kept apart from the entries: a settings file may name fewer than it holds, and
// every operation bounds itself by it), the selected entry (-1 for none) and the text of
// the frequency box, which may be typed and need not be an entry.
//
// Selecting an entry puts its text in the box. The operations keep the order the entries
// are in; only Add sorts.
class FreqList {
public:
    FreqList() = default;
    FreqList(std::vector<std::string> entries, std::int32_t count, int selected, std::string text);

    const std::vector<std::string>& Entries() const { return entries_; }
    std::int32_t Count() const { return count_; }
    int Selected() const { return selected_; }
    const std::string& Text() const { return text_; }

    // The count, held to the entries there are.
    int UsedCount() const;
    // The box's text as a frequency; none when it is not an integer.
    std::optional<std::int32_t> Frequency() const;
    // The box's text aligned, as a frequency (what the steps up and down take).
    std::optional<std::int32_t> AlignedFrequency() const;

    // New entries, as a box that is emptied and filled: the first entry selected (none and an
    // empty text when there are none). The count is not touched.
    void SetEntries(std::vector<std::string> entries);
    void SetCount(std::int32_t count) { count_ = count; }
    // Selects `index` with its text; an index naming no entry selects none and empties the
    // text.
    void Select(int index);
    // The box's text, typed or set; the selection stays.
    void SetText(std::string text) { text_ = std::move(text); }

    // "add": the box's text joins the list as it stands (not aligned, not checked) and the
    // list is sorted; the first entry of an empty list is selected, otherwise the selection
    // stays at its position. A text that is not an integer stops the sort (ConvertError),
    // the entry added and the list as far as the sort got.
    void Add();
    // "del": deletes the selected entry unless it is the last counted one (and so a list's
    // only entry); the entry now at its position is selected. True when one was deleted.
    bool Delete();
    // Bubble sort of the counted entries, highest first; equal values keep their order. An
    // entry that is not an integer stops the sort with a ConvertError, the list left as far
    // as it got.
    void Sort();
    // Every counted entry right-aligned in 7 characters, the selection kept.
    void Align();
    // No entries, no count, no selection, an empty box.
    void Clear();
    // The 18 standard frequencies, aligned, with 1000 selected; the count 18.
    void LoadStandard();
    // The adjust buttons: the box's text changed by `amount` (see AdjustedFreqText). False
    // (nothing changed) for an empty box; ConvertError for a text that is not an integer.
    bool Adjust(std::int32_t amount);
    // "+" and "-": one entry up or down the list, with an end stop at either end. False
    // (nothing changed) when nothing is selected.
    bool StepUp();
    bool StepDown();
    // A run's step: one entry up, from the top entry (or from none) to the last counted.
    void RunStep();

private:
    // Selects `index`, or none when `index` is negative; with none selected already, the
    // box's text stays.
    void SelectOrNone(int index);
    // Sets an entry's text; the box shows it when the entry is selected.
    void SetEntryText(int index, std::string text);

    std::vector<std::string> entries_;
    std::int32_t count_ = 0;
    int selected_ = -1;
    std::string text_;
};

} // namespace sonivel
