#include "audio/loopback_backend.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonivel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(10); // half a block at the shortest

// Frames of `rate` in the time from `anchor` to `now` (whole frames, no overflow for years).
std::int64_t FramesAt(Clock::time_point anchor, Clock::time_point now, std::int32_t rate) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor).count();
    const std::int64_t seconds = ns / 1'000'000'000;
    const std::int64_t rest = ns % 1'000'000'000;
    return seconds * rate + rest * rate / 1'000'000'000;
}

} // namespace

// The wire between the two ends. All members are guarded by `mutex`; the clock thread runs
// while any loopback stream is open.
struct LoopbackBackend::Hub {
    struct End {
        std::int32_t rate = 0;
        SampleFormat sample = SampleFormat::S16;
        std::size_t frameBytes = 4; // of `sample`
        bool active = false;
        std::int64_t done = 0; // frames of `rate` since `anchor` already handled
        CaptureSink* sink = nullptr;
        LoopSource* player = nullptr;
        // Playback ends: what this tick played, frames [tickStart, done).
        std::vector<std::byte> tickData;
        std::int64_t tickStart = 0;
        // Playback ends: the frame after the last one the player handed out.
        std::int64_t handedUntil = 0;
        // Recording ends: the frame delivered first since Start (moved on by frames skipped
        // after a stall), so that frame f is delivered as number f - origin.
        std::int64_t origin = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<End*> ends; // in opening order
    std::thread clock;
    bool quit = false;
    Clock::time_point anchor = Clock::now();

    void Add(End* end) {
        std::unique_lock lock(mutex);
        ends.push_back(end);
        if (!clock.joinable()) {
            quit = false;
            clock = std::thread([this] { Run(); });
        }
    }

    void Remove(End* end) {
        std::thread finished;
        {
            const std::lock_guard lock(mutex);
            ends.erase(std::remove(ends.begin(), ends.end(), end), ends.end());
            if (ends.empty() && clock.joinable()) {
                quit = true;
                finished = std::move(clock);
            }
        }
        wake.notify_all();
        if (finished.joinable()) {
            finished.join();
        }
    }

    void SetActive(End* end, bool active) {
        {
            const std::lock_guard lock(mutex);
            if (active && !end->active) {
                end->done = FramesAt(anchor, Clock::now(), end->rate);
                end->origin = end->done;
            }
            end->active = active;
        }
        wake.notify_all();
    }

    bool AnyActive() const {
        return std::any_of(ends.begin(), ends.end(), [](const End* e) { return e->active; });
    }

    // The clock thread: every tick, the playing ends hand out the frames now due, then the
    // recording ends take the frames played at their rate in that same stretch of time
    // (silence where nothing played). Sleeps when nothing is active.
    void Run() {
        std::unique_lock lock(mutex);
        auto next = Clock::now();
        while (!quit) {
            if (!AnyActive()) {
                wake.wait(lock, [this] { return quit || AnyActive(); });
                next = Clock::now();
                continue;
            }
            next += kTick;
            const auto now = Clock::now();
            if (next < now) {
                next = now + kTick; // fell behind (a stalled process): catch up in one go
            }
            Step(now);
            wake.wait_until(lock, next);
        }
    }

    void Step(Clock::time_point now) {
        for (End* end : ends) {
            if (end->player == nullptr || !end->active) {
                continue;
            }
            const std::int64_t target = FramesAt(anchor, now, end->rate);
            // Never more than a second at once (a stalled process loses the rest).
            const std::int64_t start = std::max(end->done, target - end->rate);
            const auto bytes = static_cast<std::size_t>(target - start) * end->frameBytes;
            end->tickData.resize(bytes);
            const std::size_t got = end->player->Read(end->tickData.data(), bytes);
            std::fill(end->tickData.begin() + static_cast<std::ptrdiff_t>(got), end->tickData.end(),
                      std::byte{0});
            if (got > 0) {
                end->handedUntil = start + static_cast<std::int64_t>(got / end->frameBytes);
            }
            end->tickStart = start;
            end->done = target;
        }
        for (End* end : ends) {
            if (end->sink == nullptr || !end->active) {
                continue;
            }
            const std::int64_t target = FramesAt(anchor, now, end->rate);
            const std::int64_t start = std::max(end->done, target - end->rate);
            end->origin += start - end->done; // frames skipped after a stall
            const End* source = nullptr;
            for (const End* other : ends) {
                // Only a player of the same rate and sample format is heard: any other
                // leaves the input silent.
                if (other->player != nullptr && other->active && other->rate == end->rate &&
                    other->sample == end->sample && other->done == target) {
                    source = other; // the most recently opened playing end wins
                }
            }
            std::int64_t silentUntil = target;
            if (source != nullptr) {
                silentUntil = std::clamp(source->tickStart, start, target);
            }
            if (silentUntil > start) {
                end->sink->Deliver(nullptr,
                                   static_cast<std::size_t>(silentUntil - start) * end->frameBytes);
            }
            if (source != nullptr && target > silentUntil) {
                const auto offset =
                    static_cast<std::size_t>(silentUntil - source->tickStart) * end->frameBytes;
                end->sink->Deliver(source->tickData.data() + offset,
                                   static_cast<std::size_t>(target - silentUntil) *
                                       end->frameBytes);
            }
            end->done = target;
        }
    }

