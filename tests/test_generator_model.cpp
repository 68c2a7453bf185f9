// The generator's plain rules: the level's clamp, steps, presets and box text, and the
// frequency list's alignment, steps up and down, the run's wrap, the adjust clamp and the
// too-high warning; the list, level and output state as the generator panel keeps them.

#include "generator/freq_list.hpp"
#include "generator/level.hpp"
#include "generator/output_state.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sonivel {
namespace {

// Each row steps a level once, then formats the result. The sum is cut off at the limits instead
// of the step being refused: -45 less 10 would be -55 and becomes -50, and -0.5 plus 1 would be
// 0.5 and becomes 0. The rows with step 0.0 show that a level in range, the lower limit -50
// included, passes through unchanged.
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
        // Compared within a few units in the last place, because a tenth has no exact binary form
        // and the sum need not match the literal bit for bit.
        EXPECT_DOUBLE_EQ(after, c.after) << c.level << " " << c.step;
        const auto text = LevelDisplayText(after);
        // ASSERT rather than EXPECT: it leaves the test here if there is no text, since the next
        // line dereferences the optional.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text) << c.level << " " << c.step;
    }
}

// NaN is the one level here without a display text: it goes through the step as NaN, and
// LevelDisplayText answers with an empty optional. Callers therefore have to check the optional
// before using the text.
TEST(Level, ANanLevelShowsNoTextAndTypedLevelsAreBroughtIntoRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(SteppedLevel(nan, 1.0)));
    EXPECT_FALSE(LevelDisplayText(nan).has_value());
    EXPECT_EQ(TypedLevel(12.0L), 0.0);
    // Far beyond the range of a double, so this literal needs a long double with a wider exponent.
    // Such a typed value must still end at the lower limit.
    EXPECT_EQ(TypedLevel(-1e4000L), -50.0);
    EXPECT_EQ(TypedLevel(-60.0L), -50.0);
    EXPECT_EQ(TypedLevel(-12.5L), -12.5);
}

// Seven blanks go in front and the last seven characters are kept, so the result is seven
// characters long for every input. "1000" gains three blanks, while "12345678" loses its leading 1
// and then reads as a different number.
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

// The run moves towards index 0, like a step up, but goes to count - 1 where the step up would
// stop: from 2 it goes to 1, from 0 in a list of five to 4. With a single entry all three stay at
// 0.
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
        // Stepping up needs no count because its end stop is index 0; the other two need it to
        // find the last entry.
        EXPECT_EQ(StepUpIndex(c.selected), c.up) << c.selected;
        EXPECT_EQ(StepDownIndex(c.selected, c.count), c.down) << c.selected;
        EXPECT_EQ(RunStepIndex(c.selected, c.count), c.run) << c.selected;
    }
}

// The sum is held to 0..2147483647 first and aligned afterwards. 2147483000 + 1000 would pass the
// upper limit and is held at 2147483647, of which alignment keeps the last seven digits,
// "7483647". Blanks in front of the shown number do not hinder the conversion.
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
    // Digits followed by other characters are refused as a whole; the leading 12 is not used.
    EXPECT_THROW(AdjustedFreqText("12a", 1), ConvertError);
}

// Exactly half the rate is still accepted and the warning starts 1 Hz above it: at 44100 the limit
// is 22050, so 22051 warns.
TEST(FreqList, WarnsAboveHalfTheSampleRate) {
    EXPECT_FALSE(FreqTooHigh(24000, 48000));
    EXPECT_TRUE(FreqTooHigh(24001, 48000));
    EXPECT_FALSE(FreqTooHigh(22050, 44100));
    EXPECT_TRUE(FreqTooHigh(22051, 44100));
}

// ---------------------------------------------------------------- the list's operations

using Entries = std::vector<std::string>;

// Selects the reading method in the loop below: Aligned calls AlignedFrequency(), Raw calls
// Frequency(). The two can differ for a text longer than seven characters, as "12345678" reads as
// 2345678 once aligned.
enum class Taken { None, Raw, Aligned };

