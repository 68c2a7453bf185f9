#pragma once
// Helpers of the audio layer's tests: a backend that does what the test says (and fails on
// command), the fatal end and the not-found boxes as the window would show them, and an
// inbox for posted blocks.

#include "audio/audio_system.hpp"
#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"
#include "audio/device_choice.hpp"
#include "audio/loop_player.hpp"
#include "audio/open_streams.hpp"
#include "core/streams.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonivel::testing {

// Thrown by RecordingFatal where the program would show the fatal box and end.
struct FatalExit : std::runtime_error {
    FatalExit(std::string text_, std::string caption_)
        : std::runtime_error(text_ + " | " + caption_)
        , text(std::move(text_))
        , caption(std::move(caption_)) {}
    std::string text;
    std::string caption;
};

// Ends a step the way the window does: a failed outcome is counted and thrown.
class RecordingFatal {
public:
    void operator()(const AudioOutcome& outcome) {
        if (outcome.Failed()) {
            ++calls;
            throw FatalExit(outcome.text, outcome.caption);
        }
    }
    int calls = 0;
};

// OpenStreams and the block cycle with their failure ended through `fatal` (found by
// argument lookup beside the audio layer's own).
inline void OpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                        RecordingFatal& fatal, StreamFailurePoster failed = {}) {
    fatal(sonivel::OpenStreams(state, audio, std::move(post), std::move(failed)));
}
inline void CycleCaptureBlock(std::unique_ptr<CaptureBlock> block, const MeterStep& meterStep,
                              RecordingFatal& fatal) {
    fatal(sonivel::CycleCaptureBlock(std::move(block), meterStep));
}

// The not-found boxes of start-up device choices, in the order the window shows them.
class RecordingBox {
public:
    struct Shown {
        std::string text;
        std::string caption;
    };
    void Show(const StartUpDeviceChoice& choice) {
        for (const DeviceChoice& each : {choice.input, choice.output}) {
            if (each.match == DeviceMatch::NotFound) {
                shown.push_back({each.text, kDeviceNotFoundCaption});
            }
        }
    }
    std::vector<Shown> shown;
};

// Posted blocks, as the GUI thread's event queue would hold them.
class BlockInbox {
public:
    // Any thread.
    void Post(std::unique_ptr<CaptureBlock> block) {
        {
            const std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        arrived_.notify_all();
    }
    BlockPoster Poster() {
        return [this](std::unique_ptr<CaptureBlock> block) { Post(std::move(block)); };
    }
    // The oldest block, waiting up to `wait` for one (null when none came).
    std::unique_ptr<CaptureBlock>
    Take(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, wait, [this] { return !blocks_.empty(); });
        if (blocks_.empty()) {
            return nullptr;
        }
        std::unique_ptr<CaptureBlock> block = std::move(blocks_.front());
        blocks_.pop_front();
        return block;
    }
    std::size_t Size() const {
        const std::lock_guard lock(mutex_);
        return blocks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::unique_ptr<CaptureBlock>> blocks_;
};

// What the test backend is told to do. Counters count calls on every stream of the backend.
struct TestScript {
    std::vector<std::string> captureNames{"Test In"};
    std::vector<std::string> playbackNames{"Test Out"};
    // Stable identities beside the names (missing ones are empty).
    std::vector<std::string> captureIds;
    std::vector<std::string> playbackIds;
    AudioResult captureQuery = AudioResult::Ok;
    AudioResult playbackQuery = AudioResult::Ok;
    bool failOpenCapture = false;
    bool failOpenPlayback = false;
    bool failStart = false;
    bool failPlay = false;
    // The device goes away the moment its stream is open, or (capture) as recording starts:
    // the stream reports its failure as a real backend's thread would.
    bool captureFailsOnOpen = false;
    bool captureFailsOnStart = false;
    bool playbackFailsOnOpen = false;

