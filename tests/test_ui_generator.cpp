// The generator's output switch, muting, lamps and level controls on the real main window
// (offscreen platform, real widgets, clicks and key presses), with a recording playback
// stream.

#include "generator_window_fixture.hpp"

#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <QSignalSpy>

namespace sonivel::testing {
namespace {

constexpr int kPeakMinus10 = 10362; // -10 dB, calibration 0
constexpr int kFullScale = 32767;

// ---------------------------------------------------------------- speed buttons

TEST_F(GeneratorWindowTest, StartsOffWithBothChannelsOpenAndDarkLamps) {
    EXPECT_TRUE(form->GenOff->Down());
    EXPECT_FALSE(form->GenOn->Down());
    EXPECT_FALSE(form->MuteL->Down());
    EXPECT_FALSE(form->MuteR->Down());
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);
    // The lamp's frame: white outer top-left edge, gray inner and right edges.
    EXPECT_EQ(form->ClientCanvas().Pixel(254, 360), kWhite);
    EXPECT_EQ(form->ClientCanvas().Pixel(255, 361), kLampFrameGray);
    EXPECT_EQ(form->ClientCanvas().Pixel(270, 368), kLampFrameGray);
}

TEST_F(GeneratorWindowTest, OnOffGroupKeepsOneDownAndRunsTheHandlerOnEveryClick) {
    QSignalSpy offClicks(form->GenOff, &QAbstractButton::clicked);
    Click(form->GenOff); // the down one: stays down, its handler still runs
    EXPECT_TRUE(form->GenOff->Down());
    EXPECT_FALSE(form->GenOn->Down());
    EXPECT_EQ(offClicks.count(), 1);
    EXPECT_EQ(out->log, "R");

    Click(form->GenOn);
    EXPECT_TRUE(form->GenOn->Down());
    EXPECT_FALSE(form->GenOff->Down());
    Click(form->GenOn);
    EXPECT_TRUE(form->GenOn->Down());
    EXPECT_FALSE(form->GenOff->Down());
}

TEST_F(GeneratorWindowTest, SettingDownFromCodeRunsNoHandler) {
    form->GenOn->SetDown(true);
    EXPECT_TRUE(form->GenOn->Down());
    EXPECT_FALSE(form->GenOff->Down());
    form->MuteL->SetDown(true);
    form->GenOff->SetDown(true);
    EXPECT_FALSE(form->GenOn->Down());
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(out->log, "");
    EXPECT_EQ(LampL(), kLampDark);
}

TEST_F(GeneratorWindowTest, MuteAndPeakButtonsFlipOnEachClick) {
    for (SpeedButton* button : {form->MuteL, form->MuteR, form->PeakHold}) {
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
    Click(form->GenOn);
    EXPECT_TRUE(state.GeneratorOn);
    // GenOnClick resets, GenerateWave resets again, fills and writes.
    EXPECT_EQ(out->log, "RRW");
    ASSERT_EQ(out->loops.size(), 1u);
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    EXPECT_EQ(LastLoop().peakR, kPeakMinus10);
    EXPECT_EQ(LastLoop().risingL, 1000);
    EXPECT_EQ(LastLoop().values[0], 0); // phase zero
    EXPECT_EQ(LastLoop().values[2], 1353);
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampLit);

    Click(form->GenOn);
    EXPECT_EQ(out->log, "RRW");
    EXPECT_TRUE(form->GenOn->Down());
}

TEST_F(GeneratorWindowTest, OffStopsPlaybackDarkensLampsAndEndsARun) {
    Click(form->GenOn);
    form->StepTime->setText("1000");
    Click(form->RunButton);
    ASSERT_TRUE(state.FreqRunActive);
    ASSERT_TRUE(form->Timer1->isActive());
    out->log.clear();

    Click(form->GenOff);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_FALSE(state.FreqRunActive);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(out->log, "R"); // stopped, not rebuilt
    EXPECT_TRUE(form->GenOff->Down());
    EXPECT_FALSE(form->GenOn->Down());
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);

    Click(form->GenOff); // off again: another reset, still dark
    EXPECT_EQ(out->log, "RR");
}

