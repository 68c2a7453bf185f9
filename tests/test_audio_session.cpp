// A measuring session's streams and the sound-card test's play-and-capture over them: the
// played signal comes back through the built-in Loopback pair sample for sample in each sample
// format (a float stream as the float of the signal, a 16-bit stream rounded to steps of
// 1/32767 and read back in steps of 1/32768), also a signal longer than the tone's loop buffer;
// a stop from another thread ends a play-and-capture at once; a device that fails or goes quiet
// ends it with a message naming the device; a sound server that stops answering ends it
// within the stall time, and closing then returns at once.

#include "audio/measure_session.hpp"

#include "audio/device_choice.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_fault_server.hpp"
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

// A finished signal played a given number of times back to back, in each sample format, then
// silence.
TEST(MeasureSession, AFinishedSignalPlaysItsNumberOfTimesBackToBack) {
    struct Case {
        bool sixteenBitOnly;
        bool floats; // the float form of the signal (on a 16-bit stream: rounded to it)
    };
    for (const Case& k : {Case{false, true}, Case{true, false}, Case{true, true}}) {
        const bool sixteenBitOnly = k.sixteenBitOnly;
        SCOPED_TRACE(::testing::Message() << (sixteenBitOnly ? "16-bit only" : "float offered")
                                          << (k.floats ? ", float form" : ", 16-bit form"));
        const auto audio = testing::LoopbackSystem(sixteenBitOnly);
        const SampleFormat sample = sixteenBitOnly ? SampleFormat::S16 : SampleFormat::Float32;
        MeasureSession session(*audio, Loopback(), Loopback(), 48000, sample);
        // 0.1 s of distinct values: left counts up from one step, right the same inverted.
        constexpr std::size_t kFrames = 4800;
        constexpr std::uint32_t kPlays = 3;
        std::vector<double> expected(kFrames);
        std::vector<float> floats(2 * kFrames);
        std::vector<std::int16_t> shorts(2 * kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const auto step = static_cast<std::int16_t>(i + 1);
            shorts[2 * i] = step;
            shorts[2 * i + 1] = static_cast<std::int16_t>(-step);
            expected[i] = step / 32768.0;
            floats[2 * i] = static_cast<float>(expected[i]);
            floats[2 * i + 1] = static_cast<float>(-expected[i]);
        }
        std::vector<double> left;
        std::vector<double> right;
        const MeasureStep record = [&](const float* data, std::int32_t count) {
            for (std::int32_t f = 0; f < count; ++f) {
                left.push_back(static_cast<double>(data[2 * f]));
                right.push_back(static_cast<double>(data[2 * f + 1]));
            }
        };
        // Each step's float times 32767 rounds back to the step (below 16384 steps).
        if (k.floats) {
            session.Output().PlayStereo(floats, kPlays);
        } else {
            session.Output().PlayStereo(shorts, kPlays);
        }
        const std::size_t wanted = kPlays * kFrames + 48000 / 2;
        while (left.size() < wanted) {
            session.Pump(Clock::now() + 1s, record);
        }
        std::size_t at = 0;
        while (at < left.size() && left[at] == 0.0) {
            ++at;
        }
        ASSERT_LE(at + kPlays * kFrames, left.size()) << "the signal did not come back whole";
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kPlays * kFrames; ++i) {
            wrong += left[at + i] != expected[i % kFrames];
            wrong += right[at + i] != -expected[i % kFrames];
        }
        EXPECT_EQ(wrong, 0U);
        for (std::size_t i = at + kPlays * kFrames; i < left.size(); ++i) {
            ASSERT_EQ(left[i], 0.0) << "played more than " << kPlays << " times";
        }
    }
}

