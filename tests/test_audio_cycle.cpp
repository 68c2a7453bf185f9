// The capture block cycle, the loop cursor, OpenStreams' order and every fatal box, on a
// backend the test drives by hand (no threads, no devices).

#include "audio/open_streams.hpp"
#include "audio_test_support.hpp"
#include "observed_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

namespace sonivel {
namespace {

using testing::BlockInbox;
using testing::FatalExit;
using testing::LoopStartWatch;
using testing::RecordingFatal;
using testing::TestBackend;
using testing::TestScript;

constexpr const char* kCaption = " Audio Level Meter Error";

class CycleTest : public ::testing::Test {
protected:
    CycleTest() {
        auto backend = std::make_unique<TestBackend>(script);
        test = backend.get();
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::move(backend));
        audio = std::make_unique<AudioSystem>(std::move(backends));
        state.SampleRate = 48000;
    }

    void Open() { OpenStreams(state, *audio, inbox.Poster(), fatal); }

    CaptureStream& In() { return dynamic_cast<CaptureStream&>(*state.OpenInput); }
    PlaybackStream& Out() { return dynamic_cast<PlaybackStream&>(*state.OpenOutput); }

    // Records `frames` frames whose left and right samples are counter and -counter.
    void RecordFrames(std::int32_t frames) {
        std::vector<std::int16_t> data;
        for (std::int32_t i = 0; i < frames; ++i) {
            data.push_back(static_cast<std::int16_t>(counter));
            data.push_back(static_cast<std::int16_t>(-counter));
            ++counter;
        }
        test->capture->Record(data.data(), data.size() * 2);
    }

    // Runs the cycle on every posted block; returns the first left sample and N of each.
    std::vector<std::pair<std::int16_t, std::int32_t>> HandleAll() {
        std::vector<std::pair<std::int16_t, std::int32_t>> seen;
        while (auto block = inbox.Take()) {
            CycleCaptureBlock(
                std::move(block),
                [&seen](const std::int16_t* frames, std::int32_t n) {
                    seen.emplace_back(frames[0], n);
                },
                fatal);
        }
        return seen;
    }

    std::shared_ptr<TestScript> script = std::make_shared<TestScript>();
    TestBackend* test = nullptr;
    std::unique_ptr<AudioSystem> audio;
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    std::int32_t counter = 1;
};

TEST_F(CycleTest, OpenStreamsQueuesThreeBlocksAndPreparesASilentLoopAtEveryRate) {
    struct Case {
        std::int32_t rate;
        std::uint32_t blockBytes;
        std::uint32_t loopBytes;
    };
    for (const Case c : {Case{44100, 4096, 176400}, Case{48000, 4096, 192000},
                         Case{96000, 8192, 384000}, Case{192000, 16384, 768000}}) {
        SCOPED_TRACE(c.rate);
        state.SampleRate = c.rate;
        Open();
        EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
        EXPECT_TRUE(In().Queue()->Running());
        EXPECT_TRUE(test->capture->started);
        EXPECT_EQ(In().Queue()->Rate(), c.rate);
        // Exactly one block's worth completes one block.
        RecordFrames(static_cast<std::int32_t>(c.blockBytes / 4));
        auto block = inbox.Take();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->bufferLength, c.blockBytes);
        EXPECT_EQ(block->bytesRecorded, c.blockBytes);
        EXPECT_EQ(inbox.Size(), 0u);

        EXPECT_EQ(state.Loop.byteLength, c.loopBytes);
        EXPECT_TRUE(state.Loop.repeats);
        EXPECT_EQ(state.Loop.plays, 64000u);
        ASSERT_TRUE(state.LoopBuffer);
        EXPECT_EQ(state.Loop.frames, state.LoopBuffer->data());
        EXPECT_FALSE(Out().Player().Playing()); // silent until the first write
        std::array<std::int16_t, 8> out{};
        EXPECT_EQ(test->playback->Pull(out.data(), sizeof out), 0u);
        In().Reset();
        Out().Reset();
        HandleAll();
    }
    EXPECT_EQ(fatal.calls, 0);
}

