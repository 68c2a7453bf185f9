#pragma once
// The audio geometry: how the sample rate turns into buffer lengths, and the stream format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sonivel {

// The four rates the program offers.
inline constexpr std::array<std::int32_t, 4> kSupportedRates{44100, 48000, 96000, 192000};

// Sizes of the fixed buffers.
inline constexpr std::size_t kCaptureAreaBytes = 16385; // one byte more than the longest block
// A capture block's area for either sample format: one byte more than the longest float
// block (4096 frames of 8 bytes).
inline constexpr std::size_t kBlockAreaBytes = 2 * (kCaptureAreaBytes - 1) + 1;
inline constexpr std::size_t kLoopBufferValues = 768001; // 16-bit values: 1536002 bytes
inline constexpr std::uint32_t kLoopPlays = 64000;       // plays of the loop per write

// 4 for 44100, otherwise 192000 div rate (4, 4, 2, 1 for the four supported rates).
// A rate from a hand-made settings file can be anything: rates of 0 or less and above
// 192000 give 1, and the divisor never exceeds 4096, so every length below stays within
// its buffer and a capture block always holds at least one frame.
std::int32_t RateDivisor(std::int32_t rate);

// Capture lengths for a rate (integer divisions by RateDivisor).
std::int32_t CaptureBlockBytes(std::int32_t rate); // 16384 div
std::int32_t FramesPerBlock(std::int32_t rate);    // 4096 div

// The tone loop: L frames, one second at the rate (44100, 48000, 96000 or 192000 frames), so
// that a whole-number frequency fills it with whole periods and the loop joins without a
// step. A rate from a hand-made file outside 1 ... 192000 gives 192000, the longest loop
// the buffer holds.
std::int32_t LoopFrames(std::int32_t rate);     // L
std::int32_t LoopBytes(std::int32_t rate);      // 4 L
std::int32_t GeneratorLimit(std::int32_t rate); // 2 L: index of the last left sample written

// The samples of a stream, interleaved stereo and little-endian either way: signed 16-bit
// integers (full scale 32768; the meter and the generator use these) or 32-bit IEEE floats
// (full scale 1.0).
enum class SampleFormat { S16, Float32 };

// Bytes of one stereo frame: 4 for S16, 8 for Float32.
std::int32_t FrameBytes(SampleFormat sample);

// The stream format of both streams: stereo at the rate, 16-bit PCM (format tag 1) or
// 32-bit float (format tag 3).
struct WaveFormat {
    std::uint16_t formatTag = 1; // 1: PCM, 3: IEEE float
    std::uint16_t channels = 2;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 4;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t cbSize = 0;
};

inline constexpr std::uint16_t kFormatTagPcm = 1;
inline constexpr std::uint16_t kFormatTagFloat = 3;

// The format at `rate`; S16 unless asked otherwise.
WaveFormat MakeStreamFormat(std::int32_t rate, SampleFormat sample = SampleFormat::S16);
// The sample format a format describes: S16 for 16-bit PCM, Float32 for 32-bit float, and
// nothing for any other (or inconsistent) tag, sample size or block size.
std::optional<SampleFormat> SampleFormatOf(const WaveFormat& format);

} // namespace sonivel