// As the window runs it: the session opened and played on a worker thread, Stop (Cancel) from
// another thread.
TEST(MeasureSession, StopFromAnotherThreadEndsAPlayAndCaptureAtOnce) {
    const auto audio = testing::LoopbackSystem(false);
    std::promise<MeasureSession*> opened;
    std::future<MeasureSession*> session = opened.get_future();
    struct Ended {
        bool stopped = false;
        bool stoppedAgain = false;
        double seconds = 0.0;
    };
    std::future<Ended> worker = std::async(std::launch::async, [&audio, &opened] {
        MeasureSession own(*audio, Loopback(), Loopback(), 48000, SampleFormat::Float32);
        opened.set_value(&own);
        const PlayAndCapture playCapture = CardPlayAndCapture(own);
        const StereoSignal played = TestSignal(48000, 1.0);
        Ended ended;
        const Clock::time_point start = Clock::now();
        try {
            playCapture(played, 60 * 48000); // a minute of input asked for
        } catch (const MeasureStopped&) {
            ended.stopped = true;
        }
        ended.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A stopped session plays no more.
        try {
            playCapture(played, 48000);
        } catch (const MeasureStopped&) {
            ended.stoppedAgain = true;
        }
        own.Close();
        return ended;
    });
    MeasureSession* running = session.get();
    std::this_thread::sleep_for(600ms);
    running->Stop();
    const Ended ended = worker.get();
    EXPECT_TRUE(ended.stopped);
    EXPECT_TRUE(ended.stoppedAgain);
    // The stop is not waited out: the run ends well inside the minute asked for (generous for
    // a loaded machine; the stop is taken within one block).
    EXPECT_LT(ended.seconds, 10.0);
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
        const Clock::time_point start = Clock::now();
        try {
            playCapture(TestSignal(48000, 0.1), 48000);
            ADD_FAILURE() << "no error";
        } catch (const DeviceError& error) {
            EXPECT_EQ(std::string(error.what()), k.message);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A lost device is named at once, a silent one after the stall time; either way before
        // anything is played into the chain (the play is handed over with the capture's next
        // block, which never comes), so the output is never started.
        if (k.fail) {
            EXPECT_LT(seconds, 1.0);
        } else {
            EXPECT_GE(seconds, 2.9);
        }
        EXPECT_EQ(script->plays, playsBefore);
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

// A sound server that stops answering (SIGSTOP) during a play-and-capture on a server of the
// test's own: the run ends with the lost device named, and closing the session returns at
// once instead of waiting on the server.
TEST(MeasureSession, AFrozenServerEndsThePlayAndCaptureAndClosingDoesNotHang) {
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no pulseaudio program to start a server of our own";
    }
    testing::FaultServer server;
    ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
    auto pulse = PulseBackend::Connect(2000ms, 500ms, server.Address());
    ASSERT_TRUE(pulse);
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(pulse));
    AudioSystem audio(std::move(backends));
    const std::int32_t in = FindDevice(audio.Devices(Direction::Capture), "fault_out.monitor", "");
    const std::int32_t out = FindDevice(audio.Devices(Direction::Playback), "fault_out", "");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    MeasureSession session(audio, SessionDevice{in, "fault in"}, SessionDevice{out, "fault out"},
                           48000, SampleFormat::Float32);
    const PlayAndCapture playCapture = CardPlayAndCapture(session);
    std::future<void> freezer = std::async(std::launch::async, [&server] {
        std::this_thread::sleep_for(800ms);
        server.Freeze();
    });
    const Clock::time_point start = Clock::now();
    std::string message;
    try {
        playCapture(TestSignal(48000, 1.0), 60 * 48000);
    } catch (const DeviceError& error) {
        message = error.what();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    freezer.get();
    std::printf("frozen server: \"%s\" after %.2f s\n", message.c_str(), seconds);
    EXPECT_TRUE(message.rfind("input device \"fault in\": ", 0) == 0 ||
                message.rfind("output device \"fault out\": ", 0) == 0)
        << message;
    // Within the stall time after the freeze (and far inside the minute asked for).
    EXPECT_LT(seconds, 0.8 + 3.0 + 2.0);
    const Clock::time_point closing = Clock::now();
    session.Close();
    const double closed = std::chrono::duration<double>(Clock::now() - closing).count();
    std::printf("closed in %.3f s\n", closed);
    EXPECT_LT(closed, 3.0);
    server.Thaw();
}

} // namespace
} // namespace sonivel
