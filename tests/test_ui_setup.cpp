// The set-up dialog: its controls, the "Set-up" command's opening and closing, the device
// choice applied on every close, the sample-rate question, and the rate the running
// streams keep until they are opened again.

#include "dialog_window_fixture.hpp"
#include "find_control.hpp"

#include "core/geometry.hpp"
#include "platform/conversions.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

namespace sonivel::testing {
namespace {

// Tests the set-up dialog by itself first, for its texts, layout and rate list, and then through
// the main window's command. RunSetup opens the dialog, hands it to a function that plays the
// user, and closes it with OK when its last argument is true or by the close box when it is false.
// The tests then read the state, the settings file and the log of stream openings. The device
// choice is applied on either way of closing, the other settings only on OK. A new rate changes
// SampleRate at once, while StreamRate keeps the rate of the running streams until the next
// opening.
constexpr const char* kRateQuestion = "Program must be restarted for new sample rate to take "
                                      "effect.\n\n\rCancel abandons the change.";

// ---- the dialog's controls

TEST(SetupDialog, FrameAndEveryControlWithItsText) {
    SetupDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Sonivel Set-up");
    // The height is 412 for the controls and 20 for the status line.
    EXPECT_EQ(dialog.size(), QSize(318, 432));             // the controls, then the status line
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()); // fixed
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    // The labels are looked up by object name, so renaming one in the dialog breaks this list even
    // when its text stays the same.
    const std::vector<std::pair<QLabel*, const char*>> labels{
        {testing::FindControl<QLabel>(dialog, "meterGroupLabel"), " Level Meter "},
        {testing::FindControl<QLabel>(dialog, "meterCalibrationLabel"), "Calibration:"},
        {testing::FindControl<QLabel>(dialog, "meterFineAdjustLabel"), "Fine Adjust by"},
        {testing::FindControl<QLabel>(dialog, "calibrationLeftUnit"), "dB Left"},
        {testing::FindControl<QLabel>(dialog, "calibrationRightUnit"), "dB Right"},
        {testing::FindControl<QLabel>(dialog, "inputDeviceLabel"), "Input Device"},
        {testing::FindControl<QLabel>(dialog, "generatorGroupLabel"), " Generator "},
        {testing::FindControl<QLabel>(dialog, "generatorFineAdjustLabel"), "Fine Adjust by"},
        {testing::FindControl<QLabel>(dialog, "calibrationOutputUnit"), "dB"},
        {testing::FindControl<QLabel>(dialog, "generatorNoteLabel"),
         "Turn generator off/on to take effect"},
        {testing::FindControl<QLabel>(dialog, "outputDeviceLabel"), "Output Device"},
        {testing::FindControl<QLabel>(dialog, "rateLabel"), "Sample Rate"},
    };
    for (const auto& [label, text] : labels) {
        EXPECT_EQ(label->text(), text);
    }
    EXPECT_TRUE(testing::FindControl<QLabel>(dialog, "meterGroupLabel")->font().bold() &&
                testing::FindControl<QLabel>(dialog, "meterGroupLabel")->font().italic());
    EXPECT_TRUE(testing::FindControl<QLabel>(dialog, "generatorGroupLabel")->font().bold() &&
                testing::FindControl<QLabel>(dialog, "generatorGroupLabel")->font().italic());
    EXPECT_TRUE(testing::FindControl<QLabel>(dialog, "meterCalibrationLabel")->font().bold());
    // The leading blank belongs to the text and is compared as it stands.
    for (CalibrationEdit* edit :
         {&dialog.CalibrationLeft(), &dialog.CalibrationRight(), &dialog.CalibrationOutput()}) {
        EXPECT_EQ(edit->text(), " -1");
    }
    // An editable box can hold text that matches no entry, so its text and its selected index have
    // to be looked at separately.
    EXPECT_TRUE(dialog.InputDevices().isEditable());
    EXPECT_TRUE(dialog.OutputDevices().isEditable());
    EXPECT_TRUE(dialog.RateBox().isEditable());
    ASSERT_EQ(dialog.RateBox().count(), 4);
    // The blanks are part of the entries, and this one has a blank at its end too.
    EXPECT_EQ(dialog.RateBox().itemText(0), "  44100 ");
    EXPECT_EQ(dialog.RateBox().itemText(1), "  48000");
    EXPECT_EQ(dialog.RateBox().itemText(2), "  96000");
    EXPECT_EQ(dialog.RateBox().itemText(3), "192000");
    EXPECT_EQ(dialog.RateBox().currentText(), "48000");
    // The initial text "48000" has no blanks and so equals no entry; the box shows a rate while
    // nothing is selected.
    EXPECT_EQ(dialog.RateBox().SelectedIndex(), -1);
    EXPECT_EQ(dialog.OnTopBox().text(), "Always on top");
    EXPECT_EQ(dialog.YellowSegBox().text(), "Yellow Segment");
    // The captions stand left of the boxes.
    EXPECT_EQ(dialog.OnTopBox().layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog.YellowSegBox().layoutDirection(), Qt::RightToLeft);
    // Direct children only, so that a button inside another control would not be counted.
    const auto buttons = dialog.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), "OK");
}

