// The sound-card test's run over a simulated chain with faults made by hand: each figure
// against its analytic truth (16-bit rounding's floor, a cubic's harmonics, a one-pole
// low-pass's -3 dB point, noise of known variance), and each set-up fault named.

#include "card_chain_double.hpp"

#include "measure/card_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace sonivel {
namespace {

using testing::Chain;
using testing::Simulate;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

bool Has(const CardResult& r, const std::string& name) {
    return std::any_of(r.Warnings.begin(), r.Warnings.end(),
                       [&](const CardFinding& f) { return f.Name == name; });
}

std::vector<std::string> Names(const CardResult& r) {
    std::vector<std::string> names;
    for (const CardFinding& f : r.Warnings) {
        names.push_back(f.Name);
    }
    return names;
}

// A 1 kHz sine at 48 kHz rounded to 16 bits repeats every 48 samples: its rounding error is
// lines at whole kilohertz. From one period's 48-point DFT: the power of the lines 2 ... 20 kHz
// (the band; DC and the fundamental are what the fit takes out), in dB re a full-scale sine.
double RoundingResidualDb(double levelDb) {
    const double a = std::pow(10.0, levelDb / 20.0);
    std::vector<double> played(48);
    for (int i = 0; i < 48; ++i) {
        played[static_cast<std::size_t>(i)] =
            std::round(a * std::sin(kTwoPi * i / 48.0) * 32767.0) / 32768.0;
    }
    double power = 0.0;
    for (int k = 2; k <= 20; ++k) {
        std::complex<double> bin = 0.0;
        for (int i = 0; i < 48; ++i) {
            bin += played[static_cast<std::size_t>(i)] * std::polar(1.0, -kTwoPi * k * i / 48.0);
        }
        const double amplitude = 2.0 * std::abs(bin) / 48.0;
        power += amplitude * amplitude;
    }
    return 10.0 * std::log10(power);
}

TEST(CardRun, ACleanSixteenBitChainReadsItsFloorAndNothingInvented) {
    const std::int32_t rate = 48000;
    int plays = 0;
    const CardResult r = RunCardTest({}, Simulate(Chain{}, rate, &plays));
    ASSERT_TRUE(r.Complete) << (r.Stop ? r.Stop->Text : "");
    EXPECT_TRUE(r.Warnings.empty()) << ::testing::PrintToString(Names(r));
    EXPECT_EQ(r.LatencyFrames, 1234);
    EXPECT_FALSE(r.Swapped);
    for (const CardChannel* c : {&r.Left, &r.Right}) {
        EXPECT_TRUE(c->DigitalSilence);
        // The THD+N of a -1 dBFS tone is its rounding error's lines re the tone.
        EXPECT_NEAR(c->Tone.ThdnDb, RoundingResidualDb(-1.0) + 1.0, 0.05);
        EXPECT_LT(c->Tone.ThdnDb, -96.0);
        // AES17: the -60 dBFS tone's rounding error re full scale.
        EXPECT_NEAR(c->Range.RangeDb, -RoundingResidualDb(-60.0), 0.05);
        for (const auto& x : c->CrosstalkDb) {
            EXPECT_FALSE(x.has_value()) << *x;
        }
        EXPECT_LT(c->RippleDb, 0.05);
        EXPECT_FALSE(c->Low3Hz.has_value());
        EXPECT_FALSE(c->High3Hz.has_value());
        ASSERT_TRUE(c->Smpte && c->Ccif);
        EXPECT_LT(c->Smpte->Db, -80.0);
        EXPECT_LT(c->Ccif->Db, -80.0);
    }
    EXPECT_NEAR(r.LevelDifferenceDb, 0.0, 0.01);
    EXPECT_NEAR(r.PhaseDeg, 0.0, 0.1);
    // Digital silence grades as none measurable, and every default limit holds.
    for (const CardFigure& f : GradeCard(r, DefaultCardLimits())) {
        EXPECT_TRUE(f.Pass) << f.Label;
        if (f.Key == "noise_db" || f.Key == "crosstalk_db") {
            EXPECT_FALSE(f.Value.has_value()) << f.Label;
        }
    }
    EXPECT_EQ(plays, 9);
}

// The latency is the chain's delay to the frame, whatever start each play loses (PulseAudio's
// null-sink monitor loses about 966 frames of a playback that starts), and the figures after
// it are read where the signals arrive.
TEST(CardRun, TheLatencyIsTheDelayWhateverStartIsLost) {
    for (const std::int64_t latency : {0, 167, 4000}) {
        for (const std::int64_t lost : {0, 966, 4000}) {
            Chain chain;
            chain.latency = latency;
            chain.lost = lost;
            const CardResult r = RunCardTest({}, Simulate(chain, 48000));
            ASSERT_TRUE(r.Complete)
                << latency << " " << lost << ": " << (r.Stop ? r.Stop->Text : "");
            EXPECT_EQ(r.LatencyFrames, latency) << lost;
            EXPECT_NEAR(r.Left.Tone.LevelDb, -1.0, 0.01) << latency << " " << lost;
        }
    }
}

TEST(CardRun, FaultsAreNamed) {
    struct Case {
        const char* name;
        Chain chain;
        const char* warning; // expected among the warnings
        const char* stop;    // expected to stop the run (or empty)
    };
    Chain swapped;
    swapped.swap = true;
    Chain inverted;
    inverted.gainRight = -1.0;
    Chain hum;
    hum.humAmplitude = std::pow(10.0, -70.0 / 20.0);
    hum.noiseSigma = 1e-6;
    Chain hot;
    hot.gainLeft = hot.gainRight = std::pow(10.0, 3.0 / 20.0);
    Chain quiet;
    quiet.gainLeft = quiet.gainRight = std::pow(10.0, -50.0 / 20.0);
    quiet.noiseSigma = 1e-6;
    Chain dead;
    dead.gainLeft = dead.gainRight = 0.0;
    Chain offset;
    offset.dc = 0.01;
    Chain mono;
    mono.leakLeftToRight = 0.5;
    mono.leftInputDead = true;
    const Case cases[] = {
        {"swapped", swapped, "channels swapped", ""},
        {"inverted", inverted, "polarity inverted", ""},
        {"hum", hum, "hum", ""},
        {"hot", hot, "clipping", ""},
        {"quiet", quiet, "", "level too low"},
        {"dead", dead, "", "no signal"},
        {"dc", offset, "DC offset", ""},
        {"both on one input", mono, "", "channels"},
    };
    for (const Case& c : cases) {
        const CardResult r = RunCardTest({}, Simulate(c.chain, 48000));
        if (*c.stop != '\0') {
            ASSERT_TRUE(r.Stop.has_value()) << c.name;
            EXPECT_EQ(r.Stop->Name, c.stop) << c.name << ": " << r.Stop->Text;
            EXPECT_FALSE(r.Complete) << c.name;
            EXPECT_TRUE(GradeCard(r, DefaultCardLimits()).empty()) << c.name;
        } else {
            EXPECT_TRUE(r.Complete) << c.name;
            EXPECT_TRUE(Has(r, c.warning)) << c.name << ": " << ::testing::PrintToString(Names(r));
        }
    }
}

TEST(CardRun, FiguresFollowTheChannelsThroughASwapAndAnInversion) {
    Chain chain;
    chain.swap = true;
    chain.gainLeft = std::pow(10.0, -3.0 / 20.0);
    chain.gainRight = -1.0;
    chain.latency = -700; // a virtual device hands the signal back early
    const CardResult r = RunCardTest({}, Simulate(chain, 48000));
    ASSERT_TRUE(r.Complete);
    EXPECT_TRUE(r.Swapped);
    EXPECT_TRUE(Has(r, "polarity inverted"));
    EXPECT_NEAR(r.LevelDifferenceDb, -3.0, 0.01);
    EXPECT_NEAR(std::fabs(r.PhaseDeg), 180.0, 0.1);
    EXPECT_EQ(r.LatencyFrames, -700);
    const auto graded = GradeCard(r, DefaultCardLimits());
    // A capture placed ahead of the play gives no round trip: no figure, never a negative one.
    const auto latency = std::find_if(graded.begin(), graded.end(),
                                      [](const CardFigure& f) { return f.Key == "latency_ms"; });
    ASSERT_NE(latency, graded.end());
    EXPECT_FALSE(latency->Value.has_value());
    EXPECT_NE(latency->NoneText.find("not measurable"), std::string::npos);
    const auto phase = std::find_if(graded.begin(), graded.end(),
                                    [](const CardFigure& f) { return f.Key == "phase_deg"; });
    ASSERT_NE(phase, graded.end());
    EXPECT_FALSE(phase->Pass);
}

TEST(CardRun, TheCubicsHarmonicsNoiseAndCrosstalkReadTheirTruths) {
    Chain chain;
    chain.cubic = 0.01;
    chain.noiseSigma = 2e-5;
    chain.leakLeftToRight = std::pow(10.0, -80.0 / 20.0);
    chain.quantise = false;
    const CardResult r = RunCardTest({}, Simulate(chain, 48000));
    ASSERT_TRUE(r.Complete);
    // x - c x^3 with x = A sin: the fundamental A - 3 c A^3 / 4, the third c A^3 / 4.
    const double a = std::pow(10.0, -1.0 / 20.0) * 32767.0 / 32768.0;
    const double thd = (0.01 * a * a * a / 4.0) / (a - 0.75 * 0.01 * a * a * a);
    EXPECT_NEAR(r.Left.Tone.ThdDb, 20.0 * std::log10(thd), 0.05);
    // Gaussian noise of known variance, in the band.
    const double noiseDb = 10.0 * std::log10(2.0 * 2e-5 * 2e-5 * 19980.0 / 24000.0);
    EXPECT_NEAR(r.Left.Noise.UnweightedDb, noiseDb, 0.3);
    EXPECT_FALSE(r.Left.DigitalSilence);
    EXPECT_FALSE(Has(r, "hum"));
    ASSERT_EQ(r.Left.CrosstalkDb.size(), 3U);
    for (const auto& x : r.Left.CrosstalkDb) {
        ASSERT_TRUE(x.has_value());
        EXPECT_NEAR(*x, -80.0, 0.5);
    }
    for (const auto& x : r.Right.CrosstalkDb) {
        EXPECT_FALSE(x.has_value());
    }
}

TEST(CardRun, AOnePoleLowPassGivesItsMinusThreeDecibelPoint) {
    // |H| = (1 - p) / |1 - p e^{-jw}|; the point where it is 3 dB below its value at 1 kHz.
    const double rate = 48000.0;
    const double p = 0.5;
    const auto gainDb = [&](double hz) {
        const std::complex<double> z = std::polar(1.0, -kTwoPi * hz / rate);
        return 20.0 * std::log10((1.0 - p) / std::abs(1.0 - p * z));
    };
    double lo = 1000.0;
    double hi = 20000.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (gainDb(mid) - gainDb(1000.0) > -3.0 ? lo : hi) = mid;
    }
    Chain chain;
    chain.lowPassPole = p;
    const CardResult r = RunCardTest({}, Simulate(chain, 48000));
    ASSERT_TRUE(r.Complete);
    ASSERT_TRUE(r.Left.High3Hz.has_value());
    EXPECT_NEAR(*r.Left.High3Hz / lo, 1.0, 0.01) << lo;
    EXPECT_FALSE(r.Left.Low3Hz.has_value());
    // The ripple over 40 Hz ... 15 kHz is the response's own span there.
    EXPECT_NEAR(r.Left.RippleDb, gainDb(40.0) - gainDb(15000.0), 0.1);
}

TEST(CardRun, ACancelStopsBeforeTheNextStep) {
    int plays = 0;
    int asked = 0;
    const CardResult r = RunCardTest({}, Simulate(Chain{}, 48000, &plays),
                                     [&](const std::string&, double) { return ++asked < 3; });
    EXPECT_TRUE(r.Cancelled);
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(plays, 2);
}

} // namespace
} // namespace sonivel
