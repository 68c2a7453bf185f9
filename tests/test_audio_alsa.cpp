// The ALSA backend through the real ALSA API: the `pulse` PCM of libasound2-plugins against
// the private PulseAudio of scripts/test-services.sh (null sinks sonivel_RATE, the 48000 one
// the default). Played audio comes back from the sink's monitor frame for frame.

#include "audio/alsa_backend.hpp"
#include "audio_server_test.hpp"
#include "audio_tsan_suppressions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sonivel {
namespace {

using testing::BlockInbox;
using testing::FatalExit;
using testing::IndexOf;
using testing::RecordingFatal;

class AlsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        std::vector<AlsaBackend::Device> capture{{"pulse", "Pulse default", {}},
                                                 {"sonivel_no_such_pcm", "Missing", {}}};
        std::vector<AlsaBackend::Device> playback{{"pulse", "Pulse default", {}},
                                                  {"sonivel_no_such_pcm", "Missing", {}}};
        for (const std::int32_t rate : kSupportedRates) {
            const std::string sink = "sonivel_" + std::to_string(rate);
            capture.push_back(
                {"pulse:" + sink + ".monitor", "Monitor " + std::to_string(rate), {}});
            playback.push_back({"pulse:" + sink, "Sink " + std::to_string(rate), {}});
        }
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<AlsaBackend>(capture, playback));
        audio = std::make_unique<AudioSystem>(std::move(backends));
        inNames = audio->DeviceNames(Direction::Capture);
        outNames = audio->DeviceNames(Direction::Playback);
    }
    std::unique_ptr<AudioSystem> audio;
    std::vector<std::string> inNames;
    std::vector<std::string> outNames;
};

TEST_F(AlsaTest, TheDefaultPulsePcmReturnsThePlayedLoopBitExact) {
    const std::int32_t in = IndexOf(inNames, "Pulse default");
    const std::int32_t out = IndexOf(outNames, "Pulse default");
    testing::ExpectBitExactRoundTrip(*audio, 48000, in, out);
}

TEST_F(AlsaTest, EachSinkAtItsOwnRateReturnsThePlayedLoopBitExact) {
    for (const std::int32_t rate : {44100, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const std::int32_t in = IndexOf(inNames, "Monitor " + std::to_string(rate));
        const std::int32_t out = IndexOf(outNames, "Sink " + std::to_string(rate));
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        testing::ExpectBitExactRoundTrip(*audio, rate, in, out);
    }
}

TEST_F(AlsaTest, AResetDropsWhatTheDeviceHoldsAndStopsAtOnce) {
    testing::ExpectResetSilencesAtOnce(*audio, IndexOf(inNames, "Pulse default"),
                                       IndexOf(outNames, "Pulse default"));
}

TEST_F(AlsaTest, TheFormatQueryRefusesImpossibleRatesAndKeepsNothingOpen) {
    const std::int32_t pulse = IndexOf(outNames, "Pulse default");
    for (const std::int32_t rate : {10'000'000, 500'000}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(audio->QueryFormat(Direction::Playback, pulse, MakeStreamFormat(rate)),
                  AudioResult::BadFormat);
        EXPECT_EQ(audio->QueryFormat(Direction::Capture, pulse, MakeStreamFormat(rate)),
                  AudioResult::BadFormat);
    }
    EXPECT_EQ(audio->QueryFormat(Direction::Playback, pulse, MakeStreamFormat(48000)),
              AudioResult::Ok);
    // A device that cannot be opened is not a format refusal: OpenStreams goes on to the open.
    const std::int32_t missing = IndexOf(inNames, "Missing");
    EXPECT_EQ(audio->QueryFormat(Direction::Capture, missing, MakeStreamFormat(48000)),
              AudioResult::Allocated);
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    state.SampleRate = 48000;
    state.InDeviceIndex = missing;
    try {
        OpenStreams(state, *audio, inbox.Poster(), fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Soundcard input channel may be in use by another program.");
    }
    state.SampleRate = 10'000'000;
    state.InDeviceIndex = IndexOf(inNames, "Pulse default");
    try {
        OpenStreams(state, *audio, inbox.Poster(), fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Your soundcard is not suitable for this program, the sampling "
                             "format is not supported.");
    }
}

TEST_F(AlsaTest, AFloatLoopComesBackThroughThePulsePcmWithinOneStep) {
    // FLOAT_LE through the pulse PCM to the default null sink (16-bit) and back from its
    // monitor: within one 16-bit step.
    AlsaBackend alsa({{"pulse", "Pulse default", {}}}, {{"pulse", "Pulse default", {}}});
    const std::int32_t in = IndexOf(alsa.DeviceNames(Direction::Capture), "Pulse default");
    const std::int32_t out = IndexOf(alsa.DeviceNames(Direction::Playback), "Pulse default");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(alsa.QueryFormat(Direction::Playback, out, 48000, SampleFormat::Float32),
              AudioResult::Ok);
    EXPECT_EQ(alsa.QueryFormat(Direction::Capture, in, 48000, SampleFormat::Float32),
              AudioResult::Ok);
    const double worst = testing::ExpectFloatRoundTrip(alsa, 48000, in, out, 1.0 / 32768);
    EXPECT_GT(worst, 0.0); // the values went through 16 bits: none of them is a 16-bit step
}

// The streams' failures as the window's mailbox receives them.
class FailureInbox {
public:
    StreamFailurePoster Poster() {
        return [this](Direction direction, std::string reason) {
            const std::lock_guard lock(mutex_);
            failures_.emplace_back(direction, std::move(reason));
            arrived_.notify_all();
        };
    }
    // The reason of the first failure of the direction, waiting at most `bound`; empty if none.
    std::string Await(Direction direction, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        std::string reason;
        arrived_.wait_for(lock, bound, [&] {
            for (const auto& [failed, why] : failures_) {
                if (failed == direction) {
                    reason = why;
                    return true;
                }
            }
            return false;
        });
        return reason;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<Direction, std::string>> failures_;
};

// A null sink of its own, loaded for one test; Unload takes it away under the streams.
class VanishingSink {
public:
    VanishingSink() {
        if (FILE* pipe = ::popen("pactl load-module module-null-sink sink_name=sonivel_vanishing "
                                 "rate=48000 format=s16le channels=2 2>/dev/null",
                                 "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, pipe) != nullptr) {
                module_ = std::atoi(line);
            }
            ::pclose(pipe);
        }
    }
    ~VanishingSink() { Unload(); }
    VanishingSink(const VanishingSink&) = delete;
    VanishingSink& operator=(const VanishingSink&) = delete;
    bool Loaded() const { return module_ > 0; }
    bool Unload() {
        const int module = module_;
        module_ = 0;
        return module > 0 &&
               std::system(("pactl unload-module " + std::to_string(module)).c_str()) == 0;
    }

private:
    int module_ = 0;
};

// The streams of the test on the sink "sonivel_vanishing" and its monitor through the "pulse"
// PCM, opened as the window opens them.
class AlsaVanishingSink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        ASSERT_TRUE(sink.Loaded()) << "pactl could not load a null sink";
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<AlsaBackend>(
            std::vector<AlsaBackend::Device>{{"pulse:sonivel_vanishing.monitor", "Monitor", {}}},
            std::vector<AlsaBackend::Device>{{"pulse:sonivel_vanishing", "Sink", {}}}));
        audio = std::make_unique<AudioSystem>(std::move(backends));
        state.SampleRate = 48000;
        state.InDeviceIndex = 0;
        state.OutDeviceIndex = 0;
        OpenStreams(state, *audio, inbox.Poster(), fatal, failures.Poster());
        ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    }
    void TearDown() override {
        CloseStreams(state);
        while (collector.HandleOne(std::chrono::milliseconds(0))) {
        }
        EXPECT_EQ(fatal.calls, 0);
    }

    VanishingSink sink;
    std::unique_ptr<AudioSystem> audio;
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    testing::Collector collector{inbox, fatal};
    FailureInbox failures;
};