TEST(SetupDialog, ControlsLieInsideTheDialogTopToBottomWithoutOverlapping) {
    SetupDialog dialog;
    dialog.show();
    // Qt may settle the children's places only when the window is shown, so the geometry is read
    // after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    std::vector<QWidget*> controls;
    // geometry() is relative to the parent, so only direct children can be compared with the
    // dialog's rectangle and with each other.
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(dialog.rect().contains(child->geometry()))
            << child->metaObject()->className() << " " << child->objectName().toStdString();
        controls.push_back(child);
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 takes each pair once and compares no control with itself. Controls
        // that merely touch pass: one covering x 0 to 9 does not intersect one that begins at 10.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << controls[i]->metaObject()->className() << " at " << controls[i]->geometry().y()
                << " and " << controls[j]->metaObject()->className() << " at "
                << controls[j]->geometry().y();
        }
    }
    // The groups' order from the top: meter, generator (between the bevels), rate, check
    // boxes, the OK button centred at the bottom.
    EXPECT_LT(dialog.InputDevices().y(),
              testing::FindControl<QFrame>(dialog, "generatorTopBevel")->y());
    EXPECT_LT(testing::FindControl<QFrame>(dialog, "generatorTopBevel")->y(),
              testing::FindControl<QLabel>(dialog, "generatorGroupLabel")->y());
    EXPECT_LT(dialog.OutputDevices().y(),
              testing::FindControl<QFrame>(dialog, "generatorBottomBevel")->y());
    EXPECT_LT(testing::FindControl<QFrame>(dialog, "generatorBottomBevel")->y(),
              dialog.RateBox().y());
    EXPECT_LT(dialog.RateBox().y(), dialog.OnTopBox().y());
    EXPECT_EQ(dialog.OnTopBox().y(), dialog.YellowSegBox().y());
    EXPECT_LT(dialog.OnTopBox().y(), testing::FindControl<QPushButton>(dialog, "okButton")->y());
    // One pixel is allowed for rounding. QRect's centre is (left + right) / 2 with right = left +
    // width - 1, so a button 80 wide at x = 119 has its centre at (119 + 198) / 2 = 158, one less
    // than 318 / 2 = 159.
    EXPECT_LE(
        std::abs(testing::FindControl<QPushButton>(dialog, "okButton")->geometry().center().x() -
                 318 / 2),
        1);
}

TEST(SetupDialog, TheStatusLineRunsAlongTheFootBelowEveryControl) {
    SetupDialog dialog;
    const QRect line = testing::FindControl<QLabel>(dialog, "soundSystemLine")->geometry();
    EXPECT_EQ(line, QRect(0, 412, 318, 20));
    // QRect's bottom is top + height - 1: 412 + 20 - 1 = 431 for the line, and 432 - 1 for the
    // dialog.
    EXPECT_EQ(line.bottom(), dialog.rect().bottom());
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != testing::FindControl<QLabel>(dialog, "soundSystemLine")) {
            EXPECT_LT(child->geometry().bottom(), line.top()) << child->metaObject()->className();
        }
    }
}

