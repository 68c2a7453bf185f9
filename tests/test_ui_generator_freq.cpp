// The frequency box and list, stepping and Freq Run on the real main window (offscreen
// platform, real widgets, clicks and key presses), with a recording playback stream.

#include "generator_window_fixture.hpp"

#include "generator/tone.hpp"

#include <QAbstractItemView>
#include <QLineEdit>

namespace sonivel::testing {
namespace {

// The list the standard-list action is expected to build: numbers right-aligned to seven
// characters, highest first. The tests below rely on the positions: 0 is 20000, 9 is 2000, 10 is
// 1000, 12 is 250, 16 is 40 and 17 is 20. A change to an entry moves the expected selections and
// the run sequence with it.
const std::vector<std::string> kStandard = {"  20000", "  18000", "  15000", "  12000", "  10000",
                                            "   8000", "   7000", "   5000", "   3000", "   2000",
                                            "   1000", "    400", "    250", "    150", "     90",
                                            "     60", "     40", "     20"};

// Compared exactly with the recorded prompt. It is expected once the frequency passes half the
// sample rate, not at half the rate itself.
constexpr const char* kTooHigh = "Frequency is too high for the current SampleRate";

// Drives the frequency controls through the real widgets and reads the outcome from three places:
// the box and its list, the program's state, and the loops and log recorded by the playback
// stream. Frequency, selection and shown text can differ from one another, so the tests check them
// separately. Selecting from code is silent while typing and picking run the change handler, which
// is why the helpers set up lists from code but type with key presses.
class FreqListTest : public GeneratorWindowTest {
protected:
    std::string BoxText() const { return Ui().freqBox->currentText().toStdString(); }
    int Selected() const { return Ui().freqBox->currentIndex(); }
    std::vector<std::string> Entries() const { return Generator().FreqEntries(); }

    // Replaces the box's text as a user would: select everything, then type.
    void Type(const char* text) {
        // Key presses are needed because setEditText does not run the change handler. Selecting
        // everything first lets the first typed character replace the old text in one change, so
        // typing "50" counts as two changes, "5" and "50".
        QLineEdit* edit = Ui().freqBox->lineEdit();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }

    void Standard() { Ui().standardFreqListAction->trigger(); }

    // Builds a list without touching the frequency or the tone. FreqCount is the program's own
    // count beside the widget's items, so it is set here to match; a test that wants them to
    // differ must overwrite it after this call.
    void ListOf(const std::vector<std::string>& entries, int selected) {
        Generator().SetFreqEntries(entries);
        state.FreqCount = static_cast<std::int32_t>(entries.size());
        Generator().SetFreqIndex(selected);
    }

