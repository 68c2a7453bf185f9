// The frequency-response run against a synthetic device under test fed block by block:
// the measured curve against the device's analytic response, the settling, cancelling,
// skipped frequencies, the presets, the relative view and the go/no-go check.

#include "measure/csv.hpp"
#include "measure/response.hpp"

#include "separator_scope.hpp"
#include "synthetic_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using testing::SyntheticDevice;

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kBlock = 1024; // FramesPerBlock(48000)

struct Drive {
    std::vector<ResponseAction> actions;
    std::vector<std::int32_t> actionBlocks; // blocks fed before each action
    std::vector<std::int16_t> blockPeaks;   // highest calibrated peak of each block fed
    std::int32_t blocks = 0;
    ResponseCommand last = ResponseCommand::None;
};

// Plays the run's actions on the device and feeds it the device's blocks until the run is
// done (or `cancelAtPlay` Play actions were given: then it cancels).
Drive RunOn(ResponseRun& run, SyntheticDevice& device, std::int32_t cancelAtPlay = -1,
            std::int32_t maxBlocks = 20000) {
    Drive drive;
    std::int32_t plays = 0;
    auto apply = [&](const ResponseAction& action) {
        if (action.Command == ResponseCommand::None) {
            return;
        }
        drive.actions.push_back(action);
        drive.actionBlocks.push_back(drive.blocks);
        drive.last = action.Command;
        if (action.Command == ResponseCommand::Play) {
            device.Play(action.Frequency, action.Level);
            ++plays;
        } else if (action.Command == ResponseCommand::Silence) {
            device.Silence();
        }
    };
    apply(run.Start());
    while (!run.Done() && drive.blocks < maxBlocks) {
        if (plays == cancelAtPlay) {
            apply(run.Cancel());
            break;
        }
        const testing::StereoBlock samples = device.NextBlock(kBlock);
        const BlockMeasure block = samples.Measure();
        drive.blockPeaks.push_back(
            std::max(block.Readings.Left.CalPeak, block.Readings.Right.CalPeak));
        ++drive.blocks;
        apply(run.OnBlock(block));
    }
    return drive;
}

// Frequencies whose ratio to the rate has a large denominator, so that the samples come
// close to every crest of the sine and the sample peak is the sine's peak.
// The dwell these cases were worked out for (the default was 300 ms when they were written).
constexpr std::int32_t kDwellMs = 300;

const std::vector<double> kTestFrequencies{31,   97,   199,   499,   997,  1999,
                                           4001, 7993, 12007, 15991, 19997};

TEST(ResponseRun, MeasuredCurveMatchesTheDeviceWithin5Hundredths) {
    const double gainLeft = 0.5;
    const double gainRight = 0.9;
    const double level = -3.0;
    SyntheticDevice device(kRate, 2500, gainLeft, gainRight, 2000.0);
    device.Play(1000, 0.0); // the generator was playing something before
    ResponseRun run(MakeResponsePlan(kTestFrequencies, level, kDwellMs, kRate));
    const Drive drive = RunOn(run, device);
    ASSERT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
    ASSERT_EQ(run.Points().size(), kTestFrequencies.size());
    EXPECT_TRUE(run.Notes().empty());

    // The onset lies 2500 frames after the first Play: in the third block after it.
    EXPECT_EQ(run.RoundTripFrames(), 3 * kBlock);
    EXPECT_EQ(run.SettleFrames(), 5 * kBlock);
    EXPECT_EQ(run.DwellFrames(), 14400);

    const double tonePeak = TonePeak(level, 0.0);
    for (std::size_t i = 0; i < kTestFrequencies.size(); ++i) {
        const ResponsePoint& point = run.Points()[i];
        const double f = kTestFrequencies[i];
        const double left = 20.0 * std::log10(tonePeak * gainLeft / 32768.0);
        const double right =
            20.0 * std::log10(tonePeak * gainRight * device.RightFilterGain(f) / 32768.0);
        EXPECT_EQ(point.Frequency, static_cast<std::int32_t>(f));
        EXPECT_NEAR(point.PeakLeftDb, left, 0.05) << f;
        EXPECT_NEAR(point.PeakRightDb, right, 0.05) << f;
        EXPECT_NEAR(point.RmsLeftDb, left, 0.05) << f;
        EXPECT_NEAR(point.RmsRightDb, right, 0.05) << f;
        EXPECT_EQ(point.OverBlocksLeft, 0);
    }
    // The corner reads 3 dB down from the low end, on the right only.
    EXPECT_NEAR(run.Points()[0].PeakRightDb - run.Points()[5].PeakRightDb, 3.0, 0.1);

    // Every point: the three blocks up to the round trip (the third still partly the tone
    // before), then one selective steadiness window (a period at least) that vouches for the
    // tone, then its dwell's blocks, the first window of which is the second steady window:
    // nothing more is waited for.
    ASSERT_EQ(drive.actions.size(), kTestFrequencies.size() + 2);
    for (std::size_t i = 2; i < drive.actions.size(); ++i) {
        const std::int32_t f = drive.actions[i - 1].Frequency;
        const std::int64_t discarded =
            drive.actionBlocks[i] - drive.actionBlocks[i - 1] - run.DwellFramesFor(f) / kBlock;
        EXPECT_EQ(discarded, 3 + run.SelectiveWindowBlocksFor(f)) << f;
    }
}

TEST(ResponseRun, SelectiveLevelThdAndPhaseOfEachPoint) {
    // The synthetic device: left flat at half gain, right through a one-pole low-pass. The
    // selective level reads the analytic gain; the phase is the low-pass's own,
    // -atan(f / fc) for the bilinear-free one-pole: arg of a / (1 - (1 - a) e^-jw).
    const double level = -3.0;
    SyntheticDevice device(kRate, 2500, 0.5, 0.9, 2000.0);
    const std::vector<double> frequencies{25, 40, 997, 4001, 19997};
    // Short dwells: the selective level needs no whole periods of the dwell.
    ResponseRun run(MakeResponsePlan(frequencies, level, 100, kRate));
    const Drive drive = RunOn(run, device);
    ASSERT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
    ASSERT_EQ(run.Points().size(), frequencies.size());
    const double tonePeak = TonePeak(level, 0.0);
    const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * 2000.0 / kRate);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const ResponsePoint& point = run.Points()[i];
        const double f = frequencies[i];
        SCOPED_TRACE(f);
        const double left = 20.0 * std::log10(tonePeak * 0.5 / 32768.0);
        const double right =
            20.0 * std::log10(tonePeak * 0.9 * device.RightFilterGain(f) / 32768.0);
        ASSERT_TRUE(point.Analysed);
        EXPECT_NEAR(point.SelectiveLeftDb, left, 0.01);
        EXPECT_NEAR(point.SelectiveRightDb, right, 0.01);
        const double w = 2.0 * std::numbers::pi * f / kRate;
        const double phase = -std::atan2((1.0 - a) * std::sin(w), 1.0 - (1.0 - a) * std::cos(w)) *
                             180.0 / std::numbers::pi;
        EXPECT_NEAR(point.PhaseDeg, phase, 0.05);
        EXPECT_FALSE(point.Inverted);
        // 16-bit samples of a clean tone: THD+N at the rounding's level, about -90 dB at
        // -9 dBFS, and THD far below one per cent.
        EXPECT_LT(point.ThdnLeftDb, -80.0);
        EXPECT_LT(point.ThdLeftPercent, 0.01);
        EXPECT_LT(point.NoiseLeftDb, -90.0);
    }
    // The RMS is read over whole periods too: over all of a 100 ms dwell at 25 Hz (2.7
    // periods) it would be off by up to 0.2 dB with the phase.
    for (const ResponsePoint& point : run.Points()) {
        EXPECT_NEAR(point.RmsLeftDb, point.SelectiveLeftDb, 0.01) << point.Frequency;
    }
}

