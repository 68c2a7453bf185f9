// " Measure " -> "Sound Card Test..." on real widgets: the run on its worker thread through a
// simulated chain, the report's verdict, findings and figures (a cubic's THD against its
// closed form), Cancel during a play that would last long, a failing device, the limits file
// and the saved page, and the main window's streams closed during the run and open after it.

#include "card_chain_double.hpp"
#include "main_window_fixture.hpp"

#include "meter/meter_state.hpp"
#include "ui/card_test_window.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace sonivel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A chain whose plays can be held: each play waits while `hold` is set (until stopped),
// so a test sees the run in progress; `stop` makes the play in progress and every later
// one throw, as a real stream's stop does.
struct HeldChain {
    std::atomic<bool> hold{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> plays{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

CardChainFactory Factory(Chain chain, std::shared_ptr<HeldChain> held = {}) {
    return [chain, held](const CardChainRequest& request) {
        CardChain made;
        if (held) {
            ++held->opens;
            held->stopped = false;
        }
        const PlayAndCapture simulated = Simulate(chain, request.rate);
        made.playCapture = [simulated, held](const StereoSignal& s, std::int64_t frames) {
            if (held) {
                ++held->plays;
                while (held->hold && !held->stopped) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (held->stopped) {
                    throw std::runtime_error("stopped");
                }
            }
            return simulated(s, frames);
        };
        made.stop = [held] {
            if (held) {
                held->stopped = true;
            }
        };
        if (held) {
            made.owner = std::shared_ptr<void>(nullptr, [held](void*) { ++held->closes; });
        }
        return made;
    };
}

class CardTestWindowTest : public MainWindowTest {
protected:
    void Open(CardChainFactory factory) {
        UseHandFedDevices();
        MainWindowServices services = Services();
        services.cardChain = std::move(factory);
        form = std::make_unique<MainWindow>(state, setup, std::move(services));
        ShowWindow();
    }

    // The sound-card test's window (none before the first test).
    CardTestWindow* CardTest() const { return form->findChild<CardTestWindow*>(); }

    // Starts the test from its menu command.
    CardTestWindow& StartTest() {
        Ui().soundCardTestAction->trigger();
        EXPECT_NE(CardTest(), nullptr);
        return *CardTest();
    }

    // Handles events until the run's report shows (at most `limit`).
    bool WaitForReport(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (CardTest() != nullptr && CardTest()->Outcome() && !Recovery().HandedOver()) {
                return true;
            }
        }
        return false;
    }

    template <class Done>
    bool WaitUntil(Done done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (done()) {
                return true;
            }
        }
        return false;
    }

    // The table's rows: label, value, limit, result.
    static std::vector<std::array<std::string, 4>> Rows(const CardTestWindow& window) {
        std::vector<std::array<std::string, 4>> rows;
        const QTableWidget* table = window.Table();
        for (int row = 0; row < table->rowCount(); ++row) {
            std::array<std::string, 4> cells;
            for (int column = 0; column < 4; ++column) {
                cells[static_cast<std::size_t>(column)] =
                    table->item(row, column)->text().toStdString();
            }
            rows.push_back(cells);
        }
        return rows;
    }
};

TEST_F(CardTestWindowTest, EachChainGivesItsVerdictInTheReport) {
    // x - c x^3 with x = A sin: the fundamental A - 3 c A^3 / 4, the third c A^3 / 4.
    const double a = std::pow(10.0, -1.0 / 20.0) * 32767.0 / 32768.0;
    const double cubic = 0.01;
    const double thdTruth =
        20.0 * std::log10((cubic * a * a * a / 4.0) / (a - 0.75 * cubic * a * a * a));
    struct Case {
        const char* name;
        Chain chain;
        std::string headline;
        std::string finding; // the findings' first line begins so (or there are none)
    };
    Chain swapped;
    swapped.swap = true;
    Chain dead;
    dead.gainLeft = dead.gainRight = 0.0;
    Chain quiet;
    quiet.gainLeft = quiet.gainRight = std::pow(10.0, -50.0 / 20.0);
    quiet.noiseSigma = 1e-6;
    Chain distorting;
    distorting.cubic = cubic;
    distorting.quantise = false;
    const Case cases[] = {
        {"clean", Chain{}, "PASS", ""},
        // The figures are per output channel and hold: a warning, not a stop.
        {"swapped", swapped, "PASS", "warning: channels swapped: the left output arrives"},
        {"dead", dead, "STOPPED: no signal", "stopped: no signal: "},
        {"quiet", quiet, "STOPPED: level too low", "stopped: level too low: "},
        {"cubic", distorting, "FAIL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Factory(c.chain));
        CardTestWindow& window = StartTest();
        ASSERT_TRUE(WaitForReport());
        EXPECT_TRUE(window.ReportView()->isVisible());
        EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), c.headline);
        // The report, far larger than the progress it replaced, lies whole on its screen.
        ASSERT_NE(window.screen(), nullptr);
        const QRect room = window.screen()->availableGeometry();
        EXPECT_TRUE(room.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in "
            << room.width() << "x" << room.height();
        // Its source line says the run's own terms: the test level, no response dwell.
        const std::string sourceLine =
            window.findChild<QLabel*>("cardSource")->text().toStdString();
        EXPECT_NE(sourceLine.find("48000 Hz, "), std::string::npos) << sourceLine;
        EXPECT_NE(sourceLine.find(", test level -1.0 dBFS, "), std::string::npos) << sourceLine;
        EXPECT_EQ(sourceLine.find("dwell"), std::string::npos) << sourceLine;
        const auto rows = Rows(window);
        const std::string findings = window.FindingsLabel()->text().toStdString();
        if (c.finding.empty()) {
            EXPECT_TRUE(findings.empty()) << findings;
        } else {
            EXPECT_EQ(findings.rfind(c.finding, 0), 0U) << findings;
            EXPECT_TRUE(window.FindingsLabel()->isVisible());
        }
        if (c.headline == "PASS") {
            ASSERT_GT(rows.size(), 20U);
            for (const auto& row : rows) {
                EXPECT_EQ(row[3], "PASS") << row[0] << " " << row[1];
            }
            for (int plot = 0; plot < 3; ++plot) {
                EXPECT_TRUE(window.Plot(plot)->isVisible());
            }
        } else if (c.headline.rfind("STOPPED", 0) == 0) {
            // Nothing graded: a broken set-up gives no figures.
            EXPECT_TRUE(rows.empty());
            EXPECT_FALSE(window.Table()->isVisible());
            EXPECT_FALSE(window.Plot(0)->isVisible());
            // The stop is worth a saved report.
            EXPECT_TRUE(window.SaveReportButton()->isEnabled());
        } else {
            int seen = 0;
            for (const auto& row : rows) {
                if (row[0] == "THD left" || row[0] == "THD right") {
                    ++seen;
                    EXPECT_EQ(row[3], "FAIL");
                    // "-52.78 dB"
                    EXPECT_NEAR(std::stod(row[1]), thdTruth, 0.05) << row[1];
                    EXPECT_EQ(row[1].substr(row[1].size() - 3), " dB");
                }
            }
            EXPECT_EQ(seen, 2);
        }
        form.reset();
    }
}

TEST_F(CardTestWindowTest, StreamsAreClosedDuringTheRunAndOpenAfterIt) {
    auto held = std::make_shared<HeldChain>();
    held->hold = true;
    Open(Factory(Chain{}, held));
    QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
    ASSERT_TRUE(state.GeneratorOn);
    const int captureOpens = device->CaptureOpens();
    const int playbackOpens = device->PlaybackOpens();
    Capture(16000, 8000, 4096);
    ASSERT_TRUE(form->Meter().StatusShown().empty());

    CardTestWindow& window = StartTest();
    ASSERT_TRUE(WaitUntil([&] { return held->plays > 0; }, std::chrono::seconds(10)));
    // The run holds the devices: the window's streams are closed, the generator is off and
    // the meter says why it shows nothing.
    EXPECT_TRUE(Recovery().HandedOver());
    EXPECT_EQ(state.OpenInput, nullptr);
    EXPECT_EQ(state.OpenOutput, nullptr);
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_EQ(form->Meter().StatusShown(), "sound-card test running");
    EXPECT_EQ(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
    EXPECT_TRUE(window.Progress()->isVisible());
    EXPECT_TRUE(window.CancelButton()->isEnabled());
    EXPECT_FALSE(window.StepLabel()->text().isEmpty());

    held->hold = false;
    ASSERT_TRUE(WaitForReport());
    EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), "PASS");
    EXPECT_EQ(held->closes, 1);
    // As after a Set-up change: both streams open again, the generator plays again, and the
    // next block is live.
    EXPECT_EQ(device->CaptureOpens(), captureOpens + 1);
    EXPECT_EQ(device->PlaybackOpens(), playbackOpens + 1);
    EXPECT_NE(state.OpenInput, nullptr);
    EXPECT_NE(state.OpenOutput, nullptr);
    EXPECT_TRUE(state.GeneratorOn);
    Capture(16000, 8000, 4096);
    EXPECT_TRUE(form->Meter().StatusShown().empty());
    EXPECT_NE(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
}

TEST_F(CardTestWindowTest, CancelStopsThePlayInProgressAndInventsNoFigures) {
    auto held = std::make_shared<HeldChain>();
    Open(Factory(Chain{}, held));
    CardTestWindow& window = StartTest();
    // Let a few plays through, then hold one as a slow device would.
    ASSERT_TRUE(WaitUntil([&] { return held->plays >= 3; }, std::chrono::seconds(30)));
    held->hold = true;
    const int playsAtCancel = held->plays + 1;
    ASSERT_TRUE(WaitUntil([&] { return held->plays >= playsAtCancel; }, std::chrono::seconds(30)));
    const auto clicked = Clock::now();
    window.CancelButton()->click();
    ASSERT_TRUE(WaitForReport(std::chrono::seconds(5)));
    // The held play would never end by itself: only the stop ended it.
    EXPECT_LT(Clock::now() - clicked, std::chrono::seconds(2));
    EXPECT_TRUE(held->stopped);
    EXPECT_EQ(held->plays, playsAtCancel);
    EXPECT_EQ(held->closes, 1);
    EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), "Cancelled: no figures");
    EXPECT_EQ(window.Table()->rowCount(), 0);
    EXPECT_TRUE(window.Figures().empty());
    EXPECT_FALSE(window.Plot(0)->isVisible());
    EXPECT_FALSE(window.SaveReportButton()->isEnabled());
    EXPECT_NE(state.OpenInput, nullptr);
}

