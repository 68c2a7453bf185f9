// Block analysis: calibration boxes, calibration factors, the peak scan, saturation, OVER
// and the dB level; the fast scan against the straight one.

#include "core/geometry.hpp"
#include "meter/analysis.hpp"
#include "platform/conversions.hpp"

#include "separator_scope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sonivel {
namespace {

// A stereo block of 16-bit little-endian frames.
class Block {
public:
    // Takes four bytes for each frame and starts them at zero, so a test only sets the frames that
    // matter and the rest is silence.
    explicit Block(std::int32_t frames)
        : bytes_(static_cast<std::size_t>(frames) * 4, 0) {}

    void Set(std::int32_t frame, std::int16_t left, std::int16_t right) {
        Put(frame, 0, left);
        Put(frame, 1, right);
    }
    void SetLeft(std::int32_t frame, std::int16_t value) { Put(frame, 0, value); }
    void SetRight(std::int32_t frame, std::int16_t value) { Put(frame, 1, value); }

    // Two overloads: the const one lets a const Block be analysed, and both hand out a pointer
    // into bytes_ that lives no longer than the block.
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::uint8_t* Data() { return bytes_.data(); }
    std::int32_t Frames() const { return static_cast<std::int32_t>(bytes_.size() / 4); }

private:
    // Neither the frame nor the channel is checked, so callers stay inside the count given to the
    // constructor. The right sample of frame 5 starts at byte 5 * 4 + 2 = 22.
    void Put(std::int32_t frame, int channel, std::int16_t value) {
        // Going through the unsigned type keeps the two's complement bits and makes the shift
        // below well defined: -2 becomes 0xFFFE and is stored as FE, FF.
        const auto bits = static_cast<std::uint16_t>(value);
        const std::size_t at =
            static_cast<std::size_t>(frame) * 4 + 2 * static_cast<std::size_t>(channel);
        bytes_[at] = static_cast<std::uint8_t>(bits & 0xFF);
        bytes_[at + 1] = static_cast<std::uint8_t>(bits >> 8);
    }

    std::vector<std::uint8_t> bytes_;
};

// A calibration box that records every colour it is given.
class FakeBox : public CalibrationBox {
public:
    explicit FakeBox(std::string text)
        : text_(std::move(text)) {}
    std::string Text() const override { return text_; }
    // Appends instead of overwriting, so a test can check the order of the colours and how often
    // the box was read, not only the final state.
    void SetColour(BoxColour colour) override { colours.push_back(colour); }
    // Changes the text without telling any reader, which lets the CalibrationReader tests separate
    // a changed box from a reported change.
    void SetText(std::string text) { text_ = std::move(text); }

