// A measuring session's streams and the sound-card test's play-and-capture over them: the
// played signal comes back through the built-in Loopback pair sample for sample in each sample
// format (a float stream as the float of the signal, a 16-bit stream rounded to steps of
// 1/32767 and read back in steps of 1/32768), also a signal longer than the tone's loop buffer;
// a stop from another thread ends a play-and-capture at once; a device that fails or goes quiet
// ends it with a message naming the device.

#include "audio/measure_session.hpp"

#include "audio_test_support.hpp"
#include "loopback_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A test signal: a 997 Hz sine (its first sample not zero) at half scale on the left, the same
// inverted on the right at a quarter, and one sample beyond full scale on each channel (played
// clamped).
StereoSignal TestSignal(std::int32_t rate, double seconds) {
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    StereoSignal signal;
    signal.Left.resize(frames);
    signal.Right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / rate + 1.0);
        signal.Left[i] = 0.5 * s;
        signal.Right[i] = -0.25 * s;
    }
    signal.Left[frames / 2] = 1.5;
    signal.Right[frames / 2] = -3.0;
    return signal;
}

// What the input reads of a played sample: the float of the clamped value, or its 16-bit
// rounding read back in steps of 1/32768; then divided by the calibration factor / 32768.
double Expected(double value, SampleFormat sample, double factor) {
    const double clamped = std::clamp(value, -1.0, 1.0);
    const double read = sample == SampleFormat::Float32
                            ? static_cast<double>(static_cast<float>(clamped))
                            : static_cast<double>(std::lround(clamped * 32767.0)) / 32768.0;
    return read * 32768.0 / factor;
}

