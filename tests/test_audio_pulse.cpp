// The PulseAudio backend against a real server: the private one of scripts/test-services.sh,
// with a null sink at each supported rate. Played audio comes back from the sink's monitor
// frame for frame; a play shorter than the server's pre-buffer comes back whole; a null sink
// that sat idle hands a new capture stream its first block at once.

#include "audio/loopback_backend.hpp"
#include "audio/measure_session.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_server_test.hpp"
#include "audio_tsan_suppressions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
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

// A burst played once, shorter than the server's pre-buffer (as much as the playback buffer,
// 500 ms here), sounds all the same: it comes back on the null sink's monitor sample for
// sample, with silence before and after it.
TEST_F(PulseTest, AShortPlayOnceComesBackWholeOnTheMonitor) {
    constexpr std::int32_t kRate = 48000;
    const std::int32_t out = IndexOf(audio->DeviceNames(Direction::Playback), "Sonivel_Null_48000");
    const std::int32_t in =
        IndexOf(audio->DeviceNames(Direction::Capture), "Monitor of Sonivel_Null_48000");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    for (const std::int32_t ms : {100, 20}) {
        SCOPED_TRACE(::testing::Message() << ms << " ms");
        // A 1 kHz sine riding on an offset, so that no sample of it is silent; the right
        // channel its negative at half the size.
        const std::int32_t frames = kRate / 1000 * ms;
        std::vector<std::int16_t> burst(2 * static_cast<std::size_t>(frames));
        double energy = 0.0;
        for (std::int32_t k = 0; k < frames; ++k) {
            const double left = 9000.0 + 6000.0 * std::sin(2.0 * M_PI * 1000.0 * k / kRate);
            const auto i = 2 * static_cast<std::size_t>(k);
            burst[i] = static_cast<std::int16_t>(std::lround(left));
            burst[i + 1] = static_cast<std::int16_t>(-std::lround(left / 2.0));
            energy += left * left;
        }
        MeasureSession session(*audio, {in, "Monitor of Sonivel_Null_48000"},
                               {out, "Sonivel_Null_48000"}, kRate, SampleFormat::S16);
        std::vector<std::int16_t> got;
        const MeasureStep keep = [&got](const float* data, std::int32_t count) {
            for (std::int32_t k = 0; k < 2 * count; ++k) {
                got.push_back(static_cast<std::int16_t>(std::lround(data[k] * 32768.0f)));
            }
        };
        // Counted in frames that came in, not in time: the input runs first, then the play,
        // then twice the output's buffer of input (the burst has long come back by then).
        const auto pumpUntil = [&](std::size_t values) {
            while (got.size() < values) {
                session.Pump(Clock::time_point::max(), keep);
            }
        };
        pumpUntil(2 * static_cast<std::size_t>(kRate) * 3 / 10);
        const std::size_t before = got.size();
        session.Output().PlayOnceStereo(burst);
        pumpUntil(before + 2 * static_cast<std::size_t>(kRate));
        session.Close();
        std::size_t first = got.size();
        std::size_t sounding = 0;
        double energyBack = 0.0;
        for (std::size_t i = 0; i < got.size(); i += 2) {
            if (got[i] != 0 || got[i + 1] != 0) {
                first = std::min(first, i);
                ++sounding;
                energyBack += static_cast<double>(got[i]) * got[i];
            }
        }
        ASSERT_LT(first, got.size()) << "the burst never sounded";
        EXPECT_GE(first, before) << "sound before the play";
        EXPECT_EQ(sounding, static_cast<std::size_t>(frames)) << "frames that sounded";
        ASSERT_LE(first + burst.size(), got.size());
        EXPECT_TRUE(std::equal(burst.begin(), burst.end(),
                               got.begin() + static_cast<std::ptrdiff_t>(first)))
            << "the burst came back altered";
        std::printf("[ note ] %d ms burst: %zu of %d frames came back, energy %+.4f dB\n", ms,
                    sounding, frames, 10.0 * std::log10(energyBack / energy));
    }
}

// A null sink with nothing to do renders its largest latency (2 s) ahead and sleeps on it; a
// capture stream that joins its monitor must not wait that out for its first block. The sink
// is loaded fresh, so it has just rendered its 2 s and sleeps on them for the whole test.
TEST_F(PulseTest, AnIdleNullSinksMonitorHandsTheFirstBlockOverAtOnce) {
    const FloatNullSink sink;
    ASSERT_TRUE(sink.Loaded()) << "pactl could not load a null sink";
    auto pulse = PulseBackend::Connect(2000ms);
    ASSERT_TRUE(pulse);
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(pulse));
    AudioSystem system(std::move(backends));
    const std::int32_t in =
        IndexOf(system.DeviceNames(Direction::Capture), "Monitor of Sonivel_Float");
    ASSERT_GE(in, 0);
    Mailbox mailbox;
    const Clock::time_point opened = Clock::now();
    CaptureSession capture(system, {in, "Monitor of Sonivel_Float"}, 48000, mailbox);
    std::unique_ptr<CaptureBlock> block = mailbox.Wait(opened + 3s);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened);
    ASSERT_TRUE(block) << "no block within 3 s";
    capture.Handle(std::move(block), [](const std::int16_t*, std::int32_t) {});
    std::printf("[ note ] the first block came %lld ms after the stream was opened\n",
                static_cast<long long>(waited.count()));
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(waited, 500ms);
#endif
}

} // namespace
} // namespace sonivel