TEST_F(CycleTest, BlocksReachTheCycleInFillOrderAndThreeStayQueued) {
    Open();
    const std::int32_t n = FramesPerBlock(48000);
    RecordFrames(n * 2 + n / 2); // two full blocks and half of the third
    auto seen = HandleAll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::int16_t{1}, n));
    EXPECT_EQ(seen[1], std::make_pair(static_cast<std::int16_t>(1 + n), n));
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    // The half-filled block is the oldest: it completes first, then the fresh ones in turn.
    RecordFrames(n / 2 + n * 2);
    seen = HandleAll();
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first,
                  static_cast<std::int16_t>(1 + n * static_cast<std::int32_t>(i + 2)));
    }
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    EXPECT_EQ(In().Queue()->DroppedBytes(), 0u);
}

TEST_F(CycleTest, TheBlockKeepsEveryFrameRecordedAndAHoleBecomesSilence) {
    Open();
    const std::int32_t n = FramesPerBlock(48000);
    RecordFrames(10);
    test->capture->Record(nullptr, 6 * 4); // a hole of six frames
    RecordFrames(n - 16);
    auto block = inbox.Take();
    ASSERT_TRUE(block);
    const std::int16_t* f = block->Frames();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(f[2 * i], i + 1);
        EXPECT_EQ(f[2 * i + 1], -(i + 1));
    }
    for (int i = 10; i < 16; ++i) {
        EXPECT_EQ(f[2 * i], 0);
        EXPECT_EQ(f[2 * i + 1], 0);
    }
    EXPECT_EQ(f[2 * 16], 11);
    EXPECT_EQ(f[2 * (n - 1)], n - 6);
}

TEST_F(CycleTest, DataWithNoBlockQueuedWaitsInTheRingAndFillsTheNextBlocksInOrder) {
    Open();
    const std::int32_t n = FramesPerBlock(48000);
    RecordFrames(n * 3 + 100); // the three blocks fill, then nothing is queued
    EXPECT_EQ(inbox.Size(), 3u);
    EXPECT_EQ(In().Queue()->RingBytes(), 400u);
    EXPECT_EQ(In().Queue()->DroppedBytes(), 0u);
    HandleAll(); // three fresh blocks: the first takes the 100 waiting frames at once
    EXPECT_EQ(In().Queue()->RingBytes(), 0u);
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    RecordFrames(n - 100);
    const auto seen = HandleAll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, static_cast<std::int16_t>(1 + 3 * n));
    EXPECT_EQ(In().Queue()->DroppedBytes(), 0u);
}

TEST_F(CycleTest, OnlyWhatOverflowsTheRingIsDroppedAndCounted) {
    Open();
    const std::int32_t n = FramesPerBlock(48000);
    const auto ringFrames = static_cast<std::int32_t>(In().Queue()->RingCapacity() / 4);
    EXPECT_GE(ringFrames, 48000); // at least a second
    RecordFrames(n * 3 + ringFrames + 100);
    EXPECT_EQ(In().Queue()->DroppedBytes(), 400u);
    // The ring keeps the oldest frames in order: handling the blocks meters every frame up to
    // the ring's end, in order, and only the last 100 are missing.
    const auto seen = HandleAll();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(3 + ringFrames / n));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, static_cast<std::int16_t>(1 + n * static_cast<std::int32_t>(i)));
    }
    EXPECT_EQ(In().Queue()->RingBytes(), 0u);
}

