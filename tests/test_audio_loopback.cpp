// The loopback device pair, with its real clock thread: bit-exact round trip at every rate,
// a reset that stops at once, re-opening, and the fatal paths.

#include "audio/loopback_backend.hpp"
#include "audio/open_streams.hpp"
#include "audio_round_trip.hpp"
#include "audio_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::BlockInbox;
using testing::Collector;
using testing::FatalExit;
using testing::RecordingFatal;

// Plays known audio through a loopback backend and checks what its capture side delivers. The
// fixture owns one audio system and the application state that Open fills with an input, an output
// and a loop buffer. Captured blocks travel through the inbox to the collector, which gathers
// their samples for the tests to compare. Nothing sounds until a test writes a loop to the output,
// so a test opens first, then writes, then collects. The tests on float data build their own
// streams and leave the collector aside.
class LoopbackTest : public ::testing::Test {
protected:
    LoopbackTest() {
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
        state.SampleRate = 48000;
    }
    // May be called again on the same state, which then holds the new streams. A fatal box leaves
    // here as a thrown FatalExit, so the lines after a failed Open do not run.
    void Open() { OpenStreams(state, *audio, inbox.Poster(), fatal); }
    // Needs an open input. The cast is to a reference, so an input of another type throws
    // std::bad_cast instead of giving null.
    CaptureQueue& InQueue() { return *dynamic_cast<CaptureStream&>(*state.OpenInput).Queue(); }

    std::unique_ptr<AudioSystem> audio;
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    // Built from inbox and fatal, so it has to be declared after both: members are initialised in
    // the order of declaration.
    Collector collector{inbox, fatal};
};

TEST_F(LoopbackTest, WhatIsPlayedComesBackBitExactAtEveryRate) {
    for (const std::int32_t rate : kSupportedRates) {
        SCOPED_TRACE(rate);
        testing::ExpectBitExactRoundTrip(*audio, rate, 0, 0);
    }
}

TEST_F(LoopbackTest, TheInputIsSilentUntilTheFirstWrite) {
    Open();
    // Blocks have to arrive although nothing was written: the input runs on its own and does not
    // wait for a playing output.
    ASSERT_TRUE(collector.CollectFrames(4096));
    EXPECT_TRUE(std::all_of(collector.samples.begin(), collector.samples.end(),
                            [](std::int16_t s) { return s == 0; }));
}

TEST_F(LoopbackTest, AResetStopsTheOutputAtOnceAndLeavesTheBufferToTheProgram) {
    Open();
    const auto loop = testing::FillTestLoop(*state.LoopBuffer, LoopFrames(48000), 48000);
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    ASSERT_TRUE(collector.CollectFrames(4096));
    state.OpenOutput->Reset();
    // Rewrite the buffer at once, as the generator does; the clock thread must not read it.
    std::fill(state.LoopBuffer->begin(), state.LoopBuffer->end(), std::int16_t{7777});
    // Counts single 16-bit values, two to a frame, while CollectFrames counts frames; hence the
    // halving below. 4096 frames are 8192 values.
    const std::size_t before = collector.samples.size();
    ASSERT_TRUE(collector.CollectFrames(before / 2 + 10 * 1024));
    // Blocks already under way hold tone; from some point on there is only silence.
    const auto last = std::find_if(collector.samples.rbegin(), collector.samples.rend(),
                                   [](std::int16_t s) { return s != 0; });
    // The distance from the reverse iterator to rend is one past the index of the last non-zero
    // value. With ten values and the last sound at index 6, it is 7; with silence throughout it is
    // 0.
    const auto lastSound = static_cast<std::size_t>(collector.samples.rend() - last);
    // The allowance is in values too: 2 * 2048 values are 2048 frames, about 43 ms at 48000.
    EXPECT_LT(lastSound, before + 2 * 2048);
    // A 7777 here would have been read from the buffer after the reset. The check relies on the
    // tone played before it holding no such value.
    EXPECT_EQ(std::count(collector.samples.begin(), collector.samples.end(), 7777), 0);
    // A new write plays the new buffer from its start.
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    // Sets the old samples apart, so that only what arrives from here on counts as the new
    // buffer's sound.
    const std::size_t mark = collector.samples.size();
    ASSERT_TRUE(collector.CollectFrames(mark / 2 + 8192));
    EXPECT_GT(std::count(collector.samples.begin() + static_cast<std::ptrdiff_t>(mark),
                         collector.samples.end(), 7777),
              0);
}

