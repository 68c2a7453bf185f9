// Measuring in 32-bit float where the sound system offers it, 16-bit where it does not: the
// tone's own distortion-and-noise floor in each format, against its analytic figure, through
// the generator's fills and through the real audio layer on the built-in Loopback pair (as is,
// and behind a wrapper that offers 16-bit only, as a card without float does).

#include "audio/audio_system.hpp"
#include "audio/loopback_backend.hpp"
#include "cli/analyse.hpp"
#include "cli/audio_adapter.hpp"
#include "cli/card_check.hpp"
#include "cli/response.hpp"
#include "generator/tone.hpp"
#include "loopback_system.hpp"
#include "measure/tone_analysis.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace sonivel {
namespace {

using testing::LoopbackSystem;

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kFrequency = 1000;
// For the 16-bit figure: 997 Hz shares no short period with the rate, so its rounding errors
// spread as noise does (at 1000 Hz they repeat every 48 frames and fall on harmonics, some
// above 20 kHz: it reads about 1.8 dB lower).
constexpr std::int32_t kNoiseLikeFrequency = 997;
constexpr double kLevel = -1.0;

// The amplitude both formats play at -1 dB (full scale 1.0).
double Amplitude() {
    return static_cast<double>(TonePeak(kLevel, 0.0)) / 32768.0;
}

// The 16-bit limit: rounding to steps of 1/32768 adds an error of power q^2 / 12 spread evenly
// up to half the rate; THD+N counts the part within 20 Hz .. 20 kHz against the tone's power.
double SixteenBitThdnDb() {
    const double q = 1.0 / 32768.0;
    const double band = (kBandHighHz - kBandLowHz) / (kRate / 2.0);
    return 10.0 * std::log10(q * q / 12.0 * band / (Amplitude() * Amplitude() / 2.0));
}

// Float rounding: each sample is off by at most half a unit in the last place, 2^-24 of its
// magnitude, so the error's power is at most 2^-48 of the tone's: THD+N at most -144.5 dB.
constexpr double kFloatBoundDb = -144.49;
// The goal for the float path: far below any real card.
constexpr double kFloatGoalDb = -130.0;

// The generator's two fills of the same tone, read by the analysis as they are played.
TEST(FloatMeasuring, TheFillsFloorsMatchTheirFormats) {
    for (const std::int32_t frequency : {kFrequency, kNoiseLikeFrequency}) {
        SCOPED_TRACE(frequency);
        const auto frames = static_cast<std::size_t>(LoopFrames(kRate));
        std::vector<float> floats(2 * frames);
        FillToneLoopFloat(frequency, kLevel, 0.0, false, false, kRate, floats.data());
        std::vector<std::int16_t> shorts(ToneLoopValues(kRate));
        FillToneLoop(frequency, kLevel, 0.0, false, false, kRate, shorts.data());
        std::vector<double> fl(frames), fr(frames), sl(frames), sr(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            fl[k] = static_cast<double>(floats[2 * k]);
            fr[k] = static_cast<double>(floats[2 * k + 1]);
            sl[k] = shorts[2 * k] / 32768.0;
            sr[k] = shorts[2 * k + 1] / 32768.0;
        }
        const ToneAnalysis f = AnalyseTone(fl, fr, kRate, frequency);
        const ToneAnalysis s = AnalyseTone(sl, sr, kRate, frequency);
        std::printf("THD+N of %d Hz at -1 dB: float %.2f dB (bound %.2f), 16-bit %.2f dB "
                    "(analytic, noise-like %.2f)\n",
                    frequency, f.Left.ThdnDb, kFloatBoundDb, s.Left.ThdnDb, SixteenBitThdnDb());
        // Both fills play the same level: the float tone is the 16-bit tone's peak / 32768.
        EXPECT_NEAR(f.Left.LevelDb, 20.0 * std::log10(Amplitude()), 1e-6);
        EXPECT_NEAR(s.Left.LevelDb, f.Left.LevelDb, 0.001);
        EXPECT_LE(f.Left.ThdnDb, kFloatBoundDb + 0.5);
        EXPECT_LE(f.Right.ThdnDb, kFloatBoundDb + 0.5);
        if (frequency == kNoiseLikeFrequency) {
            EXPECT_NEAR(s.Left.ThdnDb, SixteenBitThdnDb(), 0.5);
        }
        // A muted channel of the float fill is silent.
        std::vector<float> muted(2 * frames);
        FillToneLoopFloat(frequency, kLevel, 0.0, false, true, kRate, muted.data());
        for (std::size_t k = 0; k < frames; k += 997) {
            EXPECT_EQ(muted[2 * k + 1], 0.0f);
            EXPECT_EQ(muted[2 * k], floats[2 * k]);
        }
    }
}

cli::DeviceEntry Loopback() {
    cli::DeviceEntry entry;
    entry.index = 0;
    entry.name = "Loopback";
    entry.system = "Loopback";
    return entry;
}

// One tone read back through the real audio layer: the format chosen, its floor.
TEST(FloatMeasuring, AnalyseThroughTheLoopbackInEachFormat) {
    for (const bool sixteenBitOnly : {false, true}) {
        SCOPED_TRACE(sixteenBitOnly ? "16-bit only" : "float offered");
        const auto audio = LoopbackSystem(sixteenBitOnly);
        EXPECT_EQ(MeasuringSampleFormat(*audio, 0, 0, kRate),
                  sixteenBitOnly ? SampleFormat::S16 : SampleFormat::Float32);
        Mailbox mailbox;
        cli::AnalysePlan plan;
        plan.frequency = sixteenBitOnly ? kNoiseLikeFrequency : kFrequency;
        plan.level = kLevel;
        plan.seconds = 0.5;
        plan.rate = kRate;
        plan.input = Loopback();
        plan.output = Loopback();
        const cli::AnalyseOutcome outcome = cli::MeasureTone(*audio, plan, mailbox);
        ASSERT_FALSE(outcome.failure) << *outcome.failure;
        ASSERT_TRUE(outcome.analysis);
        const ToneAnalysis& a = *outcome.analysis;
        std::printf("analyse through the Loopback, %s: THD+N %.2f / %.2f dB\n",
                    sixteenBitOnly ? "16-bit" : "float", a.Left.ThdnDb, a.Right.ThdnDb);
        EXPECT_NEAR(a.Left.LevelDb, 20.0 * std::log10(Amplitude()), 0.001);
        EXPECT_NEAR(a.Right.LevelDb, 20.0 * std::log10(Amplitude()), 0.001);
        if (sixteenBitOnly) {
            EXPECT_EQ(outcome.sample, SampleFormat::S16);
            EXPECT_NEAR(a.Left.ThdnDb, SixteenBitThdnDb(), 0.5);
            EXPECT_NEAR(a.Right.ThdnDb, SixteenBitThdnDb(), 0.5);
        } else {
            EXPECT_EQ(outcome.sample, SampleFormat::Float32);
            EXPECT_LE(a.Left.ThdnDb, kFloatGoalDb);
            EXPECT_LE(a.Right.ThdnDb, kFloatGoalDb);
        }
    }
}

// A response run names the format it measured in, and reads the same levels in both.
TEST(FloatMeasuring, ResponseRunNamesItsFormat) {
    for (const bool sixteenBitOnly : {false, true}) {
        SCOPED_TRACE(sixteenBitOnly ? "16-bit only" : "float offered");
        const auto audio = LoopbackSystem(sixteenBitOnly);
        Mailbox mailbox;
        cli::ResponsePlan plan;
        plan.frequencies = {100, 1000, 10000};
        plan.level = kLevel;
        plan.dwellMs = 50;
        plan.rate = kRate;
        plan.input = Loopback();
        plan.output = Loopback();
        const cli::ResponseOutcome outcome = cli::MeasureResponse(*audio, plan, mailbox);
        ASSERT_FALSE(outcome.failure) << *outcome.failure;
        EXPECT_EQ(outcome.sampleFormat, sixteenBitOnly ? "16-bit integer" : "32-bit float");
        ASSERT_EQ(outcome.points.size(), 3u);
        for (const ResponsePoint& p : outcome.points) {
            SCOPED_TRACE(p.Frequency);
            EXPECT_NEAR(p.SelectiveLeftDb, 20.0 * std::log10(Amplitude()), 0.001);
            EXPECT_NEAR(p.SelectiveRightDb, 20.0 * std::log10(Amplitude()), 0.001);
            // The peak is the meter's reading of the tone's peak sample, TonePeak.
            EXPECT_NEAR(p.PeakLeftDb, 20.0 * std::log10(Amplitude()), 0.01);
            if (sixteenBitOnly) {
                // At the 16-bit limit (these frequencies repeat within a few frames, so their
                // rounding falls on harmonics, not spread as noise).
                EXPECT_NEAR(p.ThdnLeftDb, SixteenBitThdnDb(), 3.0);
            } else {
                EXPECT_LE(p.ThdnLeftDb, kFloatGoalDb);
            }
        }
    }
}

// The sound-card test measures in float where the sound system offers it and in 16-bit where
// it does not, and names the format it used. Its THD+N of the 1 kHz tone at -1 dBFS: in 16-bit
// the tone's rounding, whose error repeats every 48 frames and lies on the harmonics; numpy's
// FFT of round(10^(-1/20) sin(2 pi n / 48) x 32767) / 32768 puts it at -100.30 dB in 20 Hz
// .. 20 kHz. In float it lies below any card's.
TEST(FloatMeasuring, TheCardCheckMeasuresInFloatWhereOfferedAndNamesItsFormat) {
    constexpr double kSixteenBitToneThdnDb = -100.30; // numpy, as above
    for (const bool sixteenBitOnly : {false, true}) {
        SCOPED_TRACE(sixteenBitOnly ? "16-bit only" : "float offered");
        const auto audio = LoopbackSystem(sixteenBitOnly);
        Mailbox mailbox;
        cli::CheckPlan plan;
        plan.card.Rate = kRate;
        plan.input = Loopback();
        plan.output = Loopback();
        const cli::CheckOutcome outcome = cli::RunCheck(*audio, plan, mailbox);
        ASSERT_FALSE(outcome.failure) << *outcome.failure;
        ASSERT_TRUE(outcome.result.Complete);
        EXPECT_EQ(outcome.sample, sixteenBitOnly ? SampleFormat::S16 : SampleFormat::Float32);
        const CardResult& r = outcome.result;
        std::printf("check through the Loopback, %s: THD+N %.2f / %.2f dB\n",
                    sixteenBitOnly ? "16-bit" : "float", r.Left.Tone.ThdnDb, r.Right.Tone.ThdnDb);
        for (const CardChannel* channel : {&r.Left, &r.Right}) {
            if (sixteenBitOnly) {
                EXPECT_NEAR(channel->Tone.ThdnDb, kSixteenBitToneThdnDb, 0.5);
            } else {
                EXPECT_LE(channel->Tone.ThdnDb, kFloatGoalDb);
            }
        }
        // The report names the format: the source's text, and JSON's short name.
        ResultSource source;
        source.sampleFormat = SampleFormatText(outcome.sample);
        const nlohmann::json json =
            nlohmann::json::parse(cli::CheckJson(r, GradeCard(r, DefaultCardLimits()), source));
        EXPECT_EQ(json["format"], sixteenBitOnly ? "s16" : "float32");
        EXPECT_EQ(json["sample_format"], sixteenBitOnly ? "16-bit integer" : "32-bit float");
    }
}

} // namespace
} // namespace sonivel