// One operation on a list: the state it starts from, the operation, and the state expected
// afterwards. The cases are initialised by position, so a change in the order of the fields has to
// be carried through every row.
struct ListCase {
    const char* name;
    Entries entries;
    // Kept apart from entries.size() on purpose: several cases count fewer entries than there are,
    // or more, to show which operations go by the count.
    std::int32_t count;
    // A zero-based position, with -1 for no selection.
    int selected;
    // The box text, which need not equal the selected entry: it may be something typed, such as
    // "450" while "  500" is selected.
    std::string text;
    std::function<bool(FreqList&)> operation; // false: the operation did nothing
    bool acted;
    Entries entriesAfter;
    std::int32_t countAfter;
    int selectedAfter;
    std::string textAfter;
    Taken taken;                           // how the generator reads the frequency afterwards
    std::optional<std::int32_t> frequency; // what it reads (none: not an integer)
};

// These wrappers give the operations one signature for the table. Where the wrapper itself returns
// true, that says nothing about whether the list changed; only the state compared afterwards does.
bool Add(FreqList& list) {
    list.Add();
    return true;
}
bool Sort(FreqList& list) {
    list.Sort();
    return true;
}
bool Align(FreqList& list) {
    list.Align();
    return true;
}
bool Clear(FreqList& list) {
    list.Clear();
    return true;
}
bool Standard(FreqList& list) {
    list.LoadStandard();
    return true;
}
bool RunStep(FreqList& list) {
    list.RunStep();
    return true;
}
// Passes on the list's own answer, which is false when the deletion is refused, as for the last
// counted entry.
bool Delete(FreqList& list) {
    return list.Delete();
}
// An end stop still counts as acting: at the top entry the answer is true although the selection
// stays. It is false in the case with nothing selected.
bool StepUp(FreqList& list) {
    return list.StepUp();
}
bool StepDown(FreqList& list) {
    return list.StepDown();
}
// The amount is captured by value because the returned function outlives this call.
std::function<bool(FreqList&)> AdjustBy(std::int32_t amount) {
    return [amount](FreqList& list) { return list.Adjust(amount); };
}
// SetEntries replaces the entries but leaves the count alone: loading two entries, or none, into a
// list with a count of 3 keeps the count at 3.
std::function<bool(FreqList&)> Load(Entries entries) {
    return [entries](FreqList& list) {
        list.SetEntries(entries);
        return true;
    };
}
// The index is passed on unchecked, so a case can ask for a position that names no entry.
std::function<bool(FreqList&)> SelectAt(int index) {
    return [index](FreqList& list) {
        list.Select(index);
        return true;
    };
}

// Eighteen entries in descending order, each already seven characters wide. Loading them selects
// index 10, the 1000 Hz entry, whatever was selected before.
const Entries kStandardAligned = {"  20000", "  18000", "  15000", "  12000", "  10000", "   8000",
                                  "   7000", "   5000", "   3000", "   2000", "   1000", "    400",
                                  "    250", "    150", "     90", "     60", "     40", "     20"};