TEST_F(LoopbackTest, AHundredReopensKeepThreeBlocksAndLeaveNothingBehind) {
    // Weak pointers, so that the test does not itself keep alive the queues whose release it
    // checks.
    std::vector<std::weak_ptr<CaptureQueue>> old;
    std::weak_ptr<LoopBufferArea> firstBuffer;
    for (int i = 0; i < 100; ++i) {
        if (state.OpenInput) {
            // Must be taken before Open puts a new stream in the state. The first pass has no
            // stream yet, so 100 opens leave 99 old queues here, and the last one stays in use.
            old.emplace_back(dynamic_cast<CaptureStream&>(*state.OpenInput).Queue());
            state.OpenInput->Reset();
            state.OpenOutput->Reset();
        }
        Open();
        if (i == 0) {
            firstBuffer = state.LoopBuffer;
        }
        if (i % 10 == 0) {
            ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
            ASSERT_TRUE(collector.HandleOne(5s)); // blocks keep coming on the new stream
        }
        // A zero wait takes only what is already in the inbox, so the loop ends once that is
        // empty.
        while (collector.HandleOne(0ms)) {
        }
    }
    // Let the current stream run a moment: it holds three blocks in steady state.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(collector.HandleOne(5s));
    }
    EXPECT_EQ(InQueue().QueuedBlocks(), 3u);
    for (const auto& queue : old) {
        EXPECT_TRUE(queue.expired());
    }
    EXPECT_TRUE(firstBuffer.expired());
    EXPECT_EQ(fatal.calls, 0);
}

TEST_F(LoopbackTest, FatalBoxesOfImpossibleRatesAndMissingDevices) {
    struct Case {
        std::int32_t rate;
        std::int32_t in;
        std::int32_t out;
        const char* text;
        const char* caption;
    };
    // Each case fails at one step, and the text tells which. The fixture's only backend has its
    // device at 0, so index 1 names none. In the last case the input opens and only the output
    // fails.
    const Case cases[] = {
        {10'000'000, 0, 0,
         "Your soundcard is not suitable for this program, the sampling format is not supported.",
         " Audio Level Meter Error"},
        {500, 0, 0,
         "Your soundcard is not suitable for this program, the sampling format is not supported.",
         " Audio Level Meter Error"},
        {48000, 1, 0, "Soundcard input channel may be in use by another program.",
         " Audio Level Meter Error"},
        {48000, 0, 1, "Error", "Problem creating play handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The state is carried from case to case, so all three values are set anew each time.
        state.SampleRate = c.rate;
        state.InDeviceIndex = c.in;
        state.OutDeviceIndex = c.out;
        try {
            Open();
            // Records the failure and goes on; FAIL would return from the test and skip the
            // remaining cases.
            ADD_FAILURE() << "no fatal box";
        } catch (const FatalExit& exit) {
            EXPECT_EQ(exit.text, c.text);
            EXPECT_EQ(exit.caption, c.caption);
        }
    }
}

TEST_F(LoopbackTest, APlaybackRateTheLoopbackRefusesGivesThePlayFormatBox) {
    auto script = std::make_shared<testing::TestScript>();
    std::vector<std::unique_ptr<Backend>> backends;
    // Device numbers run through the backends in the order they are added: the test device is 0
    // and the loopback 1, which the indices below depend on.
    backends.push_back(std::make_unique<testing::TestBackend>(script));
    backends.push_back(std::make_unique<LoopbackBackend>());
    audio = std::make_unique<AudioSystem>(std::move(backends));
    state.SampleRate = 10'000'000; // the test input takes it, the loopback output does not
    state.InDeviceIndex = 0;
    state.OutDeviceIndex = 1;
    try {
        Open();
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Error");
        EXPECT_EQ(exit.caption, "Play format not supported");
    }
}

TEST_F(LoopbackTest, AFloatLoopComesBackExactAtEveryRate) {
    LoopbackBackend loopback;
    for (const std::int32_t rate : kSupportedRates) {
        SCOPED_TRACE(rate);
        // The last argument is the deviation allowed for a value and the result is the largest one
        // found, so both being zero demands exact equality.
        EXPECT_EQ(testing::ExpectFloatRoundTrip(loopback, rate, 0, 0, 0.0), 0.0);
    }
}

TEST_F(LoopbackTest, AnInputHearsOnlyAnOutputOfItsOwnSampleFormat) {
    // A 16-bit input under a float output: silence, as under an output of another rate.
    LoopbackBackend loopback;
    const std::vector<float> loop = testing::MakeFloatTestLoop(48000);
    testing::FloatLoopSource source(loop);
    testing::FloatCaptureSink sink; // takes the 16-bit bytes as they come
    AudioResult result = AudioResult::Error;
    auto capture = loopback.OpenCapture(0, 48000, SampleFormat::S16, 16384, sink, result);
    ASSERT_EQ(result, AudioResult::Ok);
    auto playback = loopback.OpenPlayback(0, 48000, SampleFormat::Float32, source, result);
    ASSERT_EQ(result, AudioResult::Ok);
    ASSERT_EQ(capture->Start(), AudioResult::Ok);
    ASSERT_EQ(playback->Play(), AudioResult::Ok);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // A 16-bit stereo frame is 4 bytes, the size of one float, so 24000 floats stand for 24000
    // frames, half a second at 48000. The deadline turns a stalled stream into a failed size check
    // instead of a hang.
    while (sink.Floats() < 24000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    playback->Stop();
    capture->Reset();
    const std::vector<float> got = sink.Samples();
    ASSERT_GE(got.size(), 24000u);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 0.0f; }));
}

