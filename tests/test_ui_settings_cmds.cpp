// "Save Settings" and "Load Settings": the file dialogs' requests, the cancel paths, the
// overwrite question, the default extension, and what a load does to the streams and the
// generator.

#include "dialog_window_fixture.hpp"

#include "core/geometry.hpp"
#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <filesystem>

namespace sonivel::testing {
namespace {

// Runs the main window's save and load commands with scripted answers in place of the file
// dialogs, then checks the shared state, the window's texts, the files on disk and the log of
// stream openings. A test first puts its answers into prompts, then triggers the action, then
// reads what the command asked for and did; the answers must be there before the trigger, since
// the command asks for them while it runs. The later tests leave the main window out: they call
// the path and text helpers directly, and open Qt's real dialogs, which a zero-delay timer answers
// from inside the dialog's own event loop.
class SettingsCommandTest : public DialogWindowTest {
protected:
    void SetUp() override {
        DialogWindowTest::SetUp();
        // Texts such as "-20.0" are compared below with a point in them, so the separator is fixed
        // before any test runs a command.
        SetDecimalSeparator('.');
        // The cancel and failure tests prove that the label was left alone by finding this text
        // again, so it has to be there at the start. A fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_EQ(Ui().settingsFileLabel->text(), "Default settings");
    }
    void Save() { Ui().saveSettingsAction->trigger(); }
    void Load() { Ui().loadSettingsAction->trigger(); }
};

TEST_F(SettingsCommandTest, SaveOffersConfigInTheProgramFolderWithTheFilterAndSuffix) {
    // An empty optional plays the user's cancel. The request is recorded all the same, and that is
    // what this test reads.
    prompts.saveAnswers = {std::nullopt};
    Save();
    // ASSERT and not EXPECT, because the next lines index the first request, which must not be
    // done on an empty vector.
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    EXPECT_EQ(prompts.saveRequests[0].startPath, folder / "config");
    EXPECT_EQ(prompts.saveRequests[0].filter, "Sonivel Settings (*.cfg)");
    EXPECT_EQ(prompts.saveRequests[0].defaultSuffix, "cfg");
}

TEST_F(SettingsCommandTest, SaveCancelledInTheDialogWritesNothing) {
    prompts.saveAnswers = {std::nullopt};
    Save();
    EXPECT_TRUE(folder.List().empty());
    EXPECT_EQ(Ui().settingsFileLabel->text(), "Default settings");
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(SettingsCommandTest, TheOfferedNameGetsTheDefaultExtension) {
    state.SampleRate = 96000;
    // The answer carries no extension, so "config.cfg" on disk can only come from the default
    // suffix.
    prompts.saveAnswers = {folder / "config"};
    Save();
    // The whole listing is compared, so a stray "config" or a second file beside the right one
    // would fail too.
    EXPECT_EQ(folder.List(), (std::set<std::string>{"config.cfg"}));
    EXPECT_NE(ReadBytes(folder / "config.cfg").find("SampleRate=96000"), std::string::npos);
    EXPECT_EQ(Ui().settingsFileLabel->text(), "config.cfg");
    EXPECT_TRUE(prompts.asked.empty()); // a new file: no question
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SettingsCommandTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysOk) {
    const std::string path = folder / "mine.cfg";
    // The [Extra] entry is touched by neither the test nor the state. Whether it survives the
    // second save tells an update of the file from a rewrite.
    WriteBytes(path, "[Form]\r\nSampleRate=44100\r\n[Extra]\r\nkept=1\r\n");
    state.SampleRate = 192000;

    prompts.saveAnswers = {path};
    // False refuses the overwriting; the file must then be the same byte for byte.
    prompts.okCancelAnswers = {false};
    Save();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "File " + path + " exists. Overwrite?");
    EXPECT_EQ(prompts.asked[0].caption, "Confirm");
    EXPECT_EQ(prompts.asked[0].icon, BoxIcon::Question);
    EXPECT_EQ(ReadBytes(path), "[Form]\r\nSampleRate=44100\r\n[Extra]\r\nkept=1\r\n");
    EXPECT_EQ(Ui().settingsFileLabel->text(), "Default settings");

    // The same path again, now with consent: the rate in the file goes from 44100 to 192000.
    prompts.saveAnswers = {path};
    prompts.okCancelAnswers = {true};
    Save();
    const std::string written = ReadBytes(path);
    EXPECT_NE(written.find("SampleRate=192000"), std::string::npos);
    EXPECT_NE(written.find("kept=1"), std::string::npos); // updated entry by entry
    EXPECT_EQ(Ui().settingsFileLabel->text(), "mine.cfg");
}

TEST_F(SettingsCommandTest, ASaveThatCannotBeWrittenIsShownAndKeepsTheLabel) {
    // A path below a plain file: no one can write there, whatever their rights.
    WriteBytes(folder / "plain", "x");
    prompts.saveAnswers = {folder / "plain/a.cfg"};
    Save();
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "Unable to write to " + (folder / "plain/a.cfg") + ".");
    // A label that changed here would name a file that was never written.
    EXPECT_EQ(Ui().settingsFileLabel->text(), "Default settings");
}

TEST_F(SettingsCommandTest, LoadOffersTheProgramsNameWithCfg) {
    prompts.openAnswers = {std::nullopt};
    Load();
    ASSERT_EQ(prompts.openRequests.size(), 1u);
    // The expected name is taken from the running executable, so it holds whatever the test binary
    // is called. completeBaseName drops only the last extension: "a.b.exe" gives "a.b".
    const std::string program =
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    EXPECT_EQ(prompts.openRequests[0].startPath, folder / (program + ".cfg"));
    EXPECT_EQ(prompts.openRequests[0].filter, "Sonivel Settings (*.cfg)");
    EXPECT_EQ(prompts.openRequests[0].defaultSuffix, "cfg");
}

TEST_F(SettingsCommandTest, LoadCancelledChangesNoSettingButReopensTheStreams) {
    // Both values differ from the defaults, "0" and "1000", so a cancel that loaded the defaults
    // would show.
    state.IPcalL = "-4";
    Ui().stepTimeBox->setText("250");
    // Held weakly, since a shared pointer here would itself keep the old stream alive and the
    // check on its release could not succeed.
    const std::weak_ptr<InputStream> oldIn = state.OpenInput;
    // Starting the window may already have raised these counters, so only the difference from here
    // on counts.
    const int captureResets = log.captureResets;
    const int playbackStops = log.playbackStops;
    prompts.openAnswers = {std::nullopt};
    Load();
    EXPECT_EQ(state.IPcalL, "-4");
    EXPECT_EQ(Ui().stepTimeBox->text(), "250");
    EXPECT_EQ(Ui().settingsFileLabel->text(), "Default settings");
    EXPECT_EQ(log.captureResets, captureResets + 1);
    EXPECT_GE(log.playbackStops, playbackStops + 1);
    // One opening from the window's start and one after the dialog, although it was cancelled.
    EXPECT_EQ(log.captureOpens.size(), 2u);
    // Events still waiting for the window can hold on to parts of the old stream; they are
    // delivered before its release is checked.
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_TRUE(oldIn.expired());
    EXPECT_EQ(log.liveCaptures, 1);
    EXPECT_EQ(log.livePlaybacks, 1);
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SettingsCommandTest, AMissingFileLoadsTheDefaultsAndIsNamed) {
    // Each value set here differs from its default, so the expectations below hold only if the
    // load has put it back.
    state.IPcalL = "-4";
    state.SampleRate = 96000;
    state.OnTop = true;
    Ui().stepTimeBox->setText("250");
    prompts.openAnswers = {folder / "nothere"};
    Load();
    EXPECT_EQ(state.IPcalL, "0");
    EXPECT_EQ(state.SampleRate, 48000);
    EXPECT_FALSE(state.OnTop);
    EXPECT_EQ(Ui().stepTimeBox->text(), "1000");
    EXPECT_EQ(Ui().levelBox->text(), "   -10.0");
    EXPECT_EQ(Ui().settingsFileLabel->text(), "nothere.cfg");
    EXPECT_FALSE(std::filesystem::exists(folder / "nothere.cfg")); // reading creates nothing
}

TEST_F(SettingsCommandTest, AFileWithAnotherRateAndDevicesReopensThere) {
    // The window starts at 48000, so 96000 can reach the streams only through a second opening.
    WriteBytes(folder / "fast.cfg", "[Form]\r\nSampleRate=96000\r\n[Meter]\r\nInput Device=1\r\n"
                                    "[Generator]\r\nOutput Device=1\r\n");
    prompts.openAnswers = {folder / "fast.cfg"};
    Load();
    EXPECT_EQ(state.SampleRate, 96000);
    // SampleRate is the setting and StreamRate the rate the streams were opened at. A load brings
    // the two together, whereas the set-up dialog can leave them apart.
    EXPECT_EQ(state.StreamRate, 96000);
    ASSERT_EQ(log.captureOpens.size(), 2u);
    EXPECT_EQ(log.captureOpens.back().device, 1);
    EXPECT_EQ(log.captureOpens.back().rate, 96000);
    EXPECT_EQ(log.playbackOpens.back().device, 1);
    EXPECT_EQ(log.playbackOpens.back().rate, 96000);
    EXPECT_EQ(state.Loop.byteLength, static_cast<std::uint32_t>(LoopBytes(96000)));
    EXPECT_EQ(Ui().settingsFileLabel->text(), "fast.cfg");
    // Blocks of the new rate: half a 96000 block fills none, the other half fills one.
    Record(3277, 3277, FramesPerBlock(96000) / 2);
    // Another reading here would mean that a block was taken as full too early.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text(), "0.0");
    Record(3277, 3277, FramesPerBlock(96000) / 2);
    // 3277 is about a tenth of the 16-bit full scale of 32768, and 20 * log10(0.1) is -20 dB.
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text(), "-20.0");
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
}

