// The " Measure " menu in the main window on Qt's offscreen platform, with a hand-fed test
// card whose input plays back what the window's playback stream was last given: a response
// run through the window's own generator path, which gives the generator back exactly
// (finished or cancelled, with Freq Run stepping), and the read-out log with its check mark
// and a file that cannot be written, while the meter goes on.

#include "find_control.hpp"
#include "generator_window_fixture.hpp"
#include "measure_doubles.hpp"
#include "response_window_widgets.hpp"

#include "ui/log_controller.hpp"
#include "ui/meter_panel.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"

#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sonivel::testing {
namespace {

class MeasureWindowTest : public MainWindowTest {
protected:
    // The window at 48000 from an empty settings folder, shown, its playback stream replaced
    // by the recorder, the measuring set-up answered by `measurePrompts`.
    void SetUp() override {
        MainWindowTest::SetUp();
        UseHandFedDevices();
        MainWindowServices services = Services();
        services.measurePrompts = &measurePrompts;
        form = std::make_unique<MainWindow>(state, setup, services);
        ShowWindow();
        ASSERT_EQ(state.SampleRate, 48000);
        setup.CalibrationOutput().SetText("0");
        out = std::make_shared<RecordingOutput>();
        state.OpenOutput = out;
    }

    // One block of what the playback plays now: the loop last written after the last
    // reset, from its first frame on each new write; silence after a reset.
    void FeedBlock(int frames = 1024) {
        if (out->log.size() != seen_) {
            seen_ = out->log.size();
            playing_ = out->log.back() == 'W';
            position_ = 0;
        }
        std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(frames), 0);
        if (playing_) {
            const std::vector<std::int16_t>& loop = out->loops.back().values;
            const std::size_t loopFrames = loop.size() / 2;
            for (std::size_t k = 0; k < static_cast<std::size_t>(frames); ++k) {
                samples[2 * k] = loop[2 * position_];
                samples[2 * k + 1] = loop[2 * position_ + 1];
                position_ = (position_ + 1) % loopFrames;
            }
        }
        ASSERT_NE(device->Sink(), nullptr);
        device->Sink()->Deliver(samples.data(), samples.size() * sizeof(std::int16_t));
        QCoreApplication::sendPostedEvents(form.get());
    }

    // While a response run holds the card, the card is a wire: one block of what the run's
    // output plays comes back on its input, at about four times the pace of a real card
    // (the run's worker takes each block well within that). False when the run's streams
    // are not open.
    bool WireBlock() {
        const bool wired = device->Wire(1024);
        QTest::qWait(5);
        return wired;
    }
    // Wires blocks until the run has ended and its end is taken in.
    void FeedWhileRunning(int maxBlocks = 3000) {
        for (int i = 0; i < maxBlocks && form->Response().Running(); ++i) {
            WireBlock();
        }
    }
    // Wires blocks until the run has measured `points` points.
    void FeedUntilPoints(std::size_t points) {
        for (int i = 0;
             i < 3000 && form->Response().Running() && form->Response().PointsMeasured() < points;
             ++i) {
            WireBlock();
        }
    }
    // The tone the window's output plays now: the first frames of its loop.
    std::vector<std::int16_t> TonePlayed(std::size_t values) const {
        if (!state.OpenOutput || !state.LoopBuffer || !state.GeneratorOn) {
            return {};
        }
        return {state.LoopBuffer->begin(),
                state.LoopBuffer->begin() + static_cast<std::ptrdiff_t>(values)};
    }
    // The meter reads the next block it is given: `level` dB re full scale on both channels,
    // shown as `shown`.
    bool MeterLive(double level, const std::string& shown) {
        const auto peak =
            static_cast<std::int16_t>(std::lround(std::pow(10.0, level / 20.0) * 32767.0));
        std::vector<std::int16_t> samples(2 * 1024, 0);
        for (std::size_t k = 0; k < 1024; ++k) {
            samples[2 * k] = samples[2 * k + 1] = (k % 2 == 0) ? peak : std::int16_t(-peak);
        }
        CaptureSink* sink = device->Sink();
        if (sink == nullptr || state.OpenInput == nullptr) {
            ADD_FAILURE() << "no input open";
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            sink->Deliver(samples.data(), samples.size() * sizeof(std::int16_t));
            QCoreApplication::sendPostedEvents(form.get());
        }
        const std::string read =
            form->Meter().Readout(MeterSide::Left)->text().trimmed().toStdString();
        EXPECT_EQ(read, shown);
        EXPECT_EQ(form->Meter().StatusShown(), "");
        return read == shown && form->Meter().StatusShown().empty();
    }

