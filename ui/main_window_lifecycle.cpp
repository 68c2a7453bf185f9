// MainWindow's lifecycle: creation, activation, paint, closing and Exit, and the on-top switch.

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_dialog.hpp"

#include "platform/conversions.hpp"

#include <QCloseEvent>
#include <QExposeEvent>
#include <QWindow>

namespace sonivel {

void MainWindow::StartUp() {
    state_.Frequency = 1000;
    state_.GenLevel = -10.0;
    state_.OnTop = false;
    state_.YellowSeg = true;
    state_.GeneratorOn = false;
    state_.FreqRunActive = false;
    ReadSettingsFile(SettingsReadPath());
    const StartUpDeviceChoice devices =
        ChooseDevicesAtStartUp(state_, *services_.audio, state_.InDeviceId, state_.OutDeviceId);
    for (const DeviceChoice& choice : {devices.input, devices.output}) {
        if (choice.match == DeviceMatch::NotFound) {
            prompts_.ShowMessage(choice.text, kDeviceNotFoundCaption);
        }
    }
    RememberDeviceIds();
    RebuildTone();
    setWindowTitle(kMainCaption);
    meter_->Channel(MeterSide::Left).BarHeight = 0;
    meter_->Channel(MeterSide::Right).BarHeight = 0;
    OpenStreams();
}

void MainWindow::RememberDeviceIds() {
    // A device found as saved (by identity or by name) keeps or gains its identity, so the
    // next start finds it by identity; one that was not found keeps what the file says. An
    // empty name chose no device: it gains no identity and keeps following the default.
    AudioSystem& audio = *services_.audio;
    if (!state_.InDeviceName.empty() &&
        FindDevice(audio.Devices(Direction::Capture), state_.InDeviceId, state_.InDeviceName) ==
            state_.InDeviceIndex) {
        state_.InDeviceId = DeviceIdOf(audio, Direction::Capture, state_.InDeviceIndex);
    }
    if (!state_.OutDeviceName.empty() &&
        FindDevice(audio.Devices(Direction::Playback), state_.OutDeviceId, state_.OutDeviceName) ==
            state_.OutDeviceIndex) {
        state_.OutDeviceId = DeviceIdOf(audio, Direction::Playback, state_.OutDeviceIndex);
    }
}

void MainWindow::CopyCalibrationTexts() {
    setup_.CalibrationLeft().SetText(state_.IPcalL);
    setup_.CalibrationRight().SetText(state_.IPcalR);
    setup_.CalibrationOutput().SetText(state_.OPcal);
}

void MainWindow::OnActivate() {
    move(state_.FormLeft, state_.FormTop);
    CopyCalibrationTexts();
}

void MainWindow::OnSystemPaint() {
    ++formPaintCount_;
    ApplyOnTop();
    CopyCalibrationTexts();
    meter_->Paint(state_.MeterBaseY, labelFont_);
    generator_->ShowSampleRate(state_.SampleRate);
    RedrawLamps();
}

void MainWindow::OnCloseQuery(bool& canClose) {
    // A request to close the main window is never refused.
    canClose = true;
}

void MainWindow::OnClose() {
    // Even when the file cannot be written (the error is shown), the window closes: a user
    // must always be able to end the program. A response run gives the generator back first:
    // the settings hold the user's generator, never a measuring tone.
    StopMeasuring();
    RunGuarded([this] { WriteDefaultSettings(); });
}

void MainWindow::OnExit() {
    exiting_ = true;
    StopMeasuring();
    RunGuarded([this] { WriteDefaultSettings(); });
    services_.quit();
}

bool MainWindow::IsOnTop() const {
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::ApplyOnTop() {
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

bool MainWindow::event(QEvent* event) {
    if (mailbox_.Dispatch(event)) {
        return true;
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        RunGuarded([this] { OnActivate(); });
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The system asks for a paint (shown, uncovered, restored): the client area is drawn
    // afresh through OnSystemPaint. Qt alone would often show its stored copy instead.
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        view_->RequestSystemPaint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    RunGuarded([&] { OnCloseQuery(canClose); });
    if (!canClose) {
        event->ignore();
        return;
    }
    if (!exiting_) {
        OnClose();
    }
    event->accept();
}

} // namespace sonivel