    // Frequencies of the written loops, in order (rising zero crossings per second).
    std::vector<int> WrittenFrequencies() const {
        std::vector<int> result;
        for (const WrittenLoop& loop : out->loops) {
            result.push_back(loop.risingL);
        }
        return result;
    }
};

// ---------------------------------------------------------------- the box

TEST_F(FreqListTest, TypingTakesUpEachValidTextOnceAndWarnsAboveHalfTheRate) {
    Click(Ui().outputOn);
    // Drops the loop written by switching the output on, so the count below covers the typing
    // alone.
    out->loops.clear();
    Type("24000");
    // One change handler per keystroke: 2, 24, 240, 2400, 24000.
    EXPECT_EQ(out->loops.size(), 5u);
    EXPECT_EQ(state.Frequency, 24000);
    EXPECT_TRUE(prompts.messages.empty());

    // Backspace passes through the valid text "2400", which writes a sixth loop without a warning;
    // "24001" then writes the seventh. Half of 48000 is 24000, so only the last text is too high.
    QTest::keyClick(Ui().freqBox->lineEdit(), Qt::Key_Backspace); // "2400"
    QTest::keyClicks(Ui().freqBox->lineEdit(), "1");              // "24001"
    EXPECT_EQ(state.Frequency, 24001);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, kTooHigh);
    EXPECT_EQ(prompts.messages[0].caption, "Sonivel Warning");
    // Rebuilt anyway, at 24001 Hz.
    ASSERT_EQ(out->loops.size(), 7u);
    // The reference is made at full buffer size and then cut to the length actually written, so
    // the vectors compare equal only if the samples match over the whole written loop.
    std::vector<std::int16_t> expected(ToneLoopValues(48000));
    FillToneLoopReference(24001, -10.0, 0.0, false, false, 48000, expected.data());
    expected.resize(LastLoop().values.size());
    EXPECT_EQ(LastLoop().values, expected);
}

TEST_F(FreqListTest, AtRate44100TheWarningStartsAbove22050) {
    // The limit follows the rate in the state at the time of typing: 44100 / 2 = 22050 is still
    // accepted silently, and 22051 warns.
    state.SampleRate = 44100;
    Type("22050");
    EXPECT_TRUE(prompts.messages.empty());
    QTest::keyClick(Ui().freqBox->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(Ui().freqBox->lineEdit(), "1");
    EXPECT_EQ(state.Frequency, 22051);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, kTooHigh);
}

TEST_F(FreqListTest, TextThatIsNotANumberKeepsTheFrequencyButStillWarnsWhenItIsTooHigh) {
    Click(Ui().outputOn);
    out->loops.clear();
    // "1" and "12" are taken up; "12a" does not parse, so the frequency stays at 12 and no loop is
    // written for it.
    Type("12a");
    EXPECT_EQ(state.Frequency, 12);
    EXPECT_EQ(out->loops.size(), 2u); // "1", "12"; not "12a"
    EXPECT_TRUE(prompts.messages.empty());

    Type("30000");
    ASSERT_EQ(state.Frequency, 30000);
    const std::size_t shown = prompts.messages.size();
    const std::size_t writes = out->loops.size();
    // "30000x" is rejected, but the limit is checked against the kept 30000, which is above 24000.
    // The warning therefore comes again although nothing is rebuilt.
    QTest::keyClicks(Ui().freqBox->lineEdit(), "x");
    EXPECT_EQ(state.Frequency, 30000);
    EXPECT_EQ(out->loops.size(), writes);
    EXPECT_EQ(prompts.messages.size(), shown + 1);
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(FreqListTest, PickingAnEntryRunsTheHandlerButSelectingFromCodeDoesNot) {
    Standard();
    Click(Ui().outputOn);
    out->loops.clear();
    // Both calls change what the box shows, yet the frequency stays at the 1000 set by the
    // standard list and no loop is written.
    Generator().SetFreqIndex(3);
    Ui().freqBox->setEditText("555");
    EXPECT_EQ(state.Frequency, 1000);
    EXPECT_TRUE(out->loops.empty());

    Generator().SetFreqIndex(10);
    QTest::keyClick(Ui().freqBox, Qt::Key_Up); // the user picks the entry above
    EXPECT_EQ(Selected(), 9);
    EXPECT_EQ(BoxText(), "   2000");
    EXPECT_EQ(state.Frequency, 2000);
    ASSERT_EQ(out->loops.size(), 1u);
    EXPECT_EQ(LastLoop().risingL, 2000);

    // Picking from the open list: three entries down, then Return.
    Ui().freqBox->showPopup();
    // The open list starts at the current row 9, and three steps down reach row 12, which is 250.
    // Moving the highlight writes nothing; only Return does, which makes the second loop.
    QAbstractItemView* view = Ui().freqBox->view();
    ASSERT_EQ(view->currentIndex().row(), 9);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view, Qt::Key_Down);
    }
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Selected(), 12);
    EXPECT_EQ(state.Frequency, 250);
    EXPECT_EQ(out->loops.size(), 2u);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(FreqListTest, EnterOrLeavingTheBoxAfterTypingAnEntrysTextRunsNoSecondChange) {
    Click(Ui().outputOn);
    // The typed "50" equals the text of entry 0 while entry 1 is selected. Return or loss of focus
    // could make an editable combo box settle on the matching entry, which must not count as
    // another change.
    ListOf({"50", "20"}, 1);
    out->loops.clear();
    Type("50");
    EXPECT_EQ(out->loops.size(), 2u); // "5", "50"
    QTest::keyClick(Ui().freqBox->lineEdit(), Qt::Key_Return);
    // The edit needs the focus first so that moving it to the step time box really is a loss of
    // focus.
    Ui().freqBox->lineEdit()->setFocus();
    Ui().stepTimeBox->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(out->loops.size(), 2u);
    EXPECT_EQ(state.Frequency, 50);
}

