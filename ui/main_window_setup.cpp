// MainWindow's "Set-up" command: the set-up dialog opened, closed and acted on, and the device
// choice applied when the dialog closes.

#include "audio/open_streams.hpp"
#include "ui/error_guard.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_dialog.hpp"
#include "ui/stream_recovery.hpp"

#include <exception>

namespace sonivel {

namespace {
constexpr const char* kRateChangeCaption = "Sonivel - Sample Rate Change";
// The line breaks are the system's fixed bytes LF LF CR.
constexpr const char* kRateChangeText = "Program must be restarted for new sample rate to take "
                                        "effect.\n\n\rCancel abandons the change.";
} // namespace

void MainWindow::OnSetup() {
    // The tone stops while the dialog is open.
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
    }
    setup_.SetSoundSystemLine(services_.audio->SoundSystemLine());
    setup_.YellowSegBox().setChecked(state_.YellowSeg);
    setup_.OnTopBox().setChecked(state_.OnTop);

    const SetupDeviceLists lists = FillDeviceLists(state_, *services_.audio, recovery_->Lost());
    keptInputEntry_ = lists.inputKept;
    keptOutputEntry_ = lists.outputKept;
    setup_.InputDevices().SetEntries(lists.inputNames);
    setup_.InputDevices().Select(lists.inputSelection);
    setup_.OutputDevices().SetEntries(lists.outputNames);
    setup_.OutputDevices().Select(lists.outputSelection);

    const std::int32_t oldRate = state_.SampleRate;
    if (const int entry = SetupDialog::RateEntry(state_.SampleRate); entry >= 0) {
        setup_.RateBox().Select(entry);
    }

    // Every close applies the device choice before the result is acted on.
    setup_.SetCloseHandler([this] { RunGuarded([this] { ApplyDeviceChoice(); }); });
    const int result = setup_.exec();
    setup_.SetCloseHandler(nullptr);
    keptInputEntry_ = -1;
    keptOutputEntry_ = -1;

    // An error on OK (the settings file cannot be written) is shown after the dialog's
    // after-steps have run, so the window's on-top state and the tone are never left
    // half-done.
    std::exception_ptr okError;
    if (result == QDialog::Accepted) {
        try {
            state_.IPcalL = setup_.CalibrationLeft().Text();
            state_.IPcalR = setup_.CalibrationRight().Text();
            state_.OPcal = setup_.CalibrationOutput().Text();
            state_.YellowSeg = setup_.YellowSegBox().isChecked();
            state_.OnTop = setup_.OnTopBox().isChecked();
            if (const std::int32_t rate = setup_.SelectedRate(); rate != 0) {
                state_.SampleRate = rate;
            }
            // The new rate is stored and shown, but the streams, the meter's blocks and the
            // tone keep the rate they were opened with until they are opened again.
            if (state_.SampleRate != oldRate &&
                !prompts_.AskOkCancel(kRateChangeText, kRateChangeCaption, BoxIcon::None)) {
                state_.SampleRate = oldRate;
            }
            WriteDefaultSettings();
        } catch (...) {
            okError = std::current_exception();
        }
    }

    ApplyOnTop();
    if (state_.GeneratorOn) {
        RebuildTone();
    }
    if (okError) {
        std::rethrow_exception(okError);
    }
}

void MainWindow::ApplyDeviceChoice() {
    // The entry that stands for a saved device the lost sound system cannot list keeps that
    // device as it is: only a device the user picks replaces it.
    const int in = setup_.InputDevices().SelectedIndex();
    const int out = setup_.OutputDevices().SelectedIndex();
    const bool keepIn = in >= 0 && in == keptInputEntry_;
    const bool keepOut = out >= 0 && out == keptOutputEntry_;
    const bool changed =
        (!keepIn && in != state_.InDeviceIndex) || (!keepOut && out != state_.OutDeviceIndex);
    if (!keepIn) {
        state_.InDeviceIndex = in;
        state_.InDeviceName = setup_.InputDevices().EntryText(in);
        state_.InDeviceId = DeviceIdOf(*services_.audio, Direction::Capture, in);
    }
    if (!keepOut) {
        state_.OutDeviceIndex = out;
        state_.OutDeviceName = setup_.OutputDevices().EntryText(out);
        state_.OutDeviceId = DeviceIdOf(*services_.audio, Direction::Playback, out);
    }
    // While the streams or the sound system are lost, any choice is tried at once (by name,
    // never another device).
    if (!changed && !recovery_->Lost() && services_.audio->MainAlive()) {
        return;
    }
    ResetStreams(state_);
    OpenStreams();
}

} // namespace sonivel