TEST_F(SettingsCommandTest, APositionNoScreenShowsIsPulledOntoAScreenByALoad) {
    WriteBytes(folder / "away.cfg", "[Form]\r\nleft=-30000\r\ntop=40000\r\n");
    prompts.openAnswers = {folder / "away.cfg"};
    Load();
    const QPoint corner(state.FormLeft, state.FormTop);
    bool onSomeScreen = false;
    // The load may choose any of the screens, so one that holds the corner is enough. The
    // available geometry leaves out the room taken by panels and task bars.
    for (const QScreen* screen : QGuiApplication::screens()) {
        onSomeScreen = onSomeScreen || screen->availableGeometry().contains(corner);
    }
    EXPECT_TRUE(onSomeScreen) << state.FormLeft << "," << state.FormTop;
}

TEST_F(SettingsCommandTest, TheGeneratorKeepsItsStateAcrossALoad) {
    WriteBytes(folder / "tone.cfg", "[Form]\r\nSampleRate=96000\r\n[Generator]\r\nOPcal=0\r\n"
                                    "OPlevel=-6.0\r\n[Freq]\r\nindex=0\r\nno=1\r\n0=2000\r\n");
    // With a calibration of 0 the peak follows from the level alone, as in TonePeak(-6.0, 0.0)
    // below.
    setup.CalibrationOutput().SetText("0");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        // The file has no entry for this flag, so the state after the load has to come from the
        // state before it.
        state.GeneratorOn = on;
        prompts.openAnswers = {folder / "tone.cfg"};
        Load();
        EXPECT_TRUE(prompts.errorBoxes.empty());
        EXPECT_EQ(state.GeneratorOn, on);
        EXPECT_EQ(Out().Player().Playing(), on);
        if (on) {
            // The file's frequency and level, at the file's rate: 2000 Hz at -6 dB.
            EXPECT_EQ(state.Frequency, 2000);
            int peak = 0;
            int rising = 0;
            const std::int32_t frames = LoopFrames(96000);
            for (std::int32_t k = 0; k < frames; ++k) {
                // The buffer holds two samples for each frame, so the left one of frame k is at 2
                // * k.
                const int left = (*state.LoopBuffer)[2 * static_cast<std::size_t>(k)];
                // The frame before, wrapping at the start so that a crossing at the loop's seam is
                // counted as well. With 4 frames, k = 0 gives 3 and k = 1 gives 0; adding frames
                // first keeps the index from going negative.
                const int previous =
                    (*state.LoopBuffer)[2 * static_cast<std::size_t>((k + frames - 1) % frames)];
                peak = std::max(peak, std::abs(left));
                // Counts one step from below zero to zero or above for each cycle of the tone.
                rising += previous < 0 && left >= 0 ? 1 : 0;
            }
            // The loop lasts one second, so the number of cycles in it equals the frequency.
            EXPECT_EQ(rising, 2000);
            EXPECT_EQ(peak, TonePeak(-6.0, 0.0));
        }
    }
}

