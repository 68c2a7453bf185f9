/*
 * Measures blocks of stereo samples and gathers the results into a peak and an RMS level per
 * channel. Both block functions fill the same BlockMeasure, the float one after scaling its
 * samples to 16-bit units, so that ChannelLevels::Add can take either kind. PeakDb and RmsDb can
 * be read after any number of blocks. DbText writes the levels out.
 */
#include "measure/levels.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <cmath>

namespace sonivel {

BlockMeasure MeasureBlock(const std::uint8_t* block, std::int32_t frames,
                          std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    const BlockAnalysis analysis =
        AnalyseBlockWithPower(block, frames, calFactorLeft, calFactorRight);
    // The values follow the member order of BlockMeasure, and FloatSamples stays null. The sample
    // pointer is borrowed from the caller, not a copy.
    return {analysis.Readings, analysis.Power, calFactorLeft, calFactorRight,
            frames > 0 ? reinterpret_cast<const std::int16_t*>(block) : nullptr};
}

BlockMeasure MeasureFloatBlock(const float* block, std::int32_t frames, std::int32_t calFactorLeft,
                               std::int32_t calFactorRight) {
    BlockMeasure measure;
    measure.CalFactorLeft = calFactorLeft;
    measure.CalFactorRight = calFactorRight;
    if (block == nullptr || frames <= 0) {
        // With nothing to read, the power and both sample pointers keep their defaults, and only
        // the readings are filled in.
        measure.Readings = AnalyseBlock(nullptr, 0, calFactorLeft, calFactorRight);
        return measure;
    }
    long double peak[2] = {0.0L, 0.0L};
    long double sum[2] = {0.0L, 0.0L};
    const auto count = static_cast<std::size_t>(frames);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t c = 0; c < 2; ++c) {
            const long double x = static_cast<long double>(block[2 * k + c]) * 32768.0L;
            // A NaN sample counts as full scale for the peak but adds nothing to the power, where
            // a single one would turn the whole sum into NaN.
            const long double magnitude = std::isnan(x) ? 32768.0L : std::fabs(x);
            peak[c] = std::max(peak[c], magnitude);
            sum[c] += std::isnan(x) ? 0.0L : x * x;
        }
    }
    // The limit is applied before the cast, since converting a value too large for the integer is
    // undefined. A sample of 1.5 scales to 49152 and is held at 32768.
    const auto raw = [](long double magnitude) {
        return static_cast<std::int32_t>(std::min(std::nearbyint(magnitude), 32768.0L));
    };
    const auto squares = [](long double total) {
        // A block's squares stay far below 2^64 (4096 frames of at most 2^30, unless a float
        // sample lies far beyond full scale, which is held there).
        return static_cast<std::uint64_t>(std::min(std::nearbyint(total), 0x1p62L));
    };
    measure.Readings.Left = ReadingFromRawPeak(raw(peak[0]), calFactorLeft);
    measure.Readings.Right = ReadingFromRawPeak(raw(peak[1]), calFactorRight);
    measure.Power.SumSquaresLeft = squares(sum[0]);
    measure.Power.SumSquaresRight = squares(sum[1]);
    measure.Power.Frames = frames;
    measure.FloatSamples = block;
    return measure;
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
        // The first block is taken whatever its peak, as a silent one could never exceed the
        // starting value of 0.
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

// As long as nothing has been folded, one factor applies to the whole integer sum and RmsLevelDb
// does the work. Otherwise the current sum is scaled like the folded ones and added to them.
double ChannelLevels::RmsDb() const {
    if (foldedPower_ == 0.0L) {
        return RmsLevelDb(sumSquares_, frames_, calFactor_);
    }
    const long double power =
        foldedPower_ +
        static_cast<long double>(sumSquares_) / (static_cast<long double>(calFactor_) * calFactor_);
    // The factor 2 puts a sine whose peak equals the calibration factor at 0 dB: its mean square
    // is half the factor squared, and 2 * 0.5 = 1.
    const long double level = 10.0L * Log10(2.0L * power / static_cast<long double>(frames_));
    return level < kRmsFloorDb ? kRmsFloorDb : static_cast<double>(level);
}

} // namespace sonivel
