#pragma once
// The main window for the menu commands' tests: an audio system of two devices in each
// direction that counts its opens and its live streams (the real capture queue, block cycle
// and loop player run above it), scripted file dialogs and OK/Cancel boxes, and helpers that
// act in a modal dialog while it is shown.

#include "find_control.hpp"
#include "main_window_fixture.hpp"

#include "audio/capture_stream.hpp"
#include "audio/playback_stream.hpp"
#include "platform/errors.hpp"

#include <QApplication>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace sonivel::testing {

// What the counting devices saw. Shared by the backend and its streams.
struct DeviceLog {
    std::vector<std::string> captureNames{"Card A", "Card B"};
    std::vector<std::string> playbackNames{"Out A", "Out B"};
    struct Open {
        std::int32_t device;
        std::int32_t rate;
    };
    std::vector<Open> captureOpens;
    std::vector<Open> playbackOpens;
    int liveCaptures = 0;
    int livePlaybacks = 0;
    int captureResets = 0;
    int playbackStops = 0;
    CaptureSink* sink = nullptr; // of the capture opened last
};

class CountingBackend final : public Backend {
public:
    class Capture final : public BackendCaptureStream {
    public:
        explicit Capture(DeviceLog& log)
            : log_(log) {
            ++log_.liveCaptures;
        }
        ~Capture() override { --log_.liveCaptures; }
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        AudioResult Start() override { return AudioResult::Ok; }
        void Reset() override { ++log_.captureResets; }

    private:
        DeviceLog& log_;
    };
    class Playback final : public BackendPlaybackStream {
    public:
        explicit Playback(DeviceLog& log)
            : log_(log) {
            ++log_.livePlaybacks;
        }
        ~Playback() override { --log_.livePlaybacks; }
        Playback(const Playback&) = delete;
        Playback& operator=(const Playback&) = delete;
        AudioResult Play() override { return AudioResult::Ok; }
        void Stop() override { ++log_.playbackStops; }

    private:
        DeviceLog& log_;
    };

    explicit CountingBackend(DeviceLog& log)
        : log_(log) {}
    std::string Name() const override { return "Counting"; }
    std::vector<std::string> DeviceNames(Direction direction) override {
        return direction == Direction::Capture ? log_.captureNames : log_.playbackNames;
    }
    AudioResult QueryFormat(Direction, std::int32_t, std::int32_t, SampleFormat) override {
        return AudioResult::Ok;
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat, std::size_t, CaptureSink& sink,
                                                      AudioResult& result) override {
        log_.captureOpens.push_back({device, rate});
        log_.sink = &sink;
        result = AudioResult::Ok;
        return std::make_unique<Capture>(log_);
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat, LoopSource&,
                                                        AudioResult& result) override {
        log_.playbackOpens.push_back({device, rate});
        result = AudioResult::Ok;
        return std::make_unique<Playback>(log_);
    }

private:
    DeviceLog& log_;
};

// Records every loop written to it: the written bytes and the rising zero crossings of the
// left channel around the loop (the tone's frequency over a one-second loop).
class LoopRecorder final : public OutputStream {
public:
    void Reset() override { log += 'R'; }
    AudioResult Write(const ToneLoop& header) override {
        log += 'W';
        lengths.push_back(header.byteLength);
        const std::size_t frames = header.byteLength / 4;
        int rising = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            const int previous = header.frames[2 * ((k + frames - 1) % frames)];
            if (previous < 0 && header.frames[2 * k] >= 0) {
                ++rising;
            }
        }
        crossings.push_back(rising);
        return AudioResult::Ok;
    }
    std::string log;
    std::vector<std::uint32_t> lengths;
    std::vector<int> crossings;
};

class DialogWindowTest : public MainWindowTest {
protected:
    template <class Kind, class Handle>
    static Kind& OpenStream(Handle* handle) {
        auto* stream = dynamic_cast<Kind*>(handle);
        if (stream == nullptr) {
            throw std::logic_error("no open stream of that kind");
        }
        return *stream;
    }

    void SetUp() override {
        MainWindowTest::SetUp();
        Build();
    }

    // The window over the counting devices, shown, on a settings folder of the test's own
    // (or the files in settingsLocation, when it names them).
    void Build() {
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<CountingBackend>(log));
        audio = std::make_unique<AudioSystem>(std::move(backends));
        MainWindowServices services = Services();
        services.settings = settingsLocation;
        services.programFolder = programFolder;
        form = std::make_unique<MainWindow>(state, setup, services);
        ShowWindow();
    }

    // The open streams (a test that finds none fails with an exception).
    CaptureStream& In() { return OpenStream<CaptureStream>(state.OpenInput.get()); }
    PlaybackStream& Out() { return OpenStream<PlaybackStream>(state.OpenOutput.get()); }

    // Feeds `frames` frames of one constant sample pair and handles the posted blocks.
    void Record(std::int16_t left, std::int16_t right, int frames) {
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i) {
            samples.push_back(left);
            samples.push_back(right);
        }
        ASSERT_NE(log.sink, nullptr);
        log.sink->Deliver(samples.data(), samples.size() * sizeof(std::int16_t));
        QCoreApplication::sendPostedEvents(form.get());
    }

    DeviceLog log;
    // The settings files and the program's folder Build gives the window; empty: the
    // test's folder for both.
    SettingsLocation settingsLocation;
    std::string programFolder;
};

} // namespace sonivel::testing