TEST(ResponseRun, TheIsoCentresReadExactAtTheDefaultDwell) {
    // The default dwell is short and the settling checks the selective level over a period
    // or so, yet every point reads the analytic response: the selective level (the reading)
    // within 0.01 dB, for a round trip inside a block and one of several blocks; and the RMS
    // beside it, over the dwell's whole periods, as well.
    const double level = -3.0;
    for (const std::int32_t delay : {700, 2500}) {
        SCOPED_TRACE(delay);
        SyntheticDevice device(kRate, delay, 0.5, 0.9, 2000.0);
        device.Play(1000, 0.0); // the generator was playing something before
        ResponseRun run(MakeResponsePlan(ThirdOctaveCentres(), level, kDefaultDwellMs, kRate));
        const Drive drive = RunOn(run, device);
        ASSERT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
        ASSERT_EQ(run.Points().size(), ThirdOctaveCentres().size());
        EXPECT_TRUE(run.Notes().empty());
        const double tonePeak = TonePeak(level, 0.0);
        for (const ResponsePoint& point : run.Points()) {
            const double left = 20.0 * std::log10(tonePeak * 0.5 / 32768.0);
            const double right =
                20.0 *
                std::log10(tonePeak * 0.9 * device.RightFilterGain(point.Frequency) / 32768.0);
            ASSERT_TRUE(point.Analysed) << point.Frequency;
            EXPECT_NEAR(point.SelectiveLeftDb, left, 0.01) << point.Frequency;
            EXPECT_NEAR(point.SelectiveRightDb, right, 0.01) << point.Frequency;
            EXPECT_NEAR(point.RmsLeftDb, left, 0.01) << point.Frequency;
            EXPECT_NEAR(point.RmsRightDb, right, 0.01) << point.Frequency;
        }
    }
}

TEST(ResponseRun, AToneTooFaintForThePeaksArrivesByItsSelectiveLevel) {
    // A device whose output at 20 kHz is 2.9 steps of amplitude: its peaks never rise above
    // the floor's threshold (twice the floor plus 4), but its selective level does, so the
    // point does not wait out the arrival timeout.
    constexpr std::int32_t kDelay = 1500;
    const auto amplitudeAt = [](std::int32_t f) { return f < 10000 ? 10000.0 : 2.9; };
    std::int32_t playing = 0;
    std::int64_t sincePlay = 0;
    ResponseRun run(MakeResponsePlan({1000, 20000}, 0.0, 100, kRate));
    std::vector<std::int64_t> playBlocks;
    std::int64_t blocks = 0;
    const auto apply = [&](const ResponseAction& action) {
        if (action.Command == ResponseCommand::Play) {
            playing = action.Frequency;
            sincePlay = 0;
            playBlocks.push_back(blocks);
        } else if (action.Command != ResponseCommand::None) {
            playing = 0;
        }
    };
    apply(run.Start());
    while (!run.Done() && blocks < 1000) {
        testing::StereoBlock block(kBlock);
        for (std::int32_t k = 0; k < kBlock; ++k, ++sincePlay) {
            const std::int64_t n = sincePlay - kDelay;
            double x = 0.0;
            if (playing > 0 && n >= 0) {
                x = amplitudeAt(playing) *
                    std::sin(2.0 * std::numbers::pi * playing * static_cast<double>(n) / kRate);
            }
            const auto v = static_cast<std::int16_t>(std::nearbyint(x));
            block.Set(k, v, v);
        }
        ++blocks;
        apply(run.OnBlock(block.Measure()));
    }
    ASSERT_TRUE(run.Done());
    ASSERT_EQ(run.Points().size(), 2u) << run.Message();
    ASSERT_EQ(playBlocks.size(), 2u);
    const std::int64_t faintBlocks = blocks - playBlocks[1];
    const std::int64_t timeoutBlocks = (kRate + kBlock - 1) / kBlock; // the 1 s timeout
    // Settling, two windows, the dwell and a few blocks of slack: well under a second.
    EXPECT_LT(faintBlocks, 5 + 2 + run.DwellFramesFor(20000) / kBlock + 4);
    EXPECT_LT(faintBlocks, timeoutBlocks);
    // The rounded tone repeats every 12 samples (20 kHz at 48 kHz): its fundamental is the
    // DFT of one period, 2/12 |sum x[n] e^(-j w n)|.
    std::complex<double> sum;
    for (int n = 0; n < 12; ++n) {
        const double w = 2.0 * std::numbers::pi * 20000.0 / kRate;
        sum += std::nearbyint(2.9 * std::sin(w * n)) * std::polar(1.0, -w * n);
    }
    const ResponsePoint& faint = run.Points()[1];
    EXPECT_NEAR(faint.SelectiveLeftDb, 20.0 * std::log10(std::abs(sum) / 6.0 / 32768.0), 0.01);
    EXPECT_NEAR(faint.PeakLeftDb, 20.0 * std::log10(3.0 / 32768.0), 0.01); // 2.9 rounds to 3
}

TEST(ResponseRun, DwellIsWholeBlocksNearWholePeriods) {
    ResponseRun run(MakeResponsePlan({20}, 0.0, kDwellMs, kRate));
    const struct {
        std::int32_t frequency;
        std::int64_t blocks;
    } cases[] = {
        // 0.42667 periods per block: 15 blocks span 6.4, 21 blocks 8.96 periods.
        {20, 21},
        // 1000 Hz: 21.33 periods per block; 15 blocks span exactly 320 periods.
        {1000, 15},
        // 40 Hz: 0.85333 periods per block; 20 blocks span 17.07 periods, off by 0.4 %.
        {40, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run.DwellFramesFor(c.frequency), c.blocks * kBlock) << c.frequency;
        EXPECT_GE(run.DwellFramesFor(c.frequency), run.DwellFrames());
        EXPECT_LE(run.DwellFramesFor(c.frequency), 22 * kBlock);
    }
}

