// MainWindow's generator side: what other parts ask of the generator panel (lamps, the tone),
// the controls the settings file carries, and the two list commands
// of the Options menu. The panel's own handlers are in generator_panel.cpp.

#include "ui/main_window.hpp"

namespace sonivel {

// ---- operations other parts call

void MainWindow::RedrawLamps() {
    generator_->RedrawLamps();
}

void MainWindow::RebuildTone() {
    generator_->RebuildTone();
}

void MainWindow::ResetPlayback() {
    generator_->ResetPlayback();
}

// "Clear Freq List": no entries and an empty box; the frequency and the tone stay.
void MainWindow::OnClearFreqList() {
    generator_->ClearFreqList();
}

// "Standard Freq List".
void MainWindow::OnStandardFreqList() {
    generator_->LoadStandardFreqList();
}

// ---- controls the settings file carries

ControlSettings MainWindow::ControlValues() const {
    ControlSettings controls;
    controls.saveOnExit = generator_->SaveOnExit();
    controls.stepTimeText = generator_->StepTimeText();
    controls.genLevelText = generator_->LevelText();
    controls.freqEntries = generator_->FreqEntries();
    controls.freqIndex = generator_->FreqIndex();
    controls.freqText = generator_->FreqText();
    controls.windowLeft = pos().x();
    controls.windowTop = pos().y();
    controls.signal = generator_->CurrentSignal();
    return controls;
}

void MainWindow::ReadSettingsFile(const std::string& path) {
    ControlSettings controls = ControlValues();
    ReadSettings(path, state_, controls, [this](const ControlSettings& held) {
        generator_->SetSaveOnExit(held.saveOnExit);
        generator_->SetStepTimeText(held.stepTimeText);
        generator_->SetLevelText(held.genLevelText);
        generator_->RebuildTone();
    });
    generator_->SetLevelText(controls.genLevelText);
    generator_->SetFreqEntries(controls.freqEntries);
    generator_->SetFreqIndex(controls.freqIndex);
    generator_->SetFreqText(controls.freqText);
    // A rate the program does not offer never reaches the streams (a 1 Hz stream, or a
    // negative one that the device refuses): the usual rate, with a word naming the file's.
    if (!IsOfferedRate(state_.SampleRate)) {
        const std::int32_t fileRate = state_.SampleRate;
        state_.SampleRate = kFallbackRate;
        prompts_.ShowMessage(UnofferedRateText(path, fileRate), kDeviceNotFoundCaption);
    }
    ShowSignal(controls.signal);
}

void MainWindow::ShowSignal(Signal signal) {
    for (QAction* action : signalActions_) {
        action->setChecked(action->data().toString().toStdString() == SignalKey(signal));
    }
    generator_->SetSignal(signal);
}

// ---- menu commands: Set-up is in main_window_setup.cpp, Load and Save Settings in
// main_window_settings_cmds.cpp, About and Help in main_window_help.cpp.

} // namespace sonivel
