#pragma once
// Block analysis: one captured block of 16-bit stereo audio in, one calibrated peak, OVER
// state and dB level per channel out. Pure arithmetic; no window, no device, no allocation.

#include <cstdint>
#include <string>

namespace sonivel {

// The colour a calibration box shows: the window colour while its text converts, red while
// it does not.
enum class BoxColour { Window, Red };

// An edit box holding a meter calibration in dB (the set-up dialog's calibrationLeft and
// calibrationRight).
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

// A calibration box's factor, read again only when it may have changed: the box's text
// changed (Changed) or the decimal separator did since the last reading. Factor() then does
// ReadCalibration (which colours the box) and CalFactor once and keeps the result; until the
// next change it answers the kept factor and leaves the box alone. The readings and the
// box's colour are the same as those of ReadCalibration and CalFactor on every call, at the
// same moment (the first Factor() after a change). Starts as changed.
class CalibrationReader {
public:
    explicit CalibrationReader(CalibrationBox& box)
        : box_(box) {}

    // The box's text has changed (or may have).
    void Changed() { changed_ = true; }
    // CalFactor(ReadCalibration(box)) as of the box's current text.
    std::int32_t Factor();

private:
    CalibrationBox& box_;
    bool changed_ = true;
    char separator_ = '\0';
    std::int32_t factor_ = kFullScale;
};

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

// Power of one block: the exact sum of the squared samples per channel (a square is at
// most 2^30, so 2^33 frames fit 64 bits) and the frames summed. Sums of many blocks add.
struct BlockPower {
    std::uint64_t SumSquaresLeft = 0;
    std::uint64_t SumSquaresRight = 0;
    std::int64_t Frames = 0;
};

struct BlockAnalysis {
    BlockReadings Readings; // exactly AnalyseBlock's
    BlockPower Power;
};

// AnalyseBlock and the block's power in one pass over the samples. The readings equal
// AnalyseBlock's on every input; frame counts of 0 or less, or no block, give zero power
// over zero frames.
BlockAnalysis AnalyseBlockWithPower(const std::uint8_t* block, std::int32_t frames,
                                    std::int32_t calFactorLeft, std::int32_t calFactorRight);

// The power summed one frame at a time: the yardstick of the one-pass scan.
BlockPower BlockPowerReference(const std::uint8_t* block, std::int32_t frames);

// Lowest RMS level: silence, and anything quieter, reads this.
inline constexpr double kRmsFloorDb = -120.0;

// The RMS level in dB of `frames` frames whose squares sum to `sumSquares`, calibrated
// like the peak: 20 log10(sqrt(2) x rms / calFactor) in extended precision. The sine
// convention (sqrt(2) x rms) makes a sine read the same as its peak does on the read-outs:
// at 0 dB calibration (factor 32768) a sine of amplitude 32767 reads -0.0003 dB, one of
// 3277 reads -20.00 dB. The reference is the calibration factor itself, as for the peak
// (calibrated peak / 32768 = raw peak / factor). Results below kRmsFloorDb, zero power and
// zero frames read kRmsFloorDb; factors below 1 count as 1.
double RmsLevelDb(std::uint64_t sumSquares, std::int64_t frames, std::int32_t calFactor);

} // namespace sonivel
