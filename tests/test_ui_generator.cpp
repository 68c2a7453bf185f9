// The generator's output switch, muting, lamps and level controls on the real main window
// (offscreen platform, real widgets, clicks and key presses), with a recording playback
// stream.

#include "generator_window_fixture.hpp"

#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <QSignalSpy>

namespace sonivel::testing {
namespace {

// Drives the generator's controls with simulated clicks and key presses and checks the result in
// four places: the buttons, the state record, the lamps and the playback stream. That stream logs
// its calls as letters, R for a reset and W for a write, and keeps the loops written to it, so a
// test can tell a stop ("R") from a rebuild ("RW", or "RRW" through the On switch and the mute
// buttons). The log grows until a test clears it, so several tests empty it just before the click
// they measure. The table tests run their rows on one window, where a row may start from what the
// row before it left.
constexpr int kPeakMinus10 = 10362; // -10 dB, calibration 0
// The largest 16-bit sample and the 0 dB reference. The peak for -10 dB follows from it: 32767 *
// 10^(-10/20) = 10361.8, rounded to 10362.
constexpr int kFullScale = 32767;

// ---------------------------------------------------------------- speed buttons

TEST_F(GeneratorWindowTest, StartsOffWithBothChannelsOpenAndDarkLamps) {
    // Buttons and GeneratorOn are checked separately because they can disagree: SetDown moves a
    // button without touching the state.
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().muteLeft->Down());
    EXPECT_FALSE(Ui().muteRight->Down());
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);
    // The lamp's frame: white outer top-left edge, gray inner and right edges.
    EXPECT_EQ(form->ClientCanvas().Pixel(254, 360), kWhite);
    EXPECT_EQ(form->ClientCanvas().Pixel(255, 361), kLampFrameGray);
    EXPECT_EQ(form->ClientCanvas().Pixel(270, 368), kLampFrameGray);
}

TEST_F(GeneratorWindowTest, OnOffGroupKeepsOneDownAndRunsTheHandlerOnEveryClick) {
    // The signal is counted as well as the log, since a click on the button that is already down
    // changes nothing visible.
    QSignalSpy offClicks(Ui().outputOff, &QAbstractButton::clicked);
    Click(Ui().outputOff); // the down one: stays down, its handler still runs
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_EQ(offClicks.count(), 1);
    // The Off handler resets the stream even though nothing was playing; the log was empty until
    // this click.
    EXPECT_EQ(out->log, "R");

    Click(Ui().outputOn);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    Click(Ui().outputOn);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
}

TEST_F(GeneratorWindowTest, SettingDownFromCodeRunsNoHandler) {
    // SetDown still keeps the On/Off pair exclusive, so pressing one releases the other, but it
    // does not go through the click handlers. The mute tests rely on this to prepare a starting
    // position without causing a rebuild.
    Ui().outputOn->SetDown(true);
    EXPECT_TRUE(Ui().outputOn->Down());
    EXPECT_FALSE(Ui().outputOff->Down());
    Ui().muteLeft->SetDown(true);
    Ui().outputOff->SetDown(true);
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(out->log, "");
    EXPECT_EQ(LampL(), kLampDark);
}

TEST_F(GeneratorWindowTest, MuteAndPeakButtonsFlipOnEachClick) {
    // The starting position is read rather than assumed, so the same steps fit a button that
    // starts up or down. Two clicks bring it back to where it was.
    for (SpeedButton* button : {Ui().muteLeft, Ui().muteRight, form->Meter().PeakHoldButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        const bool before = button->Down();
        Click(button);
        EXPECT_EQ(button->Down(), !before);
        Click(button);
        EXPECT_EQ(button->Down(), before);
    }
}

// ---------------------------------------------------------------- on and off

TEST_F(GeneratorWindowTest, OnBuildsAndPlaysTheToneOnceAndASecondOnDoesNothing) {
    Click(Ui().outputOn);
    EXPECT_TRUE(state.GeneratorOn);
    // GenOnClick resets, GenerateWave resets again, fills and writes.
    EXPECT_EQ(out->log, "RRW");
    ASSERT_EQ(out->loops.size(), 1u);
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    EXPECT_EQ(LastLoop().peakR, kPeakMinus10);
    // One loop holds 1000 rising passes of the left channel, the whole cycles of the 1000 Hz tone.
    EXPECT_EQ(LastLoop().risingL, 1000);
    EXPECT_EQ(LastLoop().values[0], 0); // phase zero
    // Matches a sine of the rounded peak at 48000 samples a second: 10362 * sin(2 pi * 1000 /
    // 48000) = 1352.51, which rounds to 1353.
    EXPECT_EQ(LastLoop().values[2], 1353);
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampLit);

    // With the output already on, the handler returns without even a reset, so the running tone is
    // not interrupted. Off differs: it resets on every click.
    Click(Ui().outputOn);
    EXPECT_EQ(out->log, "RRW");
    EXPECT_TRUE(Ui().outputOn->Down());
}

