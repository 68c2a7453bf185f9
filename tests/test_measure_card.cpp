// The sound-card test's figures against truths from outside the program: the A-curve against
// the IEC 61672-1 table, noise of a known variance, intermodulation of a polynomial whose
// products follow from trigonometry, crosstalk and hum of known amplitude, and the 16-bit
// rounding's own floor.

#include "measure/card_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sonivel {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::vector<double> Sine(double hz, double amplitude, double rate, std::size_t n,
                         double phase = 0.3) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = amplitude * std::sin(kTwoPi * hz * static_cast<double>(i) / rate + phase);
    }
    return x;
}

std::vector<double> Noise(double sigma, std::size_t n, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<double> x(n);
    for (double& v : x) {
        v = normal(random);
    }
    return x;
}

std::vector<double> Sum(std::vector<double> a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] += b[i];
    }
    return a;
}

TEST(CardAnalysis, AWeightingFollowsTheIec61672Table) {
    struct Row {
        double hz;
        double db;
    };
    // IEC 61672-1 table 3, nominal frequencies (the exact ones are 10^(n/10) x 1000).
    for (const Row& row : {Row{31.5, -39.4}, Row{63, -26.2}, Row{125, -16.1}, Row{250, -8.6},
                           Row{500, -3.2}, Row{1000, 0.0}, Row{2000, 1.2}, Row{4000, 1.0},
                           Row{8000, -1.1}, Row{16000, -6.6}, Row{20000, -9.3}}) {
        const double exact =
            1000.0 * std::pow(10.0, std::round(10.0 * std::log10(row.hz / 1000.0)) / 10.0);
        EXPECT_NEAR(AWeightingDb(exact), row.db, 0.05) << row.hz;
    }
}

TEST(CardAnalysis, NoiseOfKnownVarianceAndASineReadTheirLevels) {
    const double rate = 48000.0;
    const std::size_t n = 96000;
    // White noise: the band 20 Hz ... 20 kHz holds 19980 / 24000 of its power.
    const double sigma = 1e-3;
    const NoiseLevel noise = MeasureNoise(Noise(sigma, n), rate);
    EXPECT_NEAR(noise.UnweightedDb, 10.0 * std::log10(2.0 * sigma * sigma * 19980.0 / 24000.0),
                0.15);
    // A-weighted: the curve's mean power over the band.
    double weight = 0.0;
    for (double f = 20.0; f < 20000.0; f += 1.0) {
        weight += std::pow(10.0, AWeightingDb(f + 0.5) / 10.0);
    }
    EXPECT_NEAR(noise.WeightedDb, 10.0 * std::log10(2.0 * sigma * sigma * weight / 24000.0), 0.15);
    // A sine reads its amplitude; at 100 Hz the A-curve takes 19.1 dB off.
    const NoiseLevel tone = MeasureNoise(Sine(1000.0, 0.1, rate, n), rate);
    EXPECT_NEAR(tone.UnweightedDb, -20.0, 0.02);
    EXPECT_NEAR(tone.WeightedDb, -20.0, 0.02);
    const NoiseLevel low = MeasureNoise(Sine(100.0, 0.1, rate, n), rate);
    EXPECT_NEAR(low.WeightedDb, -20.0 + AWeightingDb(100.0), 0.05);
    EXPECT_NEAR(AWeightingDb(100.0), -19.1, 0.05);
    // Digital silence has no level.
    EXPECT_EQ(MeasureNoise(std::vector<double>(n, 0.0), rate).UnweightedDb, -200.0);
}

TEST(CardAnalysis, DynamicRangeOfAMinus60ToneInKnownNoiseAndAt16Bits) {
    const double rate = 48000.0;
    const std::size_t n = 96000;
    const double sigma = 1e-5; // -97.8 dB in the band
    const auto x = Sum(Sine(997.0, 1e-3, rate, n), Noise(sigma, n));
    const DynamicRange range = MeasureDynamicRange(x, rate, 997.0);
    const double noiseDb = 10.0 * std::log10(2.0 * sigma * sigma * 19980.0 / 24000.0);
    EXPECT_NEAR(range.ThdnDb, noiseDb, 0.2);
    EXPECT_NEAR(range.RangeDb, -noiseDb, 0.2);
    // The 16-bit rounding alone: uniform error of variance q^2 / 12, q = 1 / 32768.
    std::vector<double> rounded = Sine(997.0, 1e-3, rate, n);
    for (double& v : rounded) {
        v = std::round(v * 32768.0) / 32768.0;
    }
    const double q = 1.0 / 32768.0;
    const double floorDb = 10.0 * std::log10(2.0 * q * q / 12.0 * 19980.0 / 24000.0);
    const DynamicRange sixteen = MeasureDynamicRange(rounded, rate, 997.0);
    EXPECT_NEAR(sixteen.RangeDb, -floorDb, 1.0); // 98.9 dB
    EXPECT_GT(sixteen.WeightedRangeDb, sixteen.RangeDb);
}

