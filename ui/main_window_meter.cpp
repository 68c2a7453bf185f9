// MainWindow's meter: the captured block and the meter step, and what the window shows when
// its streams are lost and back (StreamRecovery decides when).

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/log_controller.hpp"
#include "ui/main_window.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"
#include "ui/stream_recovery.hpp"

#include "audio/open_streams.hpp"
#include "audio/playback_stream.hpp"
#include "measure/levels.hpp"
#include "meter/analysis.hpp"

namespace sonivel {

void MainWindow::OpenStreams() {
    recovery_->Open();
}

void MainWindow::CloseStreams() {
    recovery_->Close();
}

void MainWindow::ShowFallbackNote() {
    std::string note;
    if (state_.OpenInput && state_.OpenOutput) {
        AudioSystem& audio = *services_.audio;
        for (const auto& [direction, index] :
             {std::pair{Direction::Capture, state_.InDeviceIndex},
              std::pair{Direction::Playback, state_.OutDeviceIndex}}) {
            if (!audio.IsFallbackDevice(direction, index)) {
                continue;
            }
            const std::vector<std::string> systems = audio.DeviceSystems(direction);
            const auto at = static_cast<std::size_t>(index);
            note = "fallback: " + (at < systems.size() ? systems[at] : audio.MainName());
            break;
        }
    }
    meter_->SetNote(note, state_.MeterBaseY);
}

void MainWindow::OnCapturedBlock(std::unique_ptr<CaptureBlock> block) {
    // Blocks handed back when the lost streams were reset carry nothing live, nor do those
    // of the streams closed for a measuring run (the sound-card test, a response run): dropped.
    if (recovery_->Lost() || recovery_->HandedOver() || !state_.OpenInput) {
        return;
    }
    const AudioOutcome cycled = sonivel::CycleCaptureBlock(
        std::move(block), [this](const std::int16_t* frames, std::int32_t frameCount) {
            MeterStep(frames, frameCount);
        });
    if (cycled.Failed()) {
        recovery_->LossAwareFatal(cycled.text, cycled.caption);
    }
}

void MainWindow::MeterStep(const std::int16_t* frames, std::int32_t frameCount) {
    const auto* block = reinterpret_cast<const std::uint8_t*>(frames);
    const std::int32_t factorL = calibrationLeft_.Factor();
    const std::int32_t factorR = calibrationRight_.Factor();
    if (Measuring()) {
        // The same readings, with the block's power beside them (one pass).
        const BlockAnalysis analysis = AnalyseBlockWithPower(block, frameCount, factorL, factorR);
        meter_->Step(analysis.Readings.Left, analysis.Readings.Right, state_.YellowSeg,
                     state_.MeterBaseY);
        MeasureStep({analysis.Readings, analysis.Power, factorL, factorR, frames});
        return;
    }
    const BlockReadings readings = AnalyseBlock(block, frameCount, factorL, factorR);
    meter_->Step(readings.Left, readings.Right, state_.YellowSeg, state_.MeterBaseY);
}

void MainWindow::ShowStreamsLost(const std::string& device) {
    meter_->LoseInput(device, state_.YellowSeg, state_.MeterBaseY);
    if (log_) {
        log_->DeviceLost(); // a line of its own, not a silent gap
    }
    RedrawLamps();
    // A response run cannot go on: it says which device went and keeps its points so far.
    if (response_) {
        response_->DeviceLost(device);
    }
}

void MainWindow::ShowStreamsBack() {
    ShowFallbackNote();
    if (log_) {
        log_->DeviceBack();
    }
    // The lamps light again and the tone plays from its first frame, as after any rebuild;
    // the meter shows live readings from the next block on.
    RebuildTone();
}

} // namespace sonivel
