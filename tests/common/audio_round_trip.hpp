#pragma once
// Round-trip helpers of the audio tests: a recognisable loop to play, and a collector that
// runs the block cycle (as the GUI thread does) and keeps every captured frame.

#include "audio/capture_stream.hpp"
#include "audio/open_streams.hpp"
#include "audio_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sonivel::testing {

// Fills the first `frames` frames of the loop with a tone (left) and a pseudo-random signal
// (right), with a non-zero first frame, so that any shift or lost frame shows. Returns the
// interleaved samples written.
inline std::vector<std::int16_t> FillTestLoop(LoopBufferArea& loop, std::int32_t frames,
                                              std::int32_t rate) {
    std::uint32_t seed = 12345;
    for (std::int32_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / rate;
        const auto left = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(6283.185 * t)));
        seed = seed * 1664525u + 1013904223u;
        const auto right = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 17) - 16384);
        loop[static_cast<std::size_t>(2 * k)] = left;
        loop[static_cast<std::size_t>(2 * k + 1)] = right;
    }
    loop[0] = 321;
    loop[1] = -321;
    return {loop.begin(), loop.begin() + 2 * frames};
}

// Finds where in the loop a frame pair stands (the pseudo-random right channel makes two
// consecutive frames unique).
class LoopIndex {
public:
    explicit LoopIndex(const std::vector<std::int16_t>& loop)
        : loop_(loop)
        , frames_(static_cast<std::int64_t>(loop.size() / 2)) {
        for (std::int64_t k = 0; k < frames_; ++k) {
            const std::int64_t next = (k + 1) % frames_;
            positions_.emplace(
                Key(Sample(2 * k), Sample(2 * k + 1), Sample(2 * next), Sample(2 * next + 1)), k);
        }
    }
    // The loop frame at which a stretch starting with the frames at f begins, or -1.
    std::int64_t Find(const std::int16_t* f, std::int32_t n) const {
        if (n < 2) {
            return -1;
        }
        const auto it = positions_.find(Key(f[0], f[1], f[2], f[3]));
        return it == positions_.end() ? -1 : it->second;
    }
    // True when the n frames equal the loop from frame `at` on, wrapping at its end.
    bool Matches(const std::int16_t* f, std::int32_t n, std::int64_t at) const {
        for (std::int32_t k = 0; k < n; ++k) {
            const auto in = static_cast<std::size_t>(2 * ((at + k) % frames_));
            if (f[2 * k] != loop_[in] || f[2 * k + 1] != loop_[in + 1]) {
                return false;
            }
        }
        return true;
    }

private:
    std::int16_t Sample(std::int64_t i) const { return loop_[static_cast<std::size_t>(i)]; }
    static std::uint64_t Key(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d) {
        auto u = [](std::int16_t v) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v));
        };
        return u(a) << 48 | u(b) << 32 | u(c) << 16 | u(d);
    }
    const std::vector<std::int16_t>& loop_;
    std::int64_t frames_;
    std::unordered_map<std::uint64_t, std::int64_t> positions_;
};

// Runs the block cycle on posted blocks and keeps their frames.
class Collector {
public:
    Collector(BlockInbox& inbox, RecordingFatal& fatal)
        : inbox_(inbox)
        , fatal_(fatal) {}

    // Handles blocks until `frames` frames are kept; false when the blocks stop coming.
    bool CollectFrames(std::size_t frames) {
        while (samples.size() < 2 * frames) {
            if (!HandleOne(std::chrono::seconds(5))) {
                return false;
            }
        }
        return true;
    }

    // Handles one block, waiting up to `wait` for it. As in the window, a cycle that fails
    // because the block's stream failed (it takes no new block) is that stream's loss, which
    // its failure report tells; any other failure is the fatal end.
    bool HandleOne(std::chrono::milliseconds wait) {
        auto block = inbox_.Take(wait);
        if (!block) {
            return false;
        }
        const std::shared_ptr<CaptureQueue> stream = block->owner;
        const AudioOutcome cycled = sonivel::CycleCaptureBlock(
            std::move(block), [this](const std::int16_t* frames, std::int32_t n) {
                samples.insert(samples.end(), frames, frames + 2 * n);
                ++blocks;
            });
        if (!(cycled.Failed() && stream && stream->Failed())) {
            fatal_(cycled);
        }
        return true;
    }

