// " Measure " -> "Sound Card Test..." through the window on a real PulseAudio of the test's own
// (scripts/test-services.sh start_private_pulse): the 48 kHz null sink played and its
// monitor recorded, the window's own streams given up for the run and running again after
// it; Cancel stops the real streams at once; a source volume of 70 % is a set-up warning in
// the report.

#include "main_window_fixture.hpp"

#include "audio/pulse_backend.hpp"
#include "meter/meter_state.hpp"
#include "ui/card_test_window.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

namespace sonivel::testing {
namespace {

using Clock = std::chrono::steady_clock;

class CardPulseTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "no PulseAudio of the test's own (start_private_pulse)";
        }
        std::vector<std::unique_ptr<Backend>> backends;
        auto pulse = PulseBackend::Connect(std::chrono::milliseconds(2000));
        ASSERT_TRUE(pulse) << "the test's own PulseAudio does not answer";
        backends.push_back(std::move(pulse));
        audio = std::make_unique<AudioSystem>(std::move(backends));
        // The server's default devices: the 48 kHz null sink and its monitor.
        form = std::make_unique<MainWindow>(state, setup, Services());
        ShowWindow();
    }

    void TearDown() override {
        form.reset();
        EXPECT_EQ(std::system("pactl set-source-volume sonivel_48000.monitor 100% >/dev/null 2>&1"),
                  0);
    }

    // The sound-card test's window (none before the first test).
    CardTestWindow* CardTest() const { return form->findChild<CardTestWindow*>(); }

    template <class Done>
    bool WaitUntil(Done done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done()) {
                return true;
            }
        }
        return false;
    }

    // Runs the test from the menu and waits for its report.
    CardTestWindow& Run() {
        Ui().soundCardTestAction->trigger();
        CardTestWindow* window = CardTest();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(Recovery().HandedOver());
        EXPECT_EQ(state.OpenInput, nullptr);
        EXPECT_EQ(form->Meter().StatusShown(), "sound-card test running");
        EXPECT_TRUE(
            WaitUntil([&] { return window->Outcome().has_value() && !Recovery().HandedOver(); },
                      std::chrono::seconds(90)));
        return *window;
    }

    // The meter reads live blocks again: the status gone, read-outs that are not dashes.
    bool MeterRunning() {
        return WaitUntil(
            [&] {
                return state.OpenInput != nullptr && form->Meter().StatusShown().empty() &&
                       form->Meter().Readout(MeterSide::Left)->text().toStdString() !=
                           kReadoutNoInput;
            },
            std::chrono::seconds(10));
    }
};

TEST_F(CardPulseTest, ACleanNullSinkPassesAndTheMeterRunsAgain) {
    ASSERT_TRUE(MeterRunning()) << form->Meter().StatusShown();
    CardTestWindow& window = Run();
    ASSERT_TRUE(window.Outcome().has_value());
    EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), "PASS")
        << window.FindingsLabel()->text().toStdString();
    ASSERT_GT(window.Table()->rowCount(), 20);
    for (int row = 0; row < window.Table()->rowCount(); ++row) {
        EXPECT_EQ(window.Table()->item(row, 3)->text().toStdString(), "PASS")
            << window.Table()->item(row, 0)->text().toStdString() << " "
            << window.Table()->item(row, 1)->text().toStdString();
    }
    EXPECT_EQ(window.Source().input, "Monitor of Sonivel_Null_48000");
    EXPECT_EQ(window.Source().output, "Sonivel_Null_48000");
    EXPECT_EQ(window.Source().sampleRate, 48000);
    // The format the run's streams were opened in, as the report names it.
    EXPECT_TRUE(window.Source().sampleFormat == "32-bit float" ||
                window.Source().sampleFormat == "16-bit integer")
        << window.Source().sampleFormat;
    std::cout << "sample format: " << window.Source().sampleFormat << "\n";
    EXPECT_TRUE(MeterRunning()) << form->Meter().StatusShown();
}

TEST_F(CardPulseTest, CancelStopsTheRealStreamsAtOnce) {
    ASSERT_TRUE(MeterRunning());
    Ui().soundCardTestAction->trigger();
    CardTestWindow* window = CardTest();
    ASSERT_NE(window, nullptr);
    // Well into the run: past the set-up checks, a play in progress.
    ASSERT_TRUE(
        WaitUntil([&] { return window->Progress()->value() >= 300; }, std::chrono::seconds(60)));
    const auto clicked = Clock::now();
    window->CancelButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return window->Outcome().has_value() && !Recovery().HandedOver(); },
                          std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - clicked, std::chrono::seconds(3));
    EXPECT_EQ(window->HeadlineLabel()->text().toStdString(), "Cancelled: no figures");
    EXPECT_EQ(window->Table()->rowCount(), 0);
    EXPECT_TRUE(MeterRunning());
}

TEST_F(CardPulseTest, ASourceAtSeventyPerCentIsAVolumeWarning) {
    ASSERT_EQ(std::system("pactl set-source-volume sonivel_48000.monitor 70% >/dev/null 2>&1"), 0);
    CardTestWindow& window = Run();
    const std::string findings = window.FindingsLabel()->text().toStdString();
    EXPECT_NE(findings.find("warning: volume: the input device \"Monitor of Sonivel_Null_48000\" "
                            "is at volume 70 %, not 100 %"),
              std::string::npos)
        << findings;
    EXPECT_TRUE(MeterRunning());
}

} // namespace
} // namespace sonivel::testing