TEST_F(CycleTest, AHalfSecondStallOfTheConsumerLosesNoFrame) {
    using namespace std::chrono_literals;
    Open();
    const std::int32_t rate = 48000;
    const std::int32_t chunk = rate / 100; // 10 ms
    const std::int32_t total = rate * 2;   // two seconds of a known sequence
    std::atomic<bool> done{false};
    // The backend's thread: delivers in real time, 10 ms at a time.
    std::thread device([&] {
        std::vector<std::int16_t> data;
        std::int32_t next = 0;
        auto due = std::chrono::steady_clock::now();
        while (next < total) {
            data.clear();
            for (std::int32_t i = 0; i < chunk; ++i, ++next) {
                data.push_back(static_cast<std::int16_t>(next));
                data.push_back(static_cast<std::int16_t>(~next));
            }
            test->capture->Record(data.data(), data.size() * 2);
            due += 10ms;
            std::this_thread::sleep_until(due);
        }
        done = true;
    });
    std::vector<std::int16_t> lefts;
    std::vector<std::uint64_t> sequences;
    const auto stallAt = std::chrono::steady_clock::now() + 300ms;
    bool stalled = false;
    const auto meter = [&lefts](const std::int16_t* frames, std::int32_t count) {
        for (std::int32_t i = 0; i < count; ++i) {
            lefts.push_back(frames[2 * i]);
        }
    };
    while (!done || inbox.Size() > 0) {
        if (!stalled && std::chrono::steady_clock::now() >= stallAt) {
            std::this_thread::sleep_for(500ms); // the GUI thread is late
            stalled = true;
        }
        if (auto block = inbox.Take(20ms)) {
            sequences.push_back(block->sequence);
            CycleCaptureBlock(std::move(block), meter, fatal);
        }
    }
    device.join();
    EXPECT_TRUE(stalled);
    EXPECT_EQ(In().Queue()->DroppedBytes(), 0u);
    const std::size_t whole =
        static_cast<std::size_t>(total / FramesPerBlock(rate) * FramesPerBlock(rate));
    ASSERT_EQ(lefts.size(), whole);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        ASSERT_EQ(lefts[i], static_cast<std::int16_t>(i)) << "frame " << i;
    }
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        EXPECT_EQ(sequences[i], i + 1);
    }
    In().Reset();
    HandleAll();
    EXPECT_EQ(fatal.calls, 0);
}

TEST_F(CycleTest, AStreamFailureIsPostedOncePerStreamWithItsDirection) {
    std::vector<std::pair<Direction, std::string>> failures;
    std::mutex mutex;
    const StreamFailurePoster failed = [&](Direction direction, std::string reason) {
        const std::lock_guard lock(mutex);
        failures.emplace_back(direction, std::move(reason));
    };
    OpenStreams(state, *audio, inbox.Poster(), fatal, failed);
    EXPECT_FALSE(In().Failed());
    test->capture->Fail("gone");
    test->capture->Fail("gone again");
    EXPECT_FALSE(Out().Failed());
    test->playback->Fail("unplugged");
    EXPECT_TRUE(In().Failed());
    EXPECT_TRUE(Out().Failed());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], std::make_pair(Direction::Capture, std::string("gone")));
    EXPECT_EQ(failures[1], std::make_pair(Direction::Playback, std::string("unplugged")));
    // A stream opened anew reports again.
    In().Reset();
    Out().Reset();
    HandleAll();
    OpenStreams(state, *audio, inbox.Poster(), fatal, failed);
    EXPECT_FALSE(In().Failed());
    EXPECT_FALSE(Out().Failed());
    test->capture->Fail("gone");
    EXPECT_EQ(failures.size(), 3u);
    In().Reset();
    HandleAll();
}

TEST_F(CycleTest, AReopenThatFailsClosesBothStreamsAndSaysWhichStepFailed) {
    script->failOpenPlayback = true;
    const AudioOutcome failed = TryOpenStreams(state, *audio, inbox.Poster());
    EXPECT_TRUE(failed.Failed());
    EXPECT_EQ(failed.text, "Error");
    EXPECT_EQ(failed.caption, "Problem creating play handle");
    EXPECT_FALSE(state.OpenInput);
    EXPECT_FALSE(state.OpenOutput);
    HandleAll();
    script->failOpenPlayback = false;
    EXPECT_FALSE(TryOpenStreams(state, *audio, inbox.Poster()).Failed());
    EXPECT_TRUE(state.OpenInput);
    EXPECT_TRUE(state.OpenOutput);
    EXPECT_EQ(fatal.calls, 0);
    In().Reset();
    HandleAll();
}

