// TForm1's frequency list: the frequency box (typed or picked), "add", "del", the eight
// adjust buttons, the "1000" preset and the two list commands of the Options menu.
//
// The list's entries are the combo box's items, kept in descending numeric order;
// AppState::FreqCount is the bound every operation here uses. A change of the shown
// frequency sets AppState::Frequency and rebuilds the tone, with a warning when the
// frequency lies above half the sample rate.

#include "ui/gen_meter.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace sonivel {

namespace {

constexpr const char* kTooHighText = "Frequency is too high for the current SampleRate";
constexpr const char* kWarningCaption = "Sonivel Warning";
constexpr std::int32_t kPresetFrequency = 1000;
constexpr int kStandardSelection = 10;

// The standard list, before alignment.
constexpr std::array<const char*, 18> kStandardFreqs{
    "20000", "18000", "15000", "12000", "10000", " 8000", " 7000", " 5000", " 3000",
    " 2000", " 1000", "  400", "  250", "  150", "  90",  "  60",  "  40",  "  20"};

} // namespace

int TForm1::FreqEntryCount() const {
    // FreqCount is the bound; the item count only keeps a wrong FreqCount from reaching
    // past the last item.
    return std::clamp(state_.FreqCount, 0, FreqList->count());
}

void TForm1::SelectFreqEntry(int index) {
    if (index >= 0) {
        SetFreqIndex(index);
    } else if (FreqList->currentIndex() != -1) {
        SetFreqIndex(-1);
    }
    // With no entry selected already, selecting none leaves the box's text as it is.
}

void TForm1::SetFreqBoxText(const std::string& text) {
    // Setting the text from code runs no handler (the handler is bound to typing).
    FreqList->setEditText(QString::fromStdString(text));
}

void TForm1::FreqListChange() {
    std::int32_t value = 0;
    const bool parsed = TryStrToInt(FreqText(), value);
    if (parsed) {
        state_.Frequency = value;
    }
    if (state_.SampleRate / 2 < state_.Frequency && services_.messages != nullptr) {
        services_.messages->ShowMessage(kTooHighText, kWarningCaption);
    }
    if (parsed) {
        GenerateWave(state_, *this);
    }
}

// "add": the shown text joins the list as it stands (not aligned, not checked), then the
// list is sorted and the remembered position selected again.
void TForm1::AddToListClick() {
    const QString text = FreqList->currentText();
    if (state_.FreqCount == 0) {
        FreqList->addItem(text);
        state_.FreqCount = 1;
        SelectFreqEntry(0);
        return;
    }
    const int remembered = FreqList->currentIndex();
    FreqList->addItem(text);
    state_.FreqCount = state_.FreqCount + 1;
    SortFreqList();
    SelectFreqEntry(remembered);
}

// Bubble sort, highest first; equal values keep their order. An entry that is not an
// integer stops the sort with a ConvertError, leaving the list as far as it got.
void TForm1::SortFreqList() {
    const int count = FreqEntryCount();
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (int i = 0; i + 1 < count; ++i) {
            const QString upper = FreqList->itemText(i);
            const QString lower = FreqList->itemText(i + 1);
            if (StrToInt(upper.toStdString()) < StrToInt(lower.toStdString())) {
                FreqList->setItemText(i, lower);
                FreqList->setItemText(i + 1, upper);
                exchanged = true;
            }
        }
    }
}

// "del": the last entry (and so a list's only entry) cannot be deleted.
void TForm1::DelFromListClick() {
    const int idx = FreqList->currentIndex();
    if (idx == -1 || idx >= state_.FreqCount - 1 || idx >= FreqList->count()) {
        return;
    }
    FreqList->removeItem(idx);
    state_.FreqCount = state_.FreqCount - 1;
    SelectFreqEntry(idx);
    FreqListChange();
}

// Changes the shown frequency (not the entries) by `amount`. A shown text that is not an
// integer raises ConvertError.
void TForm1::AdjustFreq(std::int32_t amount) {
    const std::string text = FreqText();
    if (text.empty()) {
        return;
    }
    // Summed in 64 bits: a result beyond the 32-bit range stops at its largest value.
    const std::int64_t sum = std::int64_t{StrToInt(text)} + amount;
    const std::int64_t n =
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max());
    SetFreqBoxText(AlignFreqText(IntToStr(n)));
    FreqListChange();
}

void TForm1::Button15Click() {
    AdjustFreq(1000);
}

void TForm1::Button7Click() {
    AdjustFreq(100);
}

void TForm1::Button9Click() {
    AdjustFreq(10);
}

void TForm1::Button10Click() {
    AdjustFreq(1);
}

void TForm1::Button14Click() {
    AdjustFreq(-1000);
}

void TForm1::Button11Click() {
    AdjustFreq(-100);
}

void TForm1::Button12Click() {
    AdjustFreq(-10);
}

void TForm1::Button13Click() {
    AdjustFreq(-1);
}

// "1000": the box shows "1000" (not aligned) and the tone moves to 1000 Hz; nothing at
// all when the frequency is 1000 already.
void TForm1::Button17Click() {
    if (state_.Frequency == kPresetFrequency) {
        return;
    }
    SetFreqBoxText("1000");
    state_.Frequency = kPresetFrequency;
    GenerateWave(state_, *this);
}

// The 18 standard frequencies, aligned, with 1000 selected. The tone is not rebuilt: it
// takes up 1000 Hz at its next rebuild.
void TForm1::FillStandardFreqList() {
    FreqList->clear();
    for (const char* text : kStandardFreqs) {
        FreqList->addItem(QString::fromLatin1(text));
    }
    state_.FreqCount = static_cast<std::int32_t>(kStandardFreqs.size());
    AlignFreqList();
    SelectFreqEntry(kStandardSelection);
    for (int i = 0; i < FreqEntryCount(); ++i) {
        std::int32_t value = 0;
        if (TryStrToInt(FreqList->itemText(i).toStdString(), value) && value == kPresetFrequency) {
            SelectFreqEntry(i);
            break;
        }
    }
    std::int32_t frequency = 0;
    if (TryStrToInt(FreqText(), frequency)) {
        state_.Frequency = frequency;
    }
}

// "Clear Freq List": no entries and an empty box; the frequency and the tone stay.
void TForm1::ClearFreqList1Click() {
    FreqList->clear();
    FreqList->clearEditText();
    state_.FreqCount = 0;
}

// "Standard Freq List".
void TForm1::StandardFreqList1Click() {
    FreqList->clear();
    FreqList->clearEditText();
    state_.FreqCount = 0;
    FillStandardFreqList();
}

} // namespace sonivel
