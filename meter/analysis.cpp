#include "meter/analysis.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonivel {

double ReadCalibration(CalibrationBox& box) {
    box.SetColour(BoxColour::Window);
    long double value = 0.0L;
    if (!TryStrToFloat(box.Text(), value)) {
        box.SetColour(BoxColour::Red);
        return 0.0;
    }
    // An extended value beyond the double range becomes an infinity of its sign.
    return NarrowToDouble(value);
}

std::int32_t CalFactor(double calibrationDb) {
    if (std::isnan(calibrationDb)) {
        return kFullScale;
    }
    const long double factor =
        Power(10.0L, static_cast<long double>(calibrationDb) / 20.0L) * kFullScale;
    const std::int64_t rounded = Round(factor); // saturates at the 64-bit range
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(rounded, kCalFactorMin, kCalFactorMax));
}

std::int32_t CalibrationReader::Factor() {
    const char separator = DecimalSeparator();
    if (changed_ || separator != separator_) {
        changed_ = false;
        separator_ = separator;
        factor_ = CalFactor(ReadCalibration(box_));
    }
    return factor_;
}

ChannelReading ReadingFromRawPeak(std::int32_t rawPeak, std::int32_t calFactor) {
    rawPeak = std::clamp<std::int32_t>(rawPeak, 0, kFullScale);
    calFactor = std::max(calFactor, kCalFactorMin);
    // At most 32768 * 32768 = 2^30: fits 32 bits.
    const std::int32_t q = rawPeak * kFullScale / calFactor;
    ChannelReading reading;
    reading.CalPeak = q <= kCalPeakMax - 1 ? static_cast<std::int16_t>(q) : kCalPeakMax;
    reading.Over = reading.CalPeak > kOverThreshold;
    if (reading.CalPeak == 0) {
        reading.Level = kSilenceLevel;
    } else {
        const long double level =
            20.0L * Log10(static_cast<long double>(reading.CalPeak) / kFullScale) - 10.0L;
        reading.Level = static_cast<double>(level);
    }
    return reading;
}

namespace {

std::int32_t SampleAt(const std::uint8_t* bytes) {
    const auto value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return static_cast<std::int16_t>(value);
}

struct RawPeaks {
    std::int32_t left = 0;
    std::int32_t right = 0;
};

// One frame at a time; the magnitude of -32768 is 32768.
RawPeaks ScanReference(const std::uint8_t* block, std::int32_t frames) {
    RawPeaks peaks;
    for (std::int32_t k = 0; k < frames; ++k) {
        const std::uint8_t* frame = block + 4 * static_cast<std::ptrdiff_t>(k);
        const std::int32_t left = std::abs(SampleAt(frame));
        if (left > peaks.left) {
            peaks.left = left;
        }
        const std::int32_t right = std::abs(SampleAt(frame + 2));
        if (right > peaks.right) {
            peaks.right = right;
        }
    }
    return peaks;
}

// Running maximum and minimum of the 16-bit samples per channel; the peak magnitude is
// max(maximum, -minimum) taken in 32 bits. Both start at 0, so a block of zeros gives 0.
struct Extremes {
    std::int16_t maxLeft = 0;
    std::int16_t minLeft = 0;
    std::int16_t maxRight = 0;
    std::int16_t minRight = 0;

    void Add(std::int16_t left, std::int16_t right) {
        maxLeft = std::max(maxLeft, left);
        minLeft = std::min(minLeft, left);
        maxRight = std::max(maxRight, right);
        minRight = std::min(minRight, right);
    }

    RawPeaks Peaks() const {
        return {std::max<std::int32_t>(maxLeft, -std::int32_t{minLeft}),
                std::max<std::int32_t>(maxRight, -std::int32_t{minRight})};
    }
};

#if defined(__SSE2__)
__m128i Load(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Per-lane sums of squares of one channel, widened to two 64-bit lanes.
struct PowerLanes {
    __m128i left = _mm_setzero_si128();
    __m128i right = _mm_setzero_si128();

    // Squares of the left (low half of each 32-bit lane) and right (high half) samples of
    // two vectors: each square is at most 2^30, so the sum of two fits an unsigned 32-bit
    // lane; the sums are then widened to 64 bits before they are added up.
    void Add(__m128i a, __m128i b) {
        const __m128i low16 = _mm_set1_epi32(0x0000FFFF);
        const __m128i leftSquares = _mm_add_epi32(_mm_madd_epi16(a, _mm_and_si128(a, low16)),
                                                  _mm_madd_epi16(b, _mm_and_si128(b, low16)));
        const __m128i rightSquares = _mm_add_epi32(_mm_madd_epi16(a, _mm_andnot_si128(low16, a)),
                                                   _mm_madd_epi16(b, _mm_andnot_si128(low16, b)));
        left = _mm_add_epi64(left, Widen(leftSquares));
        right = _mm_add_epi64(right, Widen(rightSquares));
    }

    // The four unsigned 32-bit lanes of v summed into two 64-bit lanes.
    static __m128i Widen(__m128i v) {
        const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
        return _mm_add_epi64(_mm_and_si128(v, low32), _mm_srli_epi64(v, 32));
    }

    void AddTo(BlockPower& power) const {
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), left);
        power.SumSquaresLeft += lanes[0] + lanes[1];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), right);
        power.SumSquaresRight += lanes[0] + lanes[1];
    }
};

