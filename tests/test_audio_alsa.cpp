// The ALSA backend through the real ALSA API: the `pulse` PCM of libasound2-plugins against
// the private PulseAudio of scripts/test-services.sh (null sinks sonivel_RATE, the 48000 one
// the default). Played audio comes back from the sink's monitor frame for frame.

#include "audio/alsa_backend.hpp"
#include "audio_server_test.hpp"
#include "audio_tsan_suppressions.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace sonivel
