/*
 * Derives block lengths, loop lengths and stream formats from the sample rate, with RateDivisor
 * and LoopFrames bounding odd rates for the functions built on them.
 */
#include "core/geometry.hpp"

namespace sonivel {

std::int32_t RateDivisor(std::int32_t rate) {
    if (rate == 44100) {
        return 4;
    }
    if (rate <= 0 || rate > 192000) {
        return 1;
    }
    // A rate of 8000 gives 24 and so blocks of 170 frames. A rate of 40 would give 4800, and 4096
    // / 4800 is 0 frames; the cap leaves one.
    const std::int32_t divisor = 192000 / rate;
    return divisor > 4096 ? 4096 : divisor;
}

std::int32_t CaptureBlockBytes(std::int32_t rate) {
    return 16384 / RateDivisor(rate);
}
std::int32_t FramesPerBlock(std::int32_t rate) {
    return 4096 / RateDivisor(rate);
}
std::int32_t LoopFrames(std::int32_t rate) {
    if (rate <= 0 || rate > 192000) {
        return 192000;
    }
    return rate;
}
std::int32_t LoopBytes(std::int32_t rate) {
    return 4 * LoopFrames(rate);
}
// Frame k has its left value at 2k, so 2 L belongs to frame L, one past the loop's last frame.
std::int32_t GeneratorLimit(std::int32_t rate) {
    return 2 * LoopFrames(rate);
}

std::int32_t FrameBytes(SampleFormat sample) {
    return sample == SampleFormat::Float32 ? 8 : 4;
}

WaveFormat MakeStreamFormat(std::int32_t rate, SampleFormat sample) {
    WaveFormat format;
    if (sample == SampleFormat::Float32) {
        format.formatTag = kFormatTagFloat;
        format.blockAlign = 8;
        format.bitsPerSample = 32;
    }
    format.samplesPerSec = static_cast<std::uint32_t>(rate);
    // Needs the final blockAlign: 48000 Hz gives 192000 bytes per second for S16 and 384000 for
    // Float32.
    format.avgBytesPerSec = static_cast<std::uint32_t>(rate) * format.blockAlign;
    return format;
}

std::optional<SampleFormat> SampleFormatOf(const WaveFormat& format) {
    if (format.formatTag == kFormatTagPcm && format.bitsPerSample == 16 && format.blockAlign == 4) {
        return SampleFormat::S16;
    }
    if (format.formatTag == kFormatTagFloat && format.bitsPerSample == 32 &&
        format.blockAlign == 8) {
        return SampleFormat::Float32;
    }
    return std::nullopt;
}

} // namespace sonivel
