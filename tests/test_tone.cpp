// Tone synthesis: the worked tone, the peaks, mutes, the loop length at every rate, the
// wrapping and limits of the sine argument, and the fast fill against the plain fill.

#include "core/geometry.hpp"
#include "generator/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sonivel {
namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int16_t kSentinel = 0x5a5a;

// A loop buffer of the real size, filled with a sentinel so that unwritten values show.
struct Loop {
    std::vector<std::int16_t> values = std::vector<std::int16_t>(kLoopBufferValues, kSentinel);
    std::int16_t Left(std::size_t frame) const { return values[2 * frame]; }
    std::int16_t Right(std::size_t frame) const { return values[2 * frame + 1]; }
};

Loop Fill(std::int32_t frequency, double level, double calibration, std::int32_t rate,
          bool muteL = false, bool muteR = false) {
    Loop loop;
    FillToneLoop(frequency, level, calibration, muteL, muteR, rate, loop.values.data());
    return loop;
}

Loop FillReference(std::int32_t frequency, double level, double calibration, std::int32_t rate,
                   bool muteL = false, bool muteR = false) {
    Loop loop;
    FillToneLoopReference(frequency, level, calibration, muteL, muteR, rate, loop.values.data());
    return loop;
}

// The sample of the formula at a frame: the time reached by repeated addition of the step
// from 0, as the fill advances it, then Round(sine x peak), halves to even.
std::int16_t SampleAtFrame(std::int32_t frequency, std::int16_t peak, std::int32_t rate,
                           std::int64_t frame) {
    const double dt = ToneTimeStep(rate);
    double t = 0.0;
    for (std::int64_t k = 0; k < frame; ++k) {
        t = detail::NextToneTime(t, dt);
    }
    const long double product =
        static_cast<long double>(ToneSample(frequency, t)) * static_cast<long double>(peak);
    return static_cast<std::int16_t>(std::nearbyint(product));
}

struct FrameValue {
    std::size_t frame;
    std::int16_t sample;
};

TEST(Tone, WorkedToneAt48000) {
    const Loop loop = Fill(1000, -10.0, 0.0, 48000);
    const std::vector<FrameValue> expected = {
        {0, 0},    {1, 1353},   {2, 2682},    {3, 3965},      {4, 5181},   {5, 6308},   {6, 7327},
        {7, 8221}, {8, 8974},   {9, 9573},    {10, 10009},    {11, 10273}, {12, 10362}, {13, 10273},
        {24, 0},   {25, -1353}, {36, -10362}, {47999, -1353}, {48000, 0}};
    for (const auto& [frame, sample] : expected) {
        EXPECT_EQ(loop.Left(frame), sample) << "frame " << frame;
        EXPECT_EQ(loop.Right(frame), sample) << "frame " << frame;
    }
}

TEST(Tone, SecondHalfOfEachPeriodMirrorsTheFirst) {
    const Loop loop = Fill(1000, -10.0, 0.0, 48000);
    for (std::size_t frame = 0; frame < 48000; frame += 1) {
        const std::size_t period = frame / 48 * 48;
        const std::size_t phase = frame % 48;
        if (phase < 24) {
            ASSERT_EQ(loop.Left(period + phase + 24), -loop.Left(frame)) << "frame " << frame;
        }
    }
}

TEST(Tone, CalibrationMinusOne) {
    EXPECT_EQ(TonePeak(-10.0, -1.0), 9235);
    const Loop loop = Fill(1000, -10.0, -1.0, 48000);
    EXPECT_EQ(loop.Left(1), 1205);
    EXPECT_EQ(loop.Left(2), 2390);
    EXPECT_EQ(loop.Left(3), 3534);
    EXPECT_EQ(loop.Left(12), 9235);
}