TEST(ResponseRun, SteadinessWindowsHoldAPeriodNearWholePeriods) {
    ResponseRun run(MakeResponsePlan({20}, 0.0, kDwellMs, kRate));
    const struct {
        std::int32_t frequency;
        std::int32_t blocks;
        std::int32_t selective; // the selective check's window: one period at least
    } cases[] = {
        // 0.42667 periods per block: 3 blocks hold one period; 7 blocks span 2.987.
        {20, 7, 3},
        // 0.66133 periods per block: 2 blocks hold one; 3 blocks span 1.984.
        {31, 3, 2},
        // 1000 Hz: 21.33 periods per block, one block is near enough.
        {1000, 1, 1},
        {19997, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run.WindowBlocksFor(c.frequency), c.blocks) << c.frequency;
        EXPECT_EQ(run.SelectiveWindowBlocksFor(c.frequency), c.selective) << c.frequency;
        EXPECT_LE(run.WindowRippleDb(c.frequency), 0.09) << c.frequency;
        EXPECT_GE(run.WindowRippleDb(c.frequency), 0.0) << c.frequency;
    }
}

// One run on a device with a known gain per channel and a low-pass on the right; returns
// the points after checking each against the analytic response.
void ExpectExactCurve(const ResponseRun& run, const SyntheticDevice& device, double level,
                      double gainLeft, double gainRight, const std::string& label) {
    const double tonePeak = TonePeak(level, 0.0);
    for (const ResponsePoint& point : run.Points()) {
        const double left = 20.0 * std::log10(tonePeak * gainLeft / 32768.0);
        const double right = 20.0 * std::log10(tonePeak * gainRight *
                                               device.RightFilterGain(point.Frequency) / 32768.0);
        EXPECT_NEAR(point.PeakLeftDb, left, 0.05) << label << " " << point.Frequency;
        EXPECT_NEAR(point.PeakRightDb, right, 0.05) << label << " " << point.Frequency;
        EXPECT_NEAR(point.RmsLeftDb, left, 0.05) << label << " " << point.Frequency;
        EXPECT_NEAR(point.RmsRightDb, right, 0.05) << label << " " << point.Frequency;
    }
}

TEST(ResponseRun, ATonePlayingLaterThanTheRoundTripStillReadsExact) {
    // The third tone (997 Hz) starts late: past the measured round trip plus two blocks,
    // so without waiting for a steady input its dwell would hold silence or the earlier
    // tone (199 Hz, 1.4 dB louder on the right through the low-pass).
    const std::vector<double> frequencies{97, 199, 997, 4001};
    const struct {
        std::int32_t lateMs;
        bool keepEarlierTone;
    } cases[] = {{60, false}, {60, true}, {150, false}, {150, true}, {400, false}};
    for (const std::int32_t dwellMs : {kDwellMs, kDefaultDwellMs})
        for (const auto& c : cases) {
            const std::string label = std::to_string(c.lateMs) +
                                      (c.keepEarlierTone ? " ms, earlier tone" : " ms, gap") +
                                      ", dwell " + std::to_string(dwellMs) + " ms";
            SyntheticDevice device(kRate, 1000, 0.7, 0.8, 1000.0);
            ResponseRun run(MakeResponsePlan(frequencies, -4.0, dwellMs, kRate));
            std::int32_t plays = 0;
            ResponseAction action = run.Start();
            std::int32_t blocks = 0;
            std::int32_t lateAt = -1;
            std::int32_t nextAction = -1;
            while (!run.Done() && blocks < 5000) {
                if (action.Command == ResponseCommand::Play) {
                    if (plays == 2) {
                        device.DelayNextPlay(c.lateMs * kRate / 1000, c.keepEarlierTone);
                        lateAt = blocks;
                    } else if (plays == 3) {
                        nextAction = blocks;
                    }
                    ++plays;
                    device.Play(action.Frequency, action.Level);
                } else if (action.Command == ResponseCommand::Silence) {
                    device.Silence();
                }
                action = run.OnBlock(device.NextBlock(kBlock).Measure());
                ++blocks;
            }
            ASSERT_EQ(action.Command, ResponseCommand::Finished) << label << ": " << run.Message();
            ASSERT_EQ(run.Points().size(), frequencies.size()) << label;
            EXPECT_EQ(run.RoundTripFrames(), kBlock) << label;
            EXPECT_TRUE(run.Notes().empty()) << label;
            ExpectExactCurve(run, device, -4.0, 0.7, 0.8, label);
            // The late tone was waited for: the dwell started after it had come back.
            const std::int64_t arrival = 1000 + c.lateMs * kRate / 1000;
            EXPECT_GE((nextAction - lateAt) * std::int64_t{kBlock},
                      arrival + run.DwellFramesFor(997))
                << label;
        }
}

TEST(ResponseRun, AShortDropoutInsideTheDwellIsNotAveragedIn) {
    const struct {
        std::int32_t frequency;
        std::int32_t dropoutMs;
    } cases[] = {{997, 10}, {997, 20}, {997, 30}, {199, 10}, {199, 30}, {31, 10}, {31, 30}};
    for (const auto& c : cases) {
        const std::string label =
            std::to_string(c.frequency) + " Hz, " + std::to_string(c.dropoutMs) + " ms";
        SyntheticDevice device(kRate, 1000, 0.7, 0.8, 1000.0);
        // 9000 frames after the tone comes back: inside the dwell, which starts after
        // at most eight blocks and lasts fifteen or more.
        device.DropOutAfterNextPlay(8000, c.dropoutMs * kRate / 1000);
        ResponseRun run(
            MakeResponsePlan({static_cast<double>(c.frequency)}, -4.0, kDwellMs, kRate));
        const Drive drive = RunOn(run, device);
        ASSERT_EQ(drive.last, ResponseCommand::Finished) << label << ": " << run.Message();
        ASSERT_EQ(run.Points().size(), 1u) << label;
        // The dropout was seen and left out (a dropout across two blocks may take two).
        EXPECT_GE(run.DwellRetries(), 1) << label;
        EXPECT_LE(run.DwellRetries(), 2) << label;
        EXPECT_TRUE(run.Notes().empty()) << label;
        ExpectExactCurve(run, device, -4.0, 0.7, 0.8, label);
    }
}

TEST(ResponseRun, AShortDropoutInALowTonesShortDwellIsSeenByTheSelectiveLevel) {
    // At the default dwell a low tone's dwell is too short for two RMS windows of whole
    // periods; the selective level over a period or so watches it instead. 10 ms of silence
    // 6000 frames after the Play (7000 at the input): inside the dwell, which begins after at
    // most seven blocks and lasts six or more. Averaged in, it would read about 0.6 dB low.
    for (const std::int32_t frequency : {20, 25, 32, 40}) {
        SCOPED_TRACE(frequency);
        SyntheticDevice device(kRate, 1000, 0.7, 0.8, 1000.0);
        device.DropOutAfterNextPlay(6000, 480);
        ResponseRun run(
            MakeResponsePlan({static_cast<double>(frequency)}, -4.0, kDefaultDwellMs, kRate));
        ASSERT_LT(run.DwellFramesFor(frequency),
                  std::int64_t{run.WindowBlocksFor(frequency) + 1} * kBlock);
        const Drive drive = RunOn(run, device);
        ASSERT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
        ASSERT_EQ(run.Points().size(), 1u);
        EXPECT_GE(run.DwellRetries(), 1);
        EXPECT_LE(run.DwellRetries(), 2);
        EXPECT_TRUE(run.Notes().empty());
        const double tonePeak = TonePeak(-4.0, 0.0);
        const ResponsePoint& point = run.Points()[0];
        EXPECT_NEAR(point.SelectiveLeftDb, 20.0 * std::log10(tonePeak * 0.7 / 32768.0), 0.01);
        EXPECT_NEAR(point.SelectiveRightDb,
                    20.0 * std::log10(tonePeak * 0.8 * device.RightFilterGain(frequency) / 32768.0),
                    0.01);
    }
}