// The first frame of `captured` that is not silent, or -1.
std::int64_t FirstSound(const StereoSignal& captured) {
    for (std::size_t i = 0; i < captured.Left.size(); ++i) {
        if (captured.Left[i] != 0.0 || captured.Right[i] != 0.0) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

SessionDevice Loopback() {
    SessionDevice device;
    device.index = 0;
    device.name = "Loopback";
    return device;
}

TEST(MeasureSession, TheCardPlayAndCaptureGivesThePlayedSignalBackInEachFormat) {
    struct Case {
        bool sixteenBitOnly;
        std::int32_t rate;
        double seconds;
        double factorLeft;
        double factorRight;
    };
    // The last case plays 2.1 s of float at 192 kHz: 3.2 MB, twice the tone's loop buffer.
    for (const Case& k :
         {Case{false, 48000, 0.5, 32768.0, 16384.0}, Case{true, 48000, 0.5, 32768.0, 16384.0},
          Case{false, 192000, 2.1, 32768.0, 32768.0}}) {
        SCOPED_TRACE(::testing::Message()
                     << (k.sixteenBitOnly ? "16-bit only" : "float offered") << " at " << k.rate);
        const auto audio = testing::LoopbackSystem(k.sixteenBitOnly);
        const SampleFormat sample = MeasuringSampleFormat(*audio, 0, 0, k.rate);
        EXPECT_EQ(sample, k.sixteenBitOnly ? SampleFormat::S16 : SampleFormat::Float32);
        MeasureSession session(*audio, Loopback(), Loopback(), k.rate, sample);
        EXPECT_EQ(session.Sample(), sample);
        const PlayAndCapture playCapture = CardPlayAndCapture(session, k.factorLeft, k.factorRight);
        const StereoSignal played = TestSignal(k.rate, k.seconds);
        const std::int64_t preRoll = CardPreRollFrames(k.rate);
        // Twice: each capture begins with the pre-roll recorded before its own play.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // Enough input after the signal that the next capture's pre-roll is silent again.
            const std::int64_t asked = preRoll + played.Frames() + k.rate;
            const StereoSignal got = playCapture(played, asked);
            ASSERT_GE(got.Frames(), asked);
            ASSERT_EQ(got.Left.size(), got.Right.size());
            const std::int64_t at = FirstSound(got);
            ASSERT_GE(at, 0) << "nothing came back";
            // Nothing comes back before it is played: the pre-roll is the input before the play.
            EXPECT_GE(at, preRoll);
            std::printf(
                "round %d: the signal begins %lld frames into the capture (pre-roll %lld)\n", round,
                static_cast<long long>(at), static_cast<long long>(preRoll));
            ASSERT_LE(at + played.Frames(), got.Frames());
            std::int64_t wrong = 0;
            for (std::int64_t i = 0; i < played.Frames(); ++i) {
                const auto p = static_cast<std::size_t>(i);
                const auto g = static_cast<std::size_t>(at + i);
                wrong += got.Left[g] != Expected(played.Left[p], sample, k.factorLeft);
                wrong += got.Right[g] != Expected(played.Right[p], sample, k.factorRight);
            }
            EXPECT_EQ(wrong, 0);
            // Silence after it: the signal was played once.
            for (auto i = static_cast<std::size_t>(at + played.Frames()); i < got.Left.size();
                 ++i) {
                ASSERT_EQ(got.Left[i], 0.0) << i;
                ASSERT_EQ(got.Right[i], 0.0) << i;
            }
        }
        session.Close();
    }
}

TEST(MeasureSession, StopFromAnotherThreadEndsAPlayAndCaptureAtOnce) {
    const auto audio = testing::LoopbackSystem(false);
    MeasureSession session(*audio, Loopback(), Loopback(), 48000, SampleFormat::Float32);
    const PlayAndCapture playCapture = CardPlayAndCapture(session);
    const StereoSignal played = TestSignal(48000, 1.0);
    // Asks for a minute of input; the stop comes after a quarter of a second.
    std::future<void> stopper = std::async(std::launch::async, [&session] {
        std::this_thread::sleep_for(250ms);
        session.Stop();
    });
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(playCapture(played, 60 * 48000), MeasureStopped);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stopper.get();
    EXPECT_TRUE(session.Stopped());
    // The stop is not waited out: the run ends well inside the minute asked for (generous for
    // a loaded machine; the stop is taken within one block).
    EXPECT_LT(seconds, 10.0);
    // A stopped session plays no more.
    EXPECT_THROW(playCapture(played, 48000), MeasureStopped);
}

TEST(MeasureSession, AFailedOrSilentDeviceEndsThePlayAndCaptureNamingIt) {
    struct Case {
        const char* name;
        bool fail; // the device goes away; otherwise it just delivers nothing
        const char* message;
    };
    for (const Case& k : {Case{"gone", true, "input device \"Test In\": the device went away"},
                          Case{"silent", false, "input device \"Test In\": no audio arrives"}}) {
        SCOPED_TRACE(k.name);
        auto script = std::make_shared<testing::TestScript>();
        auto backend = std::make_unique<testing::TestBackend>(script);
        testing::TestBackend* test = backend.get();
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::move(backend));
        AudioSystem audio(std::move(backends));
        SessionDevice in{0, "Test In"};
        SessionDevice out{0, "Test Out"};
        MeasureSession session(audio, in, out, 48000, SampleFormat::S16);
        if (k.fail) {
            test->capture->Fail("the device went away");
        }
        const PlayAndCapture playCapture = CardPlayAndCapture(session);
        const int playsBefore = script->plays;
        const int stopsBefore = script->playbackStops;
        const Clock::time_point start = Clock::now();
        try {
            playCapture(TestSignal(48000, 0.1), 48000);
            ADD_FAILURE() << "no error";
        } catch (const DeviceError& error) {
            EXPECT_EQ(std::string(error.what()), k.message);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A lost device is named at once, before anything is played into the chain; a silent
        // one after the stall time, and the output is silenced on the way out.
        if (k.fail) {
            EXPECT_LT(seconds, 1.0);
            EXPECT_EQ(script->plays, playsBefore);
        } else {
            EXPECT_GE(seconds, 2.9);
            EXPECT_EQ(script->plays, playsBefore + 1);
            EXPECT_GT(script->playbackStops,
                      stopsBefore + 1); // the reset before, the silence after
        }
    }
}

TEST(MeasureSession, ADeviceThatCannotBeOpenedIsNamedAndNothingStaysOpen) {
    struct Case {
        const char* name;
        bool captureFails;
        const char* message;
    };
    for (const Case& k :
         {Case{"input busy", true,
               "input device \"Test In\": the device is busy or cannot be opened"},
          Case{"output busy", false,
               "output device \"Test Out\": the device is busy or cannot be opened"}}) {
        SCOPED_TRACE(k.name);
        auto script = std::make_shared<testing::TestScript>();
        script->failOpenCapture = k.captureFails;
        script->failOpenPlayback = !k.captureFails;
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<testing::TestBackend>(script));
        AudioSystem audio(std::move(backends));
        try {
            MeasureSession session(audio, SessionDevice{0, "Test In"}, SessionDevice{0, "Test Out"},
                                   48000, SampleFormat::S16);
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& error) {
            EXPECT_EQ(std::string(error.what()), k.message);
        }
        // A capture opened before the output failed was reset and closed again.
        EXPECT_EQ(script->captureResets, k.captureFails ? 0 : 1);
    }
}

} // namespace
} // namespace sonivel
