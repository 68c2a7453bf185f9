// The PulseAudio backend against a real server: the private one of scripts/test-services.sh,
// with a null sink at each supported rate. Played audio comes back from the sink's monitor
// frame for frame.

#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_server_test.hpp"
#include "audio_tsan_suppressions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::BlockInbox;
using testing::Collector;
using testing::FatalExit;
using testing::IndexOf;
using testing::RecordingFatal;

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        auto pulse = PulseBackend::Connect(2000ms);
        ASSERT_TRUE(pulse) << "no PulseAudio server answers at $PULSE_SERVER";
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::move(pulse));
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
    }
    std::unique_ptr<AudioSystem> audio;
};

TEST_F(PulseTest, ListsTheDefaultFirstThenTheServerOrderThenLoopback) {
    const auto sinks = audio->DeviceNames(Direction::Playback);
    EXPECT_EQ(sinks,
              (std::vector<std::string>{"Sonivel_Null_48000", "Sonivel_Null_44100",
                                        "Sonivel_Null_96000", "Sonivel_Null_192000", "Loopback"}));
    const auto sources = audio->DeviceNames(Direction::Capture);
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources.front(), "Monitor of Sonivel_Null_48000"); // monitors are listed too
    for (const char* rate : {"44100", "96000", "192000"}) {
        EXPECT_GE(IndexOf(sources, std::string("Monitor of Sonivel_Null_") + rate), 1);
    }
    EXPECT_EQ(sources.back(), "Loopback");
}

TEST_F(PulseTest, ANullSinksMonitorReturnsThePlayedLoopBitExact) {
    const auto sinks = audio->DeviceNames(Direction::Playback);
    const auto sources = audio->DeviceNames(Direction::Capture);
    for (const std::int32_t rate : kSupportedRates) {
        SCOPED_TRACE(rate);
        const std::string sink = "Sonivel_Null_" + std::to_string(rate);
        const std::int32_t out = IndexOf(sinks, sink);
        const std::int32_t in = IndexOf(sources, "Monitor of " + sink);
        ASSERT_GE(out, 0);
        ASSERT_GE(in, 0);
        testing::ExpectBitExactRoundTrip(*audio, rate, in, out);
    }
}

TEST_F(PulseTest, DeviceMinusOneIsTheServerDefault) {
    testing::ExpectBitExactRoundTrip(*audio, 48000, -1, -1);
}

TEST_F(PulseTest, AResetSilencesTheSinkAtOnce) {
    testing::ExpectResetSilencesAtOnce(*audio, 0, 0);
}

TEST_F(PulseTest, RatesTheServerCannotTakeAreRefusedByTheFormatQuery) {
    for (const std::int32_t rate : {500000, 10'000'000}) {
        EXPECT_EQ(audio->QueryFormat(Direction::Capture, 0, MakeStreamFormat(rate)),
                  AudioResult::BadFormat);
        EXPECT_EQ(audio->QueryFormat(Direction::Playback, 0, MakeStreamFormat(rate)),
                  AudioResult::BadFormat);
    }
    EXPECT_EQ(audio->QueryFormat(Direction::Capture, 0, MakeStreamFormat(22050)), AudioResult::Ok);
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    state.SampleRate = 500000;
    try {
        OpenStreams(state, *audio, inbox.Poster(), fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Your soundcard is not suitable for this program, the sampling "
                             "format is not supported.");
    }
}

TEST_F(PulseTest, ADeviceNumberBeyondTheListsCannotBeOpened) {
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    state.SampleRate = 48000;
    state.InDeviceIndex = 40;
    try {
        OpenStreams(state, *audio, inbox.Poster(), fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.text, "Soundcard input channel may be in use by another program.");
    }
    state.InDeviceIndex = 0;
    state.OutDeviceIndex = 40;
    try {
        OpenStreams(state, *audio, inbox.Poster(), fatal);
        FAIL() << "no fatal box";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.caption, "Problem creating play handle");
    }
    state.OpenInput->Reset();
    while (inbox.Take()) {
    }
}

TEST_F(PulseTest, NoServerMeansNoBackend) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string server = saved != nullptr ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/sonivel-no-server", 1);
    EXPECT_FALSE(PulseBackend::Connect(500ms));
    setenv("PULSE_SERVER", server.c_str(), 1);
}