TEST_F(GeneratorWindowTest, OffStopsPlaybackDarkensLampsAndEndsARun) {
    Click(Ui().outputOn);
    Ui().stepTimeBox->setText("1000");
    Click(Ui().freqRun);
    // Without a run really under way, the checks below that it has ended would pass for nothing.
    ASSERT_TRUE(state.FreqRunActive);
    ASSERT_TRUE(Ui().freqRunTimer->isActive());
    out->log.clear();

    Click(Ui().outputOff);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_FALSE(state.FreqRunActive);
    EXPECT_FALSE(Ui().freqRunTimer->isActive());
    EXPECT_EQ(out->log, "R"); // stopped, not rebuilt
    EXPECT_TRUE(Ui().outputOff->Down());
    EXPECT_FALSE(Ui().outputOn->Down());
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);

    Click(Ui().outputOff); // off again: another reset, still dark
    EXPECT_EQ(out->log, "RR");
}

TEST_F(GeneratorWindowTest, BadCalibrationLeavesTheOutputOnButSilentAndReportsIt) {
    // Text that is not a number makes the rebuild fail after its reset and before its write, so
    // the log stops at "RR" where a good value gives "RRW".
    setup.CalibrationOutput().SetText("x");
    Click(Ui().outputOn);
    EXPECT_TRUE(state.GeneratorOn);
    EXPECT_EQ(out->log, "RR"); // reset, no write
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "'x' is not a valid floating point value.");
    // The lamps follow the switch and the mute buttons, not whether a loop was really written.
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampLit);
}

// ---------------------------------------------------------------- muting

struct MuteCase {
    const char* name;
    // The mute buttons' positions before the click; true means down, so that channel is silent.
    bool muteL;
    bool muteR;
    char action; // 'L' mute left, 'R' mute right, 'T' "<>"
    // The positions expected after the click. They also decide the expected peaks and lamps: a
    // muted channel has peak 0 and a dark lamp.
    bool wantL;
    bool wantR;
};

// A mute button flips its own channel and leaves the other alone. The toggle flips the left one
// and gives the right one the opposite, so exactly one channel is muted afterwards: from both
// muted, left opens and right stays muted; from none, left is muted and right stays open.
const MuteCase kMuteCases[] = {
    {"L from none", false, false, 'L', true, false},
    {"L from L", true, false, 'L', false, false},
    {"L from both", true, true, 'L', false, true},
    {"R from none", false, false, 'R', false, true},
    {"R from L", true, false, 'R', true, true},
    {"R from R", false, true, 'R', false, false},
    {"toggle from none", false, false, 'T', true, false},
    {"toggle from L", true, false, 'T', false, true},
    {"toggle from R", false, true, 'T', true, false},
    {"toggle from both", true, true, 'T', false, true},
};

TEST_F(GeneratorWindowTest, MuteAndToggleWhileOnRebuildWithTheNewChannels) {
    Click(Ui().outputOn);
    for (const MuteCase& c : kMuteCases) {
        SCOPED_TRACE(c.name);
        Ui().muteLeft->SetDown(c.muteL);
        Ui().muteRight->SetDown(c.muteR);
        // Cleared after the buttons are placed and before the click, so that the log holds this
        // row's calls alone.
        out->log.clear();
        // The casts give the branches of the conditional one common pointer type.
        Click(c.action == 'L'   ? static_cast<QAbstractButton*>(Ui().muteLeft)
              : c.action == 'R' ? static_cast<QAbstractButton*>(Ui().muteRight)
                                : static_cast<QAbstractButton*>(Ui().swapChannels));
        EXPECT_EQ(Ui().muteLeft->Down(), c.wantL);
        EXPECT_EQ(Ui().muteRight->Down(), c.wantR);
        EXPECT_EQ(out->log, "RRW");
        EXPECT_EQ(LastLoop().peakL, c.wantL ? 0 : kPeakMinus10);
        EXPECT_EQ(LastLoop().peakR, c.wantR ? 0 : kPeakMinus10);
        EXPECT_EQ(LampL(), c.wantL ? kLampDark : kLampLit);
        EXPECT_EQ(LampR(), c.wantR ? kLampDark : kLampLit);
    }
}

