// "Measure Response" by sweep through the main window's devices: what the run's playback
// stream plays (read from its loop player, as a device would) comes back on the hand-fed
// capture a fixed number of frames later at a fixed gain, one capture block at a time. The
// run plays the sweep once, reads the device at every frequency and its delay to the frame,
// shows the result (measured in 16-bit) and gives the generator back.

#include "main_window_fixture.hpp"

#include "core/geometry.hpp"
#include "generator/tone.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

namespace sonivel::testing {
namespace {

class SweepWindow : public MainWindowTest {
protected:
    // One capture block: the run's output `delay` frames ago, times `gain` (16-bit streams),
    // at about four times the pace of a real card.
    void Echo(std::int32_t frames, std::int32_t delay, double gain) {
        device->Wire(static_cast<std::size_t>(frames),
                     [&](SampleFormat sample, std::vector<std::byte>& bytes) {
                         ASSERT_EQ(sample, SampleFormat::S16);
                         std::vector<std::int16_t> played(bytes.size() / sizeof(std::int16_t));
                         std::memcpy(played.data(), bytes.data(), bytes.size());
                         if (line.empty()) {
                             line.assign(2 * static_cast<std::size_t>(delay), 0);
                         }
                         for (std::int16_t& value : played) {
                             line.push_back(value);
                             value = static_cast<std::int16_t>(std::lrint(line.front() * gain));
                             line.pop_front();
                         }
                         std::memcpy(bytes.data(), played.data(), bytes.size());
                     });
        QTest::qWait(5);
    }
    std::deque<std::int16_t> line;
};

TEST_F(SweepWindow, ASweepPlaysThroughTheWindowsOutputAndShowsTheDevicesResponse) {
    std::ofstream(SettingsFile(), std::ios::binary)
        << "[Input]\r\nDevice Name=Test Card\r\n[Generator]\r\nDevice Name=Test Card\r\n";
    Create();
    ShowWindow();
    setup.CalibrationOutput().SetText("0");
    ASSERT_GT(form->StreamRate(), 0);
    const bool generatorWasOn = state.GeneratorOn;
    const std::int32_t blockFrames = FramesPerBlock(form->StreamRate());

    for (const auto& [delay, gain] : {std::pair{300, 0.5}, std::pair{2500, 0.25}}) {
        SCOPED_TRACE(delay);
        line.clear();
        ResponseRequest request{FrequencySource::ThirdOctave, -10.0, 300};
        request.Method = MeasureMethod::Sweep;
        request.SweepSeconds = 0.5;
        form->Response().Start(request);
        ASSERT_TRUE(form->Response().Running());
        for (int b = 0; b < 2000 && form->Response().Running(); ++b) {
            Echo(blockFrames, delay, gain);
        }
        ASSERT_FALSE(form->Response().Running());
        EXPECT_TRUE(prompts.messages.empty());
        ResponseWindow* results = form->Response().Window();
        ASSERT_NE(results, nullptr);
        const ResponseResult result = results->Result();
        EXPECT_EQ(result.RoundTripFrames, delay);
        ASSERT_EQ(result.Points.size(), 31U);
        const double wire = 20.0 * std::log10(static_cast<double>(TonePeak(-10.0, 0.0)) / 32768.0);
        for (const ResponsePoint& p : result.Points) {
            if (p.Nominal >= 25.0 && p.Nominal <= 16000.0) {
                EXPECT_NEAR(p.RmsLeftDb, wire + 20.0 * std::log10(gain), 0.05) << p.Nominal;
                EXPECT_NEAR(p.RmsRightDb, wire + 20.0 * std::log10(gain), 0.05) << p.Nominal;
            }
        }
        EXPECT_EQ(result.Source.sampleFormat, "16-bit integer");
        EXPECT_EQ(state.GeneratorOn, generatorWasOn); // the generator given back
    }
    // Each run is a curve of its own.
    const ResponseWindow* results = form->Response().Window();
    ASSERT_NE(results, nullptr);
    const std::size_t runs = results->Runs().size();
    EXPECT_EQ(runs, 2U);
}

} // namespace
} // namespace sonivel::testing
