#pragma once
// The meter over an interval: every captured block goes through the window's block analysis
// (calibrated peak, OVER); an interval's peak is the highest of its blocks, its over count the
// number of blocks that were over, its RMS taken over every frame it received (the measuring
// engine's accumulation, so the numbers equal the window's).

#include "measure/levels.hpp"
#include "meter/analysis.hpp"

#include <cstdint>

namespace sonivel::cli {

// The level of a calibrated peak as the window's read-outs show it: the block analysis's
// level plus 10 dB (0 dB for full scale, -89 dB for silence).
long double PeakDb(const ChannelReading& reading);

// The RMS level of silence (or of no frames), and the lowest shown.
inline constexpr long double kRmsFloorDb = sonivel::kRmsFloorDb;

struct IntervalReading {
    std::int32_t blocks = 0;
    ChannelReading peakLeft; // the block with the highest calibrated peak
    ChannelReading peakRight;
    std::int32_t overLeft = 0; // blocks over
    std::int32_t overRight = 0;
    long double rmsLeftDb = kRmsFloorDb;
    long double rmsRightDb = kRmsFloorDb;
};

class IntervalMeter {
public:
    IntervalMeter(std::int32_t calFactorLeft, std::int32_t calFactorRight);

    // `frames` holds `frameCount` stereo frames (left, right, signed 16-bit).
    void AddBlock(const std::int16_t* frames, std::int32_t frameCount);

    std::int32_t Blocks() const { return current_.blocks; }

    // The interval so far; starts the next one.
    IntervalReading Take();

private:
    std::int32_t factorLeft_;
    std::int32_t factorRight_;
    IntervalReading current_;
    StereoLevels levels_;
};

} // namespace sonivel::cli
