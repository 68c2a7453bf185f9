// MainWindow's meter: the captured block and the meter step.

#include "ui/canvas_view.hpp"
#include "ui/error_guard.hpp"
#include "ui/log_controller.hpp"
#include "ui/main_window.hpp"
#include "ui/response_controller.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/speed_button.hpp"

#include "audio/open_streams.hpp"
#include "audio/playback_stream.hpp"
#include "measure/levels.hpp"
#include "meter/analysis.hpp"

namespace sonivel {

StreamFailurePoster MainWindow::FailurePoster() const {
    const BlockMailbox* mailbox = &mailbox_;
    return [mailbox](Direction direction, std::string reason) {
        mailbox->PostStreamFailure(direction, std::move(reason));
    };
}

void MainWindow::OpenStreams() {
    // Streams that were open before and a sound system that is gone since: a loss, not a
    // fatal error (the first opening at start-up keeps its fatal boxes).
    if (!streamsLost_ && state_.StreamRate != 0 && !services_.audio->MainAlive()) {
        LoseStreams(state_.InDeviceName);
    }
    if (streamsLost_) {
        TryRecover();
        return;
    }
    const AudioOutcome opened =
        sonivel::OpenStreams(state_, *services_.audio, mailbox_.Poster(), FailurePoster());
    ShowFallbackNote();
    if (opened.Failed()) {
        // A stream that opened and then failed while it was being set up (its device went
        // away at that moment) is lost like any later one; every other failure of the
        // opening keeps its fatal box.
        if (AStreamFailed()) {
            LoseStreams(FailedDeviceName());
            return;
        }
        prompts_.FatalAudioError(opened.text, opened.caption);
    }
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

bool MainWindow::AStreamFailed() const {
    const auto* in = dynamic_cast<const CaptureStream*>(state_.OpenInput.get());
    const auto* out = dynamic_cast<const PlaybackStream*>(state_.OpenOutput.get());
    return (in != nullptr && in->Failed()) || (out != nullptr && out->Failed());
}

std::string MainWindow::FailedDeviceName() const {
    const auto* out = dynamic_cast<const PlaybackStream*>(state_.OpenOutput.get());
    return out != nullptr && out->Failed() ? state_.OutDeviceName : state_.InDeviceName;
}

bool MainWindow::LossExplainsFailure() const {
    return streamsLost_ || !services_.audio->MainAlive() || AStreamFailed();
}

void MainWindow::LossAwareFatal(const std::string& text, const std::string& caption) {
    if (LossExplainsFailure()) {
        if (!streamsLost_) {
            LoseStreams(FailedDeviceName());
        }
        throw HandlerAbort{};
    }
    prompts_.FatalAudioError(text, caption);
    // Prompts that return (the program's own end the process) still end the handler here.
    throw HandlerAbort{};
}

void MainWindow::OnCapturedBlock(std::unique_ptr<CaptureBlock> block) {
    // Blocks handed back when the lost streams were reset carry nothing live, nor do those
    // of the streams closed for a measuring run (the sound-card test, a response run): dropped.
    if (streamsLost_ || cardTestRunning_ || !state_.OpenInput) {
        return;
    }
    const AudioOutcome cycled = sonivel::CycleCaptureBlock(
        std::move(block), [this](const std::int16_t* frames, std::int32_t frameCount) {
            MeterStep(frames, frameCount);
        });
    if (cycled.Failed()) {
        LossAwareFatal(cycled.text, cycled.caption);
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

void MainWindow::OnStreamFailure(Direction direction, const std::string& reason) {
    if (streamsLost_) {
        return;
    }
    // A report can arrive after its stream was replaced (a device change, a reconnect):
    // only the open stream's own failure counts.
    if (direction == Direction::Capture) {
        const auto* in = dynamic_cast<const CaptureStream*>(state_.OpenInput.get());
        if (in == nullptr || !in->Failed()) {
            return;
        }
    } else {
        const auto* out = dynamic_cast<const PlaybackStream*>(state_.OpenOutput.get());
        if (out == nullptr || !out->Failed()) {
            return;
        }
    }
    static_cast<void>(reason);
    LoseStreams(direction == Direction::Capture ? state_.InDeviceName : state_.OutDeviceName);
}

void MainWindow::LoseStreams(const std::string& device) {
    streamsLost_ = true;
    CloseStreams();
    state_.LoopBuffer.reset();
    state_.Loop = ToneLoop{};
    meter_->LoseInput(device.empty() ? std::string("device") : device, state_.YellowSeg,
                      state_.MeterBaseY);
    if (log_) {
        log_->DeviceLost(); // a line of its own, not a silent gap
    }
    RedrawLamps();
    reconnectTimer_->start();
    // A response run cannot go on: it says which device went and keeps its points so far.
    if (response_) {
        response_->DeviceLost(device.empty() ? std::string("device") : device);
    }
}

void MainWindow::OnReconnectTick() {
    // The sound-card test holds the devices: the streams come back after it.
    if (cardTestRunning_) {
        return;
    }
    if (!streamsLost_) {
        reconnectTimer_->stop();
        return;
    }
    TryRecover();
}

bool MainWindow::TryRecover() {
    AudioSystem& audio = *services_.audio;
    // Without the sound system only devices chosen by name that do not need it can be found
    // (the Loopback pair, picked by the user); an empty name meant the system's default,
    // which is gone with it.
    if (!audio.Reconnect() && (state_.InDeviceName.empty() || state_.OutDeviceName.empty())) {
        return false;
    }
    const std::int32_t in =
        FindDevice(audio.Devices(Direction::Capture), state_.InDeviceId, state_.InDeviceName);
    const std::int32_t out =
        FindDevice(audio.Devices(Direction::Playback), state_.OutDeviceId, state_.OutDeviceName);
    if (in < 0 || out < 0) {
        return false;
    }
    state_.InDeviceIndex = in;
    state_.OutDeviceIndex = out;
    if (TryOpenStreams(state_, audio, mailbox_.Poster(), FailurePoster()).Failed()) {
        return false;
    }
    streamsLost_ = false;
    reconnectTimer_->stop();
    ShowFallbackNote();
    if (log_) {
        log_->DeviceBack();
    }
    // The lamps light again and the tone plays from its first frame, as after any rebuild;
    // the meter shows live readings from the next block on.
    RebuildTone();
    return true;
}

} // namespace sonivel
