#pragma once
// Levels over many blocks: the highest calibrated peak, the RMS over all frames and the
// blocks that were over, per channel. Pure arithmetic on the block analysis.

#include "meter/analysis.hpp"

#include <cstdint>
#include <string>

namespace sonivel {

// One captured block as the measuring engine sees it: the meter's own readings, the
// block's power, and the calibration factors the readings were made with (the RMS level
// is calibrated with the same factors).
struct BlockMeasure {
    BlockReadings Readings;
    BlockPower Power;
    std::int32_t CalFactorLeft = kFullScale;
    std::int32_t CalFactorRight = kFullScale;
    // The block's frames (left, right, left, ...; Power.Frames of them), valid only during
    // the call that hands the block over; none when the caller measured without them (the
    // tone analysis then has nothing to read).
    const std::int16_t* Samples = nullptr;
    // The same frames as floats (full scale 1.0) when the block came from a measuring stream
    // (MeasureFloatBlock); the tone analysis reads these first.
    const float* FloatSamples = nullptr;
};

// Analyses one block (AnalyseBlockWithPower) into a BlockMeasure.
BlockMeasure MeasureBlock(const std::uint8_t* block, std::int32_t frames,
                          std::int32_t calFactorLeft, std::int32_t calFactorRight);

// The same for a measuring stream's block of float frames (full scale 1.0; a 16-bit block is
// given divided by 32768). The peak is the meter's reading of the nearest 16-bit magnitude
// (anything at or beyond full scale reads full scale); the power is the sum of the squares of
// the samples times 32768, summed in extended precision and rounded once for the block. For
// frames that are 16-bit samples / 32768 both are exactly MeasureBlock's.
BlockMeasure MeasureFloatBlock(const float* block, std::int32_t frames, std::int32_t calFactorLeft,
                               std::int32_t calFactorRight);

// The number the window's read-out shows for a meter level, at full precision: the level
// plus 10 dB in extended precision, i.e. 20 log10(calibrated peak / 32768); silence (level
// -99) reads -89 dB. The read-out shows it to one decimal; measurements show two.
double PeakReadoutDb(double level);

// A level in dB as text with two decimals (halves away from zero, never "-0.00") and the
// given decimal separator.
std::string DbText(double db, char separator);

// Accumulates one channel over any number of blocks.
class ChannelLevels {
public:
    void Add(const ChannelReading& reading, std::uint64_t sumSquares, std::int64_t frames,
             std::int32_t calFactor);

    std::int32_t Blocks() const { return blocks_; }
    std::int32_t OverBlocks() const { return overBlocks_; }
    std::int64_t Frames() const { return frames_; }
    // The highest calibrated peak of all blocks, as the read-out computes its number.
    double PeakDb() const;
    // The RMS over all frames (RmsLevelDb; each block counts with its own calibration
    // factor; the floor when no frames were added).
    double RmsDb() const;

private:
    std::int16_t highestCalPeak_ = 0;
    double highestLevel_ = kSilenceLevel;
    std::uint64_t sumSquares_ = 0;   // since the calibration factor last changed
    long double foldedPower_ = 0.0L; // sum of squares / factor^2 from earlier factors
    std::int64_t frames_ = 0;
    std::int32_t calFactor_ = kFullScale;
    std::int32_t blocks_ = 0;
    std::int32_t overBlocks_ = 0;
};

// Both channels.
struct StereoLevels {
    ChannelLevels Left;
    ChannelLevels Right;

    void Add(const BlockMeasure& block) {
        Left.Add(block.Readings.Left, block.Power.SumSquaresLeft, block.Power.Frames,
                 block.CalFactorLeft);
        Right.Add(block.Readings.Right, block.Power.SumSquaresRight, block.Power.Frames,
                  block.CalFactorRight);
    }
};

} // namespace sonivel