// The count and the entries can disagree, and the cases pin down what happens then. Deleting index
// 2 of three entries with a count of 9 leaves two entries and a count of 8; index 2 now names
// nothing, so the selection becomes -1 and the text empty. Sorting "1", "3", "2", "9" with a count
// of 3 leaves the 9 last.
TEST(FreqList, OperationsGiveTheListSelectionTextAndFrequency) {
    // These entries are five characters wide, not seven, so a case shows whether an operation
    // realigns a text or takes the entry as it stands: adjusting "  400" by 100 gives "    500",
    // while stepping up shows "  500".
    const Entries three = {"  500", "  400", "  300"};
    const ListCase cases[] = {
        // add: sorted in, the selection stays at its position; an empty list selects it.
        {"add to an empty list",
         {},
         0,
         -1,
         "440",
         Add,
         true,
         {"440"},
         1,
         0,
         "440",
         Taken::Raw,
         440},
        {"add sorts, the position stays",
         three,
         3,
         0,
         "450",
         Add,
         true,
         {"  500", "450", "  400", "  300"},
         4,
         0,
         "  500",
         Taken::Raw,
         500},
        {"add with none selected keeps the typed text",
         three,
         3,
         -1,
         "1000",
         Add,
         true,
         {"1000", "  500", "  400", "  300"},
         4,
         -1,
         "1000",
         Taken::Raw,
         1000},
        {"add with a zero count selects the top entry",
         three,
         0,
         -1,
         "50",
         Add,
         true,
         {"  500", "  400", "  300", "50"},
         1,
         0,
         "  500",
         Taken::Raw,
         500},
        // del: never the last counted entry; the entry now at the position is selected.
        {"del the top entry",
         three,
         3,
         0,
         "  500",
         Delete,
         true,
         {"  400", "  300"},
         2,
         0,
         "  400",
         Taken::Raw,
         400},
        {"del the last entry does nothing", three, 3, 2, "  300", Delete, false, three, 3, 2,
         "  300", Taken::Raw, 300},
        {"del the last counted entry does nothing",
         {"  500", "  400", "  300", "  200"},
         2,
         1,
         "  400",
         Delete,
         false,
         {"  500", "  400", "  300", "  200"},
         2,
         1,
         "  400",
         Taken::Raw,
         400},
        {"del with none selected does nothing", three, 3, -1, "77", Delete, false, three, 3, -1,
         "77", Taken::Raw, 77},
        {"del with a count beyond the entries selects none",
         three,
         9,
         2,
         "  300",
         Delete,
         true,
         {"  500", "  400"},
         8,
         -1,
         "",
         Taken::Raw,
         std::nullopt},
        // sort: only the counted entries, equal values keep their order.
        {"sort the counted entries",
         {"1", "3", "2", "9"},
         3,
         0,
         "1",
         Sort,
         true,
         {"3", "2", "1", "9"},
         3,
         0,
         "3",
         Taken::Raw,
         3},
        {"sort keeps equal values in order",
         {"07", "7", "8"},
         3,
         1,
         "7",
         Sort,
         true,
         {"8", "07", "7"},
         3,
         1,
         "07",
         Taken::Raw,
         7},
        // align: the counted entries, the selection kept.
        {"align the counted entries",
         {"20", "10", "5"},
         2,
         2,
         "5",
         Align,
         true,
         {"     20", "     10", "5"},
         2,
         2,
         "5",
         Taken::Raw,
         5},
        {"align with none selected empties the box",
         {"20", "10"},
         2,
         -1,
         "33",
         Align,
         true,
         {"     20", "     10"},
         2,
         -1,
         "",
         Taken::Raw,
         std::nullopt},
        {"align an empty count leaves the box",
         {"20"},
         0,
         -1,
         "33",
         Align,
         true,
         {"20"},
         0,
         -1,
         "33",
         Taken::Raw,
         33},
        // clear and the standard list.
        {"clear", three, 3, 1, "  400", Clear, true, {}, 0, -1, "", Taken::Raw, std::nullopt},
        {"standard list", three, 3, 2, "x", Standard, true, kStandardAligned, 18, 10, "   1000",
         Taken::Raw, 1000},
        // the adjust buttons change the text only, held to 0..2147483647.
        {"adjust up", three, 3, 1, "  400", AdjustBy(100), true, three, 3, 1, "    500", Taken::Raw,
         500},
        {"adjust below zero", three, 3, 1, "  400", AdjustBy(-1000), true, three, 3, 1, "      0",
         Taken::Raw, 0},
        {"adjust an empty box does nothing", three, 3, -1, "", AdjustBy(10), false, three, 3, -1,
         "", Taken::Raw, std::nullopt},
        // "+" and "-": end stops at either end; the frequency read from the aligned text.
        {"step up", three, 3, 1, "x", StepUp, true, three, 3, 0, "  500", Taken::Aligned, 500},
        {"step up at the top entry", three, 3, 0, "  500", StepUp, true, three, 3, 0, "  500",
         Taken::Aligned, 500},
        {"step up with none selected", three, 3, -1, "9", StepUp, false, three, 3, -1, "9",
         Taken::Aligned, 9},
        {"step down", three, 3, 0, "  500", StepDown, true, three, 3, 1, "  400", Taken::Aligned,
         400},
        {"step down at the last entry", three, 3, 2, "  300", StepDown, true, three, 3, 2, "  300",
         Taken::Aligned, 300},
        {"step down past the entries selects none", three, 5, 2, "  300", StepDown, true, three, 5,
         -1, "", Taken::Aligned, std::nullopt},
        {"step up an entry longer than the box",
         {"12345678", "5"},
         2,
         1,
         "5",
         StepUp,
         true,
         {"12345678", "5"},
         2,
         0,
         "12345678",
         Taken::Aligned,
         2345678},
        // a run's step wraps from the top entry to the last counted one.
        {"run step", three, 3, 2, "  300", RunStep, true, three, 3, 1, "  400", Taken::Raw, 400},
        {"run step wraps",
         {"  500", "  400", "  300", "  200"},
         3,
         0,
         "  500",
         RunStep,
         true,
         {"  500", "  400", "  300", "  200"},
         3,
         2,
         "  300",
         Taken::Raw,
         300},
        {"run step from none", three, 3, -1, "1", RunStep, true, three, 3, 2, "  300", Taken::Raw,
         300},
        // new entries select the first; an index naming no entry selects none.
        {"new entries",
         three,
         3,
         2,
         "  300",
         Load({"9", "8"}),
         true,
         {"9", "8"},
         3,
         0,
         "9",
         Taken::Raw,
         9},
        {"no entries",
         three,
         3,
         2,
         "  300",
         Load({}),
         true,
         {},
         3,
         -1,
         "",
         Taken::Raw,
         std::nullopt},
        {"select beyond the entries", three, 3, 0, "  500", SelectAt(3), true, three, 3, -1, "",
         Taken::Raw, std::nullopt},
    };
    for (const ListCase& c : cases) {
        // A new list for each case, so no case depends on the one before it.
        FreqList list(c.entries, c.count, c.selected, c.text);
        // The operation runs inside this check, so it has to come before the checks that read the
        // state.
        EXPECT_EQ(c.operation(list), c.acted) << c.name;
        EXPECT_EQ(list.Entries(), c.entriesAfter) << c.name;
        EXPECT_EQ(list.Count(), c.countAfter) << c.name;
        EXPECT_EQ(list.Selected(), c.selectedAfter) << c.name;
        EXPECT_EQ(list.Text(), c.textAfter) << c.name;
        // Read from the text after the operation. A text that is not an integer, such as the empty
        // box, gives no value rather than an exception.
        const std::optional<std::int32_t> frequency =
            c.taken == Taken::Aligned ? list.AlignedFrequency() : list.Frequency();
        EXPECT_EQ(frequency, c.frequency) << c.name;
    }
}