TEST_F(CardTestWindowTest, ClosingEitherWindowDuringARunEndsIt) {
    for (const bool closeMain : {false, true}) {
        SCOPED_TRACE(closeMain ? "main window" : "test window");
        auto held = std::make_shared<HeldChain>();
        held->hold = true;
        Open(Factory(Chain{}, held));
        CardTestWindow& window = StartTest();
        ASSERT_TRUE(WaitUntil([&] { return held->plays > 0; }, std::chrono::seconds(10)));
        const auto closing = Clock::now();
        if (closeMain) {
            form->close();
        } else {
            window.close();
        }
        EXPECT_LT(Clock::now() - closing, std::chrono::seconds(2));
        EXPECT_TRUE(held->stopped);
        EXPECT_EQ(held->closes, 1);
        EXPECT_FALSE(Recovery().HandedOver());
        if (closeMain) {
            // The settings written hold the generator as the user left it, and nothing opened.
            EXPECT_EQ(state.OpenInput, nullptr);
        } else {
            EXPECT_NE(state.OpenInput, nullptr);
        }
        form.reset();
    }
}

TEST_F(CardTestWindowTest, ADeviceThatFailsIsAMessageInTheReport) {
    // The device is busy when the run opens it, or stops delivering in the middle of it.
    for (const int failingPlay : {0, 4}) {
        SCOPED_TRACE(failingPlay);
        const PlayAndCapture clean = Simulate(Chain{}, 48000);
        auto plays = std::make_shared<std::atomic<int>>(0);
        Open([=](const CardChainRequest& request) -> CardChain {
            if (failingPlay == 0) {
                throw std::runtime_error("output device \"" + request.outputName + "\" is busy");
            }
            CardChain chain;
            chain.playCapture = [=](const StereoSignal& s, std::int64_t frames) {
                if (++*plays == failingPlay) {
                    throw std::runtime_error("input device \"" + request.inputName +
                                             "\": no audio arrives");
                }
                return clean(s, frames);
            };
            chain.stop = [] {};
            return chain;
        });
        CardTestWindow& window = StartTest();
        ASSERT_TRUE(WaitForReport());
        EXPECT_EQ(window.HeadlineLabel()->text().toStdString(),
                  failingPlay == 0
                      ? "Device failure: output device \"Test Card\" is busy"
                      : "Device failure: input device \"Test Card\": no audio arrives");
        EXPECT_EQ(window.Table()->rowCount(), 0);
        EXPECT_FALSE(window.Plot(0)->isVisible());
        // The window's own streams are back.
        EXPECT_NE(state.OpenInput, nullptr);
        EXPECT_FALSE(Recovery().HandedOver());
        form.reset();
    }
}

