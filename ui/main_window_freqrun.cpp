// MainWindow's frequency stepping: "+" and "-" beside the frequency box move one entry up or
// down the list, and "Freq Run" walks up the list by itself, one entry per step time
// (freqRunTimer), wrapping from the top entry to the last.

#include "ui/main_window.hpp"
#include "ui/speed_button.hpp"

#include "generator/freq_list.hpp"
#include "platform/conversions.hpp"

namespace sonivel {

namespace {

// The shown text as a frequency; false (frequency kept) when it is not an integer.
bool TakeFrequency(const std::string& text, AppState& state) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        return false;
    }
    state.Frequency = value;
    return true;
}

} // namespace

// "+": one entry up the list (the next higher frequency); the top entry is an end stop.
void MainWindow::OnFreqStepUp() {
    const int idx = StepUpIndex(freqBox->currentIndex());
    if (idx == -1) {
        return;
    }
    SelectFreqEntry(idx);
    TakeFrequency(AlignFreqText(FreqText()), state_);
    RebuildTone();
}

// "-": one entry down the list (the next lower frequency); the last entry is an end stop.
void MainWindow::OnFreqStepDown() {
    if (freqBox->currentIndex() == -1) {
        return;
    }
    SelectFreqEntry(StepDownIndex(freqBox->currentIndex(), state_.FreqCount));
    TakeFrequency(AlignFreqText(FreqText()), state_);
    RebuildTone();
}

// "Freq Run": starts a run (output on, tone at the shown frequency, freqRunTimer stepping every
// step time) or stops it (output off). A step time that is not an integer raises
// ConvertError once the tone plays; the timer then stays off until the run is stopped.
void MainWindow::OnFreqRun() {
    if (!state_.FreqRunActive) {
        TakeFrequency(FreqText(), state_);
        state_.FreqRunActive = true;
        state_.GeneratorOn = true;
        outputOn->SetDown(true);
        outputOff->SetDown(false);
        RebuildTone();
        const std::int32_t interval = StrToInt(stepTimeBox->text().toStdString());
        // A step time of 0 gives no steps, and so does a negative one (a timer cannot run
        // backwards); QTimer would fire continuously at 0.
        if (interval > 0) {
            freqRunTimer->start(interval);
        } else {
            freqRunTimer->stop();
        }
        return;
    }
    state_.FreqRunActive = false;
    state_.GeneratorOn = false;
    RedrawLamps();
    outputOff->SetDown(true);
    outputOn->SetDown(false);
    ResetPlayback();
    freqRunTimer->stop();
}

// One step of a run: one entry up, from the top entry (or from no selection) to the last.
// It runs whenever freqRunTimer does, whatever FreqRunActive says.
void MainWindow::OnFreqRunStep() {
    SelectFreqEntry(RunStepIndex(freqBox->currentIndex(), state_.FreqCount));
    TakeFrequency(FreqText(), state_);
    RebuildTone();
}

} // namespace sonivel
