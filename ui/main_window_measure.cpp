// MainWindow's measuring commands: " Measure " -> "Measure Response..." (and the menu entry of
// "Sound Card Test...", main_window_card.cpp) and " Options " -> "Log Read-outs...". The window
// hands a response run its devices (MeasureHost: its own streams close meanwhile, as for the
// sound-card test) and the read-out log every captured block with the meter's readings; the
// rules live in the controllers and in the measuring engine.

#include "ui/main_window.hpp"

#include "ui/error_guard.hpp"
#include "ui/log_controller.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"

#include "generator/freq_list.hpp"
#include "meter/analysis.hpp"
#include "platform/conversions.hpp"
#include "platform/version.hpp"

#include <QActionGroup>
#include <QMenuBar>

namespace sonivel {

namespace {

// The meter's status while a response run holds the devices.
constexpr const char* kResponseMeterStatus = "response measurement running";

} // namespace

void MainWindow::BuildMeasureMenu() {
    QMenu* measure = menuBar()->addMenu(" Measure ");
    measureResponseAction_ = measure->addAction("Measure Response...");
    measureResponseAction_->setObjectName("measureResponseAction");
    soundCardTestAction_ = measure->addAction("Sound Card Test...");
    soundCardTestAction_->setObjectName("soundCardTestAction");
    // The generator's signal: the sine (the default) or a noise or the sweep, all at the
    // level and mutes the generator's controls set.
    QMenu* signalMenu = measure->addMenu("Generator &Signal");
    signalMenu->setObjectName("signalMenu");
    auto* signalGroup = new QActionGroup(this);
    for (const auto& [signal, text] :
         {std::pair{Signal::Sine, "&Sine"}, std::pair{Signal::PinkNoise, "&Pink Noise"},
          std::pair{Signal::WhiteNoise, "&White Noise"},
          std::pair{Signal::Sweep, "S&weep (1 s, 20 Hz to 20 kHz)"}}) {
        QAction* action = signalMenu->addAction(text);
        const std::string key(SignalKey(signal));
        action->setObjectName(QString::fromStdString("signal_" + key));
        action->setData(QString::fromStdString(key));
        action->setCheckable(true);
        action->setChecked(signal == Signal::Sine);
        signalGroup->addAction(action);
        signalActions_.push_back(action);
        connect(action, &QAction::triggered, this,
                [this, signal] { RunGuarded([this, signal] { generator_->SetSignal(signal); }); });
    }
    // "Log Read-outs..." stands in " Options " (BuildMenus), made before this.
    MeasurePrompts* prompts = services_.measurePrompts;
    if (prompts == nullptr) {
        qtMeasurePrompts_ = std::make_unique<QtMeasurePrompts>(prompts_, this);
        prompts = qtMeasurePrompts_.get();
    }
    response_ = std::make_unique<ResponseController>(*this, *prompts, prompts_, this);
    log_ = std::make_unique<LogController>(*this, *prompts, prompts_, [this](bool running) {
        logReadoutsAction_->setChecked(running);
    });
    connect(measureResponseAction_, &QAction::triggered, this,
            [this] { RunGuarded([this] { response_->MeasureResponseCommand(); }); });
    connect(soundCardTestAction_, &QAction::triggered, this,
            [this] { RunGuarded([this] { OnSoundCardTest(); }); });
    connect(logReadoutsAction_, &QAction::triggered, this,
            [this] { RunGuarded([this] { log_->LogReadoutsCommand(); }); });
}

void MainWindow::StopMeasuring() {
    AbortCardTest();
    if (response_) {
        response_->Stop();
    }
    if (log_ && log_->Running()) {
        log_->Stop();
    }
}

bool MainWindow::Measuring() const {
    return (response_ && response_->Running()) || (log_ && log_->Running());
}

void MainWindow::MeasureStep(const BlockMeasure& block) {
    if (log_->Running()) {
        log_->OnBlock(block);
    }
}

std::int32_t MainWindow::StreamRate() const {
    return state_.OpenInput && state_.OpenOutput ? state_.StreamRate : 0;
}

ResultSource MainWindow::MeasureSource() const {
    ResultSource source;
    AudioSystem& audio = *services_.audio;
    const auto name = [&](Direction direction, std::int32_t index) {
        const std::vector<std::string> names = audio.DeviceNames(direction);
        return index >= 0 && static_cast<std::size_t>(index) < names.size()
                   ? names[static_cast<std::size_t>(index)]
                   : std::string();
    };
    source.input = name(Direction::Capture, state_.InDeviceIndex);
    source.output = name(Direction::Playback, state_.OutDeviceIndex);
    source.soundSystem = audio.SoundSystemLine();
    if (const std::string prefix = "Sound system: "; source.soundSystem.rfind(prefix, 0) == 0) {
        source.soundSystem.erase(0, prefix.size());
    }
    source.sampleRate = state_.StreamRate;
    source.sampleFormat = kResponseSampleFormat;
    source.program = std::string("Sonivel ") + kVersion;
    return source;
}

GeneratorReading MainWindow::Generator() const {
    return {state_.GeneratorOn, state_.Frequency, state_.GenLevel};
}

std::vector<double> MainWindow::CurrentListFrequencies() const {
    return generator_->ListFrequencies();
}

std::vector<double> MainWindow::StandardListFrequencies() const {
    std::vector<double> frequencies;
    for (const char* entry : kStandardFreqs) {
        frequencies.push_back(StrToInt(entry));
    }
    return frequencies;
}

std::unique_ptr<ResponseDevice> MainWindow::BeginMeasuring() {
    if (!state_.OpenInput || !state_.OpenOutput || services_.audio == nullptr) {
        return nullptr;
    }
    // The run measures on the window's devices at its rate, with its output calibration and
    // mutes and its input calibration.
    const ResultSource source = MeasureSource();
    ResponseRunSetup setup;
    setup.input = {state_.InDeviceIndex, source.input};
    setup.output = {state_.OutDeviceIndex, source.output};
    setup.rate = state_.StreamRate;
    const ToneInputs tone = generator_->CurrentTone();
    setup.tone.calibrationText = setup_.CalibrationOutput().Text();
    setup.tone.muteLeft = tone.muteLeft;
    setup.tone.muteRight = tone.muteRight;
    setup.calFactorLeft = calibrationLeft_.Factor();
    setup.calFactorRight = calibrationRight_.Factor();

    saved_.GeneratorOn = state_.GeneratorOn;
    saved_.FreqRunActive = state_.FreqRunActive;
    saved_.FreqRunStepping = generator_->RunStepping();
    saved_.FreqRunInterval = generator_->RunInterval();
    saved_.Frequency = state_.Frequency;
    saved_.GenLevel = state_.GenLevel;
    saved_.FreqIndex = generator_->FreqIndex();
    saved_.FreqText = generator_->FreqText();
    saved_.LevelText = generator_->LevelText();
    saved_.Signal = generator_->CurrentSignal();
    // Nothing steps the tone while the run holds the devices.
    generator_->StopRunStepping();
    HandDevicesOver(kResponseMeterStatus);
    return std::make_unique<RunnerDevice>(*services_.audio, setup);
}

double MainWindow::OutputCalibrationDb() const {
    return NarrowToDouble(StrToFloat(setup_.CalibrationOutput().Text()));
}

void MainWindow::EndMeasuring() {
    state_.FreqRunActive = saved_.FreqRunActive;
    state_.Frequency = saved_.Frequency;
    state_.GenLevel = saved_.GenLevel;
    if (saved_.FreqIndex >= 0) {
        generator_->SetFreqIndex(saved_.FreqIndex);
    }
    generator_->SetFreqText(saved_.FreqText);
    generator_->SetLevelText(saved_.LevelText);
    generator_->ChooseSignal(saved_.Signal);
    // The streams open again, and the tone plays again when the generator was on.
    TakeDevicesBack();
    if (saved_.FreqRunStepping) {
        generator_->StartRunStepping(saved_.FreqRunInterval);
    }
}

} // namespace sonivel