TEST_F(SettingsCommandTest, AFailingLoadStillReopensTheStreamsAndRestartsTheTone) {
    setup.CalibrationOutput().SetText("0");
    state.GeneratorOn = true;
    // Makes the scripted dialog fail instead of answering, so the command ends before a file is
    // chosen.
    prompts.openFails = true;
    Load();
    ASSERT_EQ(prompts.errorBoxes.size(), 1u);
    EXPECT_EQ(prompts.errorBoxes[0], "the open dialog failed.");
    // The second opening happens in spite of the failure; without it the window would be left with
    // no running streams.
    EXPECT_EQ(log.captureOpens.size(), 2u);
    EXPECT_TRUE(state.GeneratorOn);
    EXPECT_TRUE(Out().Player().Playing());
    EXPECT_EQ(In().Queue()->QueuedBlocks(), 3u);
}

TEST_F(SettingsCommandTest, ALoadStopsTheRunTimerAndKeepsTheRunFlag) {
    // Timer and flag are set by hand, with no run begun. As the dialog is cancelled, the stop must
    // come from the command itself and not from a file's contents.
    Ui().freqRunTimer->start(1000);
    state.FreqRunActive = true;
    prompts.openAnswers = {std::nullopt};
    Load();
    EXPECT_FALSE(Ui().freqRunTimer->isActive());
    EXPECT_TRUE(state.FreqRunActive);
}

