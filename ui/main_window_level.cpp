// MainWindow's output level: six step buttons, two presets and the level box, which takes a
// typed level on Enter. StepLevel itself (shared with the settings reader) is in
// main_window_generator.cpp.

#include "ui/main_window.hpp"

#include "generator/level.hpp"
#include "platform/conversions.hpp"

namespace sonivel {

void MainWindow::OnLevelUp10() {
    StepLevel(kLevelStep10);
}

void MainWindow::OnLevelUp1() {
    StepLevel(kLevelStep1);
}

void MainWindow::OnLevelUpTenth() {
    StepLevel(kLevelStepTenth);
}

void MainWindow::OnLevelDown10() {
    StepLevel(-kLevelStep10);
}

void MainWindow::OnLevelDown1() {
    StepLevel(-kLevelStep1);
}

void MainWindow::OnLevelDownTenth() {
    StepLevel(-kLevelStepTenth);
}

// "0 dB".
void MainWindow::OnLevelPresetZero() {
    state_.GenLevel = kLevelPresetZero;
    levelBox->setText(kLevelPresetZeroText);
    RebuildTone();
}

// "-10": the preset's text has one leading blank where a step writes two.
void MainWindow::OnLevelPresetMinus10() {
    state_.GenLevel = kLevelPresetMinus10;
    levelBox->setText(kLevelPresetMinus10Text);
    RebuildTone();
}

// Enter in the level box (bound to the box's returnPressed, whatever the shift state). A
// text that does not convert keeps the level; either way the box is rewritten from the
// level and the tone rebuilt.
void MainWindow::OnLevelEntered() {
    const double remembered = state_.GenLevel;
    long double typed = 0.0L;
    if (TryStrToFloat(levelBox->text().toStdString(), typed)) {
        state_.GenLevel = TypedLevel(typed);
    } else {
        state_.GenLevel = remembered;
    }
    StepLevel(0.0);
}

} // namespace sonivel
