// Levels over blocks: the RMS level and its sine convention, the floor for silence, the
// peak as the read-outs compute it, and the accumulation over many blocks.

#include "measure/csv.hpp"
#include "measure/levels.hpp"
#include "platform/conversions.hpp"

#include "separator_scope.hpp"
#include "synthetic_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using testing::ConstantBlock;
using testing::StereoBlock;
using testing::ToneLoop;

// One second of the generator's tone at 48000 as one block.
StereoBlock ToneBlock(std::int32_t frequency, double level) {
    const std::vector<std::int16_t> loop = ToneLoop(frequency, level, 48000);
    StereoBlock block(static_cast<std::int32_t>(loop.size() / 2));
    for (std::int32_t k = 0; k < block.Frames(); ++k) {
        block.Set(k, loop[2 * static_cast<std::size_t>(k)],
                  loop[2 * static_cast<std::size_t>(k) + 1]);
    }
    return block;
}

TEST(RmsLevel, Table) {
    const struct {
        const char* name;
        StereoBlock block;
        double calibrationDb;
        const char* rms;
        const char* peak;
    } cases[] = {
        {"full-scale sine", ToneBlock(1000, 0.0), 0.0, "0.00", "0.00"},
        {"-20 dBFS sine", ToneBlock(1000, -20.0), 0.0, "-20.00", "-20.00"},
        {"-6 dBFS sine at 997 Hz", ToneBlock(997, -6.0), 0.0, "-6.00", "-6.00"},
        // The tone's peak is 328 steps: -39.99 dB.
        {"-40 dBFS sine", ToneBlock(1000, -40.0), 0.0, "-39.99", "-39.99"},
        // The calibrated peak saturates at full scale; the RMS does not.
        {"full-scale sine, input calibration -1 dB", ToneBlock(1000, 0.0), -1.0, "1.00", "0.00"},
        {"full-scale sine, input calibration +10 dB", ToneBlock(1000, 0.0), 10.0, "-10.00",
         "-10.00"},
        // A constant (like a square wave) has an RMS equal to its peak: 3.01 dB above a
        // sine of that peak.
        {"full-scale constant", ConstantBlock(4096, 32767, -32767), 0.0, "3.01", "0.00"},
        {"silence", ConstantBlock(4096, 0, 0), 0.0, "-120.00", "-89.00"},
        {"silence, input calibration -30 dB", ConstantBlock(4096, 0, 0), -30.0, "-120.00",
         "-89.00"},
        // One step in every frame: far above the floor.
        {"one step", ConstantBlock(4096, 1, -1), 0.0, "-87.30", "-90.31"},
    };
    for (const auto& c : cases) {
        const std::int32_t factor = CalFactor(c.calibrationDb);
        const BlockMeasure m = c.block.Measure(factor, factor);
        const double left = RmsLevelDb(m.Power.SumSquaresLeft, m.Power.Frames, m.CalFactorLeft);
        const double right = RmsLevelDb(m.Power.SumSquaresRight, m.Power.Frames, m.CalFactorRight);
        EXPECT_EQ(CsvDb(left), c.rms) << c.name << " (" << left << ")";
        EXPECT_EQ(CsvDb(right), c.rms) << c.name << " (" << right << ")";
        EXPECT_EQ(CsvDb(PeakReadoutDb(m.Readings.Left.Level)), c.peak) << c.name;
    }
}

TEST(RmsLevel, FloorForZeroPowerZeroFramesAndVeryQuietBlocks) {
    EXPECT_EQ(RmsLevelDb(0, 4096, 32768), kRmsFloorDb);
    EXPECT_EQ(RmsLevelDb(1000, 0, 32768), kRmsFloorDb);
    EXPECT_EQ(RmsLevelDb(1000, -5, 32768), kRmsFloorDb);
    // One step in one frame of 2^24 frames: about -141 dB, held at the floor.
    EXPECT_EQ(RmsLevelDb(1, std::int64_t{1} << 24, 32768), kRmsFloorDb);
    // A factor below 1 counts as 1.
    EXPECT_EQ(RmsLevelDb(8, 4, 0), RmsLevelDb(8, 4, 1));
    EXPECT_NEAR(RmsLevelDb(1, 1, 1), 3.0103, 1e-4);
}