// ---------------------------------------------------------------- the standard list

TEST_F(FreqListTest, StandardListIsAlignedWithThousandSelectedAndDoesNotRebuild) {
    Click(Ui().outputOn);
    // A value other than 1000 shows that the action itself sets the frequency. A rebuild would
    // appear in the log as "RW".
    state.Frequency = 400;
    out->log.clear();
    Standard();
    EXPECT_EQ(Entries(), kStandard);
    EXPECT_EQ(state.FreqCount, 18);
    EXPECT_EQ(Selected(), 10);
    EXPECT_EQ(BoxText(), "   1000");
    EXPECT_EQ(state.Frequency, 1000);
    EXPECT_EQ(out->log, ""); // the tone keeps its frequency until the next rebuild
}

TEST_F(FreqListTest, ClearEmptiesListAndBoxAndKeepsTheTone) {
    Standard();
    Click(Ui().outputOn);
    out->log.clear();
    Ui().clearFreqListAction->trigger();
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(state.FreqCount, 0);
    EXPECT_EQ(BoxText(), "");
    EXPECT_EQ(state.Frequency, 1000);
    EXPECT_EQ(out->log, "");
}

// ---------------------------------------------------------------- add

TEST_F(FreqListTest, AddToAnEmptyListAddsTheShownTextEvenEmpty) {
    // The empty text is added as it stands. With a single entry there is nothing to compare it
    // with, so it raises no number error here.
    Ui().clearFreqListAction->trigger();
    Click(Ui().freqListAdd);
    EXPECT_EQ(Entries(), std::vector<std::string>{""});
    EXPECT_EQ(state.FreqCount, 1);
    EXPECT_EQ(Selected(), 0);
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(FreqListTest, AddSortsAndSelectsTheRememberedPosition) {
    Standard();
    // The adjusted text belongs to no entry yet. After the add, 1100 sorts in behind 2000 at
    // position 9 and lands at position 10, the position that was selected before, so the selection
    // now shows the new entry.
    Click(Ui().freqUp100); // +100: "   1100", selection unchanged
    EXPECT_EQ(BoxText(), "   1100");
    EXPECT_EQ(Selected(), 10);
    Click(Ui().freqListAdd);
    EXPECT_EQ(state.FreqCount, 19);
    std::vector<std::string> expected = kStandard;
    expected.insert(expected.begin() + 10, "   1100");
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Selected(), 10); // now the new entry
    EXPECT_EQ(BoxText(), "   1100");
    EXPECT_EQ(state.Frequency, 1100); // from the adjust, not from the add

    Standard();
    // 50 sorts in between 60 at position 15 and 40, so it takes position 16. Position 10 is
    // unaffected and still holds 1000, which is why the box returns to 1000 while the frequency
    // remains 50.
    Type("50");
    out->log.clear();
    Click(Ui().freqListAdd);
    expected = kStandard;
    expected.insert(expected.begin() + 16, "50"); // as typed, ahead of 40 and 20
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Selected(), 10);
    EXPECT_EQ(BoxText(), "   1000");
    EXPECT_EQ(state.Frequency, 50); // set by typing; "add" changes neither it nor the tone
    EXPECT_EQ(out->log, "");
}