    // The moment of frame `frame` at `rate`: nanoseconds after the anchor, rounded up, so
    // that FramesAt gives the frame back exactly.
    static std::int64_t MomentOf(std::int64_t frame, std::int32_t rate) {
        const std::int64_t seconds = frame / rate;
        const std::int64_t rest = frame % rate;
        return seconds * 1'000'000'000 + (rest * 1'000'000'000 + rate - 1) / rate;
    }

    // The moment the player's latest play handed out its first frame: the same tick hands it
    // to the recording ends, at the same frame.
    std::optional<std::int64_t> PlayMoment(const End* end) {
        const std::lock_guard lock(mutex);
        const std::optional<std::uint64_t> bytes = end->player->BytesSincePlayBegan();
        if (!bytes || *bytes == 0) {
            return std::nullopt;
        }
        const auto frames = static_cast<std::int64_t>(*bytes / end->frameBytes);
        return MomentOf(end->handedUntil - frames, end->rate);
    }

    std::optional<std::int64_t> FrameAtMoment(const End* end, std::int64_t moment) {
        const std::lock_guard lock(mutex);
        const std::int64_t seconds = moment / 1'000'000'000;
        const std::int64_t rest = moment % 1'000'000'000;
        const std::int64_t frame = seconds * end->rate + rest * end->rate / 1'000'000'000;
        return frame - end->origin;
    }
};

namespace {

class LoopbackCapture final : public BackendCaptureStream {
public:
    LoopbackCapture(std::shared_ptr<LoopbackBackend::Hub> hub, std::int32_t rate,
                    SampleFormat sample, CaptureSink& sink)
        : hub_(std::move(hub)) {
        end_.rate = rate;
        end_.sample = sample;
        end_.frameBytes = static_cast<std::size_t>(FrameBytes(sample));
        end_.sink = &sink;
        hub_->Add(&end_);
    }
    ~LoopbackCapture() override { hub_->Remove(&end_); }
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    AudioResult Start() override {
        hub_->SetActive(&end_, true);
        return AudioResult::Ok;
    }
    void Reset() override { hub_->SetActive(&end_, false); }
    std::optional<std::int64_t> FrameAtMoment(std::int64_t moment) override {
        return hub_->FrameAtMoment(&end_, moment);
    }

private:
    std::shared_ptr<LoopbackBackend::Hub> hub_;
    LoopbackBackend::Hub::End end_;
};

class LoopbackPlayback final : public BackendPlaybackStream {
public:
    LoopbackPlayback(std::shared_ptr<LoopbackBackend::Hub> hub, std::int32_t rate,
                     SampleFormat sample, LoopSource& player)
        : hub_(std::move(hub)) {
        end_.rate = rate;
        end_.sample = sample;
        end_.frameBytes = static_cast<std::size_t>(FrameBytes(sample));
        end_.player = &player;
        hub_->Add(&end_);
    }
    ~LoopbackPlayback() override { hub_->Remove(&end_); }
    LoopbackPlayback(const LoopbackPlayback&) = delete;
    LoopbackPlayback& operator=(const LoopbackPlayback&) = delete;

    AudioResult Play() override {
        hub_->SetActive(&end_, true);
        return AudioResult::Ok;
    }
    void Stop() override { hub_->SetActive(&end_, false); }
    std::optional<std::int64_t> PlayMoment() override { return hub_->PlayMoment(&end_); }

private:
    std::shared_ptr<LoopbackBackend::Hub> hub_;
    LoopbackBackend::Hub::End end_;
};

bool IsLoopbackDevice(std::int32_t device) {
    return device == 0 || device == -1;
}

} // namespace

LoopbackBackend::LoopbackBackend()
    : hub_(std::make_shared<Hub>()) {}

LoopbackBackend::~LoopbackBackend() = default;

std::vector<std::string> LoopbackBackend::DeviceNames(Direction) {
    return {kDeviceName};
}

// Both sample formats, at any rate in its range.
AudioResult LoopbackBackend::QueryFormat(Direction, std::int32_t device, std::int32_t rate,
                                         SampleFormat) {
    if (!IsLoopbackDevice(device)) {
        return AudioResult::BadDevice;
    }
    return rate >= kMinRate && rate <= kMaxRate ? AudioResult::Ok : AudioResult::BadFormat;
}

std::unique_ptr<BackendCaptureStream>
LoopbackBackend::OpenCapture(std::int32_t device, std::int32_t rate, SampleFormat sample,
                             std::size_t, CaptureSink& sink, AudioResult& result) {
    result = QueryFormat(Direction::Capture, device, rate, sample);
    if (result != AudioResult::Ok) {
        return nullptr;
    }
    return std::make_unique<LoopbackCapture>(hub_, rate, sample, sink);
}

std::unique_ptr<BackendPlaybackStream>
LoopbackBackend::OpenPlayback(std::int32_t device, std::int32_t rate, SampleFormat sample,
                              LoopSource& player, AudioResult& result) {
    result = QueryFormat(Direction::Playback, device, rate, sample);
    if (result != AudioResult::Ok) {
        return nullptr;
    }
    return std::make_unique<LoopbackPlayback>(hub_, rate, sample, player);
}

} // namespace sonivel
