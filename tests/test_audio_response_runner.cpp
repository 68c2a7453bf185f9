// The response runner over real streams: the private PulseAudio of scripts/test-services.sh,
// whose 48 kHz null sink is a wire from its input to its monitor. The stepped run measures in
// 32-bit float where the server offers it and in 16-bit behind a wrapper that offers 16-bit
// only, and reads the played level either way; a stop from another thread ends the run with
// its points so far and both streams closed; a device that cannot be opened is named.

#include "audio/pulse_backend.hpp"
#include "audio/response_runner.hpp"
#include "audio_server_test.hpp"
#include "generator/tone.hpp"
#include "loopback_system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::IndexOf;

constexpr std::int32_t kRate = 48000;
constexpr const char* kSink = "Sonivel_Null_48000";

std::unique_ptr<AudioSystem> PulseSystem(bool sixteenBitOnly) {
    auto pulse = PulseBackend::Connect(2000ms);
    if (!pulse) {
        return nullptr;
    }
    std::vector<std::unique_ptr<Backend>> backends;
    if (sixteenBitOnly) {
        backends.push_back(std::make_unique<testing::SixteenBitOnly>(std::move(pulse)));
    } else {
        backends.push_back(std::move(pulse));
    }
    return std::make_unique<AudioSystem>(std::move(backends));
}

// The null sink and its monitor.
ResponseRunSetup NullSinkSetup(AudioSystem& audio) {
    ResponseRunSetup setup;
    setup.output = {IndexOf(audio.DeviceNames(Direction::Playback), kSink), kSink};
    const std::string monitor = std::string("Monitor of ") + kSink;
    setup.input = {IndexOf(audio.DeviceNames(Direction::Capture), monitor), monitor};
    setup.rate = kRate;
    setup.tone.calibrationText = "0";
    return setup;
}

// How many streams the server has open for playing and recording (pactl's own count).
int ServerStreams() {
    int count = 0;
    for (const char* kind : {"sink-inputs", "source-outputs"}) {
        const std::string command = std::string("pactl list short ") + kind + " | wc -l";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        int lines = -1;
        if (std::fscanf(pipe, "%d", &lines) != 1) {
            lines = -1;
        }
        pclose(pipe);
        if (lines < 0) {
            return -1;
        }
        count += lines;
    }
    return count;
}

class ResponseRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
    }
};

// The tone's amplitude in dB re full scale at `level` dB, as both formats play it
// (TonePeak / 32768): the level a wire reads.
double WireDb(double level) {
    return 20.0 * std::log10(static_cast<double>(TonePeak(level, 0.0)) / 32768.0);
}

TEST_F(ResponseRunnerTest, ANullSinkReadsThePlayedLevelInTheFormatTheDevicesOffer) {
    struct Case {
        bool sixteenBitOnly;
        bool muteRight;
        SampleFormat sample;
    };
    for (const Case k :
         {Case{false, false, SampleFormat::Float32}, Case{true, true, SampleFormat::S16}}) {
        SCOPED_TRACE(k.sixteenBitOnly ? "16-bit only" : "float offered");
        const auto audio = PulseSystem(k.sixteenBitOnly);
        ASSERT_TRUE(audio) << "the test's own PulseAudio does not answer";
        ResponseRunSetup setup = NullSinkSetup(*audio);
        ASSERT_GE(setup.output.index, 0);
        ASSERT_GE(setup.input.index, 0);
        setup.tone.muteRight = k.muteRight;
        ResponseRunner runner(*audio, setup);
        EXPECT_EQ(runner.SteppedFormat(), k.sample);
        ResponseRun run(MakeResponsePlan({100, 1000, 10000}, -10.0, 50, kRate));
        int progressCalls = 0;
        const ResponseRunEnd end =
            runner.RunStepped(run, [&](const ResponseRun&) { ++progressCalls; });
        EXPECT_EQ(end.sample, k.sample);
        ASSERT_FALSE(end.failure) << *end.failure;
        EXPECT_FALSE(end.stopped);
        EXPECT_EQ(run.Progress().Phase, ResponsePhase::Finished) << run.Message();
        EXPECT_GT(progressCalls, 3);
        ASSERT_EQ(run.Points().size(), 3U);
        for (const ResponsePoint& p : run.Points()) {
            SCOPED_TRACE(p.Frequency);
            // A wire: 0 dB gain, within 0.01 dB.
            EXPECT_NEAR(p.SelectiveLeftDb, WireDb(-10.0), 0.01);
            if (k.muteRight) {
                EXPECT_LT(p.SelectiveRightDb, WireDb(-10.0) - 80.0);
            } else {
                EXPECT_NEAR(p.SelectiveRightDb, WireDb(-10.0), 0.01);
            }
        }
        EXPECT_EQ(ServerStreams(), 0); // both streams closed
    }
}

TEST_F(ResponseRunnerTest, AStopFromAnotherThreadEndsTheRunWithItsPointsSoFarAndClosesTheStreams) {
    const auto audio = PulseSystem(false);
    ASSERT_TRUE(audio) << "the test's own PulseAudio does not answer";
    ResponseRunner runner(*audio, NullSinkSetup(*audio));
    ResponseRun run(MakeResponsePlan({1000, 2000, 3000, 4000, 5000, 6000}, -10.0, 300, kRate));
    std::atomic<std::size_t> measured{0};
    std::thread stopper([&] {
        for (int i = 0; i < 3000 && measured < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        runner.Stop();
    });
    const ResponseRunEnd end =
        runner.RunStepped(run, [&](const ResponseRun& r) { measured = r.Points().size(); });
    stopper.join();
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.failure);
    EXPECT_EQ(run.Progress().Phase, ResponsePhase::Cancelled);
    // The points so far stay, read as measured.
    ASSERT_GE(run.Points().size(), 2U);
    EXPECT_LT(run.Points().size(), 6U);
    for (const ResponsePoint& p : run.Points()) {
        EXPECT_NEAR(p.SelectiveLeftDb, WireDb(-10.0), 0.01) << p.Frequency;
    }
    EXPECT_EQ(ServerStreams(), 0);

    // A stop before the run ends it before anything opens.
    ResponseRun next(MakeResponsePlan({1000}, -10.0, 50, kRate));
    const ResponseRunEnd again = runner.RunStepped(next);
    EXPECT_TRUE(again.stopped);
    EXPECT_TRUE(next.Points().empty());
}

TEST_F(ResponseRunnerTest, ADeviceThatCannotBeOpenedIsNamedAndNothingStaysOpen) {
    const auto audio = PulseSystem(false);
    ASSERT_TRUE(audio) << "the test's own PulseAudio does not answer";
    ResponseRunSetup setup = NullSinkSetup(*audio);
    setup.output = {99, "Gone Card"};
    ResponseRunner runner(*audio, setup);
    ResponseRun run(MakeResponsePlan({1000}, -10.0, 50, kRate));
    try {
        runner.RunStepped(run);
        ADD_FAILURE() << "a device that is not there was opened";
    } catch (const DeviceError& error) {
        EXPECT_EQ(std::string(error.what()), "output device \"Gone Card\": no such device");
    }
    EXPECT_EQ(ServerStreams(), 0);
}

} // namespace
} // namespace sonivel