    // Everything "the generator's state" means to the user.
    struct GeneratorView {
        bool on;
        bool onDown;
        bool offDown;
        bool freqRunActive;
        bool stepping;
        int stepInterval;
        std::int32_t frequency;
        double level;
        int freqIndex;
        std::string freqText;
        std::string levelText;
        QRgb lampL;
        QRgb lampR;
        bool operator==(const GeneratorView&) const = default;
    };
    GeneratorView View() const {
        return {state.GeneratorOn,
                Ui().outputOn->Down(),
                Ui().outputOff->Down(),
                state.FreqRunActive,
                Ui().freqRunTimer->isActive(),
                Ui().freqRunTimer->interval(),
                state.Frequency,
                state.GenLevel,
                Ui().freqBox->currentIndex(),
                Ui().freqBox->currentText().toStdString(),
                Ui().levelBox->text().toStdString(),
                form->ClientCanvas().Pixel(262, 368),
                form->ClientCanvas().Pixel(342, 368)};
    }

    // The generator set up by hand: the standard list, two steps up (3000 Hz), -11 dB, on.
    void SetUpGenerator() {
        Ui().standardFreqListAction->trigger();
        Generator().OnFreqStepUp();
        Generator().OnFreqStepUp();
        Generator().OnLevelStep(-kLevelStep1);
        Generator().OnOutputOn();
        ASSERT_EQ(state.Frequency, 3000);
        ASSERT_EQ(state.GenLevel, -11.0);
        ASSERT_TRUE(state.GeneratorOn);
    }

    ScriptedMeasurePrompts measurePrompts;
    std::shared_ptr<RecordingOutput> out;

private:
    std::size_t seen_ = 0;
    bool playing_ = false;
    std::size_t position_ = 0;
};

TEST_F(MeasureWindowTest, TheMeasureMenuStandsBetweenOptionsAndHelp) {
    const QList<QAction*> menus = form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), " Options ");
    EXPECT_EQ(menus[1]->text(), " Measure ");
    EXPECT_EQ(menus[2]->text(), "  Help  ");
    const QList<QAction*> items = menus[1]->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], Ui().measureResponseAction);
    EXPECT_EQ(items[0]->text(), "Measure Response...");
    EXPECT_EQ(items[1]->text(), "Sound Card Test...");
    // The generator's signal, one choice of four, the sine checked.
    ASSERT_NE(items[2]->menu(), nullptr);
    QStringList signalItems;
    for (QAction* item : items[2]->menu()->actions()) {
        signalItems << item->text() + (item->isChecked() ? " *" : "");
    }
    EXPECT_EQ(signalItems, QStringList({"&Sine *", "&Pink Noise", "&White Noise",
                                        "S&weep (1 s, 20 Hz to 20 kHz)"}));
    // The log is an " Options " command, just before Exit.
    const QList<QAction*> options = menus[0]->menu()->actions();
    ASSERT_GE(options.size(), 3);
    EXPECT_EQ(options[options.size() - 3], Ui().logReadoutsAction);
    EXPECT_EQ(Ui().logReadoutsAction->text(), "Log Read-outs...");
    EXPECT_TRUE(Ui().logReadoutsAction->isCheckable());
    EXPECT_FALSE(Ui().logReadoutsAction->isChecked());
}

