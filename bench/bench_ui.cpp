// One meter step of the main window over a 4096-frame block (192000 frames per second):
// both calibration boxes read, the analysis, the ballistics, both bars and the markers
// drawn into the window's canvas and the two columns marked for the screen. The blocks
// alternate between a loud one (-6 / -20 dBFS sines) and silence, so the bars move and
// fall as in use. Goal: well under a millisecond (a block lasts 21.33 ms).

#include "audio/audio_system.hpp"
#include "audio/backend.hpp"
#include "core/app_state.hpp"
#include "ui/main_window.hpp"
#include "ui/prompts.hpp"
#include "ui/setup_dialog.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sonivel {
namespace {

constexpr std::int32_t kFrames = 4096;

// Devices that move no audio: the bench feeds the meter step itself.
class SilentBackend final : public Backend {
    class Capture final : public BackendCaptureStream {
    public:
        AudioResult Start() override { return AudioResult::Ok; }
        void Reset() override {}
    };
    class Playback final : public BackendPlaybackStream {
    public:
        AudioResult Play() override { return AudioResult::Ok; }
        void Stop() override {}
    };

public:
    std::string Name() const override { return "Silent"; }
    std::vector<std::string> DeviceNames(Direction) override { return {"Silent"}; }
    AudioResult QueryFormat(Direction, std::int32_t, std::int32_t, SampleFormat) override {
        return AudioResult::Ok;
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t, std::int32_t, SampleFormat,
                                                      std::size_t, CaptureSink&,
                                                      AudioResult& result) override {
        result = AudioResult::Ok;
        return std::make_unique<Capture>();
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t, std::int32_t, SampleFormat,
                                                        LoopSource&, AudioResult& result) override {
        result = AudioResult::Ok;
        return std::make_unique<Playback>();
    }
};

// Shows nothing and answers Cancel; a fatal error ends the benchmark with its text.
class QuietPrompts final : public Prompts {
public:
    void ShowMessage(const std::string&, const std::string&) override {}
    [[noreturn]] void FatalAudioError(const std::string& text, const std::string&) override {
        throw std::runtime_error(text);
    }
    void ShowErrorBox(const std::string&) override {}
    std::optional<std::string> SaveFileName(const FileDialogRequest&, QWidget*) override {
        return {};
    }
    std::optional<std::string> OpenFileName(const FileDialogRequest&) override { return {}; }
    bool AskOkCancel(const std::string&, const std::string&, BoxIcon, QWidget*) override {
        return false;
    }
    bool OpenDocument(const std::string&) override { return false; }
};

// The widgets need an application object; another benchmark may have made one already.
void EnsureApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    static int argc = 1;
    static char name[] = "sonivel_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

std::vector<std::int16_t> Sines() {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames) * 2);
    for (std::int32_t k = 0; k < kFrames; ++k) {
        const double phase = 2.0 * std::numbers::pi * 1000.0 * k / 192000.0;
        samples[2 * static_cast<std::size_t>(k)] =
            static_cast<std::int16_t>(std::lround(16384.0 * std::sin(phase)));
        samples[2 * static_cast<std::size_t>(k) + 1] =
            static_cast<std::int16_t>(std::lround(3277.0 * std::sin(phase + 0.3)));
    }
    return samples;
}

void BM_MeterStep(benchmark::State& bench) {
    EnsureApplication();
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<SilentBackend>());
    AudioSystem audio(std::move(backends));
    QuietPrompts prompts;
    AppState state;
    SetupDialog setup;
    MainWindowServices services;
    services.settingsFolder = "/nonexistent-sonivel-bench";
    services.audio = &audio;
    services.prompts = &prompts;
    services.quit = [] {};
    MainWindow form(state, setup, services);
    // The panel and the meter's zero line, drawn by the paint the system asks for when the
    // window shows; hidden again, the loop times the step alone, not the screen's updates.
    form.show();
    for (int pass = 0; pass < 10 && form.SystemPaintCount() == 0; ++pass) {
        QCoreApplication::processEvents();
    }
    form.hide();
    if (form.SystemPaintCount() == 0) {
        bench.SkipWithError("the window was never painted");
        return;
    }
    setup.CalibrationLeft().setText("-1");
    setup.CalibrationRight().setText(" -1");

    const std::vector<std::int16_t> loud = Sines();
    const std::vector<std::int16_t> quiet(loud.size(), 0);
    bool odd = false;
    for (auto _ : bench) {
        form.MeterStep(odd ? quiet.data() : loud.data(), kFrames);
        odd = !odd;
    }
    benchmark::DoNotOptimize(form.Meter().Channel(MeterSide::Left).BarHeight);
    QCoreApplication::removePostedEvents(nullptr);
}
BENCHMARK(BM_MeterStep);

} // namespace
} // namespace sonivel