TEST_F(FreqListTest, AddKeepsEqualValuesInTheirOrder) {
    // "  500", "0500" and "500" are the same number in different spellings. A new entry goes
    // behind those equal to it and ahead of 300, so the entries stay in the order they were added.
    ListOf({"  500", "  300"}, 1);
    Type("0500");
    Click(Ui().freqListAdd);
    Type("500");
    Click(Ui().freqListAdd);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"  500", "0500", "500", "  300"}));
    EXPECT_EQ(state.FreqCount, 4);
}

TEST_F(FreqListTest, AddWithNoSelectionLeavesNoneSelected) {
    // With no selection to restore, the box keeps the typed text instead of showing an entry.
    ListOf({"  900", "  100"}, -1);
    Type("400");
    Click(Ui().freqListAdd);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"  900", "400", "  100"}));
    EXPECT_EQ(Selected(), -1);
    EXPECT_EQ(BoxText(), "400");
}

TEST_F(FreqListTest, AddOfTextThatIsNotANumberStopsTheSortWithAnError) {
    ListOf({"  100", "  900", "  500"}, 0);
    // Typing "abc" raises no error; the single error box comes from the sort that the add starts.
    // The list is left as far as the sort got.
    Type("abc");
    Click(Ui().freqListAdd);
    // Appended and counted; the first pass moved 100 down past 900 and 500, then met "abc".
    EXPECT_EQ(state.FreqCount, 4);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"  900", "  500", "  100", "abc"}));
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "'abc' is not a valid integer value.");
}

// ---------------------------------------------------------------- del

TEST_F(FreqListTest, DelRemovesTheSelectedEntryButNeverTheLast) {
    Click(Ui().outputOn);
    // Deleting position 3 removes 200 and lets 100 move up into the same position. The selection
    // keeps its number, so the new entry there is shown and its frequency played.
    ListOf({"  500", "  400", "  300", "  200", "  100"}, 3);
    out->loops.clear();
    Click(Ui().freqListDelete);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"  500", "  400", "  300", "  100"}));
    EXPECT_EQ(state.FreqCount, 4);
    EXPECT_EQ(Selected(), 3);
    EXPECT_EQ(BoxText(), "  100");
    EXPECT_EQ(state.Frequency, 100); // taken up through the change handler
    ASSERT_EQ(out->loops.size(), 1u);
    EXPECT_EQ(LastLoop().risingL, 100);

    Click(Ui().freqListDelete); // the last entry: nothing
    EXPECT_EQ(state.FreqCount, 4);
    Generator().SetFreqIndex(-1);
    Click(Ui().freqListDelete); // nothing selected: nothing
    EXPECT_EQ(state.FreqCount, 4);

    // Position 0 of a list of one is also the last position, so the same rule covers it. The loop
    // count of 1 at the end shows that none of the refused deletions rebuilt the tone.
    ListOf({"  700"}, 0);
    Click(Ui().freqListDelete); // the only entry: nothing
    EXPECT_EQ(Entries(), std::vector<std::string>{"  700"});
    EXPECT_EQ(out->loops.size(), 1u);
}

TEST_F(FreqListTest, FreqCountBoundsDelAndTheRunStep) {
    // Five items of which the program counts three.
    ListOf({"  500", "  400", "  300", "  200", "  100"}, 2);
    // Must follow ListOf, which sets the count to 5. Now the last position is 3 - 1 = 2, although
    // two more items stand behind it.
    state.FreqCount = 3;
    Click(Ui().freqListDelete); // position 2 is the last counted entry
    EXPECT_EQ(Entries().size(), 5u);
    Generator().SetFreqIndex(0);
    // The wrap goes to position 2, which is 300, and not to the widget's last item, 100.
    Generator().OnFreqRunStep(); // from the top to the last counted entry
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(state.Frequency, 300);
}

