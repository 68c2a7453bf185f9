// Meter ballistics and read-outs: bar targets, the read-out texts, and the order and values
// of every effect of the per-block update (lamps, read-outs, bars, peak-hold markers).

#include "meter/analysis.hpp"
#include "meter/ballistics.hpp"
#include "platform/conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {
namespace {

// Logs every effect of the update in order, one line each.
class RecordingView : public MeterView {
public:
    void SetOverLamp(MeterSide side, bool lit) override {
        log.push_back(std::string("lamp ") + Side(side) + (lit ? " lit" : " dark"));
    }
    void SetReadout(MeterSide side, const std::string& text) override {
        // The brackets make the leading blanks visible, so the padding of the text is checked as
        // well.
        log.push_back(std::string("readout ") + Side(side) + " [" + text + "]");
    }
    // Only answers a question and is not logged, so the expected logs hold effects alone and do
    // not depend on how often the update asks.
    bool PeakHoldDown() const override { return peakHoldDown; }
    void DrawBar(std::int32_t height, std::int32_t x) override {
        log.push_back("bar " + std::to_string(height) + " at " + std::to_string(x));
    }
    void DrawMarker(std::int32_t x0, std::int32_t x1, std::int32_t y) override {
        log.push_back("marker " + std::to_string(x0) + ".." + std::to_string(x1) + " y " +
                      std::to_string(y));
    }

    // Lines of the log that start with the prefix.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (const auto& line : log) {
            // Searching backwards from position 0 can only match at the start of the line, so this
            // is a prefix test that does not scan the rest.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    bool peakHoldDown = true; // the "Peaks" button starts down
    std::vector<std::string> log;

private:
    static const char* Side(MeterSide side) { return side == MeterSide::Left ? "L" : "R"; }
};

// The reading a block with this calibrated peak gives at 0 dB.
ChannelReading Reading(std::int32_t calPeak) {
    // With factor 32768 the raw peak equals the calibrated one, so Over and Level are derived by
    // the real code and always fit the peak.
    return ReadingFromRawPeak(calPeak, 32768);
}

// The smallest calibrated peak whose bar target is the given height.
ChannelReading ReadingForHeight(std::int32_t height) {
    // Counting up from 0 makes the first hit the smallest peak. Height 98, for example, is first
    // reached at 4802, since 4801 still gives 97.
    for (std::int32_t p = 0; p <= 32767; ++p) {
        if (BarTarget(static_cast<std::int16_t>(p)) == height) {
            return Reading(p);
        }
    }
    // ADD_FAILURE is used because the fatal macros of the test library only work in functions
    // returning void. The test goes on with an empty reading.
    ADD_FAILURE() << "no peak gives height " << height;
    return {};
}

class Meter : public ::testing::Test {
protected:
    // Stands for one audio block. The channel state is changed in place and carries over to the
    // next call, so the order of the calls within a test matters.
    void Block(const ChannelReading& left, const ChannelReading& right) {
        UpdateMeter(left, right, meterL, meterR, meterBaseY, view);
    }