TEST_F(CycleTest, TheMeterStepSeesFramesOfTheRateTheStreamWasOpenedWith) {
    state.SampleRate = 192000;
    Open();
    state.SampleRate = 48000; // changed in the set-up dialog, streams not yet re-opened
    RecordFrames(FramesPerBlock(192000));
    const auto seen = HandleAll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, 4096);
    // The replacement block has the stream's length too.
    RecordFrames(4096 * 3);
    EXPECT_EQ(HandleAll().size(), 3u);
}

TEST_F(CycleTest, ResetHandsBackEveryBlockInOrderAndTheyAreNotReplaced) {
    Open();
    RecordFrames(100);
    std::weak_ptr<CaptureQueue> queue = In().Queue();
    In().Reset();
    EXPECT_FALSE(test->capture->started);
    ASSERT_EQ(inbox.Size(), 3u);
    std::vector<std::unique_ptr<CaptureBlock>> back;
    while (auto block = inbox.Take()) {
        EXPECT_NE(block->flags & CaptureBlock::kDone, 0u);
        back.push_back(std::move(block));
    }
    EXPECT_EQ(back[0]->bytesRecorded, 400u);
    EXPECT_EQ(back[1]->bytesRecorded, 0u);
    RecordFrames(FramesPerBlock(48000)); // a late delivery after the reset is ignored
    EXPECT_EQ(inbox.Size(), 0u);
    std::vector<std::int16_t> firstSamples;
    for (auto& block : back) {
        CycleCaptureBlock(
            std::move(block),
            [&](const std::int16_t* frames, std::int32_t) { firstSamples.push_back(frames[0]); },
            fatal);
    }
    EXPECT_EQ(firstSamples, (std::vector<std::int16_t>{1, 0, 0})); // fresh blocks are silent
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 0u);
    state.OpenInput.reset();
    EXPECT_TRUE(queue.expired()); // nothing holds the stream or its blocks any more
}

TEST_F(CycleTest, BlocksHandBackByAResetDoNotJoinTheReopenedStream) {
    Open();
    auto oldQueue = std::weak_ptr<CaptureQueue>(In().Queue());
    In().Reset();
    Out().Reset();
    Open(); // the set-up dialog: nothing runs between the reset and the re-open
    EXPECT_TRUE(oldQueue.expired() == false); // its blocks are still waiting to be handled
    EXPECT_EQ(HandleAll().size(), 3u);
    EXPECT_TRUE(oldQueue.expired());
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    RecordFrames(FramesPerBlock(48000) * 3);
    EXPECT_EQ(HandleAll().size(), 3u);
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
}

TEST_F(CycleTest, AHundredReopensKeepThreeBlocksAndReleaseEveryOldStream) {
    std::vector<std::weak_ptr<CaptureQueue>> old;
    std::weak_ptr<LoopBufferArea> oldBuffer;
    for (int i = 0; i < 100; ++i) {
        if (state.OpenInput) {
            old.emplace_back(In().Queue());
            oldBuffer = state.LoopBuffer;
            state.OpenOutput->Reset();
            state.OpenInput->Reset();
        }
        Open();
        if (i % 2 == 0) {
            RecordFrames(FramesPerBlock(48000) + 7);
        }
        HandleAll();
        EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    }
    for (const auto& queue : old) {
        EXPECT_TRUE(queue.expired());
    }
    EXPECT_TRUE(oldBuffer.expired());
    EXPECT_EQ(fatal.calls, 0);
}

TEST_F(CycleTest, AFailingMeterStepStillReleasesAndReplacesTheBlock) {
    Open();
    RecordFrames(FramesPerBlock(48000));
    auto block = inbox.Take();
    ASSERT_TRUE(block);
    struct MeterFault {};
    EXPECT_THROW(
        CycleCaptureBlock(
            std::move(block), [](const std::int16_t*, std::int32_t) { throw MeterFault{}; }, fatal),
        MeterFault);
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
}