TEST(ResponseRun, ADeviceThatKeepsDroppingOutGetsANote) {
    const SeparatorScope point('.');
    SyntheticDevice device(kRate, 1000, 1.0, 1.0, 0.0);
    // 20 ms of silence every 100 ms once the tone plays.
    device.DropOutAfterNextPlay(6000, 960, 4800);
    ResponseRun run(MakeResponsePlan({1000}, -10.0, kDwellMs, kRate));
    const Drive drive = RunOn(run, device);
    ASSERT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
    ASSERT_EQ(run.Points().size(), 1u);
    EXPECT_EQ(run.DwellRetries(), kDwellRetries);
    ASSERT_EQ(run.Notes().size(), 1u);
    const std::string note = run.Notes()[0];
    const std::string start = "1000 Hz: level unsteady, 4 dwells in a row had a dropout or a "
                              "late tone; the reading may be low by up to ";
    EXPECT_EQ(note.substr(0, start.size()), start);
    EXPECT_EQ(note.substr(note.size() - 3), " dB");
    // The kept reading is low, as the note says.
    const double expected = 20.0 * std::log10(TonePeak(-10.0, 0.0) / 32768.0);
    EXPECT_LT(run.Points()[0].RmsLeftDb, expected - 0.3);
    // Bounded: four dwells of fifteen blocks and the waits before, no more.
    EXPECT_LE(drive.blocks, 2 + 80);
}

TEST(ResponseRun, FlatDeviceReadsTheToneAtEveryRate) {
    const std::vector<double> frequencies{97, 997, 9973};
    for (const std::int32_t rate : kSupportedRates) {
        SyntheticDevice device(rate, rate / 20, 1.0, 1.0, 0.0);
        ResponseRun run(MakeResponsePlan(frequencies, -10.0, kDwellMs, rate));
        const std::int32_t blockFrames = FramesPerBlock(rate);
        ResponseAction action = run.Start();
        std::int32_t blocks = 0;
        while (!run.Done() && blocks < 5000) {
            if (action.Command == ResponseCommand::Play) {
                device.Play(action.Frequency, action.Level);
            } else if (action.Command == ResponseCommand::Silence) {
                device.Silence();
            }
            action = run.OnBlock(device.NextBlock(blockFrames).Measure());
            ++blocks;
        }
        ASSERT_EQ(action.Command, ResponseCommand::Finished) << rate << ": " << run.Message();
        // A 50 ms delay: the onset lies in the block that holds its frame.
        const std::int64_t delay = rate / 20;
        EXPECT_EQ(run.RoundTripFrames(), (delay / blockFrames + 1) * blockFrames) << rate;
        const double expected = 20.0 * std::log10(TonePeak(-10.0, 0.0) / 32768.0);
        ASSERT_EQ(run.Points().size(), frequencies.size());
        for (const ResponsePoint& point : run.Points()) {
            EXPECT_NEAR(point.PeakLeftDb, expected, 0.05) << rate << " " << point.Frequency;
            EXPECT_NEAR(point.PeakRightDb, expected, 0.05) << rate << " " << point.Frequency;
            EXPECT_NEAR(point.RmsLeftDb, expected, 0.05) << rate << " " << point.Frequency;
            EXPECT_NEAR(point.RmsRightDb, expected, 0.05) << rate << " " << point.Frequency;
        }
    }
}

TEST(ResponseRun, AClickDuringTheSettlingDoesNotShow) {
    const std::vector<double> frequencies{97, 997, 7993};
    auto measure = [&](std::int32_t burst, Drive& drive) {
        SyntheticDevice device(kRate, 1700, 0.25, 0.25, 0.0);
        device.SetBurst(burst);
        ResponseRun run(MakeResponsePlan(frequencies, -6.0, kDwellMs, kRate));
        drive = RunOn(run, device);
        EXPECT_EQ(drive.last, ResponseCommand::Finished) << run.Message();
        return run.Points();
    };
    Drive clean;
    Drive clicked;
    const std::vector<ResponsePoint> expected = measure(0, clean);
    const std::vector<ResponsePoint> withClick = measure(kBlock, clicked);
    ASSERT_EQ(withClick.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(withClick[i].PeakLeftDb, expected[i].PeakLeftDb) << i;
        EXPECT_EQ(withClick[i].PeakRightDb, expected[i].PeakRightDb) << i;
        // The click may hold the dwell back a block or two while the input is checked for
        // steadiness: the selective level, whole periods whatever their phase, reads the
        // same; the RMS then spans another phase of the tone, apart by no more than two
        // phases of a steady sine can be over the dwell (2 |sin N theta| / (N sin theta) of
        // the power: 0.011 dB for 97 Hz over 15 blocks; the click measured would read 5 dB up).
        EXPECT_NEAR(withClick[i].SelectiveLeftDb, expected[i].SelectiveLeftDb, 0.001) << i;
        EXPECT_NEAR(withClick[i].SelectiveRightDb, expected[i].SelectiveRightDb, 0.001) << i;
        const double theta = 2.0 * std::numbers::pi * withClick[i].Frequency / kRate;
        const double n = static_cast<double>(15 * kBlock);
        const double spread =
            10.0 * std::log10(1.0 + 2.0 * std::fabs(std::sin(n * theta)) / (n * std::sin(theta)));
        EXPECT_NEAR(withClick[i].RmsLeftDb, expected[i].RmsLeftDb, std::max(spread, 0.002)) << i;
        EXPECT_NEAR(withClick[i].RmsRightDb, expected[i].RmsRightDb, std::max(spread, 0.002)) << i;
    }
    // The clicks did reach the input (30000 x 0.25 = 7500 steps, far above the tone's 4105)
    // after every change: they were there to be missed.
    std::int32_t loud = 0;
    for (const std::int16_t peak : clicked.blockPeaks) {
        loud += peak >= 7400 ? 1 : 0;
    }
    EXPECT_GE(loud, 4);
    EXPECT_LE(expected[0].PeakLeftDb, -17.9);
}

