// MainWindow's meter: the captured block and the meter step.

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"

#include "audio/open_streams.hpp"
#include "measure/levels.hpp"
#include "meter/analysis.hpp"

namespace sonivel {

void MainWindow::OpenStreams() {
    sonivel::OpenStreams(state_, *services_.audio, mailbox_.Poster(), *services_.fatal);
}

void MainWindow::OnCapturedBlock(std::unique_ptr<CaptureBlock> block) {
    sonivel::MMWimData(
        std::move(block),
        [this](const std::int16_t* frames, std::int32_t frameCount) {
            MeterStep(frames, frameCount);
        },
        *services_.fatal);
}

void MainWindow::MeterStep(const std::int16_t* frames, std::int32_t frameCount) {
    const auto* block = reinterpret_cast<const std::uint8_t*>(frames);
    const double calL = ReadCalibration(*form2_.calibrationLeft);
    const double calR = ReadCalibration(*form2_.calibrationRight);
    const std::int32_t factorL = CalFactor(calL);
    const std::int32_t factorR = CalFactor(calR);
    if (Measuring()) {
        // The same readings, with the block's power beside them (one pass).
        const BlockAnalysis analysis = AnalyseBlockWithPower(block, frameCount, factorL, factorR);
        meter_->Step(analysis.Readings.Left, analysis.Readings.Right, state_.YellowSeg,
                     state_.MeterBaseY);
        MeasureStep({analysis.Readings, analysis.Power, factorL, factorR});
        return;
    }
    const BlockReadings readings = AnalyseBlock(block, frameCount, factorL, factorR);
    meter_->Step(readings.Left, readings.Right, state_.YellowSeg, state_.MeterBaseY);
}

void MainWindow::OnStreamFailure(Direction, const std::string&) {
    // Nothing is shown yet: a stream that fails later stops delivering blocks, and the
    // meter stays where it was.
}

} // namespace sonivel