// ---------------------------------------------------------------- adjust and preset

TEST_F(FreqListTest, AdjustButtonsChangeTheShownTextOnly) {
    Standard();
    Click(Ui().outputOn);
    // The rows build on one another: each click works on the text left by the one before, so their
    // order matters. 1000 rises by 1, 10, 100 and 1000 to 2111, then falls by the same amounts to
    // 1000 and once more to 0.
    const struct {
        QPushButton* button;
        const char* text;
        std::int32_t frequency;
    } steps[] = {
        {Ui().freqUp1, "   1001", 1001},     {Ui().freqUp10, "   1011", 1011},
        {Ui().freqUp100, "   1111", 1111},   {Ui().freqUp1000, "   2111", 2111},
        {Ui().freqDown1, "   2110", 2110},   {Ui().freqDown10, "   2100", 2100},
        {Ui().freqDown100, "   2000", 2000}, {Ui().freqDown1000, "   1000", 1000},
        {Ui().freqDown1000, "      0", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        const std::size_t writes = out->loops.size();
        Click(step.button);
        EXPECT_EQ(BoxText(), step.text);
        EXPECT_EQ(state.Frequency, step.frequency);
        ASSERT_EQ(out->loops.size(), writes + 1);
        EXPECT_EQ(LastLoop().risingL, step.frequency);
    }
    // The adjusted texts were never stored in the list, and the selection still points at the
    // entry they started from.
    EXPECT_EQ(Entries(), kStandard);
    EXPECT_EQ(Selected(), 10);
}

TEST_F(FreqListTest, AdjustFromFiftyByMinusHundredGivesZero) {
    // 50 - 100 would be -50; the result stops at 0.
    Type("50");
    Click(Ui().freqDown100);
    EXPECT_EQ(BoxText(), "      0");
    EXPECT_EQ(state.Frequency, 0);
}

TEST_F(FreqListTest, AdjustOnAnEmptyBoxDoesNothingAndOnTextRaisesAnError) {
    Click(Ui().outputOn);
    Ui().clearFreqListAction->trigger();
    out->log.clear();
    Click(Ui().freqUp1000);
    EXPECT_EQ(BoxText(), "");
    EXPECT_EQ(out->log, "");
    EXPECT_TRUE(prompts.errorBoxes.empty());

    // The "1" was taken up while typing and "1k" was not, so the frequency is 1. The adjust reads
    // the whole shown text, raises the error and leaves text and tone alone.
    Type("1k");
    out->log.clear();
    Click(Ui().freqUp1000);
    EXPECT_EQ(BoxText(), "1k");
    EXPECT_EQ(state.Frequency, 1);
    EXPECT_EQ(out->log, "");
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "'1k' is not a valid integer value.");
}

TEST_F(FreqListTest, AdjustBeyondTheIntegerRangeStopsAtTheLargestValue) {
    // Set from code so that typing adds no warnings of its own. 2147483000 + 1000 passes
    // 2147483647 and stops there; its last seven characters are 7483647, which is far above half
    // the rate and gives the one warning.
    Ui().freqBox->setEditText("2147483000");
    Click(Ui().freqUp1000);
    // The decimal form of 2147483647 loses its first three digits to the alignment.
    EXPECT_EQ(BoxText(), "7483647");
    EXPECT_EQ(state.Frequency, 7483647);
    EXPECT_EQ(prompts.messages.size(), 1u);
}

TEST_F(FreqListTest, ThousandPresetSetsTextAndToneUnlessAlreadyThousand) {
    Click(Ui().outputOn);
    // The preset writes "1000" without padding, unlike the adjust buttons, and rebuilds once.
    Type("400");
    out->log.clear();
    Click(Ui().freqPreset1000);
    EXPECT_EQ(BoxText(), "1000");
    EXPECT_EQ(state.Frequency, 1000);
    EXPECT_EQ(out->log, "RW");
    EXPECT_EQ(LastLoop().risingL, 1000);

    // Setting the text from code leaves the frequency at 1000. The preset decides by the
    // frequency, not by the shown text, so it does nothing and "  555" stays.
    Ui().freqBox->setEditText("  555");
    out->log.clear();
    Click(Ui().freqPreset1000);
    EXPECT_EQ(BoxText(), "  555");
    EXPECT_EQ(out->log, "");
}

