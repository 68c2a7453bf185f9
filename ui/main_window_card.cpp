// MainWindow's " Measure " -> "Sound Card Test...": the test's window runs on the chosen
// devices at the streams' rate. While it runs, the window's own streams are closed (a
// hardware device is never opened twice) and the generator is off; the meter shows dark
// bars, dashed read-outs and "sound-card test running". Afterwards the streams open again as
// after a Set-up change, and the generator plays again when it was on.

#include "ui/card_test_window.hpp"
#include "ui/main_window.hpp"
#include "ui/stream_recovery.hpp"

#include "audio/open_streams.hpp"

namespace sonivel {

namespace {

constexpr const char* kCardCaption = "Sonivel - Sound Card Test";
constexpr const char* kCardBusyText =
    "A response measurement or the read-out log is running. Stop it before the sound card "
    "test.";
constexpr const char* kMeterStatus = "sound-card test running";

} // namespace

void MainWindow::OnSoundCardTest() {
    if (recovery_->HandedOver() && cardTest_ != nullptr) {
        cardTest_->raise();
        cardTest_->activateWindow();
        return;
    }
    if (Measuring()) {
        prompts_.ShowMessage(kCardBusyText, kCardCaption);
        return;
    }
    CardChainRequest request;
    request.audio = services_.audio;
    request.inputDevice = state_.InDeviceIndex;
    request.outputDevice = state_.OutDeviceIndex;
    ResultSource source = MeasureSource();
    request.inputName = source.input;
    request.outputName = source.output;
    request.rate = state_.StreamRate != 0 ? state_.StreamRate : state_.SampleRate;
    request.calFactorLeft = calibrationLeft_.Factor();
    request.calFactorRight = calibrationRight_.Factor();
    source.sampleRate = request.rate;
    CardTestPlan plan;
    plan.Rate = request.rate;
    source.levelDb = plan.LevelDb;

    CardChainFactory factory = services_.cardChain;
    if (!factory) {
        factory = SoundSystemCardChain;
    }
    delete cardTest_;
    cardTest_ = new CardTestWindow(
        request, factory, plan, source, prompts_, [this] { EndCardTest(); }, this);
    cardTest_->setWindowFlag(Qt::Window);
    // The main window's controls wait: nothing may open the streams or play meanwhile.
    cardTest_->setWindowModality(Qt::ApplicationModal);

    // The devices are handed over: the generator off, both streams closed.
    cardTestRunning_ = true;
    HandDevicesOver(kMeterStatus);
    cardTest_->show();
    cardTest_->Start();
}

void MainWindow::EndCardTest() {
    if (!cardTestRunning_) {
        return;
    }
    cardTestRunning_ = false;
    TakeDevicesBack();
}

void MainWindow::HandDevicesOver(const char* meterStatus) {
    cardTestGeneratorOn_ = state_.GeneratorOn;
    state_.GeneratorOn = false;
    ResetPlayback();
    recovery_->HandOver();
    meter_->Suspend(meterStatus, state_.YellowSeg, state_.MeterBaseY);
    RedrawLamps();
}

void MainWindow::TakeDevicesBack() {
    state_.GeneratorOn = cardTestGeneratorOn_;
    recovery_->TakeBack();
    if (!recovery_->FindDevicesAgain()) {
        return;
    }
    // As after a Set-up change: the streams open on the chosen devices (a failure is a loss
    // or its box), and the tone plays again when the generator is on.
    ResetStreams(state_);
    OpenStreams();
    if (state_.GeneratorOn && state_.OpenOutput) {
        RebuildTone();
    } else {
        RedrawLamps();
    }
}

void MainWindow::AbortCardTest() {
    if (cardTest_ == nullptr || !cardTestRunning_) {
        return;
    }
    cardTest_->Abort();
    cardTestRunning_ = false;
    recovery_->TakeBack();
    // The settings written now hold the user's generator, never the run's silence.
    state_.GeneratorOn = cardTestGeneratorOn_;
}

} // namespace sonivel
