// The generator's plain rules: the level's clamp, steps, presets and box text, and the
// frequency list's alignment, steps up and down, the run's wrap, the adjust clamp and the
// too-high warning.

#include "generator/freq_list.hpp"
#include "generator/level.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace sonivel {
namespace {

TEST(Level, StepsAreHeldToTheRangeAndShownWithTwoBlanks) {
    const struct {
        double level;
        double step;
        double after;
        const char* text;
    } cases[] = {
        {-10.0, kLevelStep10, 0.0, "  0.0"},      {-10.0, -kLevelStep10, -20.0, "  -20.0"},
        {-45.0, -kLevelStep10, -50.0, "  -50.0"}, {-0.5, kLevelStep1, 0.0, "  0.0"},
        {-10.0, kLevelStepTenth, -9.9, "  -9.9"}, {-10.0, -kLevelStepTenth, -10.1, "  -10.1"},
        {-50.0, 0.0, -50.0, "  -50.0"},           {-3.0, 0.0, -3.0, "  -3.0"},
    };
    for (const auto& c : cases) {
        const double after = SteppedLevel(c.level, c.step);
        EXPECT_DOUBLE_EQ(after, c.after) << c.level << " " << c.step;
        const auto text = LevelDisplayText(after);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text) << c.level << " " << c.step;
    }
}

TEST(Level, ANanLevelShowsNoTextAndTypedLevelsAreBroughtIntoRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(SteppedLevel(nan, 1.0)));
    EXPECT_FALSE(LevelDisplayText(nan).has_value());
    EXPECT_EQ(TypedLevel(12.0L), 0.0);
    EXPECT_EQ(TypedLevel(-1e4000L), -50.0);
    EXPECT_EQ(TypedLevel(-60.0L), -50.0);
    EXPECT_EQ(TypedLevel(-12.5L), -12.5);
}

TEST(FreqList, AlignedTextIsTheLastSevenCharactersAfterSevenBlanks) {
    const struct {
        const char* text;
        const char* aligned;
    } cases[] = {{"1000", "   1000"},
                 {"  90", "     90"},
                 {"1234567", "1234567"},
                 {"12345678", "2345678"},
                 {"", "       "}};
    for (const auto& c : cases) {
        EXPECT_EQ(AlignFreqText(c.text), c.aligned) << c.text;
    }
}

TEST(FreqList, StepsStopAtTheEndsAndTheRunWraps) {
    const struct {
        int selected;
        int count;
        int up;
        int down;
        int run;
    } cases[] = {
        {-1, 5, -1, -1, 4}, // nothing selected: the steps do nothing, a run starts at the last
        {0, 5, 0, 1, 4},    // the top entry: an end stop up, the run wraps to the last
        {2, 5, 1, 3, 1},    {4, 5, 3, 4, 3}, // the last entry: an end stop down
        {0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepUpIndex(c.selected), c.up) << c.selected;
        EXPECT_EQ(StepDownIndex(c.selected, c.count), c.down) << c.selected;
        EXPECT_EQ(RunStepIndex(c.selected, c.count), c.run) << c.selected;
    }
}

TEST(FreqList, AdjustIsHeldToTheIntegerRangeAndAligned) {
    const struct {
        const char* shown;
        std::int32_t amount;
        const char* text;
    } cases[] = {{"1000", 100, "   1100"},
                 {"   1000", -1000, "      0"},
                 {"5", -10, "      0"},
                 {"2147483000", 1000, "7483647"},
                 {"20000", 1, "  20001"}};
    for (const auto& c : cases) {
        EXPECT_EQ(AdjustedFreqText(c.shown, c.amount), c.text) << c.shown;
    }
    EXPECT_THROW(AdjustedFreqText("12a", 1), ConvertError);
}

TEST(FreqList, WarnsAboveHalfTheSampleRate) {
    EXPECT_FALSE(FreqTooHigh(24000, 48000));
    EXPECT_TRUE(FreqTooHigh(24001, 48000));
    EXPECT_FALSE(FreqTooHigh(22050, 44100));
    EXPECT_TRUE(FreqTooHigh(22051, 44100));
}

} // namespace
} // namespace sonivel