// ---------------------------------------------------------------- stepping

TEST_F(FreqListTest, PlusAndMinusStepThroughTheListWithEndStops) {
    Standard();
    Click(Ui().outputOn);
    out->loops.clear();
    // Stepping up goes towards position 0, because the list runs from high to low: position 10
    // (1000) to 9 (2000).
    Click(Ui().freqStepUp);
    EXPECT_EQ(Selected(), 9);
    EXPECT_EQ(state.Frequency, 2000);
    Generator().SetFreqIndex(0);
    Click(Ui().freqStepUp); // the top entry is an end stop, the tone is still rebuilt
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(state.Frequency, 20000);
    Generator().SetFreqIndex(16);
    Click(Ui().freqStepDown); // second-last to last
    EXPECT_EQ(Selected(), 17);
    EXPECT_EQ(state.Frequency, 20);
    Click(Ui().freqStepDown); // the last entry is an end stop
    EXPECT_EQ(Selected(), 17);
    EXPECT_EQ(BoxText(), "     20");
    // Four clicks give four loops. The second and the fourth hit an end stop and still write the
    // entry's tone again.
    EXPECT_EQ(WrittenFrequencies(), (std::vector<int>{2000, 20000, 20, 20}));
    EXPECT_TRUE(prompts.messages.empty());

    Generator().SetFreqIndex(-1);
    Click(Ui().freqStepUp);
    Click(Ui().freqStepDown);
    EXPECT_EQ(out->loops.size(), 4u); // with no selection: nothing
    EXPECT_EQ(Selected(), -1);
}

TEST_F(FreqListTest, PlusTakesTheAlignedFormOfAnEntry) {
    Click(Ui().outputOn);
    // The entry has eight characters, one more than the aligned width, so the step drops its
    // leading 1 and takes 2345678.
    ListOf({"12345678", "  500"}, 1);
    Click(Ui().freqStepUp);
    EXPECT_EQ(state.Frequency, 2345678); // the last seven characters
    // An entry that is not a number keeps the frequency; the tone is rebuilt anyway.
    ListOf({"abc", "  500"}, 1);
    out->log.clear();
    Click(Ui().freqStepUp);
    EXPECT_EQ(state.Frequency, 2345678);
    EXPECT_EQ(out->log, "RW");
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

// ---------------------------------------------------------------- Freq Run

TEST_F(FreqListTest, RunWalksUpTheListAndWrapsToTheBottom) {
    Standard();
    Ui().stepTimeBox->setText("1000");
    Click(Ui().freqRun);
    EXPECT_TRUE(state.FreqRunActive);
    EXPECT_TRUE(state.GeneratorOn);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampLit);
    EXPECT_TRUE(Ui().freqRunTimer->isActive());
    EXPECT_EQ(Ui().freqRunTimer->interval(), 1000);
    EXPECT_EQ(out->log, "RW");

    // Starting the run wrote 1000 from position 10. Ten steps reach position 0, the eleventh wraps
    // to position 17, and the remaining eight climb to position 9, giving 20 loops in all. Calling
    // the step directly avoids waiting for the timer.
    for (int i = 0; i < 19; ++i) {
        Generator().OnFreqRunStep();
    }
    const std::vector<int> expected = {1000,  2000,  3000,  5000,  7000, 8000, 10000,
                                       12000, 15000, 18000, 20000, 20,   40,   60,
                                       90,    150,   250,   400,   1000, 2000};
    EXPECT_EQ(WrittenFrequencies(), expected);
    EXPECT_EQ(Selected(), 9);

    out->log.clear();
    Click(Ui().outputOn); // "on" during a run changes nothing
    EXPECT_EQ(out->log, "");

    // The log shows "R" alone: the output is stopped and no new loop follows.
    Click(Ui().freqRun); // stop: output off
    EXPECT_FALSE(state.FreqRunActive);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_FALSE(Ui().freqRunTimer->isActive());
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);
    EXPECT_EQ(out->log, "R");
}