TEST(SetupDialog, TheStatusLineShowsTheSoundSystemAndCutsOnlyWhatDoesNotFit) {
    SetupDialog dialog;
    // The 120 letters make this text wider than the dialog, so it is the one that has to be cut.
    const std::string longLine = "Sound system: PulseAudio 16.1 on " + std::string(120, 'P');
    for (const std::string& text : {std::string("Sound system: PulseAudio 16.1 on PipeWire 0.3.65"),
                                    std::string("Sound system: ALSA (no sound server answered)"),
                                    std::string("Sound system: Loopback"), longLine}) {
        SCOPED_TRACE(text);
        dialog.SetSoundSystemLine(text);
        const QString shown = testing::FindControl<QLabel>(dialog, "soundSystemLine")->text();
        // The tip holds the whole text whether the line is cut or not, so the end of a long name
        // can still be read.
        EXPECT_EQ(testing::FindControl<QLabel>(dialog, "soundSystemLine")->toolTip().toStdString(),
                  text);
        // Measured in the label's own font against the room inside its margins, so the check holds
        // with whatever font the machine has.
        EXPECT_LE(testing::FindControl<QLabel>(dialog, "soundSystemLine")
                      ->fontMetrics()
                      .horizontalAdvance(shown),
                  testing::FindControl<QLabel>(dialog, "soundSystemLine")->contentsRect().width());
        if (text == longLine) {
            // The cut is made at the end; the start, with the sound system's name, stays readable.
            EXPECT_TRUE(shown.startsWith("Sound system: PulseAudio 16.1 on PP"));
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))); // "…"
        } else {
            EXPECT_EQ(shown.toStdString(), text);
        }
    }
}

TEST(SetupDialog, TypedTextSelectsNoEntryAndPickingSelectsAgain) {
    SetupDialog dialog;
    dialog.RateBox().Select(2);
    EXPECT_EQ(dialog.SelectedRate(), 96000);
    // Typing goes to the line edit and changes the text without picking an entry, which drops the
    // selection.
    QTest::keyClicks(dialog.RateBox().lineEdit(), "1");
    EXPECT_EQ(dialog.RateBox().SelectedIndex(), -1);
    // 0 stands for no rate selected and is not one of the rates offered.
    EXPECT_EQ(dialog.SelectedRate(), 0);
    dialog.RateBox().Select(3);
    EXPECT_EQ(dialog.SelectedRate(), 192000);
    // The entries run from 0 to 3. A number outside them clears the selection and the text, where
    // 192000 would otherwise stay on show.
    dialog.RateBox().Select(7); // no such entry
    EXPECT_EQ(dialog.RateBox().SelectedIndex(), -1);
    EXPECT_EQ(dialog.RateBox().currentText(), "");
}

TEST(SetupDialog, RateEntriesMapToTheFourRates) {
    // The second number is the entry's position in the rate box, or -1 for a rate that is not in
    // it, zero and negative rates included.
    const std::vector<std::pair<std::int32_t, int>> cases{
        {44100, 0}, {48000, 1}, {96000, 2}, {192000, 3}, {22050, -1}, {0, -1}, {-48000, -1}};
    for (const auto& [rate, entry] : cases) {
        EXPECT_EQ(SetupDialog::RateEntry(rate), entry) << rate;
    }
}

// ---- the command

class SetupCommandTest : public DialogWindowTest {
protected:
    // Several tests tell from the file's mere existence whether a closing wrote it, so they must
    // start without one. The check comes after the base set-up and so also covers the window's
    // start.
    void SetUp() override {
        DialogWindowTest::SetUp();
        SetDecimalSeparator('.');
        // Nothing has written the settings file yet.
        ASSERT_FALSE(std::filesystem::exists(SettingsFile()));
    }
    // Reads the file anew on each call, so it gives what the latest closing wrote.
    std::string Ini() const { return ReadBytes(SettingsFile()); }
};