TEST_F(GeneratorWindowTest, MuteAndToggleWhileOffChangeOnlyTheButtons) {
    // The order of the rows matters here: the last one leaves left open and right muted, and the
    // checks after the loop depend on that.
    for (const MuteCase& c : kMuteCases) {
        SCOPED_TRACE(c.name);
        Ui().muteLeft->SetDown(c.muteL);
        Ui().muteRight->SetDown(c.muteR);
        Click(c.action == 'L'   ? static_cast<QAbstractButton*>(Ui().muteLeft)
              : c.action == 'R' ? static_cast<QAbstractButton*>(Ui().muteRight)
                                : static_cast<QAbstractButton*>(Ui().swapChannels));
        EXPECT_EQ(Ui().muteLeft->Down(), c.wantL);
        EXPECT_EQ(Ui().muteRight->Down(), c.wantR);
        EXPECT_EQ(out->log, "");
        EXPECT_EQ(LampL(), kLampDark);
        EXPECT_EQ(LampR(), kLampDark);
    }
    // The next rebuild takes the state up: left sounding, right muted.
    Click(Ui().outputOn);
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    EXPECT_EQ(LastLoop().peakR, 0);
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampDark);
}

TEST_F(GeneratorWindowTest, BothMutedStillPlaysASilentLoop) {
    Click(Ui().muteLeft);
    Click(Ui().muteRight);
    Click(Ui().outputOn);
    // Muting both channels does not skip the write: a loop of zeros is played, and opening a
    // channel later is an ordinary rebuild.
    EXPECT_EQ(out->log, "RRW");
    EXPECT_EQ(LastLoop().peakL, 0);
    EXPECT_EQ(LastLoop().peakR, 0);
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);
}

// ---------------------------------------------------------------- level

std::string Display(const MainWindow& window) {
    // The text is returned with its leading blanks, because their number differs between the
    // presets and the other ways of setting a level.
    return MainWindowWidgets(window).levelBox->text().toStdString();
}

TEST_F(GeneratorWindowTest, StepButtonsClampAndRewriteTheDisplay) {
    Click(Ui().outputOn);
    ASSERT_EQ(state.GenLevel, -10.0);
    Click(Ui().levelUp10); // +10
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    EXPECT_EQ(LastLoop().peakL, kFullScale);
    out->log.clear();
    Click(Ui().levelUp10); // at the top: no change, still rebuilt
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    // A level change rebuilds directly, with one reset; the On switch adds a reset of its own
    // before that.
    EXPECT_EQ(out->log, "RW");

    const struct {
        QPushButton* button;
        double level;
        const char* text;
    } steps[] = {
        {Ui().levelDown1, -1.0, "  -1.0"},       {Ui().levelDown10, -11.0, "  -11.0"},
        {Ui().levelDownTenth, -11.1, "  -11.1"}, {Ui().levelUp1, -10.1, "  -10.1"},
        {Ui().levelUpTenth, -10.0, "  -10.0"},   {Ui().levelDown10, -20.0, "  -20.0"},
        {Ui().levelDown10, -30.0, "  -30.0"},    {Ui().levelDown10, -40.0, "  -40.0"},
        {Ui().levelDown1, -41.0, "  -41.0"},     {Ui().levelDown10, -50.0, "  -50.0"},
        {Ui().levelDownTenth, -50.0, "  -50.0"},
    };
    // Each row starts from the level the row before it reached. From -41, the -10 step would give
    // -51 and is held at -50; the last row, a tenth lower, stays there.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        const std::size_t writes = out->loops.size();
        Click(step.button);
        // Steps of 0.1 are not exact in binary, so the running level is compared with a tolerance.
        // The limit itself is exact, as the check after the loop shows.
        EXPECT_NEAR(state.GenLevel, step.level, 1e-12);
        EXPECT_EQ(Display(*form), step.text);
        // One write for every click, the clicks stopped by a limit included.
        ASSERT_EQ(out->loops.size(), writes + 1);
        EXPECT_EQ(LastLoop().peakL, TonePeak(state.GenLevel, 0.0));
    }
    EXPECT_EQ(state.GenLevel, -50.0);
    // 32767 * 10^(-50/20) = 103.6, rounded to 104: the quietest tone is still not silence.
    EXPECT_EQ(LastLoop().peakL, 104);
}

TEST_F(GeneratorWindowTest, FromMinus45TheMinus10StepStopsAtMinus50) {
    // Set directly in the state, which leaves the display behind; the step then works from the
    // state and rewrites the text. -45 - 10 = -55 is held at -50.
    state.GenLevel = -45.0;
    Click(Ui().levelDown10);
    EXPECT_EQ(state.GenLevel, -50.0);
    EXPECT_EQ(Display(*form), "  -50.0");
}