TEST(Tone, WorkedToneAt44100) {
    const Loop loop = Fill(1000, -10.0, 0.0, 44100);
    const std::vector<FrameValue> expected = {{0, 0}, {1, 1471}, {2, 2913}, {3, 4295}, {4, 5591}};
    for (const auto& [frame, sample] : expected) {
        EXPECT_EQ(loop.Left(frame), sample) << "frame " << frame;
    }
    EXPECT_NE(loop.values[2 * 44100], kSentinel) << "frame L is written";
    EXPECT_EQ(loop.values[2 * 44101], kSentinel) << "the loop holds 44100 frames, one second";
    // The same formula further on: frame 47999, the last of the longer loop played before.
    EXPECT_EQ(SampleAtFrame(1000, TonePeak(-10.0, 0.0), 44100, 47999), 5403);
}

// At 44100 the loop's end joins its start with a normal step of the sine: the step from
// the last frame (L - 1) back to frame 0 equals the step from frame L - 1 to frame L of the
// same formula, and frame L is the value at frame 0 (one second holds whole periods).
TEST(Tone, LoopJoinsWithoutAStepAt44100) {
    const std::int32_t rate = 44100;
    const auto last = static_cast<std::size_t>(LoopFrames(rate));
    ASSERT_EQ(last, 44100U);
    const std::int16_t peak = TonePeak(0.0, 0.0);
    for (const std::int32_t f : {1000, 997, 20, 19999, 1, 440, 22050, 12345, 147, -1000}) {
        const Loop loop = Fill(f, 0.0, 0.0, rate);
        // The played seam: frame L - 1, then frame 0 again.
        const int seam = loop.Left(0) - loop.Left(last - 1);
        // A normal step of the same sine: frame L - 1 to frame L of the formula.
        const std::int16_t atL = SampleAtFrame(f, peak, rate, static_cast<std::int64_t>(last));
        const int step = atL - loop.Left(last - 1);
        EXPECT_EQ(seam, step) << f << " Hz";
        EXPECT_EQ(loop.Left(last), atL) << f << " Hz: frame L is the formula's";
    }
    // The fault this mends: 48000 frames at 44100 (1.088 s) ended 1 kHz mid-period.
    const int oldSeam = SampleAtFrame(1000, peak, rate, 0) - SampleAtFrame(1000, peak, rate, 47999);
    const int oldStep =
        SampleAtFrame(1000, peak, rate, 48000) - SampleAtFrame(1000, peak, rate, 47999);
    EXPECT_GT(std::abs(oldSeam - oldStep), 1000) << "the table above can see a step";
}

struct PeakCase {
    double level;
    double calibration;
    std::int16_t peak;
};

TEST(Tone, Peaks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<PeakCase> cases = {
        {0.0, 0.0, 32767},
        {-3.0, 0.0, 23197},
        {-10.0, 0.0, 10362},
        {-20.0, 0.0, 3277},
        {-50.0, 0.0, 104},
        {-10.0, -1.0, 9235},
        {-1.0, 1.0, 32767},
        {-0.1, 0.0, 32392},
        {-200.0, 0.0, 0},
        {-inf, 0.0, 0},
        {nan, 0.0, 0},
        {0.0, nan, 0},
        // Above full scale the peak saturates instead of wrapping.
        {0.0, 0.1, 32767},
        {6.0, 0.0, 32767},
        {-10.0, 30.0, 32767},
        {0.0, 1e300, 32767},
        {1e308, 1e308, 32767},
        {inf, 0.0, 32767},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TonePeak(c.level, c.calibration), c.peak)
            << "level " << c.level << " calibration " << c.calibration;
    }
}

TEST(Tone, AboveFullScaleSaturatesEverySample) {
    const Loop loop = Fill(1000, 6.0, 1.5, 48000);
    EXPECT_EQ(loop.Left(12), 32767);
    EXPECT_EQ(loop.Left(36), -32767);
    for (std::size_t frame = 0; frame <= 48000; ++frame) {
        ASSERT_GE(loop.Left(frame), -32767);
        ASSERT_EQ(loop.Left(frame), loop.Right(frame));
    }
    EXPECT_EQ(loop.Left(1), Fill(1000, 0.0, 0.0, 48000).Left(1));
}

