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
    constexpr auto doubleMax = static_cast<long double>(std::numeric_limits<double>::max());
    if (value > doubleMax) {
        return std::numeric_limits<double>::infinity();
    }
    if (value < -doubleMax) {
        return -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(value);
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

// 16 bytes hold 4 frames: lanes 0, 2, 4, 6 are left samples, lanes 1, 3, 5, 7 right ones.
// Each step takes 64 bytes (16 frames): the four vectors are first paired off, so every
// accumulator sees one operation per step. Returns the number of frames scanned (a multiple
// of 16); the caller does the rest.
std::int32_t ScanVector(const std::uint8_t* block, std::int32_t frames, Extremes& extremes) {
    static_assert(std::endian::native == std::endian::little);
    const std::int32_t steps = frames / 16;
    __m128i max0 = _mm_setzero_si128();
    __m128i min0 = _mm_setzero_si128();
    __m128i max1 = _mm_setzero_si128();
    __m128i min1 = _mm_setzero_si128();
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
    }
    alignas(16) std::int16_t maxLanes[8];
    alignas(16) std::int16_t minLanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(maxLanes), _mm_max_epi16(max0, max1));
    _mm_store_si128(reinterpret_cast<__m128i*>(minLanes), _mm_min_epi16(min0, min1));
    for (int lane = 0; lane < 8; lane += 2) {
        extremes.Add(maxLanes[lane], maxLanes[lane + 1]);
        extremes.Add(minLanes[lane], minLanes[lane + 1]);
    }
    return steps * 16;
}
#else
std::int32_t ScanVector(const std::uint8_t*, std::int32_t, Extremes&) {
    return 0;
}
#endif

RawPeaks ScanFast(const std::uint8_t* block, std::int32_t frames) {
    Extremes extremes;
    const std::int32_t done = ScanVector(block, frames, extremes);
    for (std::int32_t k = done; k < frames; ++k) {
        const std::uint8_t* frame = block + 4 * static_cast<std::ptrdiff_t>(k);
        extremes.Add(static_cast<std::int16_t>(SampleAt(frame)),
                     static_cast<std::int16_t>(SampleAt(frame + 2)));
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
    const RawPeaks peaks = block != nullptr && frames > 0 ? ScanFast(block, frames) : RawPeaks{};
    return Calibrate(peaks, calFactorLeft, calFactorRight);
}

BlockReadings AnalyseBlockReference(const std::uint8_t* block, std::int32_t frames,
                                    std::int32_t calFactorLeft, std::int32_t calFactorRight) {
    const RawPeaks peaks =
        block != nullptr && frames > 0 ? ScanReference(block, frames) : RawPeaks{};
    return Calibrate(peaks, calFactorLeft, calFactorRight);
}

} // namespace sonivel