TEST_F(SetupCommandTest, OpeningResetsPlaybackAndFillsTheControlsFromTheState) {
    state.YellowSeg = false;
    state.OnTop = true;
    state.InDeviceIndex = 1;
    state.OutDeviceIndex = 0;
    state.SampleRate = 96000;
    // The controls are first set opposite to the state, so they can only be right if the opening
    // fills them.
    setup.YellowSegBox().setChecked(true);
    setup.OnTopBox().setChecked(false);
    const int stopsBefore = log.playbackStops;
    RunSetup(
        [&](SetupDialog& d) {
            // Checked while the dialog is open, which proves that playback was stopped before it
            // and not on closing.
            EXPECT_EQ(log.playbackStops, stopsBefore + 1);
            EXPECT_FALSE(d.YellowSegBox().isChecked());
            EXPECT_TRUE(d.OnTopBox().isChecked());
            ASSERT_EQ(d.InputDevices().count(), 2);
            EXPECT_EQ(d.InputDevices().itemText(0), "Card A");
            EXPECT_EQ(d.InputDevices().itemText(1), "Card B");
            EXPECT_EQ(d.InputDevices().SelectedIndex(), 1);
            EXPECT_EQ(d.InputDevices().currentText(), "Card B");
            EXPECT_EQ(d.OutputDevices().SelectedIndex(), 0);
            EXPECT_EQ(d.OutputDevices().currentText(), "Out A");
            EXPECT_EQ(d.RateBox().SelectedIndex(), 2);
        },
        false);
}

TEST_F(SetupCommandTest, TheStatusLineNamesTheSoundSystemInUseOnEveryOpening) {
    // A line filled only once, when the dialog was made, would still show this text.
    setup.SetSoundSystemLine("stale");
    RunSetup(
        [](SetupDialog& dialog) {
            EXPECT_EQ(testing::FindControl<QLabel>(dialog, "soundSystemLine")->text(),
                      "Sound system: Counting");
            EXPECT_TRUE(testing::FindControl<QLabel>(dialog, "soundSystemLine")->isVisible());
        },
        false);
}

TEST_F(SetupCommandTest, OkWithoutChangeStillWritesDefaultIniAndAsksNothing) {
    // Taken before the dialog, because the window's start has already opened the streams.
    const std::size_t opens = log.captureOpens.size();
    RunSetup([](SetupDialog&) {}, true);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_NE(Ini().find("SampleRate=48000"), std::string::npos);
    EXPECT_EQ(log.captureOpens.size(), opens); // no device changed: no re-open
    EXPECT_EQ(state.InDeviceName, "Card A");   // the names are refreshed all the same
    EXPECT_EQ(state.OutDeviceName, "Out A");
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SetupCommandTest, OkStoresCalibrationTextsAsTypedAndTheSwitches) {
    RunSetup(
        [](SetupDialog& d) {
            d.CalibrationLeft().setText("-1.5");
            // The blank in front must reach the state too: the texts are stored without trimming.
            d.CalibrationRight().setText(" 2");
            d.CalibrationOutput().setText("abc");
            d.YellowSegBox().setChecked(false);
            d.OnTopBox().setChecked(true);
        },
        true);
    EXPECT_EQ(state.IPcalL, "-1.5");
    EXPECT_EQ(state.IPcalR, " 2");
    EXPECT_EQ(state.OPcal, "abc"); // not validated
    EXPECT_FALSE(state.YellowSeg);
    EXPECT_TRUE(state.OnTop);
    const std::string ini = Ini();
    EXPECT_NE(ini.find("IPcalL=-1.5"), std::string::npos) << ini;
    // YellowSeg is stored under the key "amber"; the switches are written as 0 and 1.
    EXPECT_NE(ini.find("amber=0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("On Top=1"), std::string::npos) << ini;
}

TEST_F(SetupCommandTest, TheCloseBoxStoresOnlyTheDeviceChoice) {
    const std::string ipcal = state.IPcalL;
    const bool yellow = state.YellowSeg;
    const std::size_t captureOpens = log.captureOpens.size();
    // Every kind of setting is changed, but only the last change, the output device, may outlast
    // the close box.
    RunSetup(
        [](SetupDialog& d) {
            d.CalibrationLeft().setText("-3");
            d.YellowSegBox().setChecked(!d.YellowSegBox().isChecked());
            d.OnTopBox().setChecked(true);
            d.RateBox().Select(3);
            d.OutputDevices().Select(1);
        },
        false);
    EXPECT_EQ(state.IPcalL, ipcal);
    EXPECT_EQ(state.YellowSeg, yellow);
    EXPECT_FALSE(state.OnTop);
    // state.OnTop is the setting, OnTop() asks the window itself; neither may have changed.
    EXPECT_FALSE(OnTop());
    EXPECT_EQ(state.SampleRate, 48000);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    // The new output device is in use at once, both streams opened again at the old rate.
    EXPECT_EQ(state.OutDeviceIndex, 1);
    EXPECT_EQ(state.OutDeviceName, "Out B");
    // Exactly one more opening: the capture stream is opened again although only the output device
    // changed.
    ASSERT_EQ(log.captureOpens.size(), captureOpens + 1);
    EXPECT_EQ(log.captureOpens.back().device, 0);
    EXPECT_EQ(log.playbackOpens.back().device, 1);
    EXPECT_EQ(log.playbackOpens.back().rate, 48000);
}

TEST_F(SetupCommandTest, ARateChangeIsAskedAndKeptOrAbandoned) {
    struct Case {
        bool confirm;
        std::int32_t rate;
    };
    for (const Case c : {Case{true, 96000}, Case{false, 48000}}) {
        SCOPED_TRACE(c.confirm ? "OK" : "Cancel");
        // The first round leaves 96000 behind. Without going back to 48000, picking 96000 in the
        // second round would be no change and nothing would be asked.
        state.SampleRate = 48000;
        prompts.asked.clear();
        prompts.okCancelAnswers = {c.confirm};
        const std::size_t opens = log.captureOpens.size();
        RunSetup(
            [](SetupDialog& d) {
                d.RateBox().Select(2);
                d.CalibrationLeft().setText("-2");
            },
            true);
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].text, kRateQuestion);
        EXPECT_EQ(prompts.asked[0].caption, "Sonivel - Sample Rate Change");
        EXPECT_EQ(prompts.asked[0].icon, BoxIcon::None);
        EXPECT_EQ(state.SampleRate, c.rate);
        EXPECT_NE(Ini().find("SampleRate=" + IntToStr(c.rate)), std::string::npos);
        // Cancel in the question gives up the rate alone, not the OK that closed the dialog.
        EXPECT_EQ(state.IPcalL, "-2"); // the rest is stored either way
        // No stream is opened for the new rate.
        EXPECT_EQ(log.captureOpens.size(), opens);
        EXPECT_EQ(state.StreamRate, 48000);
    }
}