    // Index (in frames) of the first frame from `from` on equal to the first frame of `loop`,
    // or -1.
    std::int64_t FindStart(const std::vector<std::int16_t>& loop, std::int64_t from = 0) const {
        for (auto i = static_cast<std::size_t>(2 * from); i + 1 < samples.size(); i += 2) {
            if (samples[i] == loop[0] && samples[i + 1] == loop[1]) {
                return static_cast<std::int64_t>(i / 2);
            }
        }
        return -1;
    }

    // Frames after `start` that differ from the loop played over and over, over `frames`
    // frames.
    std::size_t Mismatches(const std::vector<std::int16_t>& loop, std::int64_t start,
                           std::size_t frames) const {
        const std::size_t loopFrames = loop.size() / 2;
        std::size_t bad = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            const std::size_t at = 2 * (static_cast<std::size_t>(start) + k);
            const std::size_t in = 2 * (k % loopFrames);
            if (samples[at] != loop[in] || samples[at + 1] != loop[in + 1]) {
                ++bad;
            }
        }
        return bad;
    }

    std::vector<std::int16_t> samples;
    int blocks = 0;

private:
    BlockInbox& inbox_;
    RecordingFatal& fatal_;
};

// Opens both streams at `rate` on the given devices, plays a test loop and checks every
// captured block against the loop: each block must be a stretch of the loop played over and
// over, frame for frame, over more than a whole loop and its wrap. A device under load may
// deliver more than the three queued blocks can take; what does not fit is dropped between
// blocks (and counted), never inside one, so each block is checked on its own.
// Returns the number of blocks that were not (0 for a clean run).
inline std::size_t RoundTripOnce(AudioSystem& audio, std::int32_t rate, std::int32_t in,
                                 std::int32_t out) {
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    state.SampleRate = rate;
    state.InDeviceIndex = in;
    state.OutDeviceIndex = out;
    // The loop is made before the streams open: capture runs from the open on, and what it
    // records while no block is taken waits in the stream's ring, so a slow fill (a sanitizer
    // build on a busy machine) would put a second of old audio ahead of the test's blocks.
    const std::int32_t frames = LoopFrames(rate);
    auto prepared = std::make_unique<LoopBufferArea>();
    const auto loop = FillTestLoop(*prepared, frames, rate);
    OpenStreams(state, audio, inbox.Poster(), fatal);
    std::copy(loop.begin(), loop.end(), state.LoopBuffer->begin());
    const LoopIndex index(loop);
    EXPECT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    // A sound server may join a new stream to a running sink with a rewind, which a monitor
    // cannot take back, and what was captured between the open and the write (silence) may
    // still wait in the ring: the first ten blocks after the write are not checked, nor those
    // after them up to the first that holds the loop (a second and a half of blocks at most;
    // past that every block counts).
    constexpr int kSettlingBlocks = 10;
    constexpr int kMaxSettlingBlocks = kSettlingBlocks + 72;
    int handled = 0;
    int settling = 0;
    std::size_t checked = 0;
    std::size_t bad = 0;
    bool wrapped = false;
    std::int64_t lastAt = -1;
    while (checked < static_cast<std::size_t>(frames + frames / 4)) {
        auto block = inbox.Take(std::chrono::seconds(5));
        if (!block) {
            ADD_FAILURE() << "the capture stopped";
            return 1;
        }
        CycleCaptureBlock(
            std::move(block),
            [&](const std::int16_t* f, std::int32_t n) {
                ++handled;
                const std::int64_t at = index.Find(f, n);
                const bool clean = at >= 0 && index.Matches(f, n, at);
                if (settling == handled - 1 && settling < kMaxSettlingBlocks &&
                    (handled <= kSettlingBlocks || !clean)) {
                    settling = handled;
                    return;
                }
                if (!clean) {
                    ++bad;
                }
                // Past the loop's end: a block across it, or one that starts before the last.
                wrapped = wrapped || at + n >= frames || (at >= 0 && at < lastAt);
                lastAt = std::max(at, lastAt);
                checked += static_cast<std::size_t>(n);
            },
            fatal);
    }
    EXPECT_TRUE(wrapped);
    if (bad != 0) {
        std::printf("[ note ] %zu of %d blocks at %d Hz were not a clean stretch of the loop\n",
                    bad, handled - settling, rate);
    }
    auto* queue = dynamic_cast<CaptureStream&>(*state.OpenInput).Queue().get();
    if (queue->DroppedBytes() != 0) {
        std::printf("[ note ] %llu bytes dropped at %d Hz with no block queued\n",
                    static_cast<unsigned long long>(queue->DroppedBytes()), rate);
    }
    // Every block is queued on the stream or waiting in the inbox: none is lost. A block the
    // backend is filling this instant is in neither for a moment, so the count may take a
    // few milliseconds to come round (a slow, instrumented build sees that window).
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (queue->QueuedBlocks() + inbox.Size() != 3u &&
           std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(queue->QueuedBlocks() + inbox.Size(), 3u);
    state.OpenOutput->Reset();
    state.OpenInput->Reset();
    while (auto block = inbox.Take()) {
        CycleCaptureBlock(
            std::move(block), [](const std::int16_t*, std::int32_t) {}, fatal);
    }
    EXPECT_EQ(fatal.calls, 0);
    return bad;
}

// Plays and captures until a run is clean: a busy machine (or the many times slower
// ThreadSanitizer build) may miss real time and glitch a run, but a fault of the layer
// (a lost, doubled, swapped or altered frame) spoils every run.
inline void ExpectBitExactRoundTrip(AudioSystem& audio, std::int32_t rate, std::int32_t in,
                                    std::int32_t out) {
    constexpr int kRuns = 3;
    std::size_t bad = 0;
    for (int run = 0; run < kRuns; ++run) {
        bad = RoundTripOnce(audio, rate, in, out);
        if (bad == 0 || ::testing::Test::HasFailure()) {
            break;
        }
    }
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the threads rarely keep real time; the run is for the race checks.
    if (bad != 0) {
        std::printf("[ note ] no clean run at %d Hz under ThreadSanitizer\n", rate);
    }
#else
    EXPECT_EQ(bad, 0u) << "no clean run in " << kRuns
                       << ": blocks that are not a stretch of the loop";
#endif
}

// ---- float streams, straight through a backend (the block cycle above it carries 16-bit
// frames only)

// Plays a float loop over and over from its first frame; backend thread only.
class FloatLoopSource final : public LoopSource {
public:
    explicit FloatLoopSource(const std::vector<float>& loop)
        : loop_(loop) {}
    std::size_t Read(void* destination, std::size_t bytes) override {
        const std::size_t samples = bytes / (2 * sizeof(float)) * 2;
        auto* out = static_cast<float*>(destination);
        for (std::size_t i = 0; i < samples; ++i) {
            out[i] = loop_[at_];
            at_ = (at_ + 1) % loop_.size();
        }
        return samples * sizeof(float);
    }

private:
    const std::vector<float>& loop_;
    std::size_t at_ = 0;
};

// Keeps every float a backend captures (a hole as zeros). Any thread.
class FloatCaptureSink final : public CaptureSink {
public:
    void Deliver(const void* data, std::size_t bytes) override {
        const std::lock_guard lock(mutex_);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + bytes);
        if (data != nullptr) {
            std::memcpy(bytes_.data() + at, data, bytes);
        }
    }
    std::size_t Floats() const {
        const std::lock_guard lock(mutex_);
        return bytes_.size() / sizeof(float);
    }
    std::vector<float> Samples() const {
        const std::lock_guard lock(mutex_);
        std::vector<float> samples(bytes_.size() / sizeof(float));
        std::memcpy(samples.data(), bytes_.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::byte> bytes_;
};

// A tenth of a second of float stereo at `rate`: a sine on the left, pseudo-random values on
// the right (so any shift or lost frame shows), all within +-0.45 and none of them a 16-bit
// step (a 16-bit path would change every one).
inline std::vector<float> MakeFloatTestLoop(std::int32_t rate) {
    const std::int32_t frames = rate / 10;
    std::vector<float> loop(2 * static_cast<std::size_t>(frames));
    std::uint32_t seed = 4711;
    for (std::int32_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.9;
        loop[2 * static_cast<std::size_t>(k)] =
            static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * 1000.0 * t) + 1e-6);
        loop[2 * static_cast<std::size_t>(k) + 1] = static_cast<float>(noise + 1.3e-7);
    }
    return loop;
}