TEST_F(AlsaVanishingSink, RunningStreamsAreReportedLostSoonAfterTheUnload) {
    // Nothing fails on the streams themselves: the server moves them to its default sink and
    // its monitor, where they go on. Both are asked after, and both are lost within a second.
    using namespace std::chrono_literals;
    testing::FillTestLoop(*state.LoopBuffer, LoopFrames(48000), 48000);
    ASSERT_TRUE(collector.CollectFrames(48000 / 2)) << "no capture before the unload";
    // Some rounds of asking while the sink is there: no loss.
    EXPECT_EQ(failures.Await(Direction::Capture, 600ms), "");
    EXPECT_EQ(failures.Await(Direction::Playback, 0ms), "");

    const auto unloadedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(sink.Unload());
    for (const Direction direction : {Direction::Capture, Direction::Playback}) {
        std::string reason;
        while (reason.empty() && std::chrono::steady_clock::now() - unloadedAt < 3s) {
            collector.HandleOne(10ms); // as the window does meanwhile
            reason = failures.Await(direction, 0ms);
        }
        EXPECT_EQ(reason, "the device is gone: Input/output error");
        EXPECT_LT(std::chrono::steady_clock::now() - unloadedAt, 1500ms);
    }
    // The capture goes on from no other source: once what was on its way is handled, no
    // more blocks come.
    while (collector.HandleOne(200ms)) {
    }
    const int before = collector.blocks;
    collector.HandleOne(400ms);
    EXPECT_EQ(collector.blocks, before) << "the capture went on after its loss";
}

TEST_F(AlsaVanishingSink, StreamsOnAnUnloadedSinkAreReportedLostAtTheirNextStart) {
    // The server moves the streams of an unloaded sink to its default sink, where they go on
    // without an error; every later start of them fails ("pulse" PCM: EIO, "Unable to create
    // stream: No such entity"). That first failure loses the stream for good, and says so.
    // (Right after the opening, before frames flow, so that the start is what finds out.)
    using namespace std::chrono_literals;
    // A reset and a new start while the sink is there: no loss.
    state.OpenOutput->Reset();
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    auto* in = dynamic_cast<CaptureStream*>(state.OpenInput.get());
    ASSERT_NE(in, nullptr);
    in->Reset();
    ASSERT_EQ(in->Start(), AudioResult::Ok);
    EXPECT_EQ(failures.Await(Direction::Playback, 300ms), "");
    EXPECT_EQ(failures.Await(Direction::Capture, 0ms), "");

    ASSERT_TRUE(sink.Unload());
    // What a measuring step does to the output, and a reopening of the meter's input.
    state.OpenOutput->Reset();
    EXPECT_NE(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    EXPECT_EQ(failures.Await(Direction::Playback, 1s), "the device is gone: Input/output error");
    in->Reset();
    EXPECT_NE(in->Start(), AudioResult::Ok);
    EXPECT_EQ(failures.Await(Direction::Capture, 1s), "the device is gone: Input/output error");
    // Lost for good: no later call brings it back as if nothing had happened.
    EXPECT_NE(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
}

} // namespace
} // namespace sonivel