    std::vector<BoxColour> colours;

private:
    std::string text_;
};

// Compares with exact equality, the double included, because the scans must end in the same
// arithmetic. The checks are non-fatal, so one call can report all three differences.
void ExpectSameReading(const ChannelReading& a, const ChannelReading& b, const std::string& what) {
    EXPECT_EQ(a.CalPeak, b.CalPeak) << what;
    EXPECT_EQ(a.Over, b.Over) << what;
    EXPECT_EQ(a.Level, b.Level) << what; // bit for bit
}

// The expected values follow 32768 * 10^(dB / 20), rounded. For -10 dB that is 32768 * 0.316228 =
// 10362.15, giving 10362. The raw peak is later divided by this factor, so a negative calibration
// raises the reading.
TEST(CalFactor, WorkedValues) {
    const struct {
        double db;
        std::int32_t factor;
    } cases[] = {{0.0, 32768}, {-10.0, 10362}, {-1.0, 29205}, {1.0, 36766},
                 {6.0, 65381}, {-6.0, 16423},  {-20.0, 3277}, {20.0, 327680}};
    for (const auto& c : cases) {
        EXPECT_EQ(CalFactor(c.db), c.factor) << c.db;
    }
}

TEST(CalFactor, BeyondTheUsableRangeIsHeldWithinOneTo2Pow31Minus1) {
    // Inside +-96.32 dB the factor is the plain rounded value.
    EXPECT_EQ(CalFactor(-96.3), 1);             // 0.5017 rounds to 1
    // The two checks at 96.32 dB pin the value from both sides, so clamping too early would fail.
    // At 96.34 dB the power gives about 2.150e9, which is past 2^31 - 1 and has to be held.
    EXPECT_GT(CalFactor(96.32), 2'000'000'000); // about 2.1453e9, still fits
    EXPECT_LT(CalFactor(96.32), kCalFactorMax); // ... and is not clamped
    // Beyond it the factor is held at 1 or 2^31 - 1.
    EXPECT_EQ(CalFactor(-96.4), 1); // would round to 0
    EXPECT_EQ(CalFactor(-500.0), 1);
    EXPECT_EQ(CalFactor(-std::numeric_limits<double>::infinity()), 1);
    EXPECT_EQ(CalFactor(96.34), kCalFactorMax);
    EXPECT_EQ(CalFactor(1e6), kCalFactorMax); // the power itself overflows
    EXPECT_EQ(CalFactor(std::numeric_limits<double>::infinity()), kCalFactorMax);
    EXPECT_EQ(CalFactor(std::numeric_limits<double>::max()), kCalFactorMax);
    // NaN compares false with both limits, so it needs a rule of its own: it counts as 0 dB,
    // factor 32768.
    EXPECT_EQ(CalFactor(std::numeric_limits<double>::quiet_NaN()), 32768);
}

// The factor is a divisor, so both ends of its range have to work: 1 gives the largest quotient
// and 2^31 - 1 the smallest.
TEST(CalFactor, ExtremeFactorsStillAnalyse) {
    Block block(1024);
    block.Set(5, -32768, 1);
    // Factor 1: every non-zero peak saturates.
    const BlockReadings low = AnalyseBlock(block.Data(), block.Frames(), CalFactor(-200), 1);
    EXPECT_EQ(low.Left.CalPeak, 32767);
    EXPECT_TRUE(low.Left.Over);
    // The raw peak here is only 1, yet 1 * 32768 / 1 = 32768, which is already above the limit of
    // 32767.
    EXPECT_EQ(low.Right.CalPeak, 32767);
    // Factor 2^31 - 1: everything reads as silence.
    const BlockReadings high =
        AnalyseBlock(block.Data(), block.Frames(), CalFactor(200), CalFactor(1e300));
    // Even the loudest sample vanishes: 32768 * 32768 = 2^30 is less than the factor 2^31 - 1, so
    // the integer quotient is 0.
    EXPECT_EQ(high.Left.CalPeak, 0);
    EXPECT_EQ(high.Left.Level, -99.0);
    EXPECT_EQ(high.Right.CalPeak, 0);
    // Factors a caller could pass by mistake (0 or negative) count as 1.
    const BlockReadings bad = AnalyseBlock(block.Data(), block.Frames(), 0, -5);
    EXPECT_EQ(bad.Left.CalPeak, 32767);
    EXPECT_EQ(bad.Right.CalPeak, 32767);
}

// Blanks before or after the number and an exponent with a capital E are accepted.
TEST(ReadCalibration, ConvertsTheTextAndColoursTheBox) {
    FakeBox box(" -1");
    EXPECT_EQ(ReadCalibration(box), -1.0);
    // A good reading sets the window colour exactly once, which makes the list of colours usable
    // as a count of readings in the later tests.
    EXPECT_EQ(box.colours, std::vector<BoxColour>{BoxColour::Window});
    EXPECT_EQ(CalFactor(ReadCalibration(box)), 29205);

    box.SetText("0.5 ");
    EXPECT_EQ(ReadCalibration(box), 0.5);
    box.SetText("1E1");
    EXPECT_EQ(ReadCalibration(box), 10.0);
}

TEST(ReadCalibration, BadTextTurnsTheBoxRedAndReadsZeroUntilCorrected) {
    // "1,5" belongs here only because the decimal separator is a point in this test. "1e99999" is
    // refused as text, whereas "1e400" further down is accepted and becomes an infinity.
    for (const char* text : {"", "   ", "abc", "-", "1,5", "1 2", "1e99999"}) {
        FakeBox box(text);
        EXPECT_EQ(ReadCalibration(box), 0.0) << '"' << text << '"';
        // The window colour is set first and red follows on failure. That order lets a corrected
        // text clear an earlier red without a separate reset.
        EXPECT_EQ(box.colours, (std::vector<BoxColour>{BoxColour::Window, BoxColour::Red}))
            << '"' << text << '"';
        // Corrected: the next read gives the value and leaves the box in the window colour.
        box.colours.clear();
        box.SetText("-3");
        EXPECT_EQ(ReadCalibration(box), -3.0);
        EXPECT_EQ(box.colours, std::vector<BoxColour>{BoxColour::Window});
    }
}

TEST(ReadCalibration, UsesTheLocaleDecimalSeparator) {
    // The separator is shared state outside the box, so it is changed through a scope object that
    // lasts until the end of the test.
    const SeparatorScope comma(',');
    FakeBox box("-1,5");
    EXPECT_EQ(ReadCalibration(box), -1.5);
    box.SetText("-1.5");
    // With the comma active the point is no longer a separator, so this text is rejected as a
    // whole instead of being read as -1.
    EXPECT_EQ(ReadCalibration(box), 0.0);
    EXPECT_EQ(box.colours.back(), BoxColour::Red);
}

TEST(ReadCalibration, HugeValuesBecomeInfinitiesThatCalFactorHolds) {
    // 1e400 is above the largest double, about 1.8e308. The text is still a well-formed number, so
    // the box keeps the window colour and the limiting is left to CalFactor.
    FakeBox high("1e400");
    const double up = ReadCalibration(high);
    EXPECT_TRUE(std::isinf(up) && up > 0);
    EXPECT_EQ(high.colours.back(), BoxColour::Window);
    EXPECT_EQ(CalFactor(up), kCalFactorMax);

    FakeBox low("-1e400");
    const double down = ReadCalibration(low);
    EXPECT_TRUE(std::isinf(down) && down < 0);
    EXPECT_EQ(CalFactor(down), 1);
}

// The reader keeps the factor between blocks. The colours recorded by the box prove how many real
// readings took place, since Factor() returns the same number either way.
TEST(CalibrationReader, ReadsTheBoxOnceAfterEachChange) {
    FakeBox box(" -1");
    CalibrationReader reader(box);
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(reader.Factor(), 29205);
    }
    EXPECT_EQ(box.colours, std::vector<BoxColour>{BoxColour::Window}); // one reading
    // A change not yet told: the kept factor.
    box.SetText("abc");
    // The text is already invalid at this point, but without Changed() the reader neither reads it
    // nor recolours the box.
    EXPECT_EQ(reader.Factor(), 29205);
    EXPECT_EQ(box.colours.size(), 1u);
    // Told: read again as ReadCalibration reads it (red, 0 dB), once.
    reader.Changed();
    EXPECT_EQ(reader.Factor(), 32768);
    // The second call must come from the kept factor. A bad text is remembered like a good one,
    // otherwise the list below would hold another pair of Window and Red.
    EXPECT_EQ(reader.Factor(), 32768);
    EXPECT_EQ(box.colours,
              (std::vector<BoxColour>{BoxColour::Window, BoxColour::Window, BoxColour::Red}));
    box.SetText("-10");
    reader.Changed();
    EXPECT_EQ(reader.Factor(), 10362);
    EXPECT_EQ(box.colours.back(), BoxColour::Window);
}

// Changed() is never called in this test. The reader has to notice by itself that the separator
// differs from the one used for the kept factor, since the same text then has another meaning.
TEST(CalibrationReader, ANewDecimalSeparatorReadsTheBoxAgain) {
    FakeBox box("-1,5");
    CalibrationReader reader(box);
    EXPECT_EQ(reader.Factor(), 32768); // "," is no separator here: red, 0 dB
    EXPECT_EQ(box.colours.back(), BoxColour::Red);
    {
        const SeparatorScope comma(',');
        EXPECT_EQ(reader.Factor(), CalFactor(-1.5));
        EXPECT_EQ(box.colours.back(), BoxColour::Window);
    }
    // Leaving the scope is a change of separator too, so the text goes back to being invalid and
    // the factor to that of 0 dB.
    EXPECT_EQ(reader.Factor(), 32768);
    EXPECT_EQ(box.colours.back(), BoxColour::Red);
}

// One row of the worked table: the calibration in dB, the factor it must give, the magnitude of
// the loudest sample and the expected reading.
struct WorkedCase {
    double calibration;
    std::int32_t factor;
    // Wider than a sample because the magnitude of -32768 is 32768, one more than a 16-bit signed
    // value can hold.
    std::int32_t rawPeak;
    std::int16_t calPeak;
    bool over;
    double level;
    double tolerance; // half a unit of the last digit given
};

// The calibrated peak is rawPeak * 32768 div factor, held at 32767. In the last row 32767 * 32768
// / 36766 = 29203.86, cut to 29203. The level is 20 * log10(calPeak / 32768) - 10, so 16384 gives
// -6.0206 - 10 = -16.0206.
TEST(AnalyseBlock, WorkedTable) {
    const WorkedCase cases[] = {
        {0, 32768, 0, 0, false, -99.0, 0.0},
        {0, 32768, 16384, 16384, false, -16.0206, 0.00005},
        {0, 32768, 32767, 32767, true, -10.000265, 0.0000005},
        {0, 32768, 32768, 32767, true, -10.000265, 0.0000005},
        {-1, 29205, 29205, 32767, true, -10.000265, 0.0000005},
        {-1, 29205, 32767, 32767, true, -10.000265, 0.0000005},
        {-10, 10362, 32767, 32767, true, -10.000265, 0.0000005},
        {+1, 36766, 1, 0, false, -99.0, 0.0},
        {+1, 36766, 32767, 29203, false, -11.00045, 0.000005},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::to_string(c.calibration) + " dB, raw " + std::to_string(c.rawPeak);
        // Fatal, because the readings below use the factor of the table and would say little if
        // CalFactor disagreed with it.
        ASSERT_EQ(CalFactor(c.calibration), c.factor) << what;
        // The raw peak on the left, from a negative sample (the magnitude counts), and the
        // same peak on the right from a positive one where it fits.
        Block block(1024);
        // Negating in 32 bits first lets the row with 32768 become -32768, which fits the sample
        // exactly.
        block.SetLeft(100, static_cast<std::int16_t>(-c.rawPeak));
        block.SetRight(700, static_cast<std::int16_t>(std::min(c.rawPeak, 32767)));
        const BlockReadings r = AnalyseBlock(block.Data(), block.Frames(), c.factor, c.factor);
        EXPECT_EQ(r.Left.CalPeak, c.calPeak) << what;
        EXPECT_EQ(r.Left.Over, c.over) << what;
        EXPECT_NEAR(r.Left.Level, c.level, c.tolerance) << what;
        // For a raw peak of 32768 the right channel holds 32767 instead, so the two channels are
        // compared only where their magnitudes are equal.
        if (c.rawPeak <= 32767) {
            ExpectSameReading(r.Right, r.Left, what);
        }
    }
}

// Zero divided by any factor stays zero, and -99.0 is a fixed value for it, since the logarithm of
// 0 has no finite result.
TEST(AnalyseBlock, SilenceReadsMinus99WhateverTheCalibration) {
    const Block block(4096);
    for (const double db : {-96.0, -10.0, -1.0, 0.0, 1.0, 96.0}) {
        const std::int32_t f = CalFactor(db);
        for (const BlockReadings& r : {AnalyseBlock(block.Data(), 4096, f, f),
                                       AnalyseBlockReference(block.Data(), 4096, f, f)}) {
            for (const ChannelReading& c : {r.Left, r.Right}) {
                EXPECT_EQ(c.CalPeak, 0) << db;
                EXPECT_FALSE(c.Over) << db;
                EXPECT_EQ(c.Level, -99.0) << db;
            }
        }
    }
}

// With factor 32768 the multiplication and the division cancel, so the whole range can be checked
// against raw itself. ASSERT stops at the first wrong value instead of reporting thousands.
TEST(AnalyseBlock, AtZeroDbTheCalibratedPeakIsTheRawPeak) {
    for (std::int32_t raw = 0; raw <= 32767; ++raw) {
        const ChannelReading r = ReadingFromRawPeak(raw, 32768);
        ASSERT_EQ(r.CalPeak, raw);
        ASSERT_EQ(r.Over, raw > 32760) << raw;
    }
    // A few of them through whole blocks, from negative samples.
    for (const int raw : {1, 2, 255, 256, 10000, 32759, 32760, 32761, 32766, 32767}) {
        Block block(1024);
        // The last frame is used, so a scan that stops one frame early would read 0.
        block.SetLeft(1023, static_cast<std::int16_t>(-raw));
        EXPECT_EQ(AnalyseBlock(block.Data(), 1024, 32768, 32768).Left.CalPeak, raw);
    }
}

// The threshold applies to the magnitude: 32760 is still not over and 32761 is, for either sign
// and on both channels.
TEST(AnalyseBlock, OverThresholdLiesBetween32760And32761) {
    const struct {
        std::int16_t sample;
        bool over;
    } cases[] = {{32760, false}, {32761, true}, {-32760, false}, {-32761, true}, {32767, true}};
    for (const auto& c : cases) {
        Block block(2048);
        block.Set(2047, c.sample, c.sample);
        const BlockReadings r = AnalyseBlock(block.Data(), 2048, 32768, 32768);
        EXPECT_EQ(r.Left.Over, c.over) << c.sample;
        EXPECT_EQ(r.Right.Over, c.over) << c.sample;
    }
}

// The magnitude 32768 cannot be held in 16 signed bits and would wrap back to -32768 there. It has
// to be formed in a wider type and then limited to 32767.
TEST(AnalyseBlock, MostNegativeSampleIsFullScale) {
    Block block(1024);
    block.Set(3, -32768, 0);
    const BlockReadings r = AnalyseBlock(block.Data(), 1024, 32768, 32768);
    EXPECT_EQ(r.Left.CalPeak, 32767);
    EXPECT_TRUE(r.Left.Over);
    EXPECT_NEAR(r.Left.Level, -10.000265, 0.0000005);
    EXPECT_EQ(r.Right.CalPeak, 0);
}

// On the left, 32767 * 32768 div 10362 is 103620, far outside 16 bits, so the limit must be
// applied before the value is narrowed.
TEST(AnalyseBlock, SaturatesAtMinus10DbInsteadOfWrapping) {
    Block block(1024);
    block.Set(0, 32767, 10362); // right: raw 10362 at -10 dB gives exactly 32768 -> 32767
    const BlockReadings r = AnalyseBlock(block.Data(), 1024, 10362, 10362);
    EXPECT_EQ(r.Left.CalPeak, 32767);
    EXPECT_TRUE(r.Left.Over);
    EXPECT_EQ(r.Right.CalPeak, 32767);
    // One below: (10361 * 32768) div 10362 = 32764.
    block.Set(0, 0, 10361);
    // Shows that the division truncates: the exact quotient is about 32764.8, and rounding would
    // give 32765.
    EXPECT_EQ(AnalyseBlock(block.Data(), 1024, 10362, 10362).Right.CalPeak, 32764);
}

// At +1 dB the factor is 36766, so a raw peak of 1 gives 32768 div 36766 = 0. The reading then
// takes the level of silence, not the logarithm of a tiny number.
TEST(AnalyseBlock, SmallPeakBelowTheFactorReadsAsSilence) {
    Block block(1024);
    block.Set(10, 1, -1);
    const BlockReadings r = AnalyseBlock(block.Data(), 1024, CalFactor(1.0), CalFactor(1.0));
    EXPECT_EQ(r.Left.CalPeak, 0);
    EXPECT_FALSE(r.Left.Over);
    EXPECT_EQ(r.Left.Level, -99.0);
    EXPECT_EQ(r.Right.CalPeak, 0);
}

TEST(AnalyseBlock, ChannelsAreIndependent) {
    Block block(1024);
    for (std::int32_t k = 0; k < 1024; ++k) {
        // The samples are interleaved, so both extremes on the left sit right beside the zeros on
        // the right. Any mixing of the channels would make the right one loud.
        block.Set(k, static_cast<std::int16_t>(k % 2 == 0 ? 32767 : -32768), 0);
    }
    const BlockReadings r = AnalyseBlock(block.Data(), 1024, 32768, 32768);
    EXPECT_TRUE(r.Left.Over);
    EXPECT_EQ(r.Left.CalPeak, 32767);
    EXPECT_FALSE(r.Right.Over);
    EXPECT_EQ(r.Right.Level, -99.0);

    // And the other way round, each channel with its own calibration.
    Block other(1024);
    other.Set(500, 0, 16384);
    // The factors differ on purpose. With the left factor 10362 applied to the right channel,
    // 16384 would be driven to 32767 instead of staying as it is.
    const BlockReadings s = AnalyseBlock(other.Data(), 1024, CalFactor(-10.0), 32768);
    EXPECT_EQ(s.Left.CalPeak, 0);
    EXPECT_EQ(s.Right.CalPeak, 16384);
    EXPECT_NEAR(s.Right.Level, -16.0206, 0.00005);
}

TEST(AnalyseBlock, LevelForTheSmallestPeak) {
    // This is 20 * log10(1 / 32768) - 10. It lies below the -99.0 used for silence, which is why
    // the rising comparison starts at peak 1 and not at 0.
    EXPECT_NEAR(ReadingFromRawPeak(1, 32768).Level, -100.309, 0.0005);
    // The level rises with the peak over the whole range.
    double previous = ReadingFromRawPeak(1, 32768).Level;
    for (std::int32_t p = 2; p <= 32767; ++p) {
        const double level = ReadingFromRawPeak(p, 32768).Level;
        // Strictly greater is required even at the top, where 32766 and 32767 are only about
        // 0.00027 dB apart.
        ASSERT_GT(level, previous) << p;
        previous = level;
    }
    EXPECT_LT(previous, -10.0);
}

TEST(AnalyseBlock, ReadsExactlyTheFramesOfOneBlockAtEachRate) {
    const struct {
        std::int32_t rate;
        std::int32_t frames;
    } cases[] = {{44100, 1024}, {48000, 1024}, {96000, 2048}, {192000, 4096}};
    for (const auto& c : cases) {
        const std::int32_t n = FramesPerBlock(c.rate);
        ASSERT_EQ(n, c.frames) << c.rate;
        // The whole capture area: a loud frame just past the block is not read, one in the
        // block's last frame is.
        Block area(4097);
        // The area has 4097 frames, one more than the largest block, so this frame exists at every
        // rate in the table.
        area.Set(n, -32768, -32768);
        BlockReadings r = AnalyseBlock(area.Data(), n, 32768, 32768);
        EXPECT_EQ(r.Left.CalPeak, 0) << c.rate;
        EXPECT_EQ(r.Right.CalPeak, 0) << c.rate;
        // The loud frame after the block stays in place, so this second reading checks the end of
        // the block from both sides.
        area.Set(n - 1, 1000, -2000);
        r = AnalyseBlock(area.Data(), n, 32768, 32768);
        EXPECT_EQ(r.Left.CalPeak, 1000) << c.rate;
        EXPECT_EQ(r.Right.CalPeak, 2000) << c.rate;
    }
}

TEST(AnalyseBlock, NoFramesOrNoBlockReadAsSilence) {
    Block block(16);
    block.Set(0, 32767, 32767);
    // Frame 0 holds full scale, so reading even a single frame for a zero or negative count would
    // show.
    for (const std::int32_t frames : {0, -1, -4096}) {
        const BlockReadings r = AnalyseBlock(block.Data(), frames, 32768, 32768);
        EXPECT_EQ(r.Left.CalPeak, 0);
        EXPECT_EQ(r.Right.Level, -99.0);
    }
    EXPECT_EQ(AnalyseBlock(nullptr, 4096, 32768, 32768).Left.CalPeak, 0);
    const BlockAnalysis none = AnalyseBlockWithPower(nullptr, 4096, 32768, 32768);
    EXPECT_EQ(none.Readings.Left.CalPeak, 0);
    EXPECT_EQ(none.Power.SumSquaresLeft, 0u);
    // Frames is the number of frames that went into the sums, not the count passed in, so it is 0
    // here although 4096 was asked for.
    EXPECT_EQ(none.Power.Frames, 0);
    EXPECT_EQ(AnalyseBlockWithPower(block.Data(), -1, 32768, 32768).Power.Frames, 0);
    EXPECT_EQ(AnalyseBlockReference(nullptr, 4096, 32768, 32768).Right.CalPeak, 0);
}

// The fast scan and the straight one agree on every block.
class FastScan : public ::testing::Test {
protected:
    // Runs one block through each factor pair and compares AnalyseBlock and the pass with power
    // against the reference. The tag carries block, frame count and factors, so a failure can be
    // traced to its input.
    void ExpectSame(const std::uint8_t* data, std::int32_t frames, const std::string& what) {
        for (const auto& [fl, fr] : factors_) {
            const BlockReadings fast = AnalyseBlock(data, frames, fl, fr);
            const BlockReadings straight = AnalyseBlockReference(data, frames, fl, fr);
            const std::string tag = what + " frames " + std::to_string(frames) + " factors " +
                                    std::to_string(fl) + "/" + std::to_string(fr);
            ExpectSameReading(fast.Left, straight.Left, tag + " left");
            ExpectSameReading(fast.Right, straight.Right, tag + " right");
            // The one-pass scan with the power: the same readings, the exact sums.
            const BlockAnalysis withPower = AnalyseBlockWithPower(data, frames, fl, fr);
            ExpectSameReading(withPower.Readings.Left, straight.Left, tag + " left, power pass");
            ExpectSameReading(withPower.Readings.Right, straight.Right, tag + " right, power pass");
            // The power is taken from the raw samples and needs no factors, so the sums must come
            // out equal for every pair.
            const BlockPower power = BlockPowerReference(data, frames);
            EXPECT_EQ(withPower.Power.SumSquaresLeft, power.SumSquaresLeft) << tag;
            EXPECT_EQ(withPower.Power.SumSquaresRight, power.SumSquaresRight) << tag;
            EXPECT_EQ(withPower.Power.Frames, power.Frames) << tag;
        }
    }

