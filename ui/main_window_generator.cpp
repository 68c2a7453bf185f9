// MainWindow's generator side: what other parts ask of the generator panel (lamps, the tone,
// level, list alignment), the controls the settings file carries, and the two list commands
// of the Options menu. The panel's own handlers are in generator_panel.cpp.

#include "ui/main_window.hpp"

namespace sonivel {

// ---- operations other parts call

void MainWindow::RedrawLamps() {
    generator_->RedrawLamps();
}

ToneInputs MainWindow::CurrentTone() const {
    return generator_->CurrentTone();
}

void MainWindow::RebuildTone() {
    generator_->RebuildTone();
}

void MainWindow::ResetPlayback() {
    generator_->ResetPlayback();
}

void MainWindow::StepLevel(double step) {
    generator_->StepLevel(step);
}

void MainWindow::AlignFreqList() {
    generator_->AlignFreqList();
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

bool MainWindow::SaveOnExit() const {
    return generator_->SaveOnExit();
}

void MainWindow::SetSaveOnExit(bool checked) {
    generator_->SetSaveOnExit(checked);
}

std::string MainWindow::StepTimeText() const {
    return generator_->StepTimeText();
}

void MainWindow::SetStepTimeText(const std::string& text) {
    generator_->SetStepTimeText(text);
}

std::string MainWindow::GenLevelText() const {
    return generator_->LevelText();
}

void MainWindow::SetGenLevelText(const std::string& text) {
    generator_->SetLevelText(text);
}

std::vector<std::string> MainWindow::FreqEntries() const {
    return generator_->FreqEntries();
}

void MainWindow::SetFreqEntries(const std::vector<std::string>& entries) {
    generator_->SetFreqEntries(entries);
}

int MainWindow::FreqIndex() const {
    return generator_->FreqIndex();
}

void MainWindow::SetFreqIndex(int index) {
    generator_->SetFreqIndex(index);
}

std::string MainWindow::FreqText() const {
    return generator_->FreqText();
}

int MainWindow::WindowLeft() const {
    return pos().x();
}

int MainWindow::WindowTop() const {
    return pos().y();
}

// ---- menu commands: Set-up is in main_window_setup.cpp, Load and Save Settings in
// main_window_settings_cmds.cpp, About and Help in main_window_help.cpp.

} // namespace sonivel
