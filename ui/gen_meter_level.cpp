// TForm1's output level: six step buttons, two presets and the level box, which takes a
// typed level on Enter. StepLevel itself (shared with the settings reader) is in
// gen_meter_generator.cpp.

#include "ui/gen_meter.hpp"

#include "platform/conversions.hpp"

namespace sonivel {

namespace {

// The steps of the three columns: 10, 1 and 0.1 dB (0.1 as the nearest double).
constexpr double kStep10 = 10.0;
constexpr double kStep1 = 1.0;
constexpr double kStepTenth = 0.1;

// A typed level as a double. StepLevel keeps the level within -50..0 anyway; bringing a
// value from beyond the double range into that range first keeps the narrowing defined
// without changing what StepLevel makes of it.
double TypedLevel(long double value) {
    if (value > 0.0L) {
        return 0.0;
    }
    if (value < -50.0L) {
        return -50.0;
    }
    return static_cast<double>(value);
}

} // namespace

void TForm1::Button1Click() {
    StepLevel(kStep10);
}

void TForm1::Button2Click() {
    StepLevel(kStep1);
}

void TForm1::Button3Click() {
    StepLevel(kStepTenth);
}

void TForm1::Button4Click() {
    StepLevel(-kStep10);
}

void TForm1::Button5Click() {
    StepLevel(-kStep1);
}

void TForm1::Button6Click() {
    StepLevel(-kStepTenth);
}

// "0 dB".
void TForm1::Button18Click() {
    state_.GenLevel = 0.0;
    GenLevelDisplay->setText("  0.0");
    GenerateWave(state_, *this);
}

// "-10": the preset's text has one leading blank where a step writes two.
void TForm1::Button19Click() {
    state_.GenLevel = -10.0;
    GenLevelDisplay->setText(" -10.0");
    GenerateWave(state_, *this);
}

// Enter in the level box (bound to the box's returnPressed, whatever the shift state). A
// text that does not convert keeps the level; either way the box is rewritten from the
// level and the tone rebuilt.
void TForm1::GenLevelDisplayKeyDown() {
    const double remembered = state_.GenLevel;
    long double typed = 0.0L;
    if (TryStrToFloat(GenLevelDisplay->text().toStdString(), typed)) {
        state_.GenLevel = TypedLevel(typed);
    } else {
        state_.GenLevel = remembered;
    }
    StepLevel(0.0);
}

} // namespace sonivel
