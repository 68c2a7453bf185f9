/*
 * Folds blocks into one running interval, which Take hands out and starts afresh. Each channel
 * keeps the full reading of its own loudest block, while levels_ gathers both channels for the
 * RMS, worked out in Take.
 */
#include "cli/interval_meter.hpp"

namespace sonivel::cli {

long double PeakDb(const ChannelReading& reading) {
    return static_cast<long double>(PeakReadoutDb(reading.Level));
}

IntervalMeter::IntervalMeter(std::int32_t calFactorLeft, std::int32_t calFactorRight)
    : factorLeft_(calFactorLeft)
    , factorRight_(calFactorRight) {}

void IntervalMeter::AddBlock(const std::int16_t* frames, std::int32_t frameCount) {
    const BlockMeasure block = MeasureBlock(reinterpret_cast<const std::uint8_t*>(frames),
                                            frameCount, factorLeft_, factorRight_);
    const BlockReadings& readings = block.Readings;
    // The first block counts whatever its peak; after that an equal peak keeps the earlier block.
    if (current_.blocks == 0 || readings.Left.CalPeak > current_.peakLeft.CalPeak) {
        current_.peakLeft = readings.Left;
    }
    if (current_.blocks == 0 || readings.Right.CalPeak > current_.peakRight.CalPeak) {
        current_.peakRight = readings.Right;
    }
    current_.overLeft += readings.Left.Over ? 1 : 0;
    current_.overRight += readings.Right.Over ? 1 : 0;
    ++current_.blocks;
    levels_.Add(block);
}

IntervalReading IntervalMeter::Take() {
    IntervalReading reading = current_;
    reading.rmsLeftDb = static_cast<long double>(levels_.Left.RmsDb());
    reading.rmsRightDb = static_cast<long double>(levels_.Right.RmsDb());
    // Both are reset together, or the next RMS would still contain this interval's frames.
    current_ = IntervalReading{};
    levels_ = StereoLevels{};
    return reading;
}

} // namespace sonivel::cli
