/*
 * Works on the entry texts, their separate count, the selected index and the box's text. The free
 * functions compute indices and texts without a list, and the methods apply them: StepUp hands
 * StepUpIndex's result to SelectOrNone, which passes it to Select to load the box. In a sorted
 * list the highest frequency is at index 0, so a step up lowers the index. Sort and Adjust let a
 * bad text throw, while the frequency queries and LoadStandard test the conversion.
 */
#include "generator/freq_list.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace sonivel {

std::string AlignFreqText(const std::string& text) {
    // The blanks keep the start position from going below zero. A longer text loses its front:
    // "12345678" gives "2345678".
    const std::string padded = std::string(kFreqTextWidth, ' ') + text;
    return padded.substr(padded.size() - kFreqTextWidth);
}

int StepUpIndex(int selected) {
    if (selected == -1) {
        return -1;
    }
    return std::max(selected - 1, 0);
}

int StepDownIndex(int selected, int count) {
    if (selected == -1) {
        return -1;
    }
    int idx = selected + 1;
    // The count sets the stop, so a selection past the counted entries is pulled back: 5 with a
    // count of 3 gives 2. A count of 0 gives -1, no entry.
    if (idx > count - 1) {
        idx = count - 1;
    }
    return idx;
}

int RunStepIndex(int selected, int count) {
    // The top entry gives -1 and no selection gives -2; both wrap, so with 18 entries either leads
    // to 17.
    const int idx = selected - 1;
    return idx < 0 ? count - 1 : idx;
}

std::string AdjustedFreqText(const std::string& shown, std::int32_t amount) {
    // Widening before the addition keeps a sum past the 32-bit range from overflowing; "50"
    // changed by -100 is -50 and becomes 0.
    const std::int64_t sum = std::int64_t{StrToInt(shown)} + amount;
    const std::int64_t n =
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max());
    return AlignFreqText(IntToStr(n));
}

bool FreqTooHigh(std::int32_t frequency, std::int32_t sampleRate) {
    // Exactly half the rate passes: at 44100 a frequency of 22050 is accepted and 22051 warns.
    return sampleRate / 2 < frequency;
}

FreqList::FreqList(std::vector<std::string> entries, std::int32_t count, int selected,
                   std::string text)
    : entries_(std::move(entries))
    , count_(count)
    , selected_(selected >= 0 && selected < static_cast<int>(entries_.size()) ? selected : -1)
    , text_(std::move(text)) {}

int FreqList::UsedCount() const {
    return std::clamp(count_, 0, static_cast<std::int32_t>(entries_.size()));
}

std::optional<std::int32_t> FreqList::Frequency() const {
    std::int32_t value = 0;
    if (!TryStrToInt(text_, value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> FreqList::AlignedFrequency() const {
    std::int32_t value = 0;
    if (!TryStrToInt(AlignFreqText(text_), value)) {
        return std::nullopt;
    }
    return value;
}

void FreqList::SetEntries(std::vector<std::string> entries) {
    entries_ = std::move(entries);
    Select(entries_.empty() ? -1 : 0);
}

void FreqList::Select(int index) {
    if (index >= 0 && index < static_cast<int>(entries_.size())) {
        selected_ = index;
        text_ = entries_[static_cast<std::size_t>(index)];
    } else {
        selected_ = -1;
        text_.clear();
    }
}

void FreqList::SelectOrNone(int index) {
    if (index >= 0) {
        Select(index);
    } else if (selected_ != -1) {
        Select(-1);
    }
}

void FreqList::SetEntryText(int index, std::string text) {
    if (index == selected_) {
        text_ = text;
    }
    entries_[static_cast<std::size_t>(index)] = std::move(text);
}

void FreqList::Add() {
    if (count_ == 0) {
        entries_.push_back(text_);
        count_ = 1;
        // An entry added to a box that had none is selected by the box itself.
        if (entries_.size() == 1) {
            selected_ = 0;
        }
        SelectOrNone(0);
        return;
    }
    const int remembered = selected_;
    entries_.push_back(text_);
    if (entries_.size() == 1) {
        selected_ = 0;
    }
    // Raised before Sort so that the new entry is inside the sorted range when the count matched
    // the entries.
    count_ = count_ + 1;
    Sort();
    SelectOrNone(remembered);
}

bool FreqList::Delete() {
    const int idx = selected_;
    if (idx == -1 || idx >= count_ - 1 || idx >= static_cast<int>(entries_.size())) {
        return false;
    }
    entries_.erase(entries_.begin() + idx);
    count_ = count_ - 1;
    // The last counted entry was refused above, so idx is still below the reduced count.
    Select(idx);
    return true;
}

void FreqList::Sort() {
    const int count = UsedCount();
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (int i = 0; i + 1 < count; ++i) {
            const std::string upper = entries_[static_cast<std::size_t>(i)];
            const std::string lower = entries_[static_cast<std::size_t>(i + 1)];
            // Must stay strict: exchanging equal entries would set the flag on every pass and the
            // loop would never end.
            if (StrToInt(upper) < StrToInt(lower)) {
                SetEntryText(i, lower);
                SetEntryText(i + 1, upper);
                exchanged = true;
            }
        }
    }
}

void FreqList::Align() {
    const int selected = selected_;
    const int count = std::min(count_, static_cast<std::int32_t>(entries_.size()));
    for (int i = 0; i < count; ++i) {
        SetEntryText(i, AlignFreqText(entries_[static_cast<std::size_t>(i)]));
    }
    if (count > 0) {
        // Unlike SelectOrNone, this also empties a typed text when no entry is selected.
        Select(selected);
    }
}

void FreqList::Clear() {
    entries_.clear();
    count_ = 0;
    selected_ = -1;
    text_.clear();
}

void FreqList::LoadStandard() {
    Clear();
    std::vector<std::string> standard;
    for (const char* text : kStandardFreqs) {
        standard.emplace_back(text);
    }
    SetEntries(std::move(standard));
    // Set after Clear, which zeroes it, and before Align, which treats only counted entries.
    count_ = static_cast<std::int32_t>(kStandardFreqs.size());
    Align();
    SelectOrNone(kStandardSelection);
    for (int i = 0; i < UsedCount(); ++i) {
        std::int32_t value = 0;
        if (TryStrToInt(entries_[static_cast<std::size_t>(i)], value) &&
            value == kPresetFrequency) {
            SelectOrNone(i);
            break;
        }
    }
}

bool FreqList::Adjust(std::int32_t amount) {
    if (text_.empty()) {
        return false;
    }
    text_ = AdjustedFreqText(text_, amount);
    return true;
}

bool FreqList::StepUp() {
    const int idx = StepUpIndex(selected_);
    if (idx == -1) {
        return false;
    }
    SelectOrNone(idx);
    return true;
}

bool FreqList::StepDown() {
    if (selected_ == -1) {
        return false;
    }
    SelectOrNone(StepDownIndex(selected_, count_));
    return true;
}

void FreqList::RunStep() {
    SelectOrNone(RunStepIndex(selected_, count_));
}

} // namespace sonivel