// A measuring run's float streams through the audio system: the float loop played comes back
// bit for bit through the block cycle, which hands each block over as floats.
TEST_F(LoopbackTest, FloatStreamsCarryTheLoopBitExactThroughTheBlockCycle) {
    const WaveFormat floats = MakeStreamFormat(48000, SampleFormat::Float32);
    // Tag 3 is IEEE float in WAVE formats. Two channels of 4 bytes make 8 bytes a frame, and 8 *
    // 48000 gives 384000 bytes a second.
    EXPECT_EQ(floats.formatTag, 3);
    EXPECT_EQ(floats.blockAlign, 8);
    EXPECT_EQ(floats.bitsPerSample, 32);
    EXPECT_EQ(floats.avgBytesPerSec, 384000u);
    EXPECT_EQ(audio->QueryFormat(Direction::Capture, 0, floats), AudioResult::Ok);
    EXPECT_EQ(audio->QueryFormat(Direction::Playback, 0, floats), AudioResult::Ok);
    EXPECT_EQ(MeasuringSampleFormat(*audio, 0, 0, 48000), SampleFormat::Float32);

    std::shared_ptr<CaptureStream> in;
    ASSERT_EQ(audio->OpenCapture(0, floats, inbox.Poster(), in), AudioResult::Ok);
    EXPECT_EQ(in->Queue()->Sample(), SampleFormat::Float32);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(48000, SampleFormat::Float32);
        EXPECT_EQ(block->bufferLength, 1024u * 8u);
        ASSERT_EQ(in->PrepareBlock(*block), AudioResult::Ok);
        ASSERT_EQ(in->QueueBlock(block), AudioResult::Ok);
    }
    std::shared_ptr<PlaybackStream> out;
    ASSERT_EQ(audio->OpenPlayback(0, floats, out), AudioResult::Ok);
    const std::vector<float> loop = testing::MakeFloatTestLoop(48000);
    auto buffer = std::make_shared<LoopBufferArea>();
    // The area is made of 16-bit values, so the floats go in as raw bytes; an element-wise copy
    // would convert them.
    std::memcpy(buffer->data(), loop.data(), loop.size() * sizeof(float));
    ToneLoop tone;
    tone.frames = buffer->data();
    tone.byteLength = static_cast<std::uint32_t>(loop.size() * sizeof(float));
    tone.repeats = true;
    tone.plays = 1000;
    ASSERT_EQ(out->PrepareLoop(tone, buffer), AudioResult::Ok);
    // The input starts before the write, so the loop's very first frame can be captured, after
    // some silence.
    ASSERT_EQ(in->Start(), AudioResult::Ok);
    ASSERT_EQ(out->Write(tone), AudioResult::Ok);

    std::vector<float> got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 2u * 48000u && std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop look at its deadline again when no block comes.
        if (std::unique_ptr<CaptureBlock> block = inbox.Take(100ms)) {
            const AudioOutcome cycled =
                CycleMeasureBlock(std::move(block), [&](const float* frames, std::int32_t count) {
                    EXPECT_EQ(count, 1024);
                    // The count is in frames, so a block of 1024 adds 2048 values.
                    got.insert(got.end(), frames, frames + 2 * count);
                });
            ASSERT_FALSE(cycled.Failed()) << cycled.text;
        }
    }
    out->Reset();
    in->Reset();
    ASSERT_GE(got.size(), 2u * 48000u);
    // From the loop's first frame on, every sample is the one played, bit for bit.
    std::size_t start = 0;
    // Steps by whole frames, so a match cannot begin on the right channel. The loop's first frame
    // must not be silent, or the search would stop in the silence ahead of it.
    while (start + 1 < got.size() && !(got[start] == loop[0] && got[start + 1] == loop[1])) {
        start += 2;
    }
    // Strictly less, so at least one full pass of the loop is left to compare.
    ASSERT_LT(start + loop.size(), got.size()) << "the loop never came back";
    std::size_t compared = 0;
    for (std::size_t i = start; i < got.size(); ++i, ++compared) {
        // The remainder wraps at the loop's end: the value at start + loop.size() is compared with
        // loop[0] again, which also checks the seam between two passes.
        ASSERT_EQ(got[i], loop[(i - start) % loop.size()]) << "at value " << i;
    }
    EXPECT_GE(compared, loop.size());
    // A float format that does not add up (8 bytes a frame, 16-bit samples) is none at all.
    WaveFormat odd = floats;
    odd.bitsPerSample = 16;
    EXPECT_EQ(audio->QueryFormat(Direction::Capture, 0, odd), AudioResult::BadFormat);
    std::shared_ptr<CaptureStream> none;
    EXPECT_EQ(audio->OpenCapture(0, odd, inbox.Poster(), none), AudioResult::BadFormat);
}

} // namespace
} // namespace sonivel