    int captureResets = 0;
    int playbackStops = 0;
    int plays = 0;
    std::int32_t lastCaptureDevice = -99;
    std::int32_t lastPlaybackDevice = -99;
};

// A capture stream the test drives: the test thread plays the backend's thread.
class TestCapture final : public BackendCaptureStream {
public:
    TestCapture(TestScript& script, CaptureSink& sink)
        : script_(script)
        , sink_(sink) {}
    AudioResult Start() override {
        started = true;
        if (script_.captureFailsOnStart) {
            Fail("the device went away");
        }
        return script_.failStart ? AudioResult::Error : AudioResult::Ok;
    }
    void Reset() override {
        started = false;
        ++script_.captureResets;
    }
    // As the backend thread would: hand over recorded bytes (null: a hole).
    void Record(const void* data, std::size_t bytes) { sink_.Deliver(data, bytes); }
    // As the backend would when the device goes away.
    void Fail(const std::string& reason) {
        if (const auto report = sink_.FailureReport()) {
            report->Report(reason);
        }
    }

    bool started = false;

private:
    TestScript& script_;
    CaptureSink& sink_;
};

class TestPlayback final : public BackendPlaybackStream {
public:
    TestPlayback(TestScript& script, LoopSource& player)
        : script_(script)
        , player_(player) {}
    AudioResult Play() override {
        ++script_.plays;
        return script_.failPlay ? AudioResult::Error : AudioResult::Ok;
    }
    void Stop() override { ++script_.playbackStops; }
    // As the backend thread would: take the next `bytes` bytes of output.
    std::size_t Pull(void* destination, std::size_t bytes) {
        return player_.Read(destination, bytes);
    }
    // As the backend would when the device goes away.
    void Fail(const std::string& reason) {
        if (const auto& report = player_.FailureReport()) {
            report->Report(reason);
        }
    }

private:
    TestScript& script_;
    LoopSource& player_;
};

class TestBackend final : public Backend {
public:
    explicit TestBackend(std::shared_ptr<TestScript> script)
        : script_(std::move(script)) {}

    std::string Name() const override { return "Test"; }
    std::vector<std::string> DeviceNames(Direction direction) override {
        return direction == Direction::Capture ? script_->captureNames : script_->playbackNames;
    }
    std::vector<DeviceInfo> Devices(Direction direction) override {
        const bool in = direction == Direction::Capture;
        const auto& names = in ? script_->captureNames : script_->playbackNames;
        const auto& ids = in ? script_->captureIds : script_->playbackIds;
        std::vector<DeviceInfo> devices;
        for (std::size_t i = 0; i < names.size(); ++i) {
            devices.push_back({names[i], i < ids.size() ? ids[i] : std::string()});
        }
        return devices;
    }
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t,
                            SampleFormat) override {
        if (device >= static_cast<std::int32_t>(DeviceNames(direction).size())) {
            return AudioResult::BadDevice;
        }
        return direction == Direction::Capture ? script_->captureQuery : script_->playbackQuery;
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t,
                                                      SampleFormat, std::size_t, CaptureSink& sink,
                                                      AudioResult& result) override {
        script_->lastCaptureDevice = device;
        if (script_->failOpenCapture) {
            result = AudioResult::Allocated;
            return nullptr;
        }
        auto stream = std::make_unique<TestCapture>(*script_, sink);
        capture = stream.get();
        if (script_->captureFailsOnOpen) {
            stream->Fail("the device went away");
        }
        result = AudioResult::Ok;
        return stream;
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t,
                                                        SampleFormat, LoopSource& player,
                                                        AudioResult& result) override {
        script_->lastPlaybackDevice = device;
        if (script_->failOpenPlayback) {
            result = AudioResult::Allocated;
            return nullptr;
        }
        auto stream = std::make_unique<TestPlayback>(*script_, player);
        playback = stream.get();
        if (script_->playbackFailsOnOpen) {
            stream->Fail("the device went away");
        }
        result = AudioResult::Ok;
        return stream;
    }

    // The streams opened last (valid while they are open).
    TestCapture* capture = nullptr;
    TestPlayback* playback = nullptr;

private:
    std::shared_ptr<TestScript> script_;
};

} // namespace sonivel::testing
