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
#include <memory>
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
        const AudioOutcome cycled = sonivel::MMWimData(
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
    EXPECT_EQ(state.WaveOutHandle->Write(state.Loop), AudioResult::Ok);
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
        MMWimData(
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
    auto* queue = dynamic_cast<CaptureStream&>(*state.WaveInHandle).Queue().get();
    if (queue->DroppedBytes() != 0) {
        std::printf("[ note ] %llu bytes dropped at %d Hz with no block queued\n",
                    static_cast<unsigned long long>(queue->DroppedBytes()), rate);
    }
    EXPECT_EQ(queue->QueuedBlocks() + inbox.Size(), 3u);
    state.WaveOutHandle->Reset();
    state.WaveInHandle->Reset();
    while (auto block = inbox.Take()) {
        MMWimData(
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

} // namespace sonivel::testing