TEST_F(FreqListTest, RunStepsOnTheRealTimer) {
    Standard();
    Ui().stepTimeBox->setText("1");
    Click(Ui().freqRun);
    // Lets the event loop run until the timer has ticked often enough. The click itself writes the
    // first loop, so four loops need three ticks.
    QTRY_VERIFY(out->loops.size() >= 4);
    Click(Ui().freqRun);
    const std::vector<int> written = WrittenFrequencies();
    const std::vector<int> expected = {1000, 2000, 3000, 5000};
    // More ticks may come in before the stopping click, so only the first four loops are compared.
    EXPECT_EQ(std::vector<int>(written.begin(), written.begin() + 4), expected);
    const std::size_t writes = out->loops.size();
    // Twenty times the 1 ms step, enough for a timer still running to write further loops.
    QTest::qWait(20);
    EXPECT_EQ(out->loops.size(), writes); // stopped
}

TEST_F(FreqListTest, RunWithNoSelectionGoesToTheLastEntryFirst) {
    Standard();
    Generator().SetFreqIndex(-1);
    Click(Ui().freqRun);
    EXPECT_EQ(state.Frequency, 1000); // the empty box keeps the frequency
    // Having no selection is treated like standing at the top: the step goes to the last counted
    // entry, position 17.
    Generator().OnFreqRunStep();
    EXPECT_EQ(Selected(), 17);
    EXPECT_EQ(state.Frequency, 20);
    EXPECT_EQ(LastLoop().risingL, 20);
}

TEST_F(FreqListTest, StepTimesOfZeroOrBelowGiveNoSteps) {
    // "-5" is a valid integer, so neither value raises an error. The run starts and plays its
    // first tone, but the timer is never started, leaving one loop after the wait.
    for (const char* stepTime : {"0", "-5"}) {
        SCOPED_TRACE(stepTime);
        Standard();
        Ui().stepTimeBox->setText(stepTime);
        out->loops.clear();
        Click(Ui().freqRun);
        EXPECT_TRUE(state.FreqRunActive);
        EXPECT_TRUE(state.GeneratorOn);
        EXPECT_FALSE(Ui().freqRunTimer->isActive());
        QTest::qWait(20);
        EXPECT_EQ(out->loops.size(), 1u);
        // The run is still active without its timer, so this click stops it, which also leaves the
        // next pass to start from the off state.
        Click(Ui().freqRun);
        EXPECT_FALSE(state.GeneratorOn);
    }
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(FreqListTest, StepTimeThatIsNotANumberLeavesTheToneOnAndTheTimerOff) {
    Standard();
    // The step time is read only after the run is marked active and the tone is started. The error
    // therefore leaves the output on and the timer unstarted.
    Ui().stepTimeBox->setText("1s");
    Click(Ui().freqRun);
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "'1s' is not a valid integer value.");
    EXPECT_TRUE(state.FreqRunActive);
    EXPECT_TRUE(state.GeneratorOn);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_EQ(out->log, "RW");
    EXPECT_EQ(LastLoop().risingL, 1000);
    EXPECT_FALSE(Ui().freqRunTimer->isActive());

    // FreqRunActive is still set, so the button takes the stopping path although no step ever ran.
    Click(Ui().freqRun); // the next click stops the run
    EXPECT_FALSE(state.FreqRunActive);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_TRUE(Ui().outputOff->Down());
}

} // namespace
} // namespace sonivel::testing
