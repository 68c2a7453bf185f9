// TForm1's generator side: the operations other parts call (lamps, level, list alignment),
// the controls the settings file carries, and the generator controls' handlers.

#include "ui/canvas_view.hpp"
#include "ui/gen_meter.hpp"
#include "ui/speed_button.hpp"
#include "ui/unit2.hpp"

#include "platform/conversions.hpp"

#include <algorithm>

namespace sonivel {

namespace {
// Keeps the generator's stored state and its on-screen controls in step. A level change goes from
// StepLevel into state_, then to the level box, and ends in GenerateWave, which receives this form
// along with the state. The lamps are painted from GeneratorOn and the two mute buttons. The plain
// setters further down change only a control, so the matching state_ field and the tone stay as
// they were until something else updates them.
constexpr std::int32_t kLampLeftX = 254;
constexpr std::int32_t kLampRightX = 334;
constexpr std::int32_t kLampY = 360;
constexpr double kLevelMin = -50.0;
constexpr double kLevelMax = 0.0;
constexpr std::size_t kFreqTextWidth = 7;
} // namespace

// ---- operations other parts call

void TForm1::RedrawLamps() {
    // Both lamps are painted dark first, so a muted channel or a stopped generator needs no branch
    // of its own.
    DrawLamp(canvas_, false, kLampLeftX, kLampY);
    DrawLamp(canvas_, false, kLampRightX, kLampY);
    if (state_.GeneratorOn) {
        if (!MuteL->Down()) {
            DrawLamp(canvas_, true, kLampLeftX, kLampY);
        }
        if (!MuteR->Down()) {
            DrawLamp(canvas_, true, kLampRightX, kLampY);
        }
    }
    view_->Refresh();
}

std::string TForm1::GeneratorCalibrationText() const {
    return form2_.Edit2->Text();
}

bool TForm1::MuteLDown() const {
    return MuteL->Down();
}

bool TForm1::MuteRDown() const {
    return MuteR->Down();
}

FatalReporter& TForm1::Fatal() {
    return *services_.fatal;
}

// Adds the step, then clamps: from -45 a step of -10 gives -55, stored as -50. A step of 0.0, as
// GenLevelDisplayKeyDown passes, only clamps, rewrites the box and rebuilds the tone.
void TForm1::StepLevel(double step) {
    state_.GenLevel = state_.GenLevel + step;
    if (state_.GenLevel < kLevelMin) {
        state_.GenLevel = kLevelMin;
    }
    if (state_.GenLevel > kLevelMax) {
        state_.GenLevel = kLevelMax;
    }
    if (state_.GenLevel == 0.0) {
        GenLevelDisplay->setText("  0.0");
    } else if (state_.GenLevel < 0.0) {
        GenLevelDisplay->setText(QString::fromStdString(
            "  " + FormatFloat00(static_cast<long double>(state_.GenLevel))));
    }
    GenerateWave(state_, *this);
}

std::string TForm1::AlignFreqText(const std::string& text) {
    // Seven blanks in front guarantee that the subtraction below cannot wrap, even for empty text.
    // "1000" becomes 11 characters, and the last 7 are "   1000"; text already 7 long comes back
    // unchanged.
    const std::string padded = std::string(kFreqTextWidth, ' ') + text;
    return padded.substr(padded.size() - kFreqTextWidth);
}

void TForm1::AlignFreqList() {
    const int selected = FreqList->currentIndex();
    // The smaller count keeps the index valid when FreqCount and the box's item count differ.
    const int count = std::min(state_.FreqCount, FreqList->count());
    for (int i = 0; i < count; ++i) {
        FreqList->setItemText(
            i, QString::fromStdString(AlignFreqText(FreqList->itemText(i).toStdString())));
    }
    // With nothing to align, the edit text is left alone; SetFreqIndex(-1) would blank it.
    if (count > 0) {
        SetFreqIndex(selected);
    }
}

// ---- controls the settings file carries

bool TForm1::SaveOnExit() const {
    return SaveOnExitBox->isChecked();
}

void TForm1::SetSaveOnExit(bool checked) {
    SaveOnExitBox->setChecked(checked);
}

std::string TForm1::StepTimeText() const {
    return StepTime->text().toStdString();
}

void TForm1::SetStepTimeText(const std::string& text) {
    StepTime->setText(QString::fromStdString(text));
}

std::string TForm1::GenLevelText() const {
    return GenLevelDisplay->text().toStdString();
}

// Sets the text alone: GenLevel keeps its value and no tone is rebuilt.
void TForm1::SetGenLevelText(const std::string& text) {
    GenLevelDisplay->setText(QString::fromStdString(text));
}

std::vector<std::string> TForm1::FreqEntries() const {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(FreqList->count()));
    for (int i = 0; i < FreqList->count(); ++i) {
        entries.push_back(FreqList->itemText(i).toStdString());
    }
    return entries;
}

// FreqCount is not updated here, and Qt may select the first item added to an empty box, so set
// the selection afterwards.
void TForm1::SetFreqEntries(const std::vector<std::string>& entries) {
    FreqList->clear();
    for (const std::string& entry : entries) {
        FreqList->addItem(QString::fromStdString(entry));
    }
}

int TForm1::FreqIndex() const {
    return FreqList->currentIndex();
}

void TForm1::SetFreqIndex(int index) {
    // Selecting from code runs no handler (the handler is bound to typing and picking).
    if (index >= 0 && index < FreqList->count()) {
        FreqList->setCurrentIndex(index);
        FreqList->setEditText(FreqList->itemText(index));
    } else {
        // An editable box holds its text apart from the selection, so both are cleared.
        FreqList->setCurrentIndex(-1);
        FreqList->setEditText(QString());
    }
}

std::string TForm1::FreqText() const {
    return FreqList->currentText().toStdString();
}

// For a window, pos() includes the frame, the same coordinates that move() takes in FormActivate.
int TForm1::WindowLeft() const {
    return pos().x();
}

int TForm1::WindowTop() const {
    return pos().y();
}

// ---- generator controls: their handlers are in gen_meter_switching.cpp,
// gen_meter_level.cpp, gen_meter_freqlist.cpp and gen_meter_freqrun.cpp.

// ---- menu commands: Set-up is in gen_meter_setup.cpp, Load and Save Settings in
// gen_meter_settings_cmds.cpp, About and Help in gen_meter_help.cpp.

} // namespace sonivel