TEST_F(CycleTest, ABlockStillMarkedQueuedIsNotMeteredAndShowsTheUnprepareBox) {
    Open();
    std::unique_ptr<CaptureBlock> block = NewCaptureBlock(48000);
    ASSERT_EQ(In().PrepareBlock(*block), AudioResult::Ok);
    block->flags |= CaptureBlock::kInQueue; // as if the device still had it
    bool metered = false;
    try {
        CycleCaptureBlock(
            std::move(block), [&metered](const std::int16_t*, std::int32_t) { metered = true; },
            fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "In-UnPrepare error");
        EXPECT_EQ(exit.caption, kCaption);
    }
    EXPECT_FALSE(metered);
}

TEST_F(CycleTest, AFailedStreamTakesNoNewBlockButHandsBackThoseItHeld) {
    Open();
    RecordFrames(FramesPerBlock(48000));
    test->capture->Fail("gone");
    // The block filled before the failure is still metered; its replacement is refused.
    std::unique_ptr<CaptureBlock> block = inbox.Take();
    ASSERT_TRUE(block);
    int metered = 0;
    const AudioOutcome cycled = CycleCaptureBlock(
        std::move(block), [&metered](const std::int16_t*, std::int32_t) { ++metered; });
    EXPECT_EQ(metered, 1);
    EXPECT_TRUE(cycled.Failed());
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 2u);
    std::unique_ptr<CaptureBlock> fresh = NewCaptureBlock(48000);
    ASSERT_EQ(In().PrepareBlock(*fresh), AudioResult::Ok);
    EXPECT_EQ(In().QueueBlock(fresh), AudioResult::NotEnabled);
    ASSERT_TRUE(fresh); // refused blocks stay with the caller
    EXPECT_EQ(In().UnprepareBlock(*fresh), AudioResult::Ok);
    // A reset still hands back every block the stream held.
    In().Reset();
    EXPECT_EQ(inbox.Size(), 2u);
    // Nor does a failed playback stream take a loop.
    test->playback->Fail("gone");
    EXPECT_EQ(Out().PrepareLoop(state.Loop, state.LoopBuffer), AudioResult::NotEnabled);
}

TEST_F(CycleTest, WriteFailsWhileTheLoopPlaysAndResetStopsAtOnce) {
    Open();
    EXPECT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    EXPECT_EQ(script->plays, 1);
    EXPECT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::StillPlaying);
    state.OpenOutput->Reset();
    EXPECT_EQ(script->playbackStops, 1);
    std::array<std::int16_t, 8> out{};
    EXPECT_EQ(test->playback->Pull(out.data(), sizeof out), 0u);
    state.OpenOutput->Reset(); // harmless on a silent stream
    ToneLoop other = state.Loop;
    other.byteLength -= 4;
    EXPECT_EQ(state.OpenOutput->Write(other), AudioResult::Unprepared);
    EXPECT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
}

// The loop cursor, with a loop small enough to count through.
class LoopTest : public ::testing::Test {
protected:
    LoopTest() {
        buffer = std::make_shared<LoopBufferArea>();
        std::iota(buffer->begin(), buffer->begin() + 40, std::int16_t{1});
        header.frames = buffer->data();
        header.byteLength = 5 * 4; // five frames
        header.repeats = true;
        header.plays = 3;
        EXPECT_EQ(player.Prepare(header, buffer), AudioResult::Ok);
    }
    std::vector<std::int16_t> Read(std::size_t frames, std::size_t* got = nullptr) {
        std::vector<std::int16_t> out(frames * 2, -1);
        const std::size_t bytes = player.Read(out.data(), frames * 4);
        if (got != nullptr) {
            *got = bytes;
        }
        return out;
    }
    std::shared_ptr<LoopBufferArea> buffer;
    ToneLoop header;
    LoopPlayer player;
};

TEST_F(LoopTest, PlaysTheLoopItsCountOfTimesWrappingThenFallsSilent) {
    ASSERT_EQ(player.Arm(header), AudioResult::Ok);
    std::size_t got = 0;
    const auto first = Read(7, &got); // one loop and two frames of the second
    EXPECT_EQ(got, 28u);
    const std::vector<std::int16_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(player.PlaysLeft(), 2u);
    const auto rest = Read(20, &got); // three frames of the 2nd loop, five of the 3rd, then end
    EXPECT_EQ(got, 8u * 4u);
    EXPECT_EQ(rest[0], 5);
    EXPECT_EQ(rest[15], 10);
    EXPECT_EQ(rest[16], -1); // nothing written past the end
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.Read(buffer->data() + 100, 16), 0u);
    // A new write (the generator always resets first) starts from the first frame again.
    player.Disarm();
    ASSERT_EQ(player.Arm(header), AudioResult::Ok);
    EXPECT_EQ(Read(1)[0], 1);
}