TEST_F(CardTestWindowTest, LimitsRegradeAndTheReportIsSavedWhole) {
    Open(Factory(Chain{}));
    CardTestWindow& window = StartTest();
    ASSERT_TRUE(WaitForReport());
    ASSERT_EQ(window.HeadlineLabel()->text().toStdString(), "PASS");

    const std::string limits = folder / "bench.ini";
    std::ofstream(limits) << "[limits]\nthd_db = -200\n";
    prompts.openAnswers.push_back(limits);
    window.LoadLimitsButton()->click();
    EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), "FAIL");
    int failing = 0;
    for (const auto& row : Rows(window)) {
        if (row[3] == "FAIL") {
            ++failing;
            EXPECT_TRUE(row[0] == "THD left" || row[0] == "THD right") << row[0];
            EXPECT_EQ(row[2], "<= -200.00");
        }
    }
    EXPECT_EQ(failing, 2);

    // A file that is not a limits file: a message, the grading as it was.
    const std::string bad = folder / "bad.ini";
    std::ofstream(bad) << "thd_db = loud\n";
    prompts.openAnswers.push_back(bad);
    window.LoadLimitsButton()->click();
    ASSERT_EQ(prompts.messages.size(), 1U);
    EXPECT_NE(prompts.messages[0].text.find("line 1: 'loud' is not a number"), std::string::npos)
        << prompts.messages[0].text;
    EXPECT_EQ(window.HeadlineLabel()->text().toStdString(), "FAIL");

    const std::string page = folder / "report";
    prompts.saveAnswers.push_back(page);
    window.SaveReportButton()->click();
    std::ifstream saved(page + ".html", std::ios::binary);
    ASSERT_TRUE(saved.good());
    std::ostringstream text;
    text << saved.rdbuf();
    const std::string html = text.str();
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0U);
    EXPECT_NE(html.find("<h1>Sound-card test: FAIL</h1>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>input</th><td>Test Card</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>sample rate</th><td>48000 Hz</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>program</th><td>Sonivel "), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 15), "</body></html>\n");
    // The three pictures are in the page itself.
    std::size_t pictures = 0;
    for (std::size_t at = html.find("<svg"); at != std::string::npos;
         at = html.find("<svg", at + 1)) {
        ++pictures;
    }
    EXPECT_EQ(pictures, 3U);
}

} // namespace
} // namespace sonivel::testing