TEST_F(GeneratorWindowTest, BadCalibrationLeavesTheOutputOnButSilentAndReportsIt) {
    form2.Edit2->SetText("x");
    Click(form->GenOn);
    EXPECT_TRUE(state.GeneratorOn);
    EXPECT_EQ(out->log, "RR"); // reset, no write
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0], "'x' is not a valid floating point value.");
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampLit);
}

// ---------------------------------------------------------------- muting

struct MuteCase {
    const char* name;
    bool muteL;
    bool muteR;
    char action; // 'L' MuteL, 'R' MuteR, 'T' "<>"
    bool wantL;
    bool wantR;
};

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
    Click(form->GenOn);
    for (const MuteCase& c : kMuteCases) {
        SCOPED_TRACE(c.name);
        form->MuteL->SetDown(c.muteL);
        form->MuteR->SetDown(c.muteR);
        out->log.clear();
        Click(c.action == 'L'   ? static_cast<QAbstractButton*>(form->MuteL)
              : c.action == 'R' ? static_cast<QAbstractButton*>(form->MuteR)
                                : static_cast<QAbstractButton*>(form->ToggleLR));
        EXPECT_EQ(form->MuteL->Down(), c.wantL);
        EXPECT_EQ(form->MuteR->Down(), c.wantR);
        EXPECT_EQ(out->log, "RRW");
        EXPECT_EQ(LastLoop().peakL, c.wantL ? 0 : kPeakMinus10);
        EXPECT_EQ(LastLoop().peakR, c.wantR ? 0 : kPeakMinus10);
        EXPECT_EQ(LampL(), c.wantL ? kLampDark : kLampLit);
        EXPECT_EQ(LampR(), c.wantR ? kLampDark : kLampLit);
    }
}

TEST_F(GeneratorWindowTest, MuteAndToggleWhileOffChangeOnlyTheButtons) {
    for (const MuteCase& c : kMuteCases) {
        SCOPED_TRACE(c.name);
        form->MuteL->SetDown(c.muteL);
        form->MuteR->SetDown(c.muteR);
        Click(c.action == 'L'   ? static_cast<QAbstractButton*>(form->MuteL)
              : c.action == 'R' ? static_cast<QAbstractButton*>(form->MuteR)
                                : static_cast<QAbstractButton*>(form->ToggleLR));
        EXPECT_EQ(form->MuteL->Down(), c.wantL);
        EXPECT_EQ(form->MuteR->Down(), c.wantR);
        EXPECT_EQ(out->log, "");
        EXPECT_EQ(LampL(), kLampDark);
        EXPECT_EQ(LampR(), kLampDark);
    }
    // The next rebuild takes the state up: left sounding, right muted.
    Click(form->GenOn);
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    EXPECT_EQ(LastLoop().peakR, 0);
    EXPECT_EQ(LampL(), kLampLit);
    EXPECT_EQ(LampR(), kLampDark);
}

TEST_F(GeneratorWindowTest, BothMutedStillPlaysASilentLoop) {
    Click(form->MuteL);
    Click(form->MuteR);
    Click(form->GenOn);
    EXPECT_EQ(out->log, "RRW");
    EXPECT_EQ(LastLoop().peakL, 0);
    EXPECT_EQ(LastLoop().peakR, 0);
    EXPECT_EQ(LampL(), kLampDark);
    EXPECT_EQ(LampR(), kLampDark);
}

// ---------------------------------------------------------------- level

std::string Display(const TForm1& window) {
    return window.GenLevelDisplay->text().toStdString();
}