    RecordingView view;
    MeterChannel meterL;
    MeterChannel meterR;
    // Markers are placed upwards from this line, at meterBaseY - HeldPeak: a full bar of 255 gives
    // 347 - 255 = 92.
    std::int32_t meterBaseY = 347;
};

// The pairs sit on both sides of a step. For 10368 the root times 181.0193 rounds to 18432, and
// 18432 / 128 = 144. For 10367 it rounds to 18431, and the integer division leaves 143.
TEST(BarTarget, TellingValues) {
    const struct {
        std::int16_t calPeak;
        std::int32_t target;
    } cases[] = {{0, 0},       {1, 1},       {313, 25},    {3277, 80},   {10224, 143},
                 {10367, 143}, {10368, 144}, {16384, 181}, {25764, 227}, {25991, 227},
                 {25992, 228}, {32511, 254}, {32512, 255}, {32767, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(BarTarget(c.calPeak), c.target) << c.calPeak;
    }
}

TEST(BarTarget, RisesFromZeroTo255AndMatchesDoublePrecision) {
    std::int32_t previous = 0;
    for (std::int32_t p = 0; p <= 32767; ++p) {
        const std::int32_t target = BarTarget(static_cast<std::int16_t>(p));
        // Equal heights are allowed, since 32768 peaks share only 256 heights.
        ASSERT_GE(target, previous) << p;
        ASSERT_LE(target, 255) << p;
        // A double-precision square root gives the same height for every peak.
        const double product = std::sqrt(static_cast<double>(p)) * 181.0193;
        // The product is rounded to an integer before the truncating division by 128. At 32767 it
        // is about 32767.49, which rounds down to 32767 and keeps the height at 255 instead of
        // 256.
        ASSERT_EQ(target, static_cast<std::int32_t>(std::nearbyint(product)) / 128) << p;
        previous = target;
    }
    // A negative peak has no real square root, so it must be caught and give an empty bar.
    EXPECT_EQ(BarTarget(-1), 0);
    EXPECT_EQ(BarTarget(-32768), 0);
}

TEST(ReadoutText, Examples) {
    const struct {
        std::int32_t calPeak;
        const char* text;
    } cases[] = {{0, "-89.0"},     {1, "-90.3"},     {100, "-50.3"},   {3277, "-20.0"},
                 {16384, " -6.0"}, {32000, " -0.2"}, {32600, "  0.0"}, {32767, "  0.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadoutText(Reading(c.calPeak).Level), c.text) << c.calPeak;
    }
    EXPECT_EQ(ReadoutText(-10.0), "  0.0");
    EXPECT_EQ(ReadoutText(-10.04), "  0.0"); // rounds to zero: no minus sign
    EXPECT_EQ(ReadoutText(-10.05), " -0.1"); // a half goes away from zero
    EXPECT_EQ(ReadoutText(-9.95), "  0.1");
    EXPECT_EQ(ReadoutText(-3.0), "  7.0");
}

TEST(ReadoutText, UsesTheLocaleDecimalSeparator) {
    // The separator is global to the program, so the old one is kept and put back. The check
    // between is non-fatal, so the restoring line runs even when it fails.
    const char old = DecimalSeparator();
    SetDecimalSeparator(',');
    EXPECT_EQ(ReadoutText(Reading(16384).Level), " -6,0");
    SetDecimalSeparator(old);
}

TEST(ShowReadouts, WritesLeftThenRight) {
    RecordingView view;
    ShowReadouts(Reading(16384).Level, Reading(0).Level, view);
    EXPECT_EQ(view.log, (std::vector<std::string>{"readout L [ -6.0]", "readout R [-89.0]"}));
}

TEST_F(Meter, FirstLoudBlockEffectsInOrderWithPeaksUp) {
    view.peakHoldDown = false;
    Block(Reading(32767), Reading(16384));
    // Lamps come first, then the read-outs, both bars and last the held peaks, left before right.
    // Each of the three causes for the read-outs writes both sides, so the same pair appears three
    // times.
    EXPECT_EQ(view.log, (std::vector<std::string>{
                            "lamp L lit",
                            "lamp R dark",
                            "readout L [  0.0]", // "Peaks" up: every block
                            "readout R [ -6.0]",
                            "bar 255 at 60",
                            "bar 181 at 104",
                            "readout L [  0.0]", // new left held peak
                            "readout R [ -6.0]",
                            "marker 60..80 y 92",
                            "readout L [  0.0]", // new right held peak
                            "readout R [ -6.0]",
                            "marker 104..124 y 166",
                        }));
    EXPECT_EQ(meterL.BarHeight, 255);
    EXPECT_EQ(meterL.HeldPeak, 255);
    // The block that sets the held peak already draws its marker and uses up one count, so 74 of
    // the 75 markers are left.
    EXPECT_EQ(meterL.HoldCount, 74);
    EXPECT_EQ(meterR.BarHeight, 181);
    EXPECT_EQ(meterR.HeldPeak, 181);
    EXPECT_EQ(meterR.HoldCount, 74);
}

// A bar of 0 is not higher than the held peak of 0, so no new peak is set, and with a hold count
// of 0 no marker is drawn.
TEST_F(Meter, SilenceFromRestWithPeaksDownOnlySetsLampsAndBars) {
    Block(Reading(0), Reading(0));
    EXPECT_EQ(view.log, (std::vector<std::string>{"lamp L dark", "lamp R dark", "bar 0 at 60",
                                                  "bar 0 at 104"}));
    EXPECT_EQ(meterL.HeldPeak, 0);
    EXPECT_EQ(meterL.HoldCount, 0);
}

// The lamps keep no state: each block sets both anew, and a peak of 32760 right after an over
// block turns the lamp dark.
TEST_F(Meter, OverLampIsLitForExactlyTheOverBlock) {
    Block(Reading(32761), Reading(32760));
    Block(Reading(32760), Reading(32761));
    Block(Reading(0), Reading(0));
    EXPECT_EQ(view.Only("lamp"),
              (std::vector<std::string>{"lamp L lit", "lamp R dark", "lamp L dark", "lamp R lit",
                                        "lamp L dark", "lamp R dark"}));
}

TEST_F(Meter, FullBarFallsToZeroIn51Blocks) {
    Block(Reading(32767), Reading(32767));
    // Drops the entries of the loud block, so that bars[0] belongs to the first falling step.
    view.log.clear();
    std::vector<std::int32_t> heights;
    for (int i = 0; i < 52; ++i) {
        Block(Reading(0), Reading(0));
        heights.push_back(meterL.BarHeight);
        EXPECT_EQ(meterR.BarHeight, meterL.BarHeight);
    }
    for (int i = 0; i < 51; ++i) {
        // Each block takes 5 off the bar, and 255 / 5 = 51, so index 50 is the first zero. The
        // extra block shows that the bar then stays there.
        EXPECT_EQ(heights[static_cast<std::size_t>(i)], 250 - 5 * i) << i;
    }
    EXPECT_EQ(heights[51], 0);
    // Each block draws the left bar and then the right bar at the height just computed.
    const auto bars = view.Only("bar");
    // 52 blocks with two bars each. The check is fatal because the lines below index into the
    // list.
    ASSERT_EQ(bars.size(), 104u);
    EXPECT_EQ(bars[0], "bar 250 at 60");
    EXPECT_EQ(bars[1], "bar 250 at 104");
    EXPECT_EQ(bars[100], "bar 0 at 60");
}

// Neither height is a multiple of 5: 3 - 5 = -2 and 4 - 5 = -1 would both go below the base.
TEST_F(Meter, FallBelowZeroIsClampedToZero) {
    meterL.BarHeight = 3;
    meterR.BarHeight = 4;
    Block(Reading(0), Reading(0));
    EXPECT_EQ(meterL.BarHeight, 0);
    EXPECT_EQ(meterR.BarHeight, 0);
    EXPECT_EQ(view.Only("bar"), (std::vector<std::string>{"bar 0 at 60", "bar 0 at 104"}));
}

// The left bar falls to 395 and is then limited to 255. The limit applies to the result, whatever
// height the channel held before.
TEST_F(Meter, HeightsOutOfRangeAreClamped) {
    meterL.BarHeight = 400; // falls by 5, still above 255
    meterR.BarHeight = -20; // below any target: takes the target
    Block(Reading(0), Reading(16384));
    EXPECT_EQ(meterL.BarHeight, 255);
    EXPECT_EQ(meterR.BarHeight, 181);
}

TEST_F(Meter, FallIsAFixedFiveEvenBelowTheTarget) {
    meterL.BarHeight = 100;
    meterR.BarHeight = 100;
    const ChannelReading at98 = ReadingForHeight(98);
    const ChannelReading at100 = ReadingForHeight(100);
    Block(at98, at100);
    // The step does not stop at the target: 100 is above 98, so it falls to 95. In the next block
    // 95 is below 98 and the bar jumps up to it at once.
    EXPECT_EQ(meterL.BarHeight, 95);
    EXPECT_EQ(meterR.BarHeight, 100); // equal to the target: stays
    Block(at98, at100);
    EXPECT_EQ(meterL.BarHeight, 98);
    EXPECT_EQ(meterR.BarHeight, 100);
}

// The loud block draws the first marker and 74 quiet blocks draw the others. The 80 quiet blocks
// run past the end, so markers drawn after the drop would be counted too.
TEST_F(Meter, HeldPeakIsMarked75TimesThenDropped) {
    Block(Reading(16384), Reading(0)); // left bar 181
    for (int i = 0; i < 80; ++i) {
        Block(Reading(0), Reading(0));
    }
    const auto markers = view.Only("marker");
    ASSERT_EQ(markers.size(), 75u);
    for (const auto& marker : markers) {
        EXPECT_EQ(marker, "marker 60..80 y 166"); // 347 - 181
    }
    // The bar of 181 has long reached 0 when the hold ends, so no remaining height can set a new
    // held peak in the same or the next block.
    EXPECT_EQ(meterL.HeldPeak, 0);
    EXPECT_EQ(meterL.HoldCount, 0);
    // With "Peaks" down the read-outs were written once, in the loud block.
    EXPECT_EQ(view.Only("readout"),
              (std::vector<std::string>{"readout L [ -6.0]", "readout R [-89.0]"}));
    // The block after the drop sets a new held peak as soon as a bar rises above 0.
    view.log.clear();
    // Peak 1 gives a bar of height 1, the smallest that exceeds the cleared held peak, with its
    // marker at 347 - 1 = 346.
    Block(Reading(1), Reading(0));
    EXPECT_EQ(meterL.HeldPeak, 1);
    EXPECT_EQ(view.Only("marker"), std::vector<std::string>{"marker 60..80 y 346"});
}

TEST_F(Meter, CountRunsDownOnePerBlock) {
    Block(Reading(32767), Reading(0));
    EXPECT_EQ(meterL.HoldCount, 74);
    for (int i = 1; i <= 74; ++i) {
        Block(Reading(0), Reading(0));
        EXPECT_EQ(meterL.HoldCount, 74 - i);
        // The held peak is cleared in the very block in which the count reaches 0, not one block
        // later.
        EXPECT_EQ(meterL.HeldPeak, i < 74 ? 255 : 0);
    }
}

TEST_F(Meter, EqualBarDoesNotRestartTheHoldAHigherOneDoes) {
    const ChannelReading at150 = ReadingForHeight(150);
    Block(at150, Reading(0));
    Block(at150, Reading(0));
    // A bar equal to the held peak is not a new peak: the count goes on from 74 to 73 and the
    // read-outs keep their first two lines.
    EXPECT_EQ(meterL.HoldCount, 73);
    EXPECT_EQ(view.Only("readout").size(), 2u);
    Block(ReadingForHeight(151), Reading(0));
    EXPECT_EQ(meterL.HeldPeak, 151);
    EXPECT_EQ(meterL.HoldCount, 74);
    EXPECT_EQ(view.Only("readout").size(), 4u);
    // Falling below the held peak keeps the hold and its marker.
    Block(ReadingForHeight(100), Reading(0));
    EXPECT_EQ(meterL.HeldPeak, 151);
    EXPECT_EQ(meterL.HoldCount, 73);
    EXPECT_EQ(view.log.back(), "marker 60..80 y 196");
}

TEST_F(Meter, NewRightPeakRewritesBothReadoutsWithPeaksDown) {
    Block(Reading(32767), Reading(100)); // both set held peaks
    view.log.clear();
    // Left falls (no new left peak), right rises: both read-outs show this block's levels.
    Block(Reading(3277), Reading(16384));
    EXPECT_EQ(view.log, (std::vector<std::string>{
                            "lamp L dark",
                            "lamp R dark",
                            "bar 250 at 60",
                            "bar 181 at 104",
                            "marker 60..80 y 92",
                            "readout L [-20.0]",
                            "readout R [ -6.0]",
                            "marker 104..124 y 166",
                        }));
}

// The second and third blocks set no new held peak, so their read-outs come only from the raised
// button. The next test runs the same blocks with the button down and expects none.
TEST_F(Meter, PeaksUpWritesReadoutsOnEveryBlock) {
    view.peakHoldDown = false;
    Block(Reading(32767), Reading(32767));
    view.log.clear();
    Block(Reading(3277), Reading(100));
    Block(Reading(0), Reading(1));
    EXPECT_EQ(view.Only("readout"),
              (std::vector<std::string>{"readout L [-20.0]", "readout R [-50.3]",
                                        "readout L [-89.0]", "readout R [-90.3]"}));
}

TEST_F(Meter, PeaksDownKeepsReadoutsBetweenNewPeaks) {
    Block(Reading(32767), Reading(32767));
    view.log.clear();
    Block(Reading(3277), Reading(100));
    Block(Reading(0), Reading(1));
    EXPECT_TRUE(view.Only("readout").empty());
}

TEST_F(Meter, MarkerAtTheBaseAfterAPaintClearedTheHeldPeak) {
    Block(Reading(32767), Reading(0));
    // The bar has to be at 0 before the held peak is cleared. Any remaining height would count as
    // a new peak and restart the hold.
    for (int i = 0; i < 51; ++i) {
        Block(Reading(0), Reading(0));
    }
    ASSERT_EQ(meterL.BarHeight, 0);
    // 74 counts after the loud block, less 51 quiet ones.
    ASSERT_EQ(meterL.HoldCount, 23);
    meterL.HeldPeak = 0; // a paint of the window
    meterR.HeldPeak = 0;
    view.log.clear();
    Block(Reading(0), Reading(0));
    // The marker depends on the hold count and not on the held peak, so it is drawn at 347 - 0
    // while the count runs on. The right channel never rose above 0, has no count and draws
    // nothing.
    EXPECT_EQ(view.Only("marker"), std::vector<std::string>{"marker 60..80 y 347"});
    EXPECT_EQ(meterL.HoldCount, 22);
    EXPECT_TRUE(view.Only("readout").empty());
}

TEST_F(Meter, MarkersUseTheCurrentBaseLine) {
    // The base line is passed to every update and not kept, so a base of 0 simply gives negative
    // positions, which are not limited.
    meterBaseY = 0; // before the first paint
    Block(Reading(16384), Reading(32767));
    EXPECT_EQ(view.Only("marker"),
              (std::vector<std::string>{"marker 60..80 y -181", "marker 104..124 y -255"}));
}

} // namespace
} // namespace sonivel