    // The factors of a pair mostly differ, so swapped channels would show. Together they cover 0
    // dB, calibrations of both signs and both ends of the factor range, 1 and 2^31 - 1.
    const std::vector<std::pair<std::int32_t, std::int32_t>> factors_{
        {32768, 32768}, {29205, 36766}, {10362, 1}, {1, 2147483647}};
    // Counts on and around multiples of 8 and 16, so that blocks shorter than a step, whole steps
    // and leftovers all occur. 1023 frames leave 7 after steps of 8 and 15 after steps of 16.
    const std::vector<std::int32_t> frameCounts_{1,  2,    7,    8,    9,    15,  16,
                                                 17, 1023, 1024, 2048, 4095, 4096};
};

TEST_F(FastScan, RandomBlocks) {
    // The fixed seed repeats the same blocks from run to run with the same build. The
    // distributions may give other values in another standard library, so only agreement is
    // checked, never a fixed peak.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::uniform_int_distribution<int> quiet(-300, 300);
    for (int round = 0; round < 40; ++round) {
        for (const std::int32_t frames : frameCounts_) {
            Block block(frames);
            const bool loud = round % 2 == 0;
            for (std::int32_t k = 0; k < frames; ++k) {
                // The left channel is loud on even rounds while the right one stays within 300, so
                // half of the blocks have very unequal channels.
                block.Set(k, static_cast<std::int16_t>(loud ? full(random) : quiet(random)),
                          static_cast<std::int16_t>(quiet(random)));
            }
            ExpectSame(block.Data(), frames, "random " + std::to_string(round));
        }
    }
}

TEST_F(FastScan, PeakAtEveryPositionOfAStep) {
    // The peak in each lane of the vector steps and in the frames left over after them.
    for (const std::int32_t frames : {24, 1023}) {
        // 24 frames are tried at every position. For 1023 the stride is 61, which is odd, so the
        // 17 positions reach every remainder modulo 8 and 16 without trying all frames.
        for (std::int32_t at = 0; at < frames; at += (frames > 100 ? 61 : 1)) {
            for (const std::int16_t peak :
                 {std::int16_t{-32768}, std::int16_t{32767}, std::int16_t{-5}, std::int16_t{7}}) {
                Block block(frames);
                for (std::int32_t k = 0; k < frames; ++k) {
                    // A low background of both signs: the small peaks -5 and 7 must still be found
                    // against a magnitude of 3.
                    block.Set(k, 3, -3);
                }
                block.SetLeft(at, peak);
                // The right peak is mirrored, so the two channels usually peak in different
                // frames. With 1023 frames the first one lands in frame 1022, among the leftovers.
                block.SetRight(frames - 1 - at, peak);
                ExpectSame(block.Data(), frames,
                           "peak " + std::to_string(peak) + " at " + std::to_string(at));
            }
        }
    }
}

TEST_F(FastScan, EdgeBlocks) {
    for (const std::int32_t frames : frameCounts_) {
        const struct {
            const char* name;
            std::int16_t left;
            std::int16_t right;
        } fills[] = {{"zero", 0, 0},
                     {"-32768", -32768, -32768},
                     {"32767", 32767, 32767},
                     {"left loud", -32768, 0},
                     {"right loud", 0, 32767},
                     {"-32767/+32767", -32767, 32767},
                     {"-1", -1, -1}};
        // A block of -32768 adds 2^30 to the sum of squares per frame, so four frames already pass
        // 32 bits and 4096 frames reach 2^42. In the block of -1 the largest sample is negative,
        // so the peak must come from the smallest one.
        for (const auto& fill : fills) {
            Block block(frames);
            for (std::int32_t k = 0; k < frames; ++k) {
                block.Set(k, fill.left, fill.right);
            }
            ExpectSame(block.Data(), frames, fill.name);
        }
        // Alternating extremes, and a block that is negative except for one small positive.
        Block alternating(frames);
        for (std::int32_t k = 0; k < frames; ++k) {
            // On the right, frames 0, 3, 6 and so on hold 101 and the others -100. The positive
            // side wins by just 1, so the extremes of both signs have to be compared.
            alternating.Set(k, static_cast<std::int16_t>(k % 2 ? -32768 : 32767),
                            static_cast<std::int16_t>(k % 3 ? -100 : 101));
        }
        ExpectSame(alternating.Data(), frames, "alternating");
    }
}

TEST_F(FastScan, UnalignedBlocks) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> full(-32768, 32767);
    // The 16 spare bytes cover the largest offset: 15 + 4 * 4096 = 16399, which is inside the
    // 16400 bytes.
    std::vector<std::uint8_t> area(4 * 4096 + 16);
    for (auto& b : area) {
        b = static_cast<std::uint8_t>(full(random) & 0xFF);
    }
    // Offsets 0 to 15 cover every position relative to a 16-byte boundary. Odd ones also split the
    // samples across the usual 2-byte alignment, so the scan may not assume any alignment of its
    // input.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        ExpectSame(area.data() + offset, 4096, "offset " + std::to_string(offset));
        ExpectSame(area.data() + offset, 1023, "offset " + std::to_string(offset));
    }
}

} // namespace
} // namespace sonivel