// A failing operation is not rolled back. Sort has already exchanged "1" and "2" when it meets
// "x", and the text follows position 0 to "2". Add has already appended "abc" and raised the count
// to 3 when its sort fails. Adjust converts the text before changing anything, so its list stays
// as it was.
TEST(FreqList, AnEntryThatIsNotANumberStopsTheSortWhereItGot) {
    const struct {
        const char* name;
        Entries entries;
        int selected;
        const char* text;
        std::function<void(FreqList&)> operation;
        Entries entriesAfter;
        std::int32_t countAfter;
        std::string textAfter;
    } cases[] = {
        {"sort",
         {"1", "2", "x", "3"},
         0,
         "1",
         [](FreqList& l) { l.Sort(); },
         {"2", "1", "x", "3"},
         4,
         "2"},
        {"add",
         {"  500", "  400"},
         1,
         "abc",
         [](FreqList& l) { l.Add(); },
         {"  500", "  400", "abc"},
         3,
         "abc"},
        {"adjust", {"  500"}, 0, "12a", [](FreqList& l) { l.Adjust(1); }, {"  500"}, 1, "12a"},
    };
    for (const auto& c : cases) {
        // Here the count equals the number of entries, so the entry that is not a number lies
        // within the sorted part.
        FreqList list(c.entries, static_cast<std::int32_t>(c.entries.size()), c.selected, c.text);
        // The exception is caught by the macro, so the checks below see the list as the failed
        // operation left it.
        EXPECT_THROW(c.operation(list), ConvertError) << c.name;
        EXPECT_EQ(list.Entries(), c.entriesAfter) << c.name;
        EXPECT_EQ(list.Count(), c.countAfter) << c.name;
        EXPECT_EQ(list.Text(), c.textAfter) << c.name;
    }
}

