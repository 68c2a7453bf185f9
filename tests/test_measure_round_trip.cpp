// The round-trip latency against devices whose delay is known because the test made it: a
// capture that holds what was played exactly N frames after the zero, with the first frames
// of the play lost (as PulseAudio's null-sink monitor loses about 966 of a playback that
// starts), with noise, and ahead of the zero (a virtual device's monitor). Each kind of signal
// the program measures latency with is played: the generator's tone (analyse), the sweep,
// and the sound-card test's chirp.

#include "core/geometry.hpp"
#include "generator/sweep_signal.hpp"
#include "generator/tone.hpp"
#include "measure/round_trip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace sonivel {
namespace {

constexpr std::int32_t kRate = 48000;

// The generator's 1 kHz tone at -20 dB, 0.1 s of its float fill (what analyse plays).
std::vector<double> Tone() {
    std::vector<float> loop(2 * static_cast<std::size_t>(LoopFrames(kRate)));
    FillToneLoopFloat(1000, -20.0, 0.0, false, false, kRate, loop.data());
    std::vector<double> x;
    for (std::size_t i = 0; i < 4800; ++i) {
        x.push_back(loop[2 * i]);
    }
    return x;
}

std::vector<double> Sweep() {
    SweepSpec spec;
    spec.Seconds = 1.0;
    spec.Amplitude = 0.3;
    return MakeSweep(NormalisedSweep(spec));
}

// A logarithmic chirp 200 Hz ... 10 kHz over 0.1 s.
std::vector<double> Chirp() {
    std::vector<double> x(4800);
    const double k = std::log(10000.0 / 200.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double s = static_cast<double>(i) / kRate;
        x[i] =
            0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * 0.1 / k * (std::exp(s * k / 0.1) - 1));
    }
    return x;
}

struct Device {
    std::int64_t zero = 0;    // the capture's frames before the play was handed over
    std::int64_t latency = 0; // the truth: where the play's first frame lands after the zero
    std::int64_t lost = 0;    // the play's first frames, never heard
    double gain = 0.7;
    double noise = 1e-4; // RMS
};

std::vector<double> Capture(const Device& d, const std::vector<double>& played) {
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, d.noise);
    const std::int64_t frames =
        d.zero + d.latency + static_cast<std::int64_t>(played.size()) + 9600;
    std::vector<double> captured(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int64_t k = i - d.zero - d.latency;
        double v = normal(random);
        if (k >= d.lost && k < static_cast<std::int64_t>(played.size())) {
            v += d.gain * played[static_cast<std::size_t>(k)];
        }
        captured[static_cast<std::size_t>(i)] = v;
    }
    return captured;
}

TEST(RoundTripLatency, ReadsTheDelayOfEverySignalWhateverStartIsLost) {
    const std::vector<std::pair<std::string, std::vector<double>>> signals = {
        {"tone", Tone()}, {"sweep", Sweep()}, {"chirp", Chirp()}};
    for (const auto& [name, signal] : signals) {
        const std::vector<double> played = WithRoundTripLead(signal, kRate);
        ASSERT_EQ(played.size(), signal.size() + 4800);
        for (const std::int64_t latency : {0, 1, 167, 1234, 9001}) {
            for (const std::int64_t lost : {0, 966, 4000}) {
                Device d;
                d.latency = latency;
                d.lost = lost;
                const auto got = RoundTripLatency(played, Capture(d, played));
                ASSERT_TRUE(got.has_value()) << name << " " << latency << " " << lost;
                EXPECT_EQ(*got, latency) << name << " lost " << lost;
            }
        }
    }
}

// Without the lead, a periodic tone whose start is lost reads hundreds of frames late (here
// 1044 for 300): the lead is what makes the lost start not count.
TEST(RoundTripLatency, APeriodicToneWithoutTheLeadReadsItsLostStart) {
    std::vector<double> played(4800, 0.0);
    const std::vector<double> tone = Tone();
    played.insert(played.end(), tone.begin(), tone.end());
    Device d;
    d.latency = 300;
    d.lost = 4800 + 966; // the lead's 4800 and 966 of the tone's
    const auto got = RoundTripLatency(played, Capture(d, played));
    ASSERT_TRUE(got.has_value());
    EXPECT_GT(*got, 300 + 500);
}

TEST(RoundTripLatency, CountsFromTheZeroAndReadsACaptureAheadOfThePlay) {
    const std::vector<double> played = WithRoundTripLead(Chirp(), kRate);
    for (const std::int64_t latency : {-700, -1, 0, 500}) {
        Device d;
        d.zero = 12000;
        d.latency = latency;
        d.lost = 966;
        EXPECT_EQ(RoundTripLatency(played, Capture(d, played), d.zero), latency);
    }
}

TEST(RoundTripLatency, NothingComesBackReadsNone) {
    const std::vector<double> played = WithRoundTripLead(Tone(), kRate);
    Device silent;
    silent.gain = 0.0;
    EXPECT_FALSE(RoundTripLatency(played, Capture(silent, played)).has_value());
    silent.noise = 0.0;
    EXPECT_FALSE(RoundTripLatency(played, Capture(silent, played)).has_value());
    // Shorter than what was played.
    EXPECT_FALSE(RoundTripLatency(played, std::vector<double>(100, 0.5)).has_value());
    // Only silence played.
    EXPECT_FALSE(
        RoundTripLatency(std::vector<double>(4800, 0.0), Capture(Device{}, played)).has_value());
}

} // namespace
} // namespace sonivel