TEST(Tone, MutedChannelsAreSilent) {
    const Loop both = Fill(997, -3.0, 0.0, 96000);
    const Loop left = Fill(997, -3.0, 0.0, 96000, true, false);
    const Loop right = Fill(997, -3.0, 0.0, 96000, false, true);
    const Loop none = Fill(997, -3.0, 0.0, 96000, true, true);
    for (std::size_t frame = 0; frame <= 96000; ++frame) {
        ASSERT_EQ(left.Left(frame), 0);
        ASSERT_EQ(left.Right(frame), both.Right(frame));
        ASSERT_EQ(right.Left(frame), both.Left(frame));
        ASSERT_EQ(right.Right(frame), 0);
        ASSERT_EQ(none.Left(frame), 0);
        ASSERT_EQ(none.Right(frame), 0);
    }
    EXPECT_EQ(none.values[2 * 96001], kSentinel);
}

TEST(Tone, FrequencyZeroIsSilent) {
    const Loop loop = Fill(0, 0.0, 0.0, 48000);
    for (std::size_t frame = 0; frame <= 48000; ++frame) {
        ASSERT_EQ(loop.Left(frame), 0);
        ASSERT_EQ(loop.Right(frame), 0);
    }
}

TEST(Tone, NegativeFrequencyNegatesEverySample) {
    for (const std::int32_t rate : kSupportedRates) {
        const Loop up = Fill(1234, -0.1, 0.0, rate);
        const Loop down = Fill(-1234, -0.1, 0.0, rate);
        const auto frames = static_cast<std::size_t>(LoopFrames(rate)) + 1;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            ASSERT_EQ(down.Left(frame), -up.Left(frame)) << rate << " frame " << frame;
        }
    }
}

// Exactly L + 1 frames at every rate, including rates only a hand-made file can hold.
TEST(Tone, WritesExactlyTheLoopAndOneFrame) {
    const std::vector<std::int32_t> rates = {44100, 48000, 96000, 192000, 22050,     8000,     1,
                                             2,     0,     -1,    -48000, kInt32Max, kInt32Min};
    for (const std::int32_t rate : rates) {
        const auto frames = static_cast<std::size_t>(LoopFrames(rate)) + 1;
        ASSERT_EQ(ToneLoopValues(rate), 2 * frames);
        ASSERT_LE(ToneLoopValues(rate), kLoopBufferValues);
        for (const bool reference : {false, true}) {
            const Loop loop =
                reference ? FillReference(440, -10.0, 0.0, rate) : Fill(440, -10.0, 0.0, rate);
            for (std::size_t i = 0; i < 2 * frames; ++i) {
                ASSERT_NE(loop.values[i], kSentinel) << "rate " << rate << " value " << i;
            }
            for (std::size_t i = 2 * frames; i < kLoopBufferValues; ++i) {
                ASSERT_EQ(loop.values[i], kSentinel) << "rate " << rate << " value " << i;
            }
        }
    }
    EXPECT_EQ(ToneLoopValues(48000), 2u * 48001u);
    EXPECT_EQ(ToneLoopValues(96000), 2u * 96001u);
    EXPECT_EQ(ToneLoopValues(192000), 2u * 192001u);
}

TEST(Tone, RateZeroGivesASilentLoop) {
    EXPECT_TRUE(std::isinf(ToneTimeStep(0)));
    const Loop loop = Fill(1000, 0.0, 0.0, 0);
    for (std::size_t frame = 0; frame < ToneLoopValues(0) / 2; ++frame) {
        ASSERT_EQ(loop.Left(frame), 0);
    }
}

TEST(Tone, TimeStepIsTheRoundedReciprocal) {
    EXPECT_EQ(ToneTimeStep(48000), 1.0 / 48000.0);
    EXPECT_EQ(ToneTimeStep(44100), 1.0 / 44100.0);
    EXPECT_EQ(ToneTimeStep(-192000), -1.0 / 192000.0);
    EXPECT_EQ(ToneTimeStep(1), 1.0);
}

TEST(Tone, PiHasSixtyFourBits) {
    int exponent = 0;
    const long double fraction = std::frexp(kPiExtended, &exponent);
    EXPECT_EQ(exponent, 2);
    EXPECT_EQ(static_cast<std::uint64_t>(std::ldexp(fraction, 64)), 0xC90FDAA22168C235u);
}

