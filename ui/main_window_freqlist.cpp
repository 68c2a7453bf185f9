// MainWindow's frequency list: the frequency box (typed or picked), "add", "del", the eight
// adjust buttons, the "1000" preset and the two list commands of the Options menu.
//
// The list's entries are the combo box's items, kept in descending numeric order;
// AppState::FreqCount is the bound every operation here uses. A change of the shown
// frequency sets AppState::Frequency and rebuilds the tone, with a warning when the
// frequency lies above half the sample rate.

#include "ui/main_window.hpp"

#include "generator/freq_list.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <cstdint>

namespace sonivel {

int MainWindow::FreqEntryCount() const {
    // FreqCount is the bound; the item count only keeps a wrong FreqCount from reaching
    // past the last item.
    return std::clamp(state_.FreqCount, 0, freqBox->count());
}

void MainWindow::SelectFreqEntry(int index) {
    if (index >= 0) {
        SetFreqIndex(index);
    } else if (freqBox->currentIndex() != -1) {
        SetFreqIndex(-1);
    }
    // With no entry selected already, selecting none leaves the box's text as it is.
}

void MainWindow::SetFreqBoxText(const std::string& text) {
    // Setting the text from code runs no handler (the handler is bound to typing).
    freqBox->setEditText(QString::fromStdString(text));
}

void MainWindow::OnFreqChanged() {
    std::int32_t value = 0;
    const bool parsed = TryStrToInt(FreqText(), value);
    if (parsed) {
        state_.Frequency = value;
    }
    if (FreqTooHigh(state_.Frequency, state_.SampleRate)) {
        prompts_.ShowMessage(kFreqTooHighText, kWarningCaption);
    }
    if (parsed) {
        GenerateWave(state_, *this);
    }
}

// "add": the shown text joins the list as it stands (not aligned, not checked), then the
// list is sorted and the remembered position selected again.
void MainWindow::OnFreqListAdd() {
    const QString text = freqBox->currentText();
    if (state_.FreqCount == 0) {
        freqBox->addItem(text);
        state_.FreqCount = 1;
        SelectFreqEntry(0);
        return;
    }
    const int remembered = freqBox->currentIndex();
    freqBox->addItem(text);
    state_.FreqCount = state_.FreqCount + 1;
    SortFreqList();
    SelectFreqEntry(remembered);
}

// Bubble sort, highest first; equal values keep their order. An entry that is not an
// integer stops the sort with a ConvertError, leaving the list as far as it got.
void MainWindow::SortFreqList() {
    const int count = FreqEntryCount();
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (int i = 0; i + 1 < count; ++i) {
            const QString upper = freqBox->itemText(i);
            const QString lower = freqBox->itemText(i + 1);
            if (StrToInt(upper.toStdString()) < StrToInt(lower.toStdString())) {
                freqBox->setItemText(i, lower);
                freqBox->setItemText(i + 1, upper);
                exchanged = true;
            }
        }
    }
}

// "del": the last entry (and so a list's only entry) cannot be deleted.
void MainWindow::OnFreqListDelete() {
    const int idx = freqBox->currentIndex();
    if (idx == -1 || idx >= state_.FreqCount - 1 || idx >= freqBox->count()) {
        return;
    }
    freqBox->removeItem(idx);
    state_.FreqCount = state_.FreqCount - 1;
    SelectFreqEntry(idx);
    OnFreqChanged();
}

// Changes the shown frequency (not the entries) by `amount`. A shown text that is not an
// integer raises ConvertError.
void MainWindow::AdjustFreq(std::int32_t amount) {
    const std::string text = FreqText();
    if (text.empty()) {
        return;
    }
    SetFreqBoxText(AdjustedFreqText(text, amount));
    OnFreqChanged();
}

void MainWindow::OnFreqUp1000() {
    AdjustFreq(1000);
}

void MainWindow::OnFreqUp100() {
    AdjustFreq(100);
}

void MainWindow::OnFreqUp10() {
    AdjustFreq(10);
}

void MainWindow::OnFreqUp1() {
    AdjustFreq(1);
}

void MainWindow::OnFreqDown1000() {
    AdjustFreq(-1000);
}

void MainWindow::OnFreqDown100() {
    AdjustFreq(-100);
}

void MainWindow::OnFreqDown10() {
    AdjustFreq(-10);
}

void MainWindow::OnFreqDown1() {
    AdjustFreq(-1);
}

// "1000": the box shows "1000" (not aligned) and the tone moves to 1000 Hz; nothing at
// all when the frequency is 1000 already.
void MainWindow::OnFreqPreset1000() {
    if (state_.Frequency == kPresetFrequency) {
        return;
    }
    SetFreqBoxText("1000");
    state_.Frequency = kPresetFrequency;
    GenerateWave(state_, *this);
}

// The 18 standard frequencies, aligned, with 1000 selected. The tone is not rebuilt: it
// takes up 1000 Hz at its next rebuild.
void MainWindow::FillStandardFreqList() {
    freqBox->clear();
    for (const char* text : kStandardFreqs) {
        freqBox->addItem(QString::fromLatin1(text));
    }
    state_.FreqCount = static_cast<std::int32_t>(kStandardFreqs.size());
    AlignFreqList();
    SelectFreqEntry(kStandardSelection);
    for (int i = 0; i < FreqEntryCount(); ++i) {
        std::int32_t value = 0;
        if (TryStrToInt(freqBox->itemText(i).toStdString(), value) && value == kPresetFrequency) {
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
void MainWindow::OnClearFreqList() {
    freqBox->clear();
    freqBox->clearEditText();
    state_.FreqCount = 0;
}

// "Standard Freq List".
void MainWindow::OnStandardFreqList() {
    freqBox->clear();
    freqBox->clearEditText();
    state_.FreqCount = 0;
    FillStandardFreqList();
}

} // namespace sonivel
