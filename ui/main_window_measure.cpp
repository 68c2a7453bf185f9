// MainWindow's measuring commands: " Measure " -> "Measure Response..." (and the menu entry of
// "Sound Card Test...", main_window_card.cpp) and " Options " -> "Log Read-outs...". The window
// lends the controllers its generator (MeasureHost) and hands them every captured block with the
// meter's readings; the rules live in the controllers and in the measuring engine.

#include "ui/main_window.hpp"

#include "ui/error_guard.hpp"
#include "ui/log_controller.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"

#include "audio/playback_stream.hpp"
#include "generator/freq_list.hpp"
#include "meter/analysis.hpp"
#include "platform/conversions.hpp"
#include "platform/version.hpp"

#include <QActionGroup>
#include <QMenuBar>

namespace sonivel {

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
    if (response_->Running()) {
        response_->OnBlock(block);
    }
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

void MainWindow::BeginMeasuring() {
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
    // Nothing steps the tone while a run plays its own, and the run's tones are sines.
    generator_->StopRunStepping();
    generator_->ChooseSignal(Signal::Sine);
}

void MainWindow::PlayMeasuringTone(std::int32_t frequency, double level) {
    RestoreToneLoop();
    state_.Frequency = frequency;
    state_.GenLevel = level;
    state_.GeneratorOn = true;
    ResetPlayback();
    RebuildTone();
}

void MainWindow::SilenceMeasuringTone() {
    state_.GeneratorOn = false;
    ResetPlayback();
    RestoreToneLoop();
    RedrawLamps();
}

bool MainWindow::PlayMeasuringSignal(const std::vector<std::int16_t>& samples) {
    auto* out = dynamic_cast<PlaybackStream*>(state_.OpenOutput.get());
    if (out == nullptr || !state_.LoopBuffer || samples.empty() ||
        samples.size() * 2 > kLoopBufferValues) {
        return false;
    }
    out->Reset();
    const ToneInputs tone = generator_->CurrentTone();
    LoopBufferArea& buffer = *state_.LoopBuffer;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        buffer[2 * i] = tone.muteLeft ? std::int16_t{0} : samples[i];
        buffer[2 * i + 1] = tone.muteRight ? std::int16_t{0} : samples[i];
    }
    ToneLoop once;
    once.frames = buffer.data();
    once.byteLength = static_cast<std::uint32_t>(samples.size() * 4);
    once.repeats = false;
    once.plays = 1;
    measuringOnce_ = true;
    // The lamps show an output that plays.
    state_.GeneratorOn = true;
    RedrawLamps();
    if (out->PrepareLoop(once, state_.LoopBuffer) != AudioResult::Ok ||
        out->Write(once) != AudioResult::Ok) {
        state_.GeneratorOn = false;
        RestoreToneLoop();
        RedrawLamps();
        return false;
    }
    return true;
}

void MainWindow::RestoreToneLoop() {
    if (!measuringOnce_) {
        return;
    }
    measuringOnce_ = false;
    auto* out = dynamic_cast<PlaybackStream*>(state_.OpenOutput.get());
    if (out == nullptr || !state_.LoopBuffer) {
        return;
    }
    out->Reset();
    // The buffer keeps its frames; the next rebuild refills it for the tone.
    std::fill(state_.LoopBuffer->begin(), state_.LoopBuffer->end(), std::int16_t{0});
    static_cast<void>(out->PrepareLoop(state_.Loop, state_.LoopBuffer));
}

double MainWindow::OutputCalibrationDb() const {
    return NarrowToDouble(StrToFloat(setup_.CalibrationOutput().Text()));
}

void MainWindow::EndMeasuring() {
    state_.GeneratorOn = saved_.GeneratorOn;
    state_.FreqRunActive = saved_.FreqRunActive;
    state_.Frequency = saved_.Frequency;
    state_.GenLevel = saved_.GenLevel;
    if (saved_.FreqIndex >= 0) {
        generator_->SetFreqIndex(saved_.FreqIndex);
    }
    generator_->SetFreqText(saved_.FreqText);
    generator_->SetLevelText(saved_.LevelText);
    generator_->ChooseSignal(saved_.Signal);
    ResetPlayback();
    RestoreToneLoop();
    if (state_.GeneratorOn) {
        RebuildTone();
    } else {
        RedrawLamps();
    }
    if (saved_.FreqRunStepping) {
        generator_->StartRunStepping(saved_.FreqRunInterval);
    }
}

} // namespace sonivel