TEST_F(SetupCommandTest, AConfirmedRateShowsAtOnceWhileStreamsMeterAndToneKeepTheOpenedRate) {
    // The recorder takes the place of the output stream. It notes the calls as letters and keeps
    // the length and the zero crossings of the loops written to it.
    auto recorder = std::make_shared<LoopRecorder>();
    state.OpenOutput = recorder;
    state.GeneratorOn = true; // 1000 Hz, -10 dB
    setup.CalibrationOutput().SetText("0");
    prompts.okCancelAnswers = {true};
    RunSetup([](SetupDialog& d) { d.RateBox().Select(2); }, true);
    ASSERT_EQ(state.SampleRate, 96000);
    SystemPaint();
    EXPECT_EQ(Ui().sampleRateLabel->text(), "Sample Rate:  96000");
    EXPECT_NE(Ini().find("SampleRate=96000"), std::string::npos);

    // The tone restarted after the dialog is a 1000 Hz loop of one second at 48000.
    ASSERT_FALSE(recorder->lengths.empty());
    EXPECT_EQ(recorder->log.back(), 'W');
    // The tone must be made for the rate the stream runs at. A 1000 Hz loop made for 96000 but
    // played at 48000 would sound at 500 Hz.
    EXPECT_EQ(recorder->lengths.back(), static_cast<std::uint32_t>(LoopBytes(48000)));
    EXPECT_EQ(recorder->crossings.back(), 1000);

    // The meter's blocks keep the 48000 length: one block's worth of frames fills one.
    Record(3277, 3277, FramesPerBlock(48000));
    // The level of 3277 shows after one block of the old length. Blocks sized for the new rate
    // would not be full yet, and the readout would not have moved.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text(), "-20.0");
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);

    // The next opening (a device change) takes the new rate.
    RunSetup([](SetupDialog& d) { d.InputDevices().Select(1); }, false);
    EXPECT_EQ(log.captureOpens.back().rate, 96000);
    EXPECT_EQ(log.playbackOpens.back().rate, 96000);
    // SampleRate and StreamRate agree again from here on, and the loop buffer has grown with them.
    EXPECT_EQ(state.StreamRate, 96000);
    EXPECT_EQ(state.Loop.byteLength, static_cast<std::uint32_t>(LoopBytes(96000)));
}