// ---------------------------------------------------------------- the level

TEST(Level, TheOperationsSetTheLevelAndTheBoxText) {
    // Step works from the stored level and ignores the text, hence the "x" in one row. Enter works
    // from the text: a number is brought into range, and anything else keeps the level and writes
    // it back over the text, so "abc" becomes "  -30.0". The -10 preset shows one blank in front
    // where the other operations show two.
    const struct {
        const char* name;
        double level;
        const char* text;
        std::function<void(Level&)> operation;
        double levelAfter;
        const char* textAfter;
    } cases[] = {
        {"step +10", -10.0, "  -10.0", [](Level& l) { l.Step(kLevelStep10); }, 0.0, "  0.0"},
        {"step -0.1", -10.0, "  -10.0", [](Level& l) { l.Step(-kLevelStepTenth); }, -10.1,
         "  -10.1"},
        {"step below the range", -45.0, "x", [](Level& l) { l.Step(-kLevelStep10); }, -50.0,
         "  -50.0"},
        {"preset 0 dB", -30.0, "  -30.0", [](Level& l) { l.PresetZero(); }, 0.0, "  0.0"},
        {"preset -10", -30.0, "  -30.0", [](Level& l) { l.PresetMinus10(); }, -10.0, " -10.0"},
        {"enter a level", -30.0, "-12.5", [](Level& l) { l.Enter(); }, -12.5, "  -12.5"},
        {"enter above the range", -30.0, "6", [](Level& l) { l.Enter(); }, 0.0, "  0.0"},
        {"enter below the range", -30.0, "-99", [](Level& l) { l.Enter(); }, -50.0, "  -50.0"},
        {"enter a text that is no number", -30.0, "abc", [](Level& l) { l.Enter(); }, -30.0,
         "  -30.0"},
    };
    for (const auto& c : cases) {
        // Level and text are given separately, so a row can start with a box that does not match
        // the level.
        Level level(c.level, c.text);
        c.operation(level);
        EXPECT_DOUBLE_EQ(level.Value(), c.levelAfter) << c.name;
        EXPECT_EQ(level.Text(), c.textAfter) << c.name;
    }
    // With no display text for NaN, the step leaves the old text in the box.
    Level nan(std::numeric_limits<double>::quiet_NaN(), "kept");
    nan.Step(kLevelStep1);
    // NaN compares unequal even to itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(nan.Value()));
    EXPECT_EQ(nan.Text(), "kept");
}

// ---------------------------------------------------------------- the output

TEST(OutputState, SwapAndLamps) {
    // A lamp is lit when the output is on, its side is not muted and the streams are not lost.
    // Swap gives the right side the left's old mute and the left side the opposite, so exactly one
    // side is muted afterwards: none muted becomes left muted, and both muted becomes right muted.
    const struct {
        bool on;
        bool muteLeft;
        bool muteRight;
        // Handed to Lamps() with the call and not held by OutputState; it darkens both lamps
        // without touching the on state or the mutes.
        bool streamsLost;
        OutputLamps lamps;
        bool swappedLeft;
        bool swappedRight;
    } cases[] = {
        {true, false, false, false, {true, true}, true, false},
        {true, true, false, false, {false, true}, false, true},
        {true, false, true, false, {true, false}, true, false},
        {true, true, true, false, {false, false}, false, true},
        {false, false, false, false, {false, false}, true, false},
        {true, false, false, true, {false, false}, true, false},
    };
    for (const auto& c : cases) {
        OutputState output(c.on, c.muteLeft, c.muteRight);
        // The lamps are checked before the swap, because the swap changes the mutes they depend
        // on.
        EXPECT_EQ(output.Lamps(c.streamsLost), c.lamps) << c.on << c.muteLeft << c.muteRight;
        output.Swap();
        EXPECT_EQ(output.MuteLeft(), c.swappedLeft) << c.muteLeft << c.muteRight;
        EXPECT_EQ(output.MuteRight(), c.swappedRight) << c.muteLeft << c.muteRight;
        // Swapping leaves the output on or off as it was, also in the row where it is off.
        EXPECT_EQ(output.On(), c.on);
    }
}

} // namespace
} // namespace sonivel