TEST(PeakReadout, IsTheReadoutNumberAtFullPrecision) {
    // The read-out shows level + 10 dB: 20 log10(calibrated peak / 32768).
    const struct {
        std::int32_t raw;
        const char* text;
    } cases[] = {{32767, "0.00"}, {16384, "-6.02"}, {3277, "-20.00"}, {1, "-90.31"}, {0, "-89.00"}};
    for (const auto& c : cases) {
        const ChannelReading reading = ReadingFromRawPeak(c.raw, 32768);
        EXPECT_EQ(DbText(PeakReadoutDb(reading.Level), '.'), c.text) << c.raw;
    }
}

TEST(DbText, UsesTheSeparatorAskedForWhateverTheLocale) {
    const SeparatorScope comma(',');
    EXPECT_EQ(DbText(-6.0206, '.'), "-6.02");
    EXPECT_EQ(DbText(-6.0206, ','), "-6,02");
    EXPECT_EQ(DbText(-0.004, '.'), "0.00"); // never "-0.00"
    EXPECT_EQ(DbText(12.345, '.'), "12.35");
}

TEST(ChannelLevels, HighestPeakOverBlocksAndRmsOverAllFrames) {
    StereoLevels levels;
    levels.Add(ConstantBlock(1000, 100, -3000).Measure());
    levels.Add(ConstantBlock(1000, -32768, 20).Measure());
    levels.Add(ConstantBlock(2000, 50, 10).Measure());
    EXPECT_EQ(levels.Left.Blocks(), 3);
    EXPECT_EQ(levels.Left.Frames(), 4000);
    EXPECT_EQ(levels.Left.OverBlocks(), 1);
    EXPECT_EQ(levels.Right.OverBlocks(), 0);
    EXPECT_EQ(CsvDb(levels.Left.PeakDb()), "0.00");
    EXPECT_EQ(CsvDb(levels.Right.PeakDb()), DbText(20.0 * std::log10(3000.0 / 32768.0), '.'));
    const std::uint64_t left = 1000ull * 100 * 100 + 1000ull * 32768 * 32768 + 2000ull * 50 * 50;
    EXPECT_EQ(levels.Left.RmsDb(), RmsLevelDb(left, 4000, 32768));
    // Nothing added: silence and the floor.
    const ChannelLevels none;
    EXPECT_EQ(none.PeakDb(), -89.0);
    EXPECT_EQ(none.RmsDb(), kRmsFloorDb);
}

TEST(ChannelLevels, EachBlockKeepsTheCalibrationItWasMeasuredWith) {
    // The same sine, half of it read at 0 dB and half at +6 dB input calibration: the RMS
    // is that of the mean power of the two calibrated halves.
    const StereoBlock tone = ToneBlock(1000, -6.0);
    const std::int32_t zero = CalFactor(0.0);
    const std::int32_t six = CalFactor(6.0);
    ChannelLevels levels;
    const BlockMeasure a = tone.Measure(zero, zero);
    const BlockMeasure b = tone.Measure(six, six);
    levels.Add(a.Readings.Left, a.Power.SumSquaresLeft, a.Power.Frames, zero);
    levels.Add(b.Readings.Left, b.Power.SumSquaresLeft, b.Power.Frames, six);
    const double atZero = RmsLevelDb(a.Power.SumSquaresLeft, a.Power.Frames, zero);
    const double atSix = RmsLevelDb(a.Power.SumSquaresLeft, a.Power.Frames, six);
    const double mean =
        10.0 * std::log10((std::pow(10.0, atZero / 10.0) + std::pow(10.0, atSix / 10.0)) / 2.0);
    EXPECT_NEAR(levels.RmsDb(), mean, 1e-9);
    EXPECT_NEAR(atZero - atSix, 20.0 * std::log10(static_cast<double>(six) / zero), 1e-9);
}

} // namespace
} // namespace sonivel