// 16 bytes hold 4 frames: lanes 0, 2, 4, 6 are left samples, lanes 1, 3, 5, 7 right ones.
// Each step takes 64 bytes (16 frames): the four vectors are first paired off, so every
// accumulator sees one operation per step. Returns the number of frames scanned (a multiple
// of 16); the caller does the rest. With kPower the same pass sums the squares.
template <bool kPower>
std::int32_t ScanVector(const std::uint8_t* block, std::int32_t frames, Extremes& extremes,
                        BlockPower& power) {
    static_assert(std::endian::native == std::endian::little);
    const std::int32_t steps = frames / 16;
    __m128i max0 = _mm_setzero_si128();
    __m128i min0 = _mm_setzero_si128();
    __m128i max1 = _mm_setzero_si128();
    __m128i min1 = _mm_setzero_si128();
    PowerLanes squares;
    const std::uint8_t* p = block;
    for (std::int32_t i = 0; i < steps; ++i, p += 64) {
        const __m128i a = Load(p);
        const __m128i b = Load(p + 16);
        const __m128i c = Load(p + 32);
        const __m128i d = Load(p + 48);
        max0 = _mm_max_epi16(max0, _mm_max_epi16(a, b));
        max1 = _mm_max_epi16(max1, _mm_max_epi16(c, d));
        min0 = _mm_min_epi16(min0, _mm_min_epi16(a, b));
        min1 = _mm_min_epi16(min1, _mm_min_epi16(c, d));
        if constexpr (kPower) {
            squares.Add(a, b);
            squares.Add(c, d);
        }
    }
    alignas(16) std::int16_t maxLanes[8];
    alignas(16) std::int16_t minLanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(maxLanes), _mm_max_epi16(max0, max1));
    _mm_store_si128(reinterpret_cast<__m128i*>(minLanes), _mm_min_epi16(min0, min1));
    for (int lane = 0; lane < 8; lane += 2) {
        extremes.Add(maxLanes[lane], maxLanes[lane + 1]);
        extremes.Add(minLanes[lane], minLanes[lane + 1]);
    }
    if constexpr (kPower) {
        squares.AddTo(power);
    }
    return steps * 16;
}
#else
template <bool kPower>
std::int32_t ScanVector(const std::uint8_t*, std::int32_t, Extremes&, BlockPower&) {
    return 0;
}
#endif

std::uint64_t Square(std::int32_t sample) {
    return static_cast<std::uint64_t>(sample * sample);
}

template <bool kPower>
RawPeaks ScanFast(const std::uint8_t* block, std::int32_t frames, BlockPower& power) {
    Extremes extremes;
    const std::int32_t done = ScanVector<kPower>(block, frames, extremes, power);
    for (std::int32_t k = done; k < frames; ++k) {
        const std::uint8_t* frame = block + 4 * static_cast<std::ptrdiff_t>(k);
        const std::int32_t left = SampleAt(frame);
        const std::int32_t right = SampleAt(frame + 2);
        extremes.Add(static_cast<std::int16_t>(left), static_cast<std::int16_t>(right));
        if constexpr (kPower) {
            power.SumSquaresLeft += Square(left);
            power.SumSquaresRight += Square(right);
        }
    }
    if constexpr (kPower) {
        power.Frames = frames;
    }
    return extremes.Peaks();
}

BlockReadings Calibrate(const RawPeaks& peaks, std::int32_t calFactorLeft,
                        std::int32_t calFactorRight) {
    return {ReadingFromRawPeak(peaks.left, calFactorLeft),
            ReadingFromRawPeak(peaks.right, calFactorRight)};
}

} // namespace

BlockReadings AnalyseBlock(const std::uint8_t* block, std::int32_t frames,
                           std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    BlockPower unused;
    const RawPeaks peaks =
        block != nullptr && frames > 0 ? ScanFast<false>(block, frames, unused) : RawPeaks{};
    return Calibrate(peaks, calFactorLeft, calFactorRight);
}

BlockAnalysis AnalyseBlockWithPower(const std::uint8_t* block, std::int32_t frames,
                                    std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    BlockAnalysis analysis;
    const RawPeaks peaks =
        block != nullptr && frames > 0 ? ScanFast<true>(block, frames, analysis.Power) : RawPeaks{};
    analysis.Readings = Calibrate(peaks, calFactorLeft, calFactorRight);
    return analysis;
}

BlockPower BlockPowerReference(const std::uint8_t* block, std::int32_t frames) {
    BlockPower power;
    if (block == nullptr || frames <= 0) {
        return power;
    }
    for (std::int32_t k = 0; k < frames; ++k) {
        const std::uint8_t* frame = block + 4 * static_cast<std::ptrdiff_t>(k);
        power.SumSquaresLeft += Square(SampleAt(frame));
        power.SumSquaresRight += Square(SampleAt(frame + 2));
    }
    power.Frames = frames;
    return power;
}

double RmsLevelDb(std::uint64_t sumSquares, std::int64_t frames, std::int32_t calFactor) {
    if (sumSquares == 0 || frames <= 0) {
        return kRmsFloorDb;
    }
    calFactor = std::max(calFactor, kCalFactorMin);
    // 20 log10(sqrt(2 x sum / frames) / factor) = 10 log10(2 x sum / (frames x factor^2)).
    const long double ratio =
        2.0L * static_cast<long double>(sumSquares) /
        (static_cast<long double>(frames) * static_cast<long double>(calFactor) *
         static_cast<long double>(calFactor));
    const long double level = 10.0L * Log10(ratio);
    return level < kRmsFloorDb ? kRmsFloorDb : static_cast<double>(level);
}

BlockReadings AnalyseBlockReference(const std::uint8_t* block, std::int32_t frames,
                                    std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    const RawPeaks peaks =
        block != nullptr && frames > 0 ? ScanReference(block, frames) : RawPeaks{};
    return Calibrate(peaks, calFactorLeft, calFactorRight);
}

} // namespace sonivel
