#pragma once
// A backend wrapped for measurement: every call goes to the real backend inside, and the
// playback streams it opens pull the loop through a watch that notices each time the loop's
// first frame is handed out (the moment latency is measured from).

#include "audio/backend.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sonivel::testing {

// A loop source that hands on what `inner` gives and calls `onLoopStart` (on the backend's
// thread) for every first frame of a `loopBytes` long loop among the frames handed out. A
// source that falls silent (hands out fewer frames than asked) starts again from its loop's
// first frame, as does one whose stream was stopped (Restart).
class LoopStartWatch final : public LoopSource {
public:
    LoopStartWatch(LoopSource& inner, std::size_t loopBytes, std::function<void()> onLoopStart)
        : inner_(inner)
        , loopBytes_(std::max<std::size_t>(loopBytes, 1))
        , onLoopStart_(std::move(onLoopStart)) {}

    // Backend thread.
    std::size_t Read(void* destination, std::size_t bytes) override {
        const std::lock_guard lock(mutex_);
        const std::size_t got = inner_.Read(destination, bytes);
        for (std::size_t done = 0; done < got;) {
            if (position_ == 0 && onLoopStart_) {
                onLoopStart_();
            }
            const std::size_t n = std::min(loopBytes_ - position_, got - done);
            position_ = (position_ + n) % loopBytes_;
            done += n;
        }
        if (got < bytes - bytes % kFrameBytes) {
            position_ = 0;
        }
        return got;
    }
    std::shared_ptr<StreamFailureReport> FailureReport() const override {
        return inner_.FailureReport();
    }

    // GUI thread, once the source is disarmed and the stream stopped: the next frame handed
    // out is the loop's first.
    void Restart() {
        const std::lock_guard lock(mutex_);
        position_ = 0;
    }

private:
    static constexpr std::size_t kFrameBytes = 4; // 16-bit stereo

    LoopSource& inner_;
    const std::size_t loopBytes_;
    const std::function<void()> onLoopStart_;
    std::mutex mutex_;
    std::size_t position_ = 0; // bytes of the current play handed out
};

// A playback stream of the inner backend playing through a LoopStartWatch.
class ObservedPlayback final : public BackendPlaybackStream {
public:
    ObservedPlayback(std::unique_ptr<LoopStartWatch> watch,
                     std::unique_ptr<BackendPlaybackStream> inner)
        : watch_(std::move(watch))
        , inner_(std::move(inner)) {}
    ~ObservedPlayback() override { inner_.reset(); } // no thread reads the watch after this

    AudioResult Play() override { return inner_->Play(); }
    void Stop() override {
        inner_->Stop();
        watch_->Restart();
    }

private:
    std::unique_ptr<LoopStartWatch> watch_;
    std::unique_ptr<BackendPlaybackStream> inner_;
};

// Any real backend, its playback loops watched for their first frames.
class ObservedBackend final : public Backend {
public:
    // `onLoopStart` is called on the backend's thread each time the first frame of a
    // `loopBytes` long loop is handed to the inner backend, on every playback stream.
    ObservedBackend(std::unique_ptr<Backend> inner, std::size_t loopBytes,
                    std::function<void()> onLoopStart)
        : inner_(std::move(inner))
        , loopBytes_(loopBytes)
        , onLoopStart_(std::move(onLoopStart)) {}

    std::string Name() const override { return inner_->Name(); }
    std::vector<std::string> DeviceNames(Direction direction) override {
        return inner_->DeviceNames(direction);
    }
    std::vector<DeviceInfo> Devices(Direction direction) override {
        return inner_->Devices(direction);
    }
    std::string SoundSystem() const override { return inner_->SoundSystem(); }
    bool Alive() const override { return inner_->Alive(); }
    AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                            SampleFormat sample) override {
        return inner_->QueryFormat(direction, device, rate, sample);
    }
    std::unique_ptr<BackendCaptureStream> OpenCapture(std::int32_t device, std::int32_t rate,
                                                      SampleFormat sample, std::size_t blockBytes,
                                                      CaptureSink& sink,
                                                      AudioResult& result) override {
        return inner_->OpenCapture(device, rate, sample, blockBytes, sink, result);
    }
    std::unique_ptr<BackendPlaybackStream> OpenPlayback(std::int32_t device, std::int32_t rate,
                                                        SampleFormat sample, LoopSource& source,
                                                        AudioResult& result) override {
        auto watch = std::make_unique<LoopStartWatch>(source, loopBytes_, onLoopStart_);
        auto stream = inner_->OpenPlayback(device, rate, sample, *watch, result);
        if (!stream) {
            return nullptr;
        }
        return std::make_unique<ObservedPlayback>(std::move(watch), std::move(stream));
    }

private:
    std::unique_ptr<Backend> inner_;
    const std::size_t loopBytes_;
    const std::function<void()> onLoopStart_;
};

} // namespace sonivel::testing
