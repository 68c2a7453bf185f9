// MainWindow's output switch and channel muting: "off", "on", the two mute buttons and "<>".
// Every change that affects a sounding tone ends in a rebuild (GenerateWave), which redraws
// the output lamps and restarts the tone from phase zero.

#include "ui/main_window.hpp"
#include "ui/speed_button.hpp"

namespace sonivel {

void MainWindow::ResetPlayback() {
    // Before the first OpenStreams there is no stream to stop.
    if (state_.WaveOutHandle) {
        state_.WaveOutHandle->Reset();
    }
}

void MainWindow::OnOutputOff() {
    state_.GeneratorOn = false;
    RedrawLamps();
    state_.FreqRunActive = false;
    ResetPlayback();
    freqRunTimer->stop();
}

void MainWindow::OnOutputOn() {
    if (state_.GeneratorOn) {
        return;
    }
    state_.GeneratorOn = true;
    ResetPlayback();
    RebuildTone();
}

// Shared by muteLeft and muteRight; the clicked button has already taken its new state.
void MainWindow::OnMute() {
    if (state_.GeneratorOn) {
        ResetPlayback();
        RebuildTone();
    }
}

void MainWindow::OnSwapChannels() {
    if (!muteLeft->Down()) {
        muteLeft->SetDown(true);
        muteRight->SetDown(false);
    } else {
        muteLeft->SetDown(false);
        muteRight->SetDown(true);
    }
    if (state_.GeneratorOn) {
        ResetPlayback();
        RebuildTone();
    }
}

} // namespace sonivel