TEST(CardAnalysis, IntermodulationOfASquareLawIsWhatTrigonometrySays) {
    const double a = 0.01; // y = x + a x^2
    {
        // SMPTE: x = A1 sin w1 + A2 sin w2: 2 a x1 x2 gives sidebands w2 +- w1 of a A1 A2
        // each, so IMD = sqrt(2) a A1 A2 / A2.
        const double rate = 48000.0;
        const std::size_t n = 48000;
        auto x = Sum(Sine(60.0, 0.4, rate, n), Sine(7000.0, 0.1, rate, n, 1.1));
        for (double& v : x) {
            v += a * v * v;
        }
        const Intermodulation imd = SmpteImd(x, rate);
        EXPECT_NEAR(imd.Percent, 100.0 * std::sqrt(2.0) * a * 0.4, 1e-4);
    }
    {
        // CCIF at 96000 (no product aliases): 2 a x1 x2 gives f2 - f1 of a A^2; the
        // third-order products are absent: IMD = a A^2 / 2A.
        const double rate = 96000.0;
        const std::size_t n = 96000;
        const double amplitude = 0.3;
        auto x = Sum(Sine(19000.0, amplitude, rate, n), Sine(20000.0, amplitude, rate, n, 2.0));
        for (double& v : x) {
            v += a * v * v;
        }
        const Intermodulation imd = CcifImd(x, rate);
        EXPECT_NEAR(imd.Percent, 100.0 * a * amplitude / 2.0, 1e-4);
        // A clean pair reads (almost) nothing.
        const auto clean =
            Sum(Sine(19000.0, amplitude, rate, n), Sine(20000.0, amplitude, rate, n));
        EXPECT_LT(CcifImd(clean, rate).Db, -200.0 + 1.0 + 60.0);
    }
}

TEST(CardAnalysis, CrosstalkIsReadOrSaidToBeNoneMeasurable) {
    const double rate = 48000.0;
    const std::size_t n = 48000;
    const auto driven = Sine(1000.0, 0.5, rate, n);
    const auto leak = Sum(Sine(1000.0, 0.5e-4, rate, n, 0.9), Noise(1e-6, n));
    const auto crosstalk = CrosstalkDb(driven, leak, rate, 1000.0);
    ASSERT_TRUE(crosstalk.has_value());
    EXPECT_NEAR(*crosstalk, -80.0, 0.05);
    EXPECT_FALSE(CrosstalkDb(driven, Noise(1e-6, n, 3), rate, 1000.0).has_value());
    EXPECT_FALSE(CrosstalkDb(driven, std::vector<double>(n, 0.0), rate, 1000.0).has_value());
}

TEST(CardAnalysis, DcClippingAndHumAreFound) {
    const double rate = 48000.0;
    const std::size_t n = 96000;
    const auto quiet = Noise(1e-5, n, 11);
    {
        const InputHealth h = CheckInput(quiet, rate);
        EXPECT_FALSE(h.HumHz.has_value());
        EXPECT_EQ(h.ClippedFrames, 0);
        EXPECT_NEAR(h.DcOffset, 0.0, 1e-6);
    }
    for (const double mains : {50.0, 60.0}) {
        // The line at -80 dBFS and its third harmonic at -90 dBFS, over noise at -98 dB.
        auto hum = Sum(Sum(quiet, Sine(mains, 1e-4, rate, n)), Sine(3.0 * mains, 3.16e-5, rate, n));
        const InputHealth h = CheckInput(hum, rate);
        ASSERT_TRUE(h.HumHz.has_value()) << mains;
        EXPECT_EQ(*h.HumHz, mains);
        EXPECT_NEAR(h.HumDb, -80.0, 0.3);
    }
    // DC over whole periods is the offset itself.
    auto offset = Sine(1000.0, 0.5, rate, n);
    for (double& v : offset) {
        v += 0.01;
    }
    EXPECT_NEAR(CheckInput(offset, rate).DcOffset, 0.01, 1e-9);
    // A sine of 1.1 x full scale clipped: the share of time |1.1 sin| reaches the mark.
    auto clipped = Sine(997.3, 1.1, rate, n); // no short cycle of sample phases
    for (double& v : clipped) {
        v = std::clamp(v, -1.0, 1.0);
    }
    const double mark = 32760.0 / 32768.0;
    const double share = 1.0 - 2.0 / std::numbers::pi * std::asin(mark / 1.1);
    EXPECT_NEAR(static_cast<double>(CheckInput(clipped, rate).ClippedFrames),
                share * static_cast<double>(n), 0.01 * share * static_cast<double>(n));
}

} // namespace
} // namespace sonivel
