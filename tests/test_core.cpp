// Audio geometry and the start values of AppState.

#include "core/app_state.hpp"
#include "core/geometry.hpp"

#include <gtest/gtest.h>

namespace sonivel {
namespace {

// Pins the sizes that follow from a sample rate, the stream formats built from it and the start
// values of AppState. The rate gives a divisor, the divisor a capture block, and the block its
// frames; the loop sizes come from the rate as well. Rates outside the table need not give useful
// sizes, but they must keep within the fixed buffers. Formats are tested in both directions, from
// SampleFormat to WaveFormat and back.
struct GeometryCase {
    std::int32_t rate;
    std::int32_t divisor;
    std::int32_t blockBytes;
    std::int32_t framesPerBlock;
    std::int32_t loopBytes;
    std::int32_t loopFrames;
};

// In each row divisor times block is 16384 bytes. At 96000 the divisor is 192000 / 96000 = 2, the
// block 16384 / 2 = 8192 bytes, which is 2048 frames of 4 bytes, and the loop 96000 * 4 = 384000
// bytes.
TEST(Geometry, SupportedRates) {
    const GeometryCase cases[] = {
        {44100, 4, 4096, 1024, 176400, 44100},
        {48000, 4, 4096, 1024, 192000, 48000},
        {96000, 2, 8192, 2048, 384000, 96000},
        {192000, 1, 16384, 4096, 768000, 192000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RateDivisor(c.rate), c.divisor) << c.rate;
        EXPECT_EQ(CaptureBlockBytes(c.rate), c.blockBytes) << c.rate;
        EXPECT_EQ(FramesPerBlock(c.rate), c.framesPerBlock) << c.rate;
        EXPECT_EQ(FramesPerBlock(c.rate) * 4, CaptureBlockBytes(c.rate)) << c.rate;
        EXPECT_EQ(LoopBytes(c.rate), c.loopBytes) << c.rate;
        EXPECT_EQ(LoopFrames(c.rate), c.loopFrames) << c.rate;
        EXPECT_EQ(LoopFrames(c.rate), c.rate) << c.rate << ": one second of frames";
        // The generator's highest write (right sample of frame L) stays inside the buffer.
        EXPECT_LT(GeneratorLimit(c.rate) + 1, static_cast<std::int32_t>(kLoopBufferValues))
            << c.rate;
    }
}

// The quotient is cut, not rounded: 192000 / 22050 is 8.7 and gives 8.
TEST(Geometry, UnsupportedRatesStayInsideTheBuffers) {
    EXPECT_EQ(RateDivisor(22050), 8);
    EXPECT_EQ(RateDivisor(8000), 24);
    // These rates strain the division: 0 cannot divide, 384000 would give a divisor of 0, and at 1
    // Hz a divisor of 192000 would leave a block without a single frame. Hence the lower limits of
    // 1 for divisor and frames.
    for (const std::int32_t rate : {-48000, -1, 0, 1, 7, 1000, 192001, 384000, 2147483647}) {
        const std::int32_t divisor = RateDivisor(rate);
        EXPECT_GE(divisor, 1) << rate;
        EXPECT_LE(CaptureBlockBytes(rate), 16384) << rate;
        EXPECT_GE(FramesPerBlock(rate), 1) << rate;
        EXPECT_LT(GeneratorLimit(rate) + 1, static_cast<std::int32_t>(kLoopBufferValues)) << rate;
    }
}

TEST(Geometry, StreamFormat) {
    const WaveFormat f = MakeStreamFormat(96000);
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samplesPerSec, 96000u);
    EXPECT_EQ(f.avgBytesPerSec, 384000u);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
}

// A Float32 frame is two channels of 4 bytes, so 48000 * 8 gives the same 384000 bytes per second
// as 96000 Hz in 16 bits. The byte rate therefore cannot tell the formats apart.
TEST(Geometry, FloatStreamFormatAndTheSampleFormatOfAFormat) {
    const WaveFormat f = MakeStreamFormat(48000, SampleFormat::Float32);
    EXPECT_EQ(f.formatTag, 3);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samplesPerSec, 48000u);
    EXPECT_EQ(f.avgBytesPerSec, 384000u);
    EXPECT_EQ(f.blockAlign, 8);
    EXPECT_EQ(f.bitsPerSample, 32);
    EXPECT_EQ(FrameBytes(SampleFormat::S16), 4);
    EXPECT_EQ(FrameBytes(SampleFormat::Float32), 8);
    EXPECT_EQ(SampleFormatOf(MakeStreamFormat(44100)), SampleFormat::S16);
    EXPECT_EQ(SampleFormatOf(f), SampleFormat::Float32);
    struct Odd {
        std::uint16_t tag;
        std::uint16_t align;
        std::uint16_t bits;
    };
    // Tag, frame size and bits must all agree. The first row has the Float32 layout under the
    // integer tag, the second the reverse; such mixtures give no format at all, not the closest
    // one.
    for (const Odd odd :
         {Odd{1, 8, 32}, Odd{3, 4, 16}, Odd{3, 8, 16}, Odd{1, 4, 24}, Odd{2, 4, 16}}) {
        WaveFormat w = f;
        w.formatTag = odd.tag;
        w.blockAlign = odd.align;
        w.bitsPerSample = odd.bits;
        EXPECT_EQ(SampleFormatOf(w), std::nullopt)
            << odd.tag << ' ' << odd.align << ' ' << odd.bits;
    }
}

// The record is declared without an initializer, so these values have to come from AppState
// itself.
TEST(AppStateRecord, StartsZeroFalseEmptyAndAbsent) {
    const AppState s;
    EXPECT_EQ(s.MeterBaseY, 0);
    EXPECT_FALSE(s.GeneratorOn);
    EXPECT_FALSE(s.FreqRunActive);
    EXPECT_TRUE(s.IPcalL.empty());
    EXPECT_EQ(s.OpenInput, nullptr);
    EXPECT_EQ(s.OpenOutput, nullptr);
    EXPECT_EQ(s.LoopBuffer, nullptr);
    EXPECT_EQ(s.SampleRate, 0);
}

} // namespace
} // namespace sonivel