struct FloatRoundTrip {
    AudioResult opened = AudioResult::Error; // the first failure of the opening, or Ok
    std::size_t compared = 0;                // frames compared with the loop
    std::size_t bad = 0;                     // of them, frames off by more than the tolerance
    double worst = 0.0;                      // the largest difference of a compared sample
};

// Opens a float capture on `in` and a float playback on `out` at `rate`, plays the test loop
// for a second and compares what came back, from the first start of the loop after the first
// fifth of a second on, over half a second, with the loop played over and over: sample by
// sample, within `tolerance`.
inline FloatRoundTrip FloatRoundTripOnce(Backend& backend, std::int32_t rate, std::int32_t in,
                                         std::int32_t out, double tolerance) {
    FloatRoundTrip trip;
    const std::vector<float> loop = MakeFloatTestLoop(rate);
    FloatLoopSource source(loop);
    FloatCaptureSink sink;
    const auto blockBytes = static_cast<std::size_t>(CaptureBlockBytes(rate)) * 2;
    auto capture =
        backend.OpenCapture(in, rate, SampleFormat::Float32, blockBytes, sink, trip.opened);
    if (!capture) {
        return trip;
    }
    auto playback = backend.OpenPlayback(out, rate, SampleFormat::Float32, source, trip.opened);
    if (!playback) {
        return trip;
    }
    if ((trip.opened = capture->Start()) != AudioResult::Ok ||
        (trip.opened = playback->Play()) != AudioResult::Ok) {
        return trip;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink.Floats() < 2 * static_cast<std::size_t>(rate) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    playback->Stop();
    capture->Reset();
    const std::vector<float> got = sink.Samples();
    const std::size_t loopFrames = loop.size() / 2;
    const std::size_t frames = got.size() / 2;
    auto near = [&](std::size_t at, std::size_t from) {
        return std::abs(static_cast<double>(got[at]) - static_cast<double>(loop[from])) <=
               tolerance;
    };
    std::size_t start = static_cast<std::size_t>(rate) / 5;
    for (; start + 4 < frames; ++start) {
        bool match = true;
        for (std::size_t k = 0; k < 4 && match; ++k) {
            match = near(2 * (start + k), 2 * k) && near(2 * (start + k) + 1, 2 * k + 1);
        }
        if (match) {
            break;
        }
    }
    const std::size_t span = static_cast<std::size_t>(rate) / 2;
    if (start + span > frames) {
        return trip; // nothing compared: the loop never came back whole
    }
    for (std::size_t k = 0; k < span; ++k) {
        const std::size_t at = 2 * (start + k);
        const std::size_t from = 2 * (k % loopFrames);
        bool clean = true;
        for (std::size_t c = 0; c < 2; ++c) {
            const double off =
                std::abs(static_cast<double>(got[at + c]) - static_cast<double>(loop[from + c]));
            trip.worst = std::max(trip.worst, off);
            clean = clean && off <= tolerance;
        }
        trip.bad += clean ? 0u : 1u;
    }
    trip.compared = span;
    return trip;
}

// Runs FloatRoundTripOnce until a run is clean (a busy machine may glitch one) and expects a
// clean one within three: every compared frame within `tolerance` of the loop. Returns the
// worst difference of the clean run.
inline double ExpectFloatRoundTrip(Backend& backend, std::int32_t rate, std::int32_t in,
                                   std::int32_t out, double tolerance) {
    FloatRoundTrip trip;
    for (int run = 0; run < 3; ++run) {
        trip = FloatRoundTripOnce(backend, rate, in, out, tolerance);
        if (trip.opened != AudioResult::Ok || (trip.compared != 0 && trip.bad == 0)) {
            break;
        }
        std::printf("[ note ] float run %d at %d Hz: %zu of %zu frames off, worst %g\n", run, rate,
                    trip.bad, trip.compared, trip.worst);
    }
    EXPECT_EQ(trip.opened, AudioResult::Ok);
    std::printf("[ note ] float round trip at %d Hz: worst difference %.3g (%.3f of a 16-bit "
                "step)\n",
                rate, trip.worst, trip.worst * 32768.0);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_GT(trip.compared, 0u) << "the loop never came back";
    EXPECT_EQ(trip.bad, 0u) << "worst difference " << trip.worst;
#endif
    return trip.worst;
}

} // namespace sonivel::testing