TEST_F(LoopTest, SixtyFourThousandPlaysThenSilence) {
    header.byteLength = 4; // one frame
    header.plays = kLoopPlays;
    ASSERT_EQ(player.Prepare(header, buffer), AudioResult::Ok);
    ASSERT_EQ(player.Arm(header), AudioResult::Ok);
    int starts = 0;
    LoopStartWatch watch(player, header.byteLength, [&starts] { ++starts; });
    std::vector<std::int16_t> out(2 * 64001, 0);
    EXPECT_EQ(watch.Read(out.data(), out.size() * 2), 64000u * 4u);
    EXPECT_EQ(starts, 64000);
    EXPECT_EQ(out[2 * 63999], 1);
    EXPECT_EQ(out[2 * 64000], 0);
    EXPECT_FALSE(player.Playing());
}

TEST_F(LoopTest, AHeaderWithoutLoopFlagsPlaysOnceAndBadHeadersAreRefused) {
    header.repeats = false;
    ASSERT_EQ(player.Arm(header), AudioResult::Ok);
    std::size_t got = 0;
    Read(12, &got);
    EXPECT_EQ(got, 20u);
    ToneLoop misplaced = header;
    misplaced.frames = buffer->data() + 2;
    EXPECT_NE(player.Prepare(misplaced, buffer), AudioResult::Ok);
    ToneLoop odd = header;
    odd.byteLength = 6; // not whole frames
    EXPECT_NE(player.Prepare(odd, buffer), AudioResult::Ok);
    ToneLoop tooLong = header;
    tooLong.byteLength = 1536004;
    EXPECT_NE(player.Prepare(tooLong, buffer), AudioResult::Ok);
}

// The watch the latency benchmark times loop starts with: every first frame the product's
// playback stream hands its backend is seen once, and a reset starts the loop over.
TEST(ObservedBackendTest, SeesEachFirstFrameHandedToTheInnerBackend) {
    auto script = std::make_shared<TestScript>();
    auto inner = std::make_unique<TestBackend>(script);
    TestBackend* test = inner.get();
    int starts = 0;
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<testing::ObservedBackend>(std::move(inner), 5 * 4,
                                                                  [&starts] { ++starts; }));
    AudioSystem audio(std::move(backends));
    std::shared_ptr<PlaybackStream> out;
    ASSERT_EQ(audio.OpenPlayback(0, MakeStreamFormat(48000), out), AudioResult::Ok);
    auto buffer = std::make_shared<LoopBufferArea>();
    std::iota(buffer->begin(), buffer->begin() + 10, std::int16_t{1});
    ToneLoop loop;
    loop.frames = buffer->data();
    loop.byteLength = 5 * 4; // five frames
    loop.repeats = true;
    loop.plays = 3;
    ASSERT_EQ(out->PrepareLoop(loop, buffer), AudioResult::Ok);
    std::array<std::int16_t, 2 * 20> pulled{};
    const auto pull = [&](std::size_t frames) {
        return test->playback->Pull(pulled.data(), frames * 4) / 4;
    };
    EXPECT_EQ(pull(4), 0u); // silent before the write
    EXPECT_EQ(starts, 0);
    ASSERT_EQ(out->Write(loop), AudioResult::Ok);
    EXPECT_EQ(pull(7), 7u); // the first play and two frames of the second
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(pull(1), 1u);
    EXPECT_EQ(starts, 2);
    // Reset in the middle of a play: the next write starts from the first frame again.
    out->Reset();
    ASSERT_EQ(out->Write(loop), AudioResult::Ok);
    EXPECT_EQ(pull(2), 2u);
    EXPECT_EQ(pulled[0], 1);
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(pull(20), 13u); // the rest of three plays, then silence
    EXPECT_EQ(starts, 5);
    // A loop that ended by itself starts over on the next write without a reset.
    ASSERT_EQ(out->Write(loop), AudioResult::Ok);
    EXPECT_EQ(pull(1), 1u);
    EXPECT_EQ(starts, 6);
    EXPECT_FALSE(out->Failed());
    test->playback->Fail("gone");
    EXPECT_TRUE(out->Failed()); // failures still reach the product's stream through the watch
}

