#pragma once
// A main window for widget tests: real controls on Qt's offscreen platform, a settings
// folder of the test's own, and an audio system with one test device whose captured audio
// the test feeds by hand (the real capture queue, block cycle and posted block events).

#include "find_control.hpp"
#include "main_window_widgets.hpp"
#include "recording_prompts.hpp"
#include "temp_folder.hpp"

#include "audio/audio_system.hpp"
#include "audio/backend.hpp"
#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/generator_panel.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/stream_recovery.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel::testing {

// A device pair that moves no audio by itself: the test delivers what the capture records.
class HandFedBackend final : public Backend {
    // The streams opened last; shared with the streams, which may outlive the backend.
    struct Link {
        std::mutex lock;
        LoopSource* player = nullptr;
        SampleFormat playbackSample = SampleFormat::S16;
        CaptureSink* sink = nullptr;
        SampleFormat captureSample = SampleFormat::S16;

        void Closed(const void* stream) {
            const std::lock_guard<std::mutex> guard(lock);
            if (sink == stream) {
                sink = nullptr;
            }
            if (player == stream) {
                player = nullptr;
            }
        }
    };

public:
    class Capture final : public BackendCaptureStream {
    public:
        Capture(std::shared_ptr<Link> link, CaptureSink& sink)
            : link_(std::move(link))
            , sink_(sink) {}
        ~Capture() override { link_->Closed(&sink_); }
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        AudioResult Start() override { return AudioResult::Ok; }
        void Reset() override {}

    private:
        std::shared_ptr<Link> link_;
        CaptureSink& sink_;
    };
    class Playback final : public BackendPlaybackStream {
    public:
        Playback(std::shared_ptr<Link> link, LoopSource& player)
            : link_(std::move(link))
            , player_(player) {}
        ~Playback() override { link_->Closed(&player_); }
        Playback(const Playback&) = delete;
        Playback& operator=(const Playback&) = delete;
        AudioResult Play() override { return AudioResult::Ok; }
        void Stop() override {}

    private:
        std::shared_ptr<Link> link_;
        LoopSource& player_;
    };

    std::string Name() const override { return "HandFed"; }
    // The devices (one "Test Card" without identity unless a test sets others); none
    // while the card is unplugged.
    std::vector<DeviceInfo> Devices(Direction) override {
        return plugged ? devices : std::vector<DeviceInfo>{};
    }
    std::vector<std::string> DeviceNames(Direction direction) override {
        std::vector<std::string> names;
        for (const DeviceInfo& info : Devices(direction)) {
            names.push_back(info.name);
        }
        return names;
    }
    AudioResult QueryFormat(Direction, std::int32_t device, std::int32_t, SampleFormat) override {
        return Present(device) ? AudioResult::Ok : AudioResult::BadDevice;
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override {
        if (!Present(device)) {
            result = AudioResult::BadDevice;
            return nullptr;
        }
        {
            const std::lock_guard<std::mutex> guard(link_->lock);
            link_->sink = &sink;
            link_->captureSample = sample;
        }
        captureRate_ = rate;
        ++captureOpens_;
        if (captureFailsOnOpen) {
            sink.FailureReport()->Report("the device went away");
        }
        result = AudioResult::Ok;
        return std::make_unique<Capture>(link_, sink);
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t,
                                                        SampleFormat sample, LoopSource& player,
                                                        AudioResult& result) override {
        if (!Present(device)) {
            result = AudioResult::BadDevice;
            return nullptr;
        }
        {
            const std::lock_guard<std::mutex> guard(link_->lock);
            link_->player = &player;
            link_->playbackSample = sample;
        }
        ++playbackOpens_;
        result = AudioResult::Ok;
        return std::make_unique<Playback>(link_, player);
    }

    // The capture stream opened last (null once it is closed).
    CaptureSink* Sink() const {
        const std::lock_guard<std::mutex> guard(link_->lock);
        return link_->sink;
    }
    std::int32_t CaptureRate() const { return captureRate_; }
    int CaptureOpens() const { return captureOpens_; }
    // The loop player of the playback stream opened last (null once it is closed).
    LoopSource* Player() const {
        const std::lock_guard<std::mutex> guard(link_->lock);
        return link_->player;
    }
    int PlaybackOpens() const { return playbackOpens_; }

    // Any thread: the card as a wire. `frames` frames of what the playback stream opened last
    // plays go into the capture stream opened last (silence where it plays nothing), through
    // `change` when given (it sees the bytes in the streams' format); false when either is
    // closed or they are open in different sample formats.
    bool Wire(std::size_t frames,
              const std::function<void(SampleFormat, std::vector<std::byte>&)>& change = {}) {
        Link& link = *link_;
        const std::lock_guard<std::mutex> guard(link.lock);
        if (link.sink == nullptr || link.player == nullptr ||
            link.captureSample != link.playbackSample) {
            return false;
        }
        const std::size_t bytes =
            frames * 2 *
            (link.captureSample == SampleFormat::Float32 ? sizeof(float) : sizeof(std::int16_t));
        std::vector<std::byte> block(bytes, std::byte{0});
        std::size_t read = 0;
        while (read < bytes) {
            const std::size_t got = link.player->Read(block.data() + read, bytes - read);
            if (got == 0) {
                break;
            }
            read += got;
        }
        if (change) {
            change(link.captureSample, block);
        }
        link.sink->Deliver(block.data(), bytes);
        return true;
    }

    std::vector<DeviceInfo> devices{{"Test Card", ""}};
    bool plugged = true;
    // The card goes away the moment its capture stream is open (the stream reports it).
    bool captureFailsOnOpen = false;

private:
    bool Present(std::int32_t device) const {
        return plugged && device < static_cast<std::int32_t>(devices.size());
    }
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
    int playbackOpens_ = 0;
    std::int32_t captureRate_ = 0;
    int captureOpens_ = 0;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {}

    void TearDown() override { form.reset(); }

    // Creates the main window (StartUp runs) over a hand-fed device; settings live in
    // `settingsFolder` (the test's own folder unless given).
    void Create(const std::string& settingsFolder = "") {
        UseHandFedDevices();
        form = std::make_unique<MainWindow>(state, setup, Services(settingsFolder));
    }

    // `audio` becomes one hand-fed backend (`device`) listing `devices`, or its one test card.
    void UseHandFedDevices(std::optional<std::vector<DeviceInfo>> devices = std::nullopt) {
        std::vector<std::unique_ptr<Backend>> backends;
        auto backend = std::make_unique<HandFedBackend>();
        device = backend.get();
        if (devices) {
            device->devices = std::move(*devices);
        }
        backends.push_back(std::move(backend));
        audio = std::make_unique<AudioSystem>(std::move(backends));
    }

    // What a window of this test is built with: `audio`, the recording prompts, a counted
    // quit, and settings in `settingsFolder` (the test's own folder unless given).
    MainWindowServices Services(const std::string& settingsFolder = "") {
        MainWindowServices services;
        services.settingsFolder = settingsFolder.empty() ? folder.path() : settingsFolder;
        services.audio = audio.get();
        services.prompts = &prompts;
        services.quit = [this] { ++quitCalls; };
        return services;
    }

    // Shows the window and waits until the system has painted it.
    void ShowWindow() {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
    }

    // A paint the system asks for, handled now.
    void SystemPaint() {
        View().RequestSystemPaint();
        QCoreApplication::processEvents();
    }

    // Feeds `frames` frames of constant samples into the capture and handles every block
    // that fills.
    void Capture(std::int16_t left, std::int16_t right, int frames) {
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i) {
            samples.push_back(left);
            samples.push_back(right);
        }
        ASSERT_NE(device->Sink(), nullptr);
        device->Sink()->Deliver(samples.data(), samples.size() * sizeof(std::int16_t));
        QCoreApplication::sendPostedEvents(form.get());
    }

