// TForm1's lifecycle: creation, activation, paint, closing and Exit, and the on-top switch.

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/gen_meter.hpp"
#include "ui/unit2.hpp"

#include "platform/conversions.hpp"

#include <QCloseEvent>
#include <QExposeEvent>
#include <QWindow>

namespace sonivel {

void TForm1::FormCreate() {
    state_.Frequency = 1000;
    state_.GenLevel = -10.0;
    state_.OnTop = false;
    state_.YellowSeg = true;
    state_.GeneratorOn = false;
    state_.FreqRunActive = false;
    ReadSettings(SettingsPath(), state_, *this);
    ChooseDevicesAtStartUp(state_, *services_.audio, *services_.messages);
    GenerateWave(state_, *this);
    setWindowTitle(kMainCaption);
    MeterL.BarHeight = 0;
    MeterR.BarHeight = 0;
    OpenStreams();
}

void TForm1::CopyCalibrationTexts() {
    form2_.Edit1->SetText(state_.IPcalL);
    form2_.Edit3->SetText(state_.IPcalR);
    form2_.Edit2->SetText(state_.OPcal);
}

void TForm1::FormActivate() {
    move(state_.FormLeft, state_.FormTop);
    CopyCalibrationTexts();
}

void TForm1::FormPaint() {
    ++formPaintCount_;
    ApplyOnTop();
    CopyCalibrationTexts();
    MeterL.HeldPeak = 0;
    MeterR.HeldPeak = 0;
    DrawMeterPanel(canvas_, kClientHeight, state_.MeterBaseY, labelFont_);
    columnsShown_.fill(-2); // the panel covers the bars: the next step must show them
    const QString rateText = QString::fromStdString("Sample Rate:  " + IntToStr(state_.SampleRate));
    if (Label15->text() != rateText) {
        Label15->setText(rateText);
    }
    RedrawLamps();
}

void TForm1::FormCloseQuery(bool& canClose) {
    // A request to close the main window is never refused.
    canClose = true;
}

void TForm1::FormClose() {
    // Even when the file cannot be written (the error is shown), the window closes: a user
    // must always be able to end the program.
    RunGuarded([this] { WriteSettings(SettingsPath(), state_, *this); });
}

void TForm1::ExitProgram1Click() {
    exiting_ = true;
    RunGuarded([this] { WriteSettings(SettingsPath(), state_, *this); });
    services_.quit();
}

bool TForm1::IsOnTop() const {
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TForm1::ApplyOnTop() {
    // This window only (never a window found by its caption, which may be another
    // program's). The flag is changed in place: the window is neither hidden nor moved.
    if (IsOnTop() == state_.OnTop) {
        return;
    }
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, state_.OnTop);
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) {
        window->setFlags(flags);
    }
}

bool TForm1::event(QEvent* event) {
    if (DispatchBlockEvent(event)) {
        return true;
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        RunGuarded([this] { FormActivate(); });
        break;
    case QEvent::Show:
        if (!exposeFilterInstalled_ && windowHandle() != nullptr) {
            windowHandle()->installEventFilter(this);
            exposeFilterInstalled_ = true;
        }
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The system asks for a paint (shown, uncovered, restored): the client area is drawn
    // afresh through FormPaint. Qt alone would often show its stored copy instead.
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        view_->RequestSystemPaint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    RunGuarded([&] { FormCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    if (!exiting_) {
        FormClose();
    }
    event->accept();
}

} // namespace sonivel
