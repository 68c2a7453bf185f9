// TForm1's output switch and channel muting: "off", "on", the two mute buttons and "<>".
// Every change that affects a sounding tone ends in a rebuild (GenerateWave), which redraws
// the output lamps and restarts the tone from phase zero.

#include "ui/gen_meter.hpp"
#include "ui/speed_button.hpp"

namespace sonivel {

void TForm1::ResetPlayback() {
    // Before the first OpenStreams there is no stream to stop.
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
    }
}

void TForm1::GenOffClick() {
    state_.GeneratorOn = false;
    RedrawLamps();
    state_.FreqRunActive = false;
    ResetPlayback();
    Timer1->stop();
}

void TForm1::GenOnClick() {
    if (state_.GeneratorOn) {
        return;
    }
    state_.GeneratorOn = true;
    ResetPlayback();
    GenerateWave(state_, *this);
}

// Shared by MuteL and MuteR; the clicked button has already taken its new state.
void TForm1::MuteLClick() {
    if (state_.GeneratorOn) {
        ResetPlayback();
        GenerateWave(state_, *this);
    }
}

void TForm1::ToggleLRClick() {
    if (!MuteL->Down()) {
        MuteL->SetDown(true);
        MuteR->SetDown(false);
    } else {
        MuteL->SetDown(false);
        MuteR->SetDown(true);
    }
    if (state_.GeneratorOn) {
        ResetPlayback();
        GenerateWave(state_, *this);
    }
}

} // namespace sonivel