TEST(Tone, TwiceTheFrequencyWrapsInThirtyTwoBits) {
    const double t = 0.123456789;
    // 2 x 2^30 = 2^31 wraps to -2^31, which is also 2 x -2^30.
    EXPECT_EQ(ToneArgument(1 << 30, t), ToneArgument(-(1 << 30), t));
    EXPECT_LT(ToneArgument(1 << 30, t), 0.0L);
    // 2 x (2^31 - 1) wraps to -2; 2 x -2^31 wraps to 0.
    EXPECT_EQ(ToneSample(kInt32Max, t), ToneSample(-1, t));
    EXPECT_EQ(ToneSample(kInt32Min, t), 0.0);
    EXPECT_EQ(ToneArgument(1000, 0.5), 1000.0L * kPiExtended);
}

TEST(Tone, HugeArgumentsGiveZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // |argument| >= 2^63 gives 0.
    EXPECT_GE(std::fabs(ToneArgument(1000000000, 2e9)), 0x1p63L);
    EXPECT_EQ(ToneSample(1000000000, 2e9), 0.0);
    EXPECT_EQ(ToneSample(-1000000000, 2e9), 0.0);
    EXPECT_EQ(ToneSample(1000, inf), 0.0);
    EXPECT_EQ(ToneSample(1000, -inf), 0.0);
    // Just below the limit the extended sine is taken.
    const long double below = ToneArgument(1, 1e18);
    ASSERT_LT(std::fabs(below), 0x1p63L);
    EXPECT_EQ(ToneSample(1, 1e18), static_cast<double>(std::sin(below)));
    // 0 x infinity is NaN: no sample can come of it but 0.
    EXPECT_TRUE(std::isnan(ToneSample(0, inf)));
}

// ---- The fast fill against the plain fill --------------------------------------------

std::string Describe(std::int32_t f, double level, double calibration, std::int32_t rate) {
    return "frequency " + std::to_string(f) + " level " + std::to_string(level) + " calibration " +
           std::to_string(calibration) + " rate " + std::to_string(rate);
}

void ExpectSameFill(std::int32_t f, double level, double calibration, std::int32_t rate,
                    bool muteL = false, bool muteR = false) {
    const Loop fast = Fill(f, level, calibration, rate, muteL, muteR);
    const Loop plain = FillReference(f, level, calibration, rate, muteL, muteR);
    for (std::size_t i = 0; i < kLoopBufferValues; ++i) {
        if (fast.values[i] != plain.values[i]) {
            ADD_FAILURE() << Describe(f, level, calibration, rate) << ": value " << i << " is "
                          << fast.values[i] << ", expected " << plain.values[i];
            return;
        }
    }
}

const std::vector<std::int32_t> kFrequencies = {
    0,     1,     20,     997,     1000,      1001,      12345, 20000,  23999,     24000,
    24001, 96000, 191999, 1 << 30, kInt32Max, kInt32Min, -1000, -23999, -(1 << 30)};
const std::vector<double> kLevels = {0.0, -0.1, -3.0, -10.0, -50.0, 7.5};
const std::vector<double> kCalibrations = {0.0, -1.0, 1.5};

TEST(ToneFastFill, MatchesThePlainFillAtEveryRate) {
    std::size_t combination = 0;
    for (const std::int32_t rate : kSupportedRates) {
        for (const std::int32_t f : kFrequencies) {
            const double level = kLevels[combination % kLevels.size()];
            const double calibration = kCalibrations[combination % kCalibrations.size()];
            ++combination;
            ExpectSameFill(f, level, calibration, rate);
        }
    }
}

TEST(ToneFastFill, MatchesThePlainFillAtEveryLevelAndCalibration) {
    for (const double level : kLevels) {
        for (const double calibration : kCalibrations) {
            ExpectSameFill(12345, level, calibration, 48000);
        }
    }
    ExpectSameFill(23999, -10.0, 0.0, 192000, true, false);
    ExpectSameFill(23999, -10.0, 0.0, 44100, false, true);
}

