#pragma once
// Block analysis: one captured block of 16-bit stereo audio in, one calibrated peak, OVER
// state and dB level per channel out. Pure arithmetic; no window, no device, no allocation.

#include <cstdint>
#include <string>

namespace sonivel {

// The colour a calibration box shows: the window colour while its text converts, red while
// it does not.
enum class BoxColour { Window, Red };

// An edit box holding a meter calibration in dB (the set-up dialog's Edit1 and Edit3).
class CalibrationBox {
public:
    virtual ~CalibrationBox() = default;
    virtual std::string Text() const = 0;
    virtual void SetColour(BoxColour colour) = 0;
};

// Full-scale reference, largest calibrated peak and the OVER threshold.
inline constexpr std::int32_t kFullScale = 32768;
inline constexpr std::int16_t kCalPeakMax = 32767;
inline constexpr std::int16_t kOverThreshold = 32760;
// Level of a silent channel (calibrated peak 0).
inline constexpr double kSilenceLevel = -99.0;
// Bounds of a calibration factor: a calibration below about -96.33 dB rounds to a factor
// of 0 and one above about +96.33 dB no longer fits 32 bits; both are held at these bounds
// so that the peak division never divides by zero or overflows.
inline constexpr std::int32_t kCalFactorMin = 1;
inline constexpr std::int32_t kCalFactorMax = 2147483647;

// Sets the box to the window colour, then converts its text (StrToFloat rules, the
// locale's decimal separator). A text that does not convert turns the box red and reads as
// 0 dB. Values beyond the double range come back as +-infinity (CalFactor handles them).
double ReadCalibration(CalibrationBox& box);

// 10^(calibrationDb / 20) * 32768, rounded to nearest (halves to even) in extended
// precision: 0 dB gives 32768, -1 dB 29205, +1 dB 36766, -10 dB 10362. Results below 1
// (calibration below about -96.33 dB, -infinity) give 1; results above 2^31 - 1 (above
// about +96.33 dB, +infinity) give 2^31 - 1. A NaN gives 32768 (no correction).
std::int32_t CalFactor(double calibrationDb);

struct ChannelReading {
    std::int16_t CalPeak = 0;     // 0..32767, 32767 for full scale and everything above it
    bool Over = false;            // CalPeak > 32760
    double Level = kSilenceLevel; // 20*log10(CalPeak/32768) - 10 dB; -99.0 when CalPeak is 0
};

struct BlockReadings {
    ChannelReading Left;
    ChannelReading Right;
};

// Analyses `frames` frames of 4 bytes each (left then right sample, signed 16-bit
// little-endian) from the start of `block`. Frame counts of 0 or less, or no block, read
// as silence; calibration factors below 1 count as 1. The peak scan runs on 16-bit lanes
// (a running maximum and minimum per channel); its results equal AnalyseBlockReference's
// on every input.
BlockReadings AnalyseBlock(const std::uint8_t* block, std::int32_t frames,
                           std::int32_t calFactorLeft, std::int32_t calFactorRight);

// The same analysis written straight: one frame at a time, magnitude by magnitude.
BlockReadings AnalyseBlockReference(const std::uint8_t* block, std::int32_t frames,
                                    std::int32_t calFactorLeft, std::int32_t calFactorRight);

// The calibration and level steps for one channel's raw peak (0..32768).
ChannelReading ReadingFromRawPeak(std::int32_t rawPeak, std::int32_t calFactor);

} // namespace sonivel