TEST_F(SettingsCommandTest, ASavedFileLoadsBackTheSameSettings) {
    state.IPcalL = "-1";
    state.YellowSeg = true;
    Ui().stepTimeBox->setText("700");
    prompts.saveAnswers = {folder / "round"};
    Save();
    // Everything saved is changed before the load, or a load that read nothing would pass.
    state.IPcalL = "5";
    state.YellowSeg = false;
    Ui().stepTimeBox->setText("1");
    prompts.openAnswers = {folder / "round"};
    Load();
    EXPECT_EQ(state.IPcalL, "-1");
    EXPECT_TRUE(state.YellowSeg);
    EXPECT_EQ(Ui().stepTimeBox->text(), "700");
    EXPECT_EQ(Ui().settingsFileLabel->text(), "round.cfg");
}

// ---- the helpers and Qt's own dialogs

TEST(SettingsCommandHelpers, DefaultSuffixOnlyForNamesWithoutExtension) {
    // Only the last part of the path is searched for an extension: "/a.b/name" has a dot in its
    // folder and still becomes "/a.b/name.cfg". "/a/" has no name to extend and stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a/config", "/a/config.cfg"}, {"/a/config.cfg", "/a/config.cfg"},
        {"/a/x.ini", "/a/x.ini"},       {"/a.b/name", "/a.b/name.cfg"},
        {"name", "name.cfg"},           {"/a/", "/a/"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(WithDefaultSuffix(path, "cfg"), expected) << path;
    }
    // An empty suffix adds nothing, not even a dot.
    EXPECT_EQ(WithDefaultSuffix("/a/b", ""), "/a/b");
    EXPECT_EQ(FileNameOf("/x/y/z.cfg"), "z.cfg");
    EXPECT_EQ(FileNameOf("z.cfg"), "z.cfg");
}

TEST(SettingsCommandHelpers, BoxTextsShowEachLineFeedAsOneBreak) {
    // A carriage return after a line feed adds no break of its own: "\n\n\r" is a line feed and a
    // pair, so two breaks, and "\n\r\n\r" is two pairs, so two as well.
    EXPECT_EQ(BoxDisplayText("a.\n\n\rb."), "a.\n\nb.");
    EXPECT_EQ(BoxDisplayText("x\n\r\n\ry"), "x\n\ny");
}

TEST(QtDialogs, TheSaveDialogOffersTheNameAndAddsTheSuffix) {
    TempFolder folder;
    QtPrompts dialogs;
    FileDialogRequest request{"Sonivel Settings (*.cfg)", folder / "config", "cfg"};
    bool seen = false;
    // Must be set before SaveFileName, which does not return until the dialog closes; the timer
    // fires once the dialog's event loop runs.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda, not the test. The flag set after it lets the
        // test body see that the dialog was really reached.
        ASSERT_NE(dialog, nullptr);
        seen = true;
        // Qt's own dialog is a widget that the test can find and answer, which a native one is
        // not.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Sonivel Settings (*.cfg)"});
        EXPECT_EQ(dialog->defaultSuffix(), "cfg");
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(QString::fromStdString(folder.path())).canonicalFilePath());
        // QFileDialog declares accept() protected, so it is called through the base class; being
        // virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    const std::optional<std::string> chosen = dialogs.SaveFileName(request);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QFileInfo(QString::fromStdString(*chosen)).fileName(), "config.cfg");
}

TEST(QtDialogs, CancellingTheOpenDialogChoosesNothing) {
    TempFolder folder;
    QtPrompts dialogs;
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
            // AnyFile also lets the user name a file that does not exist, which a load answers
            // with the defaults.
            EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
            dialog->reject();
        }
    });
    EXPECT_FALSE(dialogs.OpenFileName({"Sonivel Settings (*.cfg)", folder / "x.cfg", "cfg"}));
}

TEST(QtDialogs, TheOkCancelBoxShowsItsTextAndAnswers) {
    QtPrompts dialogs;
    for (const bool ok : {true, false}) {
        QTimer::singleShot(0, [ok] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Confirm");
            EXPECT_EQ(box->text(), "File /x exists. Overwrite?\n\nSecond line");
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
            // The click closes the box and so lets AskOkCancel return.
            box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        EXPECT_EQ(dialogs.AskOkCancel("File /x exists. Overwrite?\n\n\rSecond line", "Confirm",
                                      BoxIcon::Question),
                  ok);
    }
}

} // namespace
} // namespace sonivel::testing