TEST_F(PulseTest, AFloatLoopComesBackThroughA16BitNullSinkWithinOneStep) {
    // The null sinks hold 16-bit samples: the server turns the float stream into 16 bits and
    // the monitor's back into float, which moves each value by up to one 16-bit step.
    auto pulse = PulseBackend::Connect(2000ms);
    ASSERT_TRUE(pulse);
    const std::int32_t out = IndexOf(pulse->DeviceNames(Direction::Playback), "Sonivel_Null_48000");
    const std::int32_t in =
        IndexOf(pulse->DeviceNames(Direction::Capture), "Monitor of Sonivel_Null_48000");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    EXPECT_EQ(pulse->QueryFormat(Direction::Playback, out, 48000, SampleFormat::Float32),
              AudioResult::Ok);
    EXPECT_EQ(pulse->QueryFormat(Direction::Capture, in, 48000, SampleFormat::Float32),
              AudioResult::Ok);
    EXPECT_EQ(pulse->QueryFormat(Direction::Capture, in, 0, SampleFormat::Float32),
              AudioResult::BadFormat);
    const double worst = testing::ExpectFloatRoundTrip(*pulse, 48000, in, out, 1.0 / 32768);
    EXPECT_GT(worst, 0.0); // the values went through 16 bits: none of them is a 16-bit step
}

// A null sink that holds floats, loaded for one test and unloaded at its end (whatever
// the test's outcome): the other tests see the server's own devices only.
class FloatNullSink {
public:
    FloatNullSink() {
        if (FILE* pipe = ::popen("pactl load-module module-null-sink sink_name=sonivel_float "
                                 "rate=48000 format=float32le channels=2 "
                                 "sink_properties=device.description=Sonivel_Float 2>/dev/null",
                                 "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, pipe) != nullptr) {
                module_ = std::atoi(line);
            }
            ::pclose(pipe);
        }
        std::this_thread::sleep_for(300ms);
    }
    ~FloatNullSink() {
        if (module_ > 0) {
            EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module_)).c_str()), 0);
        }
    }
    FloatNullSink(const FloatNullSink&) = delete;
    FloatNullSink& operator=(const FloatNullSink&) = delete;
    bool Loaded() const { return module_ > 0; }

private:
    int module_ = 0;
};

TEST_F(PulseTest, AFloatLoopComesBackExactThroughAFloatNullSink) {
    // Float all the way: nothing on the way changes a value.
    const FloatNullSink sink;
    ASSERT_TRUE(sink.Loaded()) << "pactl could not load a float null sink";
    auto pulse = PulseBackend::Connect(2000ms);
    ASSERT_TRUE(pulse);
    const std::int32_t out = IndexOf(pulse->DeviceNames(Direction::Playback), "Sonivel_Float");
    const std::int32_t in =
        IndexOf(pulse->DeviceNames(Direction::Capture), "Monitor of Sonivel_Float");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    EXPECT_EQ(testing::ExpectFloatRoundTrip(*pulse, 48000, in, out, 0.0), 0.0);
}

// A device's volume is set only when the server says so: set and read back on a sink that is
// there, refused once the sink is gone (its name still on the backend's list).
TEST_F(PulseTest, ADeviceVolumeIsSetOnlyWhenTheServerAgrees) {
    std::optional<FloatNullSink> sink(std::in_place);
    ASSERT_TRUE(sink->Loaded()) << "pactl could not load a float null sink";
    auto pulse = PulseBackend::Connect(2000ms);
    ASSERT_TRUE(pulse);
    const std::int32_t out = IndexOf(pulse->DeviceNames(Direction::Playback), "Sonivel_Float");
    ASSERT_GE(out, 0);
    const std::optional<DeviceCondition> before = pulse->Condition(Direction::Playback, out);
    ASSERT_TRUE(before);
    DeviceCondition lower = *before;
    for (auto& value : lower.ChannelVolume) {
        value = lower.NormalVolume * 7 / 10;
    }
    ASSERT_TRUE(pulse->SetCondition(Direction::Playback, out, lower));
    const std::optional<DeviceCondition> after = pulse->Condition(Direction::Playback, out);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->VolumePercent(), 70.0, 0.5);
    // Three channels for a two-channel sink: the server refuses the change.
    DeviceCondition wrong = *before;
    wrong.ChannelVolume.assign(3, wrong.NormalVolume / 2);
    EXPECT_FALSE(pulse->SetCondition(Direction::Playback, out, wrong));
    EXPECT_NEAR(pulse->Condition(Direction::Playback, out)->VolumePercent(), 70.0, 0.5);
    sink.reset(); // unloaded
    EXPECT_FALSE(pulse->SetCondition(Direction::Playback, out, *before));
}

} // namespace
} // namespace sonivel
