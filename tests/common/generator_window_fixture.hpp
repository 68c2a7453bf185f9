#pragma once
// The main window with a recording playback stream, for the generator controls' widget
// tests: every reset and write of the stream is logged ('R', 'W'), and each written loop
// is kept with its peaks and its frequency (rising zero crossings of the left channel over
// the one-second loop). The warning boxes are recorded with their captions.

#include "main_window_fixture.hpp"

#include "core/geometry.hpp"
#include "ui/meter_drawing.hpp"
#include "ui/speed_button.hpp"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace sonivel::testing {

struct WrittenLoop {
    std::vector<std::int16_t> values; // frames of one loop, left and right
    int peakL = 0;
    int peakR = 0;
    int risingL = 0; // rising zero crossings of the left channel, around the loop
};

class RecordingOutput final : public OutputStream {
public:
    void Reset() override { log += 'R'; }
    AudioResult Write(const ToneLoop& header) override {
        log += 'W';
        WrittenLoop loop;
        const std::size_t count = header.byteLength / sizeof(std::int16_t);
        loop.values.assign(header.frames, header.frames + count);
        const std::size_t frames = count / 2;
        for (std::size_t k = 0; k < frames; ++k) {
            const int left = loop.values[2 * k];
            const int right = loop.values[2 * k + 1];
            loop.peakL = std::max(loop.peakL, std::abs(left));
            loop.peakR = std::max(loop.peakR, std::abs(right));
            const int previous = loop.values[2 * ((k + frames - 1) % frames)];
            if (previous < 0 && left >= 0) {
                ++loop.risingL;
            }
        }
        loops.push_back(std::move(loop));
        return AudioResult::Ok;
    }

    std::string log;
    std::vector<WrittenLoop> loops;
};

class GeneratorWindowTest : public MainWindowTest {
protected:
    // The window at 48000 from an empty settings folder, shown and painted (so the
    // generator calibration box holds "0"), its playback stream replaced by the recorder.
    void SetUp() override {
        MainWindowTest::SetUp();
        UseHandFedDevices();
        form = std::make_unique<MainWindow>(state, setup, Services());
        ShowWindow();
        ASSERT_EQ(state.SampleRate, 48000);
        ASSERT_NE(state.LoopBuffer, nullptr);
        setup.CalibrationOutput().SetText("0");
        out = std::make_shared<RecordingOutput>();
        state.OpenOutput = out;
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The colour inside a lamp square (left or right lamp).
    QRgb LampL() const { return form->ClientCanvas().Pixel(262, 368); }
    QRgb LampR() const { return form->ClientCanvas().Pixel(342, 368); }

    const WrittenLoop& LastLoop() const { return out->loops.back(); }

    std::shared_ptr<RecordingOutput> out;
};

} // namespace sonivel::testing
