#include "measure/levels.hpp"

#include "platform/conversions.hpp"

#include <algorithm>

namespace sonivel {

BlockMeasure MeasureBlock(const std::uint8_t* block, std::int32_t frames,
                          std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    const BlockAnalysis analysis =
        AnalyseBlockWithPower(block, frames, calFactorLeft, calFactorRight);
    return {analysis.Readings, analysis.Power, calFactorLeft, calFactorRight,
            frames > 0 ? reinterpret_cast<const std::int16_t*>(block) : nullptr};
}

double PeakReadoutDb(double level) {
    return static_cast<double>(static_cast<long double>(level) + 10.0L);
}

std::string DbText(double db, char separator) {
    std::string text = FloatToStrFixed(static_cast<long double>(db), 2);
    const char local = DecimalSeparator();
    for (char& c : text) {
        if (c == local) {
            c = separator;
        }
    }
    return text;
}

void ChannelLevels::Add(const ChannelReading& reading, std::uint64_t sumSquares,
                        std::int64_t frames, std::int32_t calFactor) {
    // The level is a function of the calibrated peak alone, so the highest peak carries
    // the highest level.
    if (blocks_ == 0 || reading.CalPeak > highestCalPeak_) {
        highestCalPeak_ = reading.CalPeak;
        highestLevel_ = reading.Level;
    }
    ++blocks_;
    if (reading.Over) {
        ++overBlocks_;
    }
    if (calFactor != calFactor_ && sumSquares_ != 0) {
        // A new calibration: what was summed so far keeps its own.
        foldedPower_ += static_cast<long double>(sumSquares_) /
                        (static_cast<long double>(calFactor_) * calFactor_);
        sumSquares_ = 0;
    }
    calFactor_ = std::max(calFactor, kCalFactorMin);
    sumSquares_ += sumSquares;
    frames_ += frames;
}

double ChannelLevels::PeakDb() const {
    return PeakReadoutDb(highestLevel_);
}

double ChannelLevels::RmsDb() const {
    if (foldedPower_ == 0.0L) {
        return RmsLevelDb(sumSquares_, frames_, calFactor_);
    }
    const long double power =
        foldedPower_ +
        static_cast<long double>(sumSquares_) / (static_cast<long double>(calFactor_) * calFactor_);
    const long double level = 10.0L * Log10(2.0L * power / static_cast<long double>(frames_));
    return level < kRmsFloorDb ? kRmsFloorDb : static_cast<double>(level);
}

} // namespace sonivel