TEST(ResponseRun, CancelStopsAtOnce) {
    SyntheticDevice device(kRate, 900, 1.0, 1.0, 0.0);
    ResponseRun run(MakeResponsePlan(kTestFrequencies, -10.0, kDwellMs, kRate));
    const Drive drive = RunOn(run, device, 3);
    EXPECT_EQ(drive.last, ResponseCommand::Cancelled);
    EXPECT_TRUE(run.Done());
    EXPECT_EQ(run.Progress().Phase, ResponsePhase::Cancelled);
    EXPECT_EQ(run.Points().size(), 2u); // the third was playing
    // Nothing more is asked for, whatever comes in.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(run.OnBlock(device.NextBlock(kBlock).Measure()).Command, ResponseCommand::None);
    }
    EXPECT_EQ(run.Cancel().Command, ResponseCommand::None);
    EXPECT_EQ(run.Points().size(), 2u);
}

TEST(ResponseRun, CancelBeforeTheFirstToneAndProgress) {
    ResponseRun run(MakeResponsePlan({1000, 2000}, 0.0, kDwellMs, kRate));
    EXPECT_EQ(run.Progress().Phase, ResponsePhase::Idle);
    EXPECT_EQ(run.Start().Command, ResponseCommand::Silence);
    const ResponseProgress quiet = run.Progress();
    EXPECT_EQ(quiet.Phase, ResponsePhase::Quiet);
    EXPECT_EQ(quiet.Steps, 2);
    EXPECT_EQ(quiet.Frequency, 0);
    EXPECT_EQ(run.Cancel().Command, ResponseCommand::Cancelled);
    EXPECT_TRUE(run.Points().empty());
}

TEST(ResponseRun, FrequenciesThatCannotBePlayedAreSkippedWithANote) {
    const SeparatorScope point('.');
    ResponseRun run(MakeResponsePlan({1000, 24000, 30000, 0, -5, 31.5, 23999}, 0.0, 300, kRate));
    const std::vector<std::string> notes{
        "Skipped 24000 Hz: at or above half the sample rate (48000 Hz)",
        "Skipped 30000 Hz: at or above half the sample rate (48000 Hz)",
        "Skipped 0 Hz: not a frequency above 0 Hz", "Skipped -5 Hz: not a frequency above 0 Hz"};
    EXPECT_EQ(run.Notes(), notes);
    EXPECT_EQ(run.Progress().Steps, 3);
    // Nothing left to play: finished at once.
    ResponseRun empty(MakeResponsePlan({30000}, 0.0, 300, kRate));
    EXPECT_EQ(empty.Start().Command, ResponseCommand::Finished);
    EXPECT_TRUE(empty.Done());
}

TEST(ResponseRun, ThirdOctavePresetIsPlayedInWholeHertz) {
    const std::vector<double> centres{20,   25,   31.5, 40,    50,    63,    80,   100,
                                      125,  160,  200,  250,   315,   400,   500,  630,
                                      800,  1000, 1250, 1600,  2000,  2500,  3150, 4000,
                                      5000, 6300, 8000, 10000, 12500, 16000, 20000};
    EXPECT_EQ(ThirdOctaveCentres(), centres);
    EXPECT_EQ(PlayedFrequency(31.5), 32);
    EXPECT_EQ(PlayedFrequency(12.5), 12); // halves to even
    EXPECT_EQ(PlayedFrequency(1000.0), 1000);
    EXPECT_EQ(PlayedFrequency(0.4), 0);
    EXPECT_EQ(PlayedFrequency(std::nan("")), 0);
    // At 44100 every centre is below half the rate.
    ResponseRun run(MakeResponsePlan(ThirdOctaveCentres(), 0.0, 300, 44100));
    EXPECT_TRUE(run.Notes().empty());
    EXPECT_EQ(run.Progress().Steps, 31);
}

TEST(ResponseRun, ThirdOctavePointReportsNominalAndPlayedFrequency) {
    SyntheticDevice device(kRate, 300, 1.0, 1.0, 0.0);
    ResponseRun run(MakeResponsePlan({31.5}, -6.0, 100, kRate));
    const Drive drive = RunOn(run, device);
    ASSERT_EQ(drive.last, ResponseCommand::Finished);
    ASSERT_EQ(drive.actions.size(), 3u);
    EXPECT_EQ(drive.actions[1].Frequency, 32);
    EXPECT_EQ(drive.actions[1].Level, -6.0);
    EXPECT_EQ(run.Points()[0].Nominal, 31.5);
    EXPECT_EQ(run.Points()[0].Frequency, 32);
}

TEST(ResponseRun, NoToneComingBackFails) {
    SyntheticDevice device(kRate, 100, 0.0, 0.0, 0.0); // nothing connected
    ResponseRun run(MakeResponsePlan({1000}, 0.0, 300, kRate));
    const Drive drive = RunOn(run, device);
    EXPECT_EQ(drive.last, ResponseCommand::Failed);
    EXPECT_EQ(run.Message(), "No tone came back on the input within 3 s: check the input and "
                             "output devices and their connection");
    // About 3 s of blocks after the Play: 141 blocks of 1024 frames reach 144000 frames.
    EXPECT_EQ(drive.blocks - drive.actionBlocks[1], 141);
}