TEST_F(SetupCommandTest, ARateOutsideTheFourKeepsTheRateBoxAndTheRate) {
    state.SampleRate = 22050; // from a hand-made settings file
    RunSetup(
        [](SetupDialog& d) {
            // With no entry selected SelectedRate gives 0. The OK below must neither store that 0
            // nor ask about a change, so 22050 stays in the state and goes to the file.
            EXPECT_EQ(d.RateBox().SelectedIndex(), -1);
            EXPECT_EQ(d.RateBox().currentText(), "48000"); // the initial text
        },
        true);
    EXPECT_EQ(state.SampleRate, 22050);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_NE(Ini().find("SampleRate=22050"), std::string::npos);
}

TEST_F(SetupCommandTest, ADeviceAndARateChangedTogetherOpenTheNewDeviceAtTheOldRate) {
    // The answer to the rate question has to be ready before the dialog is closed with OK.
    prompts.okCancelAnswers = {true};
    RunSetup(
        [](SetupDialog& d) {
            d.InputDevices().Select(1);
            d.RateBox().Select(0);
        },
        true);
    EXPECT_EQ(log.captureOpens.back().device, 1);
    // The opening for the new device takes the rate in force before the dialog. SampleRate already
    // holds 44100 for a later opening, and StreamRate says what the streams really run at.
    EXPECT_EQ(log.captureOpens.back().rate, 48000);
    EXPECT_EQ(state.SampleRate, 44100);
    EXPECT_EQ(state.StreamRate, 48000);
    EXPECT_EQ(state.InDeviceName, "Card B");
    EXPECT_NE(Ini().find("Device Name=Card B"), std::string::npos);
}

TEST_F(SetupCommandTest, ReopeningReleasesTheOldStreamsAndKeepsThreeBlocks) {
    // Weak pointers let the test watch the old queues and buffers without keeping them alive.
    std::vector<std::weak_ptr<CaptureQueue>> oldQueues;
    std::vector<std::weak_ptr<LoopBufferArea>> oldBuffers;
    for (int i = 0; i < 20; ++i) {
        oldQueues.emplace_back(In().Queue());
        oldBuffers.emplace_back(state.LoopBuffer);
        Record(100, 100, FramesPerBlock(48000) / 2); // a block part-filled at the change
        // The window starts on device 0, so the picks go 1, 0, 1, 0 and so on. Each round is a
        // real change; an unchanged choice would open nothing.
        RunSetup([i](SetupDialog& d) { d.InputDevices().Select(i % 2 == 0 ? 1 : 0); }, false);
        QCoreApplication::sendPostedEvents(form.get()); // the old blocks come back
        // Checked in every round, so a stream left behind is caught at the change that left it and
        // not only at the end.
        EXPECT_EQ(log.liveCaptures, 1);
        EXPECT_EQ(log.livePlaybacks, 1);
        EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    }
    // One opening from the window's start and one for each of the 20 rounds.
    EXPECT_EQ(log.captureOpens.size(), 21u);
    for (std::size_t i = 0; i < oldQueues.size(); ++i) {
        // Expires only when nothing holds the queue any more, blocks waiting in posted events
        // included; hence the delivery in each round above.
        EXPECT_TRUE(oldQueues[i].expired()) << i;
        EXPECT_TRUE(oldBuffers[i].expired()) << i;
    }
    // The new stream meters.
    Record(3277, 3277, FramesPerBlock(48000));
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text(), "-20.0");
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SetupCommandTest, AnUnchangedChoiceLeavesTheStreamsRunning) {
    const std::weak_ptr<InputStream> in = state.OpenInput;
    const int resets = log.captureResets;
    RunSetup([](SetupDialog& d) { d.InputDevices().Select(0); }, false);
    // lock() gives null once the old stream is freed, so equality with the stream in use shows
    // that it is the same object.
    EXPECT_EQ(state.OpenInput, in.lock());
    EXPECT_EQ(log.captureResets, resets);
    EXPECT_EQ(log.captureOpens.size(), 1u);
}

