// TForm1's frequency stepping: "+" and "-" beside the frequency box move one entry up or
// down the list, and "Freq Run" walks up the list by itself, one entry per step time
// (Timer1), wrapping from the top entry to the last.

#include "ui/gen_meter.hpp"
#include "ui/speed_button.hpp"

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
void TForm1::Button8Click() {
    const int selected = FreqList->currentIndex();
    if (selected == -1) {
        return;
    }
    int idx = selected - 1;
    if (idx < 0) {
        idx = 0;
    }
    SelectFreqEntry(idx);
    TakeFrequency(AlignFreqText(FreqText()), state_);
    GenerateWave(state_, *this);
}

// "-": one entry down the list (the next lower frequency); the last entry is an end stop.
void TForm1::Button16Click() {
    const int selected = FreqList->currentIndex();
    if (selected == -1) {
        return;
    }
    int idx = selected + 1;
    if (idx > state_.FreqCount - 1) {
        idx = state_.FreqCount - 1;
    }
    SelectFreqEntry(idx);
    TakeFrequency(AlignFreqText(FreqText()), state_);
    GenerateWave(state_, *this);
}

// "Freq Run": starts a run (output on, tone at the shown frequency, Timer1 stepping every
// step time) or stops it (output off). A step time that is not an integer raises
// ConvertError once the tone plays; the timer then stays off until the run is stopped.
void TForm1::RunButtonClick() {
    if (!state_.FreqRunActive) {
        TakeFrequency(FreqText(), state_);
        state_.FreqRunActive = true;
        state_.GeneratorOn = true;
        GenOn->SetDown(true);
        GenOff->SetDown(false);
        GenerateWave(state_, *this);
        const std::int32_t interval = StrToInt(StepTime->text().toStdString());
        // A step time of 0 gives no steps, and so does a negative one (a timer cannot run
        // backwards); QTimer would fire continuously at 0.
        if (interval > 0) {
            Timer1->start(interval);
        } else {
            Timer1->stop();
        }
        return;
    }
    state_.FreqRunActive = false;
    state_.GeneratorOn = false;
    RedrawLamps();
    GenOff->SetDown(true);
    GenOn->SetDown(false);
    ResetPlayback();
    Timer1->stop();
}

// One step of a run: one entry up, from the top entry (or from no selection) to the last.
// It runs whenever Timer1 does, whatever FreqRunActive says.
void TForm1::Timer1Timer() {
    int idx = FreqList->currentIndex() - 1;
    if (idx < 0) {
        idx = state_.FreqCount - 1;
    }
    SelectFreqEntry(idx);
    TakeFrequency(FreqText(), state_);
    GenerateWave(state_, *this);
}

} // namespace sonivel