TEST_F(GeneratorWindowTest, StepButtonsClampAndRewriteTheDisplay) {
    Click(form->GenOn);
    ASSERT_EQ(state.GenLevel, -10.0);
    Click(form->Button1); // +10
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    EXPECT_EQ(LastLoop().peakL, kFullScale);
    out->log.clear();
    Click(form->Button1); // at the top: no change, still rebuilt
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    EXPECT_EQ(out->log, "RW");

    const struct {
        QPushButton* button;
        double level;
        const char* text;
    } steps[] = {
        {form->Button5, -1.0, "  -1.0"},   {form->Button4, -11.0, "  -11.0"},
        {form->Button6, -11.1, "  -11.1"}, {form->Button2, -10.1, "  -10.1"},
        {form->Button3, -10.0, "  -10.0"}, {form->Button4, -20.0, "  -20.0"},
        {form->Button4, -30.0, "  -30.0"}, {form->Button4, -40.0, "  -40.0"},
        {form->Button5, -41.0, "  -41.0"}, {form->Button4, -50.0, "  -50.0"},
        {form->Button6, -50.0, "  -50.0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        const std::size_t writes = out->loops.size();
        Click(step.button);
        EXPECT_NEAR(state.GenLevel, step.level, 1e-12);
        EXPECT_EQ(Display(*form), step.text);
        ASSERT_EQ(out->loops.size(), writes + 1);
        EXPECT_EQ(LastLoop().peakL, TonePeak(state.GenLevel, 0.0));
    }
    EXPECT_EQ(state.GenLevel, -50.0);
    EXPECT_EQ(LastLoop().peakL, 104);
}

TEST_F(GeneratorWindowTest, FromMinus45TheMinus10StepStopsAtMinus50) {
    state.GenLevel = -45.0;
    Click(form->Button4);
    EXPECT_EQ(state.GenLevel, -50.0);
    EXPECT_EQ(Display(*form), "  -50.0");
}

TEST_F(GeneratorWindowTest, TenTenthStepsFromMinus1StayBelowZero) {
    state.GenLevel = -1.0;
    for (int i = 0; i < 10; ++i) {
        Click(form->Button3);
    }
    EXPECT_LT(state.GenLevel, 0.0);
    EXPECT_GT(state.GenLevel, -1e-15);
    // The negative branch writes the formatted value.
    EXPECT_EQ(Display(*form), "  " + FormatFloat00(static_cast<long double>(state.GenLevel)));
    Click(form->Button3);
    EXPECT_EQ(state.GenLevel, 0.0);
}

TEST_F(GeneratorWindowTest, PresetsSetTheLevelWithTheirOwnTexts) {
    Click(form->GenOn);
    Click(form->Button18);
    EXPECT_EQ(state.GenLevel, 0.0);
    EXPECT_EQ(Display(*form), "  0.0");
    EXPECT_EQ(LastLoop().peakL, kFullScale);
    out->log.clear();
    Click(form->Button19);
    EXPECT_EQ(state.GenLevel, -10.0);
    EXPECT_EQ(Display(*form), " -10.0"); // one blank
    EXPECT_EQ(out->log, "RW");
    EXPECT_EQ(LastLoop().peakL, kPeakMinus10);
    Click(form->Button2);
    Click(form->Button5);
    EXPECT_EQ(Display(*form), "  -10.0"); // two blanks
    EXPECT_EQ(state.GenLevel, -10.0);
}

TEST_F(GeneratorWindowTest, TypedLevelsTakeEffectOnEnter) {
    Click(form->GenOn);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form->GenLevelDisplay->clear();
        QTest::keyClicks(form->GenLevelDisplay, c.typed);
        const std::size_t writes = out->loops.size();
        EXPECT_EQ(Display(*form), c.typed); // nothing happens before Enter
        EXPECT_EQ(out->loops.size(), writes);
        QTest::keyClick(form->GenLevelDisplay, c.key, c.modifiers);
        EXPECT_EQ(state.GenLevel, c.level);
        EXPECT_EQ(Display(*form), c.text);
        ASSERT_EQ(out->loops.size(), writes + 1);
        EXPECT_EQ(LastLoop().peakL, TonePeak(c.level, 0.0));
    }
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_TRUE(warnings.shown.empty());
}

TEST_F(GeneratorWindowTest, AStepAfterTypingWorksFromTheLevelNotTheText) {
    QTest::keyClicks(form->GenLevelDisplay, "-30");
    Click(form->Button2);
    EXPECT_EQ(state.GenLevel, -9.0);
    EXPECT_EQ(Display(*form), "  -9.0");
}

} // namespace
} // namespace sonivel::testing