    // The client area as the window system has it (without asking the window to paint).
    QImage OnScreen() const {
        const QPoint origin = View().mapTo(form.get(), QPoint(0, 0));
        return form->screen()
            ->grabWindow(form->winId(), origin.x(), origin.y(), kClientWidth, kClientHeight)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    std::string SettingsFile() const { return folder / "Default.ini"; }

    // The client area (the canvas and the controls on it), and the generator panel behind
    // the generator's controls: the window's own, found by name.
    CanvasView& View() const { return *FindControl<CanvasView>(*form, "clientView"); }
    GeneratorPanel& Generator() const {
        return *FindControl<GeneratorPanel>(*form, "generatorPanel");
    }
    // The window's streams through a loss, and the timer of its reconnect.
    StreamRecovery& Recovery() const {
        return *FindControl<StreamRecovery>(*form, "streamRecovery");
    }
    QTimer* ReconnectTimer() const { return FindControl<QTimer>(*form, "reconnectTimer"); }
    // Whether the window stays above all others, as the window system is told.
    bool OnTop() const { return form->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

    // Runs `act` in the modal dialog `dialog` as soon as it is the active modal window.
    static void WhenModal(QWidget& dialog, std::function<void()> act) {
        QTimer::singleShot(0, &dialog, [&dialog, act = std::move(act)]() mutable {
            if (QApplication::activeModalWidget() != &dialog || !dialog.isVisible()) {
                WhenModal(dialog, std::move(act));
                return;
            }
            act();
        });
    }

    // "Set-up" from the menu; `edit` changes the dialog's controls, then OK or the close
    // box closes it.
    void RunSetup(const std::function<void(SetupDialog&)>& edit, bool ok) {
        bool ran = false;
        WhenModal(setup, [&] {
            ran = true;
            edit(setup);
            if (ok) {
                QTest::mouseClick(FindControl<QPushButton>(setup, "okButton"), Qt::LeftButton);
            } else {
                setup.close(); // as the close box does
            }
        });
        Ui().setupAction->trigger();
        EXPECT_TRUE(ran) << "the set-up dialog was not shown";
        EXPECT_FALSE(setup.isVisible());
    }

    TempFolder folder;
    AppState state;
    SetupDialog setup;
    HandFedBackend* device = nullptr;
    std::unique_ptr<AudioSystem> audio;
    // Every box the window shows, the guard's error boxes included.
    RecordingPrompts prompts;
    ErrorBoxRoute errorBoxRoute_{prompts};
    int quitCalls = 0;
    std::unique_ptr<MainWindow> form;

    // The window's controls and menu commands.
    MainWindowWidgets Ui() const { return MainWindowWidgets(*form); }
};

} // namespace sonivel::testing