std::int32_t SampleAt(const testing::StereoBlock& block, std::int32_t k, int channel) {
    const std::uint8_t* p = block.Data() + 4 * k + 2 * channel;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

testing::StereoBlock Sum(const testing::StereoBlock& a, const testing::StereoBlock& b) {
    testing::StereoBlock sum(a.Frames());
    for (std::int32_t k = 0; k < a.Frames(); ++k) {
        sum.Set(k, static_cast<std::int16_t>(SampleAt(a, k, 0) + SampleAt(b, k, 0)),
                static_cast<std::int16_t>(SampleAt(a, k, 1) + SampleAt(b, k, 1)));
    }
    return sum;
}

TEST(ResponseRun, NoisyInputStillFindsTheOnsetAfterTheQuietTimeout) {
    // A 60 Hz hum at -20 dB on the input that no silencing removes: the quiet phase times
    // out after 2 s and takes the hum as the floor; the tone, 14 dB louder, rises above it.
    SyntheticDevice device(kRate, 2000, 1.0, 1.0, 0.0);
    SyntheticDevice hum(kRate, 0, 1.0, 1.0, 0.0);
    hum.Play(60, -20.0);
    ResponseRun run(MakeResponsePlan({1000}, -6.0, 300, kRate));
    ResponseAction action = run.Start();
    std::int32_t blocks = 0;
    std::int32_t playedAt = -1;
    while (!run.Done() && blocks < 2000) {
        if (action.Command == ResponseCommand::Play) {
            device.Play(action.Frequency, action.Level);
            playedAt = blocks;
        } else if (action.Command == ResponseCommand::Silence) {
            device.Silence();
        }
        action = run.OnBlock(Sum(device.NextBlock(kBlock), hum.NextBlock(kBlock)).Measure());
        ++blocks;
    }
    ASSERT_EQ(action.Command, ResponseCommand::Finished) << run.Message();
    EXPECT_EQ(playedAt, 94); // 94 blocks of 1024 frames: the first to reach 2 s
    EXPECT_EQ(run.RoundTripFrames(), 2 * kBlock);
}

std::vector<ResponsePoint> HandPoints() {
    // nominal, played, peak L, peak R, RMS L, RMS R
    return {{20, 20, -6.30, -6.10, -6.31, -6.11, 0, 0},
            {1000, 1000, -6.00, -6.02, -6.01, -6.03, 0, 0},
            {10000, 10000, -5.90, -6.125, -5.91, -6.13, 1, 0},
            {20000, 20000, -7.00, -6.00, -7.01, -6.01, 0, 2}};
}

TEST(ResponseRelative, ValuesRelativeToTheReferencePoint) {
    const std::vector<ResponsePoint> points = HandPoints();
    ASSERT_EQ(FindPoint(points, 1000), 1);
    EXPECT_EQ(FindPoint(points, 2000), -1);
    const std::vector<ResponsePoint> relative = RelativeTo(points, points[1]);
    const struct {
        std::size_t index;
        const char* left;
        const char* right;
    } cases[] = {
        {0, "-0.30", "-0.08"}, {1, "0.00", "0.00"}, {2, "0.10", "-0.11"}, {3, "-1.00", "0.02"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CsvDb(relative[c.index].PeakLeftDb), c.left) << c.index;
        EXPECT_EQ(CsvDb(relative[c.index].PeakRightDb), c.right) << c.index;
        EXPECT_EQ(relative[c.index].Frequency, points[c.index].Frequency);
    }
    // A third-octave point is found by its nominal or its played frequency.
    const std::vector<ResponsePoint> third{{31.5, 32, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(FindPoint(third, 31.5), 0);
    EXPECT_EQ(FindPoint(third, 32), 0);
}

TEST(ResponseTolerance, GoNoGoTable) {
    const std::vector<ResponsePoint> points = HandPoints();
    const struct {
        double tolerance;
        bool pass;
        std::vector<std::int32_t> failing;
    } cases[] = {
        {1.0, true, {}},
        {0.99, false, {3}},
        {0.3, false, {3}},
        {0.29, false, {0, 3}},
        // 10 kHz right: -6.125 - -6.02 = -0.105, shown as -0.11 (halves away from zero).
        {0.11, false, {0, 3}},
        {0.10, false, {0, 2, 3}},
        {0.0, false, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        const ToleranceResult result = CheckTolerance(points, 1, c.tolerance);
        EXPECT_EQ(result.Pass, c.pass) << c.tolerance;
        EXPECT_EQ(result.Failing, c.failing) << c.tolerance;
        EXPECT_EQ(CsvDb(result.WorstDeviationDb), "1.00");
    }
    // RMS levels judged on their own; a missing reference never passes.
    EXPECT_EQ(CheckTolerance(points, 1, 0.3, LevelKind::Rms).Failing,
              (std::vector<std::int32_t>{3}));
    EXPECT_FALSE(CheckTolerance(points, -1, 10.0).Pass);
    EXPECT_FALSE(CheckTolerance(points, 4, 10.0).Pass);
}

TEST(ResponseCsv, HeaderPointsAndLeftMinusRightUnderACommaLocale) {
    const SeparatorScope comma(',');
    std::vector<ResponsePoint> points{ResponsePoint{31.5, 32, -0.004, -12.345, -120.0, 1.5, 0, 0}};
    const std::vector<ResponsePoint> hand = HandPoints();
    points.insert(points.end(), hand.begin(), hand.end());
    const std::string expected =
        "Frequency (Hz),Played (Hz),Left peak (dB),Right peak (dB),Left - right (dB),"
        "Left RMS (dB),Right RMS (dB),Left over blocks,Right over blocks\r\n"
        "31.5,32,0.00,-12.35,12.35,-120.00,1.50,0,0\r\n"
        "20,20,-6.30,-6.10,-0.20,-6.31,-6.11,0,0\r\n"
        "1000,1000,-6.00,-6.02,0.02,-6.01,-6.03,0,0\r\n"
        "10000,10000,-5.90,-6.13,0.23,-5.91,-6.13,1,0\r\n"
        "20000,20000,-7.00,-6.00,-1.00,-7.01,-6.01,0,2\r\n";
    EXPECT_EQ(ResponseCsv(points), expected);
}

// The table read back (for the plot program): every column as written, whatever the locale,
// with LF or CR LF line ends and any number of decimals; anything else named by its line.
TEST(ResponseCsv, ReadBackAsWrittenAndBadLinesNamed) {
    const SeparatorScope comma(',');
    std::vector<ResponsePoint> points{ResponsePoint{31.5, 32, -0.004, -12.345, -120.0, 1.5, 3, 7}};
    const std::vector<ResponsePoint> hand = HandPoints();
    points.insert(points.end(), hand.begin(), hand.end());
    const std::vector<ResponsePoint> read = ParseResponseCsv(ResponseCsv(points));
    ASSERT_EQ(read.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].Nominal, points[i].Nominal);
        EXPECT_EQ(read[i].Frequency, points[i].Frequency);
        EXPECT_EQ(CsvDb(read[i].PeakLeftDb), CsvDb(points[i].PeakLeftDb));
        EXPECT_EQ(CsvDb(read[i].PeakRightDb), CsvDb(points[i].PeakRightDb));
        EXPECT_EQ(CsvDb(read[i].RmsLeftDb), CsvDb(points[i].RmsLeftDb));
        EXPECT_EQ(CsvDb(read[i].RmsRightDb), CsvDb(points[i].RmsRightDb));
        EXPECT_EQ(read[i].OverBlocksLeft, points[i].OverBlocksLeft);
        EXPECT_EQ(read[i].OverBlocksRight, points[i].OverBlocksRight);
    }
    // Written again, the same text.
    EXPECT_EQ(ResponseCsv(read), ResponseCsv(points));
    EXPECT_TRUE(ParseResponseCsv(ResponseCsv({})).empty());

    const std::string header = "Frequency (Hz),Played (Hz),Left peak (dB),Right peak (dB),"
                               "Left - right (dB),Left RMS (dB),Right RMS (dB),"
                               "Left over blocks,Right over blocks";
    const std::vector<ResponsePoint> lf =
        ParseResponseCsv(header + "\n1000,1000,-6.125,-6,0,-6.0625,-6.5,0,0");
    ASSERT_EQ(lf.size(), 1u);
    EXPECT_EQ(lf[0].RmsLeftDb, -6.0625);
    EXPECT_EQ(lf[0].PeakLeftDb, -6.125);

    struct Bad {
        std::string text;
        std::string message;
    };
    const std::vector<Bad> bad{
        {"", "line 1: not the header of a response table"},
        {"Frequency (Hz),Level\r\n", "line 1: not the header of a response table"},
        {header + "\r\n1000,1000,-6,-6,0,-6,-6,0\r\n", "line 2: 9 fields expected, 8 found"},
        {header + "\r\n\r\n", "line 2: 9 fields expected, 1 found"},
        {header + "\r\n1000,1000,-6,-6,0,-6,-6,0,0\r\n1000,1000,-6,-6,0,-6,-6,0,0,1\r\n",
         "line 3: 9 fields expected, 10 found"},
        {header + "\r\n1000,1000,-6,-6,0,-6;5,-6,0,0\r\n", "line 2: '-6;5' is not a number"},
        {header + "\r\n1000,1000,-6,-6,0,-6,-6,0,0\r\n1000,1000,-6,-6,0,-6,-6,-1,0\r\n",
         "line 3: '-1' is not a whole number"},
        {header + "\r\n1000,1000,-6,-6,0,-6,-6,0,0\r\n0,0,-6,-6,0,-6,-6,0,0\r\n",
         "line 3: '0' is not a frequency"},
        {header + "\r\n1000,1000,-6,-6,0,-6,-6,0,0\r\n1000,1000,-6,-6,0,nan,-6,0,0\r\n",
         "line 3: 'nan' is not a number"},
        {header + "\r\n1000,1000.5,-6,-6,0,-6,-6,0,0\r\n",
         "line 2: '1000.5' is not a whole number"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        try {
            ParseResponseCsv(b.text);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), b.message);
        }
    }
}

// Further columns after either header (a sweep run's phase and THD, as the results window
// writes them) are read past; every line then has the header's number of fields.
TEST(ResponseCsvRead, ReadsPastFurtherColumns) {
    const std::string extra = ",Left phase (deg),Right phase (deg),Left THD (dB),Right THD (dB)";
    for (const bool analysed : {false, true}) {
        SCOPED_TRACE(analysed);
        std::vector<ResponsePoint> points{{1000, 1000, -6.00, -6.02, -6.0, -6.5, 0, 0}};
        points[0].Analysed = analysed;
        points[0].ThdLeftPercent = 0.125;
        const std::string table = ResponseCsv(points);
        const std::string header = table.substr(0, table.find("\r\n"));
        const std::string row = table.substr(header.size() + 2, table.size() - header.size() - 4);
        EXPECT_EQ(header, CsvLine(ResponseCsvHeader(analysed)).substr(0, header.size()));
        const std::vector<ResponsePoint> read =
            ParseResponseCsv(header + extra + "\r\n" + row + ",-12.5,,-40.00,\r\n");
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].RmsRightDb, -6.5);
        EXPECT_EQ(read[0].Analysed, analysed);
        EXPECT_EQ(read[0].ThdLeftPercent, analysed ? 0.125 : 0.0);
        const std::size_t fields = ResponseCsvHeader(analysed).size() + 4;
        try {
            ParseResponseCsv(header + extra + "\r\n" + row + "\r\n");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "line 2: " + std::to_string(fields) +
                                                     " fields expected, " +
                                                     std::to_string(fields - 4) + " found");
        }
    }
    // Unknown columns before the known ones are still no response table.
    EXPECT_THROW(ParseResponseCsv("Run," + CsvLine(ResponseCsvHeader(false))), std::runtime_error);
    // The further columns' fields: one decimal for phases, two for THD, nothing for none.
    PointCurves curves;
    curves.PhaseLeftDeg = -12.54;
    curves.ThdLeftDb = -40.0;
    curves.ThdRightDb = -160.0;
    EXPECT_EQ(CurvesFields(curves), std::vector<std::string>({"-12.5", "", "-40.00", "-160.00"}));
}

} // namespace
} // namespace sonivel

