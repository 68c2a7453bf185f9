// MainWindow's generator side: the operations other parts call (lamps, level, list alignment),
// the controls the settings file carries, and the generator controls' handlers.

#include "ui/canvas_view.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"

#include "generator/freq_list.hpp"
#include "generator/level.hpp"
#include "platform/conversions.hpp"

#include <algorithm>

namespace sonivel {

namespace {
constexpr std::int32_t kLampLeftX = 254;
constexpr std::int32_t kLampRightX = 334;
constexpr std::int32_t kLampY = 360;
} // namespace

// ---- operations other parts call

void MainWindow::RedrawLamps() {
    DrawLamp(canvas_, false, kLampLeftX, kLampY);
    DrawLamp(canvas_, false, kLampRightX, kLampY);
    // While the streams are lost nothing plays, whatever the generator's switch says.
    if (state_.GeneratorOn && !streamsLost_) {
        if (!muteLeft->Down()) {
            DrawLamp(canvas_, true, kLampLeftX, kLampY);
        }
        if (!muteRight->Down()) {
            DrawLamp(canvas_, true, kLampRightX, kLampY);
        }
    }
    view_->Refresh();
}

std::string MainWindow::GeneratorCalibrationText() const {
    return form2_.calibrationOutput->Text();
}

bool MainWindow::MuteLDown() const {
    return muteLeft->Down();
}

bool MainWindow::MuteRDown() const {
    return muteRight->Down();
}

void MainWindow::ToneWriteFailed(const std::string& text, const std::string& caption) {
    LossAwareFatal(text, caption);
}

void MainWindow::StepLevel(double step) {
    state_.GenLevel = SteppedLevel(state_.GenLevel, step);
    if (const std::optional<std::string> text = LevelDisplayText(state_.GenLevel)) {
        levelBox->setText(QString::fromStdString(*text));
    }
    GenerateWave(state_, *this);
}

void MainWindow::AlignFreqList() {
    const int selected = freqBox->currentIndex();
    const int count = std::min(state_.FreqCount, freqBox->count());
    for (int i = 0; i < count; ++i) {
        freqBox->setItemText(
            i, QString::fromStdString(AlignFreqText(freqBox->itemText(i).toStdString())));
    }
    if (count > 0) {
        SetFreqIndex(selected);
    }
}

// ---- controls the settings file carries

bool MainWindow::SaveOnExit() const {
    return saveOnExitBox->isChecked();
}

void MainWindow::SetSaveOnExit(bool checked) {
    saveOnExitBox->setChecked(checked);
}

std::string MainWindow::StepTimeText() const {
    return stepTimeBox->text().toStdString();
}

void MainWindow::SetStepTimeText(const std::string& text) {
    stepTimeBox->setText(QString::fromStdString(text));
}

std::string MainWindow::GenLevelText() const {
    return levelBox->text().toStdString();
}

void MainWindow::SetGenLevelText(const std::string& text) {
    levelBox->setText(QString::fromStdString(text));
}

std::vector<std::string> MainWindow::FreqEntries() const {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(freqBox->count()));
    for (int i = 0; i < freqBox->count(); ++i) {
        entries.push_back(freqBox->itemText(i).toStdString());
    }
    return entries;
}

void MainWindow::SetFreqEntries(const std::vector<std::string>& entries) {
    freqBox->clear();
    for (const std::string& entry : entries) {
        freqBox->addItem(QString::fromStdString(entry));
    }
}

int MainWindow::FreqIndex() const {
    return freqBox->currentIndex();
}

void MainWindow::SetFreqIndex(int index) {
    // Selecting from code runs no handler (the handler is bound to typing and picking).
    if (index >= 0 && index < freqBox->count()) {
        freqBox->setCurrentIndex(index);
        freqBox->setEditText(freqBox->itemText(index));
    } else {
        freqBox->setCurrentIndex(-1);
        freqBox->setEditText(QString());
    }
}

std::string MainWindow::FreqText() const {
    return freqBox->currentText().toStdString();
}

int MainWindow::WindowLeft() const {
    return pos().x();
}

int MainWindow::WindowTop() const {
    return pos().y();
}

// ---- generator controls: their handlers are in main_window_switching.cpp,
// main_window_level.cpp, main_window_freqlist.cpp and main_window_freqrun.cpp.

// ---- menu commands: Set-up is in main_window_setup.cpp, Load and Save Settings in
// main_window_settings_cmds.cpp, About and Help in main_window_help.cpp.

} // namespace sonivel