// A fresh window's list holds one frequency: the dialog offers the ISO centres instead and
// says how many frequencies each source holds. A list of 3 or more stays offered.
TEST_F(MeasureWindowTest, AListTooShortForACurveOffersTheIsoCentres) {
    const std::size_t fresh = form->CurrentListFrequencies().size();
    ASSERT_LT(fresh, 3U);
    Ui().measureResponseAction->trigger(); // cancelled
    ASSERT_EQ(measurePrompts.responseDefaults.size(), 1U);
    EXPECT_EQ(measurePrompts.responseDefaults[0].Source, FrequencySource::ThirdOctave);
    EXPECT_EQ(measurePrompts.listSizes[0], static_cast<std::int32_t>(fresh));

    Ui().standardFreqListAction->trigger();
    Ui().measureResponseAction->trigger();
    ASSERT_EQ(measurePrompts.responseDefaults.size(), 2U);
    EXPECT_EQ(measurePrompts.responseDefaults[1].Source, FrequencySource::CurrentList);
    EXPECT_EQ(measurePrompts.listSizes[1], 18);

    struct Case {
        std::int32_t size;
        FrequencySource source;
        QString text;
    };
    for (const Case& c :
         {Case{1, FrequencySource::ThirdOctave, "The &frequency list (1 frequency)"},
          Case{2, FrequencySource::CurrentList, "The &frequency list (2 frequencies)"},
          Case{18, FrequencySource::CurrentList, "The &frequency list (18 frequencies)"}}) {
        ResponseRequest defaults;
        defaults.Source = c.source;
        ResponseSetupDialog dialog(defaults, 48000, nullptr, c.size);
        EXPECT_EQ(testing::FindControl<QRadioButton>(dialog, "currentListButton")->text(), c.text);
        EXPECT_EQ(testing::FindControl<QRadioButton>(dialog, "standardListButton")->text(),
                  "The &standard list (18 frequencies)");
        EXPECT_EQ(testing::FindControl<QRadioButton>(dialog, "thirdOctaveButton")->text(),
                  "&ISO 1/3-octave centres, 20 Hz to 20 kHz (31 frequencies)");
        EXPECT_EQ(dialog.Request().Source, c.source);
    }
}

TEST_F(MeasureWindowTest, ARunPlaysTheWindowsToneAndGivesTheGeneratorBackExactly) {
    SetUpGenerator();
    Ui().muteRight->SetDown(true); // the run plays with the window's mutes
    Generator().OnMute();
    const GeneratorView before = View();
    const std::vector<std::int16_t> toneBefore = out->loops.back().values;

    measurePrompts.responseAnswer = ResponseRequest{FrequencySource::CurrentList, -6.0, 300};
    Ui().measureResponseAction->trigger();
    ASSERT_EQ(measurePrompts.responseDefaults.size(), 1U);
    EXPECT_EQ(measurePrompts.responseDefaults[0].Level, -11.0); // the generator's level
    ASSERT_TRUE(form->Response().Running());
    // The run holds the card: the window's own streams are closed, the meter says why.
    EXPECT_EQ(state.OpenInput, nullptr);
    EXPECT_EQ(state.OpenOutput, nullptr);
    EXPECT_EQ(form->Meter().StatusShown(), "response measurement running");
    FeedWhileRunning();
    ASSERT_FALSE(form->Response().Running());

    ResponseWindow* results = form->Response().Window();
    ASSERT_NE(results, nullptr);
    const std::vector<ResponsePoint>& points = results->Result().Points;
    ASSERT_EQ(points.size(), 18U); // the window's list: the standard one
    for (const ResponsePoint& point : points) {
        // The window's own tone: -6 dB, output calibration 0 dB, the right channel muted.
        EXPECT_NEAR(point.RmsLeftDb, -6.0, 0.05) << point.Nominal;
        EXPECT_EQ(point.RmsRightDb, kRmsFloorDb) << point.Nominal;
    }
    EXPECT_EQ(ResponseWindowWidgets(*results).Table().rowCount(), 18);
    // The card offers float: the run measured in it, and says so.
    EXPECT_EQ(results->Result().Source.sampleFormat, "32-bit float");

    EXPECT_EQ(View(), before);
    // The streams are open again and the tone plays again as it was.
    EXPECT_EQ(TonePlayed(toneBefore.size()), toneBefore);
}