namespace sonivel {
namespace {

// A sweep run's table: the response's columns as they are, then the phase and THD; without
// curves it is the response's table byte for byte.
TEST(ResponseCsv, ASweepRunsCurvesFollowTheResponsesColumns) {
    const SeparatorScope comma(',');
    const std::vector<ResponsePoint> points{{40, 40, -6.0, -6.02, -6.01, -6.03, 0, 0},
                                            {16000, 16000, -7.0, -7.5, -7.0, -7.5, 0, 0}};
    const ResultSource source{};
    const std::vector<PointCurves> none;
    EXPECT_EQ(ResponseCsv(points, none), ResponseCsv(points));
    EXPECT_EQ(ResponseCsv(points, none, source), ResponseCsv(points, source));
    PointCurves low;
    low.PhaseLeftDeg = 3.04;
    low.PhaseRightDeg = -179.96;
    low.ThdLeftDb = -61.234;
    low.ThdRightDb = -160.0;
    PointCurves high; // no harmonic inside the band
    high.PhaseLeftDeg = -0.04;
    high.PhaseRightDeg = 90.0;
    EXPECT_EQ(ResponseCsv(points, std::vector<PointCurves>{low, high}),
              "Frequency (Hz),Played (Hz),Left peak (dB),Right peak (dB),Left - right (dB),"
              "Left RMS (dB),Right RMS (dB),Left over blocks,Right over blocks,Left phase (deg),"
              "Right phase (deg),Left THD (dB),Right THD (dB)\r\n"
              "40,40,-6.00,-6.02,0.02,-6.01,-6.03,0,0,3.0,-180.0,-61.23,-160.00\r\n"
              "16000,16000,-7.00,-7.50,0.50,-7.00,-7.50,0,0,0.0,90.0,,\r\n");
}

TEST(ResponseCsv, TheToneAnalysisColumnsFollowWhenThePointsCarryThem) {
    const SeparatorScope comma(',');
    ResponsePoint analysed{1000, 1000, -6.0, -6.02, -6.01, -6.03, 0, 0};
    analysed.Analysed = true;
    analysed.SelectiveLeftDb = -6.004;
    analysed.SelectiveRightDb = -6.026;
    analysed.ThdLeftPercent = 0.00123;
    analysed.ThdRightPercent = 71.2;
    analysed.ThdnLeftDb = -97.891;
    analysed.ThdnRightDb = -2.95;
    analysed.NoiseLeftDb = -104.5;
    analysed.NoiseRightDb = -110.0;
    analysed.PhaseDeg = -179.996;
    const ResponsePoint plain{20, 20, -6.3, -6.1, -6.31, -6.11, 0, 0};
    const std::string text = ResponseCsv({analysed, plain});
    EXPECT_EQ(text, "Frequency (Hz),Played (Hz),Left peak (dB),Right peak (dB),Left - right (dB),"
                    "Left RMS (dB),Right RMS (dB),Left over blocks,Right over blocks,"
                    "Left selective (dB),Right selective (dB),Left THD (%),Right THD (%),"
                    "Left THD+N (dB),Right THD+N (dB),Left noise (dB),Right noise (dB),"
                    "Right - left phase (deg)\r\n"
                    "1000,1000,-6.00,-6.02,0.02,-6.01,-6.03,0,0,-6.00,-6.03,0.0012,71.2000,-97.89,"
                    "-2.95,-104.50,-110.00,-180.00\r\n"
                    "20,20,-6.30,-6.10,-0.20,-6.31,-6.11,0,0,,,,,,,,,\r\n");
    const std::vector<ResponsePoint> read = ParseResponseCsv(text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].Analysed);
    EXPECT_FALSE(read[1].Analysed);
    EXPECT_EQ(read[0].SelectiveRightDb, -6.03);
    EXPECT_EQ(read[0].ThdRightPercent, 71.2);
    EXPECT_TRUE(read[0].Inverted);
    EXPECT_EQ(ResponseCsv(read), text);
}

// Feeds the run the device's blocks with `extra(blockIndex, frame)` added to both channels
// (clipped to 16 bits), until it is done.
template <typename Extra>
void RunWithExtra(ResponseRun& run, testing::SyntheticDevice& device, Extra extra) {
    auto apply = [&](const ResponseAction& action) {
        if (action.Command == ResponseCommand::Play) {
            device.Play(action.Frequency, action.Level);
        } else if (action.Command == ResponseCommand::Silence) {
            device.Silence();
        }
    };
    apply(run.Start());
    for (std::int32_t index = 0; !run.Done() && index < 5000; ++index) {
        const testing::StereoBlock clean = device.NextBlock(kBlock);
        testing::StereoBlock block(kBlock);
        for (std::int32_t k = 0; k < kBlock; ++k) {
            const std::uint8_t* at = clean.Data() + 4 * k;
            const auto sample = [&](int channel) {
                const auto bits =
                    static_cast<std::uint16_t>(at[2 * channel] | at[2 * channel + 1] << 8);
                const double value = static_cast<std::int16_t>(bits) + extra(index, k);
                return static_cast<std::int16_t>(
                    std::clamp(std::nearbyint(value), -32768.0, 32767.0));
            };
            block.Set(k, sample(0), sample(1));
        }
        apply(run.OnBlock(block.Measure()));
    }
}

// Short loud bursts on top of the tone lift the reading: the note says "high", and the
// reading is indeed above the tone's own level.
TEST(ResponseRun, BurstsOnTheToneGetANoteThatSaysHigh) {
    const SeparatorScope point('.');
    SyntheticDevice device(kRate, 1000, 1.0, 1.0, 0.0);
    ResponseRun run(MakeResponsePlan({1000}, -10.0, kDwellMs, kRate));
    // Every fourth block once the tone plays carries a 3 kHz burst at -6 dB.
    RunWithExtra(run, device, [](std::int32_t index, std::int32_t k) {
        if (index < 8 || index % 4 != 0) {
            return 0.0;
        }
        return 16384.0 * std::sin(2.0 * std::numbers::pi * 3000.0 * k / kRate);
    });
    ASSERT_EQ(run.Points().size(), 1u) << run.Message();
    ASSERT_EQ(run.PointNotes().size(), 1u);
    const std::string start = "1000 Hz: level unsteady, 4 dwells in a row had a burst above the "
                              "tone; the reading may be high by up to ";
    EXPECT_EQ(run.PointNotes()[0].substr(0, start.size()), start) << run.PointNotes()[0];
    EXPECT_EQ(run.Notes(), run.PointNotes());
    const double expected = 20.0 * std::log10(TonePeak(-10.0, 0.0) / 32768.0);
    EXPECT_GT(run.Points()[0].RmsLeftDb, expected + 0.3);
}

// Another signal on the input before the first tone: the quiet wait gives up after 2 s and
// the run says so, with the signal's RMS level (a -20 dB sine reads -20 dB).
TEST(ResponseRun, AnInputThatIsNotQuietIsReportedWithItsLevel) {
    const SeparatorScope point('.');
    SyntheticDevice device(kRate, 1000, 1.0, 1.0, 0.0);
    ResponseRun run(MakeResponsePlan({1000}, -10.0, kDwellMs, kRate));
    const double amplitude = 32768.0 * std::pow(10.0, -20.0 / 20.0);
    std::int64_t frame = 0;
    RunWithExtra(run, device, [&](std::int32_t, std::int32_t) {
        return amplitude *
               std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(frame++) / kRate);
    });
    ASSERT_TRUE(run.InputNotQuiet());
    EXPECT_NEAR(run.NoiseLeftDb(), -20.0, 0.02);
    EXPECT_NEAR(run.NoiseRightDb(), -20.0, 0.02);
    ASSERT_FALSE(run.Notes().empty());
    EXPECT_EQ(run.Notes()[0].rfind("Input not quiet before the first tone: -20.0", 0), 0u)
        << run.Notes()[0];
    EXPECT_NE(run.Notes()[0].find(" dB right (RMS) for 2 s; another signal may be in every "
                                  "reading"),
              std::string::npos);