TEST_F(GeneratorWindowTest, TenTenthStepsFromMinus1StayBelowZero) {
    state.GenLevel = -1.0;
    for (int i = 0; i < 10; ++i) {
        Click(Ui().levelUpTenth);
    }
    // Ten additions of 0.1 to -1 do not cancel exactly and leave a tiny negative rest, so the
    // level has not yet reached the upper limit.
    EXPECT_LT(state.GenLevel, 0.0);
    EXPECT_GT(state.GenLevel, -1e-15);
    // The negative branch writes the formatted value.
    EXPECT_EQ(Display(*form), "  " + FormatFloat00(static_cast<long double>(state.GenLevel)));
    // One more step gives about +0.1, which the limit turns into an exact 0.
    Click(Ui().levelUpTenth);
    EXPECT_EQ(state.GenLevel, 0.0);
}

TEST_F(GeneratorWindowTest, PresetsSetTheLevelWithTheirOwnTexts) {
    Click(Ui().outputOn);
    Click(Ui().levelPresetZero);
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    EXPECT_EQ(LastLoop().peakL, kFullScale);
    out->log.clear();
    Click(Ui().levelPresetMinus10);
    EXPECT_EQ(state.GenLevel, -10.0);
    EXPECT_EQ(Display(*form), " -10.0"); // one blank
    EXPECT_EQ(out->log, "RW");
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    // Up to -9 and back to -10 gives the preset's level again but not its text: the steps write
    // two blanks where the preset writes one.
    Click(Ui().levelUp1);
    Click(Ui().levelDown1);
    EXPECT_EQ(Display(*form), "  -10.0"); // two blanks
    EXPECT_EQ(state.GenLevel, -10.0);
}

TEST_F(GeneratorWindowTest, TypedLevelsTakeEffectOnEnter) {
    Click(Ui().outputOn);
    const struct {
        const char* typed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double level;
        const char* text;
    } cases[] = {
        {"5", Qt::Key_Return, Qt::NoModifier, 0.0, "  0.0"},
        {"-75", Qt::Key_Return, Qt::NoModifier, -50.0, "  -50.0"},
        {" -12.34 ", Qt::Key_Enter, Qt::ShiftModifier, -12.34, "  -12.3"},
        {"abc", Qt::Key_Return, Qt::NoModifier, -12.34, "  -12.3"}, // kept
        {"", Qt::Key_Return, Qt::ControlModifier, -12.34, "  -12.3"},
        {"-1e4000", Qt::Key_Return, Qt::NoModifier, -50.0, "  -50.0"},
        {"1e4000", Qt::Key_Return, Qt::NoModifier, 0.0, "  0.0"},
        {"-3.5", Qt::Key_Return, Qt::NoModifier, -3.5, "  -3.5"},
    };
    // The rows build on each other: "abc" and the empty text keep the -12.34 entered before them.
    // That level is stored in full while the display shows one decimal. Numbers far beyond the
    // range of a double, such as -1e4000, are still held at the limit on their side.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Ui().levelBox->clear();
        QTest::keyClicks(Ui().levelBox, c.typed);
        const std::size_t writes = out->loops.size();
        EXPECT_EQ(Display(*form), c.typed); // nothing happens before Enter
        EXPECT_EQ(out->loops.size(), writes);
        QTest::keyClick(Ui().levelBox, c.key, c.modifiers);
        EXPECT_EQ(state.GenLevel, c.level);
        EXPECT_EQ(Display(*form), c.text);
        // Enter rebuilds the tone even when the text was rejected and the level stayed the same.
        ASSERT_EQ(out->loops.size(), writes + 1);
        EXPECT_EQ(LastLoop().peakL, TonePeak(c.level, 0.0));
    }
    // Text that is no number is replaced by the current level without a message, unlike a bad
    // calibration, which shows an error box.
    EXPECT_TRUE(prompts.errorBoxes.empty());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(GeneratorWindowTest, AStepAfterTypingWorksFromTheLevelNotTheText) {
    // No Enter follows, so the level is still -10 and the step gives -9, not -29; the typed text
    // is overwritten.
    QTest::keyClicks(Ui().levelBox, "-30");
    Click(Ui().levelUp1);
    EXPECT_EQ(state.GenLevel, -9.0);
    EXPECT_EQ(Display(*form), "  -9.0");
}

} // namespace
} // namespace sonivel::testing