// The fatal boxes a device brings about, each in the step that shows it: a format it refuses,
// an open that fails, a start that fails, and a device that goes away while its stream is
// being set up or in the block cycle (a failed stream takes no new block or loop).
struct FatalCase {
    const char* name;
    void (*arrange)(TestScript&);
    bool inCycle; // the failure happens in the block cycle, not in OpenStreams
    const char* text;
    const char* caption;
};

class FatalBoxTest : public CycleTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalBoxTest, ShowsTheBoxOfTheFailingStep) {
    const FatalCase& c = GetParam();
    c.arrange(*script);
    try {
        Open();
        if (c.inCycle) {
            RecordFrames(FramesPerBlock(48000));
            HandleAll();
        }
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, c.text);
        EXPECT_EQ(exit.caption, c.caption);
    }
    EXPECT_EQ(fatal.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, FatalBoxTest,
    ::testing::Values(
        FatalCase{"CaptureFormat", [](TestScript& s) { s.captureQuery = AudioResult::BadFormat; },
                  false,
                  "Your soundcard is not suitable for this program, the sampling format is not "
                  "supported.",
                  kCaption},
        FatalCase{"CaptureOpen", [](TestScript& s) { s.failOpenCapture = true; }, false,
                  "Soundcard input channel may be in use by another program.", kCaption},
        FatalCase{"CaptureQueue", [](TestScript& s) { s.captureFailsOnOpen = true; }, false,
                  "Add buffer error", kCaption},
        FatalCase{"CaptureStart", [](TestScript& s) { s.failStart = true; }, false, "Start error",
                  kCaption},
        FatalCase{"CycleQueue", [](TestScript& s) { s.captureFailsOnStart = true; }, true,
                  "Add buffer error 2", "error"},
        FatalCase{"PlaybackFormat", [](TestScript& s) { s.playbackQuery = AudioResult::BadFormat; },
                  false, "Error", "Play format not supported"},
        FatalCase{"PlaybackOpen", [](TestScript& s) { s.failOpenPlayback = true; }, false, "Error",
                  "Problem creating play handle"},
        FatalCase{"PlaybackPrepare", [](TestScript& s) { s.playbackFailsOnOpen = true; }, false,
                  "Out Prepare error", "error"}),
    [](const ::testing::TestParamInfo<FatalCase>& param) { return std::string(param.param.name); });

TEST_F(CycleTest, AQueryFailingForAnotherReasonGoesOnToTheOpen) {
    script->captureQuery = AudioResult::Allocated;
    script->playbackQuery = AudioResult::NotEnabled;
    Open();
    EXPECT_EQ(fatal.calls, 0);
    EXPECT_TRUE(state.OpenInput);
    EXPECT_TRUE(state.OpenOutput);
}

TEST_F(CycleTest, NoCaptureDeviceAtAllEndsWithTheInUseBox) {
    script->captureNames.clear();
    state.InDeviceIndex = 0; // the start-up choice's fallback
    try {
        Open();
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Soundcard input channel may be in use by another program.");
    }
}

TEST_F(CycleTest, AnUnsupportedRateIsRefusedBeforeAnythingOpens) {
    for (const std::int32_t rate : {0, -48000}) {
        state.SampleRate = rate;
        try {
            Open();
            FAIL() << "no fatal box";
        } catch (const FatalExit& exit) {
            EXPECT_EQ(exit.text.rfind("Your soundcard is not suitable", 0), 0u);
        }
        EXPECT_EQ(script->lastCaptureDevice, -99);
    }
}

} // namespace
} // namespace sonivel
