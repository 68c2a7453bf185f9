#include "cli/interval_meter.hpp"

#include "platform/conversions.hpp"

#include <cmath>

namespace sonivel::cli {

long double PeakDb(const ChannelReading& reading) {
    return static_cast<long double>(reading.Level) + 10.0L;
}

void AddSquares(const std::int16_t* frames, std::int32_t frameCount, SquareSums& sums) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    for (std::int32_t k = 0; k < frameCount; ++k) {
        const auto l = static_cast<std::int64_t>(frames[2 * k]);
        const auto r = static_cast<std::int64_t>(frames[2 * k + 1]);
        left += static_cast<std::uint64_t>(l * l);
        right += static_cast<std::uint64_t>(r * r);
    }
    sums.left += left;
    sums.right += right;
    sums.frames += frameCount > 0 ? static_cast<std::uint64_t>(frameCount) : 0u;
}

long double RmsDb(std::uint64_t sumOfSquares, std::uint64_t frames, std::int32_t calFactor) {
    if (sumOfSquares == 0 || frames == 0) {
        return kRmsFloorDb;
    }
    const long double factor = calFactor < kCalFactorMin ? kCalFactorMin : calFactor;
    const long double meanSquare =
        static_cast<long double>(sumOfSquares) / static_cast<long double>(frames);
    // 20 log10(sqrt(m) x sqrt(2) / f) = 10 log10(2 m / f^2)
    const long double db = 10.0L * Log10(2.0L * meanSquare / (factor * factor));
    return db < kRmsFloorDb ? kRmsFloorDb : db;
}

IntervalMeter::IntervalMeter(std::int32_t calFactorLeft, std::int32_t calFactorRight)
    : factorLeft_(calFactorLeft)
    , factorRight_(calFactorRight) {}

void IntervalMeter::AddBlock(const std::int16_t* frames, std::int32_t frameCount) {
    const BlockReadings readings = AnalyseBlock(reinterpret_cast<const std::uint8_t*>(frames),
                                                frameCount, factorLeft_, factorRight_);
    if (current_.blocks == 0 || readings.Left.CalPeak > current_.peakLeft.CalPeak) {
        current_.peakLeft = readings.Left;
    }
    if (current_.blocks == 0 || readings.Right.CalPeak > current_.peakRight.CalPeak) {
        current_.peakRight = readings.Right;
    }
    current_.overLeft += readings.Left.Over ? 1 : 0;
    current_.overRight += readings.Right.Over ? 1 : 0;
    ++current_.blocks;
    AddSquares(frames, frameCount, sums_);
}

IntervalReading IntervalMeter::Take() {
    IntervalReading reading = current_;
    reading.rmsLeftDb = RmsDb(sums_.left, sums_.frames, factorLeft_);
    reading.rmsRightDb = RmsDb(sums_.right, sums_.frames, factorRight_);
    current_ = IntervalReading{};
    sums_ = SquareSums{};
    return reading;
}

} // namespace sonivel::cli