TEST(ToneFastFill, MatchesThePlainFillAtOddRates) {
    const std::vector<std::int32_t> rates = {0,  1,      7,         22050,    191999,
                                             -1, -48000, kInt32Max, kInt32Min};
    for (const std::int32_t rate : rates) {
        for (const std::int32_t f : {1000, 1 << 30, -24001}) {
            ExpectSameFill(f, -10.0, 0.0, rate);
        }
    }
}

// ---- The pieces of the fast fill ----------------------------------------------------

TEST(ToneFastFill, TimeStepMatchesTheExtendedSum) {
    // Sums where rounding to 64 bits lands on a midpoint between two doubles: the second
    // rounding goes to the even double, unlike a single rounding of the exact sum.
    const double near = 0x1p-53 + 0x1p-70;
    const std::vector<std::pair<double, double>> doubleRounding = {
        {1.0, near},
        {1.0 + 0x1p-52, near},
        {2.0 - 0x1p-52, 0x1p-53 - 0x1p-70},
        {0.75, 0x1p-54 + 0x1p-71},
        {-1.0, -near},
        {1.0, 0x1p-53},
        {1.0, 0x1p-53 + 0x1p-64},
    };
    int differing = 0;
    for (const auto& [t, dt] : doubleRounding) {
        EXPECT_EQ(detail::NextToneTimeFast(t, dt), detail::NextToneTime(t, dt)) << t << " " << dt;
        differing += detail::NextToneTime(t, dt) != t + dt ? 1 : 0;
    }
    EXPECT_GE(differing, 3) << "the table must hold sums that double rounding changes";

    // Whole sequences of times, at the supported rates and others.
    std::vector<std::int32_t> rates(kSupportedRates.begin(), kSupportedRates.end());
    for (std::int32_t rate = 1; rate < 200000; rate += 997) {
        rates.push_back(rate);
        rates.push_back(-rate);
    }
    for (const std::int32_t rate : rates) {
        const double dt = ToneTimeStep(rate);
        double exact = 0.0;
        double fast = 0.0;
        for (std::int32_t k = 0; k <= LoopFrames(rate); ++k) {
            exact = detail::NextToneTime(exact, dt);
            fast = detail::NextToneTimeFast(fast, dt);
            ASSERT_EQ(fast, exact) << "rate " << rate << " frame " << k;
        }
    }
}

TEST(ToneFastFill, FastSineStaysWithinItsBound) {
    const long double bound = 0x1p-48L;
    std::mt19937_64 random(20240601);
    long double worst = 0.0L;
    auto check = [&](long double y) {
        const long double error =
            std::fabs(static_cast<long double>(detail::FastToneSine(y)) - std::sin(y));
        worst = std::max(worst, error);
        ASSERT_LE(error, bound) << "argument " << static_cast<double>(y);
    };
    // Uniform over the fast range.
    for (int i = 0; i < 200000; ++i) {
        const auto bits = random();
        const long double y = std::ldexp(static_cast<long double>(bits >> 11), -20) - 0x1p32L;
        check(y);
    }
    // Near multiples of pi/2, where the reduction cancels the most.
    for (int i = 0; i < 200000; ++i) {
        const auto k = static_cast<long double>(random() >> 32);
        const long double offset =
            std::ldexp(static_cast<long double>(random() % 2001) - 1000, -40);
        check(k * (kPiExtended / 2) + offset);
        check(-k * (kPiExtended / 2) - offset);
    }
    // Real tone arguments.
    for (const std::int32_t f : {1, 997, 24001, 191999, 1 << 30, kInt32Max}) {
        for (double t = 0.0; t < 1.09; t += 0.000731) {
            check(ToneArgument(f, t));
        }
    }
    EXPECT_LT(worst, 0x1p-50L) << "the bound holds with room to spare";
    // Outside the fast range the fill falls back to the extended sine.
    EXPECT_TRUE(std::isnan(detail::FastToneSine(0x1p33L)));
    EXPECT_TRUE(std::isnan(detail::FastToneSine(std::numeric_limits<long double>::infinity())));
    EXPECT_TRUE(std::isnan(detail::FastToneSine(std::numeric_limits<long double>::quiet_NaN())));
}

} // namespace
} // namespace sonivel
