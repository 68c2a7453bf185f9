// " Measure " -> "Measure Response..." through the window on a real PulseAudio of the test's
// own (scripts/test-services.sh start_private_pulse): the 48 kHz null sink played and its
// monitor recorded, a wire. The run measures in 32-bit float where the server offers it and
// in 16-bit behind a wrapper that offers 16-bit only, says which in its results, and reads the
// played level; the window's own streams are closed for the run, and after a Cancel they run
// again.

#include "main_window_fixture.hpp"

#include "find_control.hpp"
#include "loopback_system.hpp"

#include "audio/pulse_backend.hpp"
#include "generator/tone.hpp"
#include "meter/meter_state.hpp"
#include "ui/meter_panel.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"

#include <QPushButton>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sonivel::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ResponsePulseTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "no PulseAudio of the test's own (start_private_pulse)";
        }
    }

    // The window on the server's default devices (the null sink and its monitor), the
    // server behind a 16-bit-only wrapper when asked.
    void Open(bool sixteenBitOnly) {
        auto pulse = PulseBackend::Connect(std::chrono::milliseconds(2000));
        ASSERT_TRUE(pulse) << "the test's own PulseAudio does not answer";
        std::vector<std::unique_ptr<Backend>> backends;
        if (sixteenBitOnly) {
            backends.push_back(std::make_unique<SixteenBitOnly>(std::move(pulse)));
        } else {
            backends.push_back(std::move(pulse));
        }
        audio = std::make_unique<AudioSystem>(std::move(backends));
        form = std::make_unique<MainWindow>(state, setup, Services());
        ShowWindow();
        setup.CalibrationOutput().SetText("0");
    }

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

    // The meter reads live blocks: the status gone, read-outs that are not dashes.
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

// The level a wire reads of the generator's tone at `level` dB: its amplitude, TonePeak / 32768.
double WireDb(double level) {
    return 20.0 * std::log10(static_cast<double>(TonePeak(level, 0.0)) / 32768.0);
}

TEST_F(ResponsePulseTest, ARunThroughTheNullSinkReadsItAsAWireAndNamesItsFormat) {
    struct Case {
        bool sixteenBitOnly;
        const char* format;
    };
    for (const Case k : {Case{false, "32-bit float"}, Case{true, "16-bit integer"}}) {
        SCOPED_TRACE(k.format);
        Open(k.sixteenBitOnly);
        ASSERT_TRUE(MeterRunning()) << form->Meter().StatusShown();
        ResponseController& response = form->Response();
        response.Start({FrequencySource::CurrentList, -10.0, 100}); // the window's 1000 Hz
        ASSERT_TRUE(response.Running());
        EXPECT_EQ(state.OpenInput, nullptr); // the device is never opened twice
        ASSERT_TRUE(WaitUntil([&] { return !response.Running(); }, std::chrono::seconds(30)));
        ResponseWindow* results = response.Window();
        ASSERT_NE(results, nullptr);
        const ResponseResult& result = results->Result();
        EXPECT_EQ(result.Source.sampleFormat, k.format);
        EXPECT_EQ(result.Source.input, "Monitor of Sonivel_Null_48000");
        EXPECT_EQ(result.Source.output, "Sonivel_Null_48000");
        EXPECT_TRUE(result.Source.incomplete.empty()) << result.Source.incomplete;
        ASSERT_EQ(result.Points.size(), 1U);
        const ResponsePoint& p = result.Points[0];
        EXPECT_EQ(p.Frequency, 1000);
        ASSERT_TRUE(p.Analysed);
        // A wire: 0 dB within 0.01 dB on both channels.
        EXPECT_NEAR(p.SelectiveLeftDb, WireDb(-10.0), 0.01);
        EXPECT_NEAR(p.SelectiveRightDb, WireDb(-10.0), 0.01);
        EXPECT_TRUE(MeterRunning()) << form->Meter().StatusShown();
        form.reset();
    }
}

TEST_F(ResponsePulseTest, CancelMidRunClosesTheRunsStreamsAndTheMeterRunsAgain) {
    Open(false);
    ASSERT_TRUE(MeterRunning());
    ResponseController& response = form->Response();
    response.Start({FrequencySource::StandardList, -10.0, 300});
    ASSERT_TRUE(
        WaitUntil([&] { return response.PointsMeasured() >= 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(response.Running());
    EXPECT_EQ(state.OpenInput, nullptr);
    EXPECT_EQ(form->Meter().StatusShown(), "response measurement running");
    QPushButton* cancel = FindControl<QPushButton>(*response.Progress(), "cancelButton");
    ASSERT_NE(cancel, nullptr);
    const auto clicked = Clock::now();
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return !response.Running(); }, std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - clicked, std::chrono::seconds(3));
    const ResponseWindow* results = response.Window();
    ASSERT_NE(results, nullptr);
    const std::size_t measured = results->Result().Points.size();
    EXPECT_GE(measured, 2U);
    EXPECT_EQ(results->Result().Source.incomplete,
              std::to_string(measured) + " of 18 frequencies measured; cancelled");
    EXPECT_TRUE(MeterRunning()) << form->Meter().StatusShown();
}

} // namespace
} // namespace sonivel::testing