    // A quiet input says nothing of the kind.
    SyntheticDevice quiet(kRate, 1000, 1.0, 1.0, 0.0);
    ResponseRun clean(MakeResponsePlan({1000}, -10.0, kDwellMs, kRate));
    RunOn(clean, quiet);
    EXPECT_FALSE(clean.InputNotQuiet());
    EXPECT_TRUE(clean.Notes().empty());
}

} // namespace
} // namespace sonivel

namespace sonivel {
namespace {

// The record of where a result came from: written as leading "#" lines of the CSV file, read
// back field by field, skipped by the CSV reader (whose line numbers still count them).
TEST(ResultSource, CsvLinesRoundTripAndAreSkipped) {
    ResultSource source;
    source.input = "Monitor of Sonivel_Null_48000";
    source.output = "Sonivel_Null_48000";
    source.soundSystem = "PulseAudio 16.1";
    source.sampleRate = 96000;
    source.sampleFormat = kResponseSampleFormat;
    source.levelDb = -12.5;
    source.dwellMs = 250;
    source.date = "2026-12-14T21:31:03+0100";
    source.program = "sonivel-cli 1.25";
    const SeparatorScope comma(',');
    EXPECT_EQ(SourceCsvLines(source), "# input: Monitor of Sonivel_Null_48000\r\n"
                                      "# output: Sonivel_Null_48000\r\n"
                                      "# sound system: PulseAudio 16.1\r\n"
                                      "# sample rate: 96000 Hz\r\n"
                                      "# sample format: 16-bit integer\r\n"
                                      "# level: -12.5 dB\r\n"
                                      "# dwell: 250 ms\r\n"
                                      "# date: 2026-12-14T21:31:03+0100\r\n"
                                      "# program: sonivel-cli 1.25\r\n");
    ResponsePoint point;
    point.Nominal = 31.5;
    point.Frequency = 32;
    point.RmsLeftDb = -10.25;
    const std::string csv = ResponseCsv({point}, source);
    const ResultSource back = ParseSourceCsvLines(csv);
    EXPECT_EQ(SourceFields(back), SourceFields(source));
    const std::vector<ResponsePoint> points = ParseResponseCsv(csv);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].Nominal, 31.5);
    EXPECT_EQ(points[0].RmsLeftDb, -10.25);
    // A bad line after the nine comments, the header and the point is line 12.
    try {
        ParseResponseCsv(csv + "abc\r\n");
        ADD_FAILURE() << "a bad line was read";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("line 12: ", 0), 0u) << error.what();
    }
    EXPECT_EQ(SourceTitle(source),
              "Input Monitor of Sonivel_Null_48000, output Sonivel_Null_48000, PulseAudio 16.1");
    EXPECT_EQ(SourceSubtitle(source), "96000 Hz, 16-bit integer, -12.5 dB, dwell 250 ms, "
                                      "2026-12-14T21:31:03+0100, sonivel-cli 1.25");
    EXPECT_EQ(SourceTitle(ResultSource{}), "");
}

} // namespace
} // namespace sonivel