TEST_F(MeasureWindowTest, CancelMidRunGivesBackAStoppedGeneratorAndAFreqRunThatSteps) {
    Ui().standardFreqListAction->trigger();
    Ui().stepTimeBox->setText("60000");
    Generator().OnFreqRun(); // on, stepping every minute
    ASSERT_TRUE(Ui().freqRunTimer->isActive());
    const GeneratorView before = View();

    form->Response().Start({FrequencySource::StandardList, -3.0, 300});
    ASSERT_TRUE(form->Response().Running());
    EXPECT_FALSE(Ui().freqRunTimer->isActive()); // nothing steps the run's tone
    FeedUntilPoints(2);                          // 20000 and 18000 Hz measured, 15000 Hz playing
    ASSERT_EQ(form->Response().PointsMeasured(), 2U);
    EXPECT_EQ(state.OpenInput, nullptr);
    ResponseProgressDialog* progress = form->Response().Progress();
    ASSERT_NE(progress, nullptr);
    QPushButton* cancel = testing::FindControl<QPushButton>(*progress, "cancelButton");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    FeedWhileRunning(); // the run ends at its next block

    EXPECT_FALSE(form->Response().Running());
    EXPECT_EQ(View(), before);
    // The streams are open again: the meter reads the next block.
    EXPECT_TRUE(MeterLive(-20.0, "-20.0"));
    // The points measured before the Cancel (20000 and 18000 Hz) are shown, marked incomplete.
    const ResponseWindow* results = form->Response().Window();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->Result().Points.size(), 2U);
    EXPECT_EQ(results->Result().Source.incomplete, "2 of 18 frequencies measured; cancelled");

    // The same with the generator off: off it stays, silent.
    Generator().OnOutputOff();
    const GeneratorView off = View();
    form->Response().Start({FrequencySource::StandardList, -3.0, 300});
    FeedUntilPoints(1);
    form->Response().Cancel();
    FeedWhileRunning();
    EXPECT_FALSE(form->Response().Running());
    EXPECT_EQ(View(), off);
    EXPECT_TRUE(TonePlayed(2).empty()); // silent
    EXPECT_TRUE(MeterLive(-6.0, "-6.0"));
}

TEST_F(MeasureWindowTest, ExitDuringARunSavesTheUsersGeneratorNotTheMeasuringTone) {
    SetUpGenerator();
    form->Response().Start({FrequencySource::StandardList, -3.0, 300});
    FeedUntilPoints(1);
    ASSERT_TRUE(form->Response().Running());
    Ui().exitAction->trigger();
    EXPECT_FALSE(form->Response().Running());
    EXPECT_EQ(state.Frequency, 3000);
    EXPECT_EQ(state.GenLevel, -11.0);
    const std::string saved = ReadBytes(SettingsFile());
    EXPECT_NE(saved.find("-11"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("-3.0"), std::string::npos) << saved;
}

TEST_F(MeasureWindowTest, LogReadOutsFollowsItsCheckMarkAndAFailureLeavesTheMeterRunning) {
    SetUpGenerator();
    measurePrompts.logAnswer = LogRequest{folder / "levels.csv", 100};
    Ui().logReadoutsAction->trigger();
    ASSERT_TRUE(form->ReadoutLog().Running());
    EXPECT_TRUE(Ui().logReadoutsAction->isChecked());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(350);
    while (std::chrono::steady_clock::now() < end) {
        FeedBlock(256);
        QTest::qWait(10);
    }
    Ui().logReadoutsAction->trigger(); // again: stops
    EXPECT_FALSE(form->ReadoutLog().Running());
    EXPECT_FALSE(Ui().logReadoutsAction->isChecked());
    const std::string text = ReadBytes(folder / "levels.csv");
    ASSERT_EQ(text.rfind(LogHeaderCsv(), 0), 0U);
    EXPECT_GE(form->ReadoutLog().LinesWritten(), 2);
    // The tone as the meter reads it (-11 dB, 0 dB calibrations) and the generator.
    EXPECT_NE(text.find(",-11.00,-11.00,0,0,3000,-11.00\r\n"), std::string::npos) << text;

    // A file that cannot be written: a message, no check mark, the meter goes on.
    measurePrompts.logAnswer = LogRequest{"/dev/full", 100};
    Ui().logReadoutsAction->trigger();
    EXPECT_FALSE(form->ReadoutLog().Running());
    EXPECT_FALSE(Ui().logReadoutsAction->isChecked());
    ASSERT_EQ(prompts.messages.size(), 1U);
    EXPECT_EQ(prompts.messages[0].text,
              "Cannot write the log file /dev/full: No space left on device.");
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text().trimmed(), "-11.0");
    Generator().OnLevelStep(kLevelStep10); // -1 dB
    FeedBlock();
    FeedBlock();
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text().trimmed(), "-1.0");
}

} // namespace
} // namespace sonivel::testing