TEST_F(SetupCommandTest, NoEntrySelectedStoresMinusOneAndAnEmptyName) {
    // One typed letter is enough to drop the selection. The typed text is not taken as a device
    // name, and the close box applies the empty choice like any other.
    RunSetup([](SetupDialog& d) { QTest::keyClicks(d.OutputDevices().lineEdit(), "x"); }, false);
    EXPECT_EQ(state.OutDeviceIndex, -1);
    EXPECT_EQ(state.OutDeviceName, "");
    // The default device of the system.
    EXPECT_EQ(log.playbackOpens.back().device, -1);
}

TEST_F(SetupCommandTest, FewerThanTwoDevicesSelectTheFirst) {
    // The list changes after the window has started, as when a device is unplugged; the dialog has
    // to read the names again when it opens.
    log.captureNames = {"Only In"};
    state.InDeviceIndex = 3;
    state.OutDeviceIndex = 5; // two playback devices: the number stays, no entry selected
    RunSetup(
        [](SetupDialog& d) {
            // With a single name the first entry is taken whatever number was stored, here 3.
            EXPECT_EQ(d.InputDevices().SelectedIndex(), 0);
            // With two names the stored 5 fits no entry, so none is selected, and closing then
            // stores that as -1.
            EXPECT_EQ(d.OutputDevices().SelectedIndex(), -1);
            EXPECT_EQ(d.OutputDevices().currentText(), "");
        },
        false);
    EXPECT_EQ(state.InDeviceIndex, 0);
    EXPECT_EQ(state.InDeviceName, "Only In");
    EXPECT_EQ(state.OutDeviceIndex, -1);
}

TEST_F(SetupCommandTest, OnTopIsAppliedToTheMainWindowAfterTheDialog) {
    RunSetup([](SetupDialog& d) { d.OnTopBox().setChecked(true); }, true);
    EXPECT_TRUE(OnTop());
    // The second round shows that the window is also taken off the top again, not only put there.
    RunSetup([](SetupDialog& d) { d.OnTopBox().setChecked(false); }, true);
    EXPECT_FALSE(OnTop());
}

TEST_F(SetupCommandTest, TheToneRestartsAfterTheDialogWithTheCalibrationNowInEdit2) {
    auto recorder = std::make_shared<LoopRecorder>();
    state.OpenOutput = recorder;
    state.GeneratorOn = true;
    // Both ways of closing must bring the tone back with the same calls, so the log is cleared
    // before each round.
    for (const bool ok : {false, true}) {
        recorder->log.clear();
        RunSetup(
            [&](SetupDialog& d) {
                // "R" is a reset and "W" the writing of a loop. A "W" here would mean a tone under
                // the open dialog.
                EXPECT_EQ(recorder->log, "R"); // silent while the dialog is open
                d.CalibrationOutput().setText("0");
            },
            ok);
        EXPECT_EQ(recorder->log, "RRW") << ok; // reset at opening, then GenerateWave
    }
    state.GeneratorOn = false;
    recorder->log.clear();
    RunSetup([](SetupDialog&) {}, true);
    // With the generator off only the reset at opening is left, and closing starts no tone.
    EXPECT_EQ(recorder->log, "R");
}

TEST_F(SetupCommandTest, ASettingsFileThatCannotBeWrittenIsShownAfterTheAfterSteps) {
    auto recorder = std::make_shared<LoopRecorder>();
    state.OpenOutput = recorder;
    state.GeneratorOn = true;
    setup.CalibrationOutput().SetText("0");
    // A folder where the file should be: no one can write it, whatever their rights.
    std::filesystem::create_directory(SettingsFile());
    // OK is used because the close box writes no settings file and so could not fail.
    RunSetup([](SetupDialog& d) { d.OnTopBox().setChecked(true); }, true);
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "Unable to write to " + SettingsFile() + ".");
    // The failed write does not keep the other steps from running: the window is on top and the
    // tone is back.
    EXPECT_TRUE(OnTop());
    EXPECT_EQ(recorder->log.back(), 'W');
}

} // namespace
} // namespace sonivel::testing
