#pragma once
// StreamRecovery: the main window's two streams through a loss. It opens both streams on
// the devices and at the rate in AppState and closes them. A stream that stops after it
// started, a sound system that is gone when the streams open again, or a failing audio call
// that such a loss explains drops both streams: the window shows the loss (its `lost` link)
// and a reconnect is tried once a second until both saved devices open again (its `back`
// link). While the sound-card test holds the devices the streams stay closed, their blocks
// and failures count for nothing and no reconnect is tried.
//
// GUI thread only; the audio threads reach it through the window's mailbox.

#include "audio/audio_system.hpp"
#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "ui/block_mailbox.hpp"
#include "ui/prompts.hpp"

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace sonivel {

// What the window does around the streams.
struct StreamRecoveryLinks {
    // Both streams were dropped: `device` (never empty) names the lost device. The window
    // shows that the meter has no input and the output is dark, and tells a running
    // measurement.
    std::function<void(const std::string& device)> lost;
    // The streams were opened, or tried (the fallback note follows the devices).
    std::function<void()> opened;
    // After a loss both streams are open again: the tone plays again, the meter resumes.
    std::function<void()> back;
};

class StreamRecovery final : public QObject {
    Q_OBJECT
public:
    // `mailbox` receives the streams' blocks and failures; `prompts` shows the fatal box of
    // a failure that no loss explains. All outlive this object.
    StreamRecovery(AppState& state, AudioSystem& audio, const BlockMailbox& mailbox,
                   Prompts& prompts, StreamRecoveryLinks links, QObject* parent);

    // Opens both streams for the devices and the rate in AppState. Streams that were open
    // before and a sound system that is gone since are a loss, as is a stream that failed
    // while it was being opened; while lost, a reconnect is tried instead. Any other failure
    // of the opening shows its fatal box.
    void Open();
    // Stops both streams at once and closes them (no block of theirs is posted afterwards).
    void Close();
    // True from a loss until both streams are open again.
    bool Lost() const { return lost_; }

    // A stream that stopped after it started (reported by its backend's thread). A report
    // about a stream that was replaced since is ignored; otherwise both streams are lost.
    void OnStreamFailure(Direction direction, const std::string& reason);
    // The fatal box of the block cycle and the tone: a failure that a lost stream explains
    // becomes a loss (the handler ends quietly); any other is shown and ends the program.
    [[noreturn]] void LossAwareFatal(const std::string& text, const std::string& caption);
    // Reconnects to the sound system, finds both saved devices (identity, then name) and,
    // when both are there, opens the streams at the saved rate. Never another device: while
    // the sound system stays gone only devices chosen by name that do not need it (the
    // Loopback pair) open. True when the streams are open again.
    bool TryRecover();

    // A measuring run (the sound-card test, a response run) takes the devices: both streams
    // are closed until TakeBack.
    void HandOver();
    // The devices are back (Open opens the streams again).
    void TakeBack() { handedOver_ = false; }
    bool HandedOver() const { return handedOver_; }
    // After a run held the devices: finds both saved devices again (identity, then name). A
    // device that went away meanwhile is lost as any is, and the reconnect waits for it: no
    // other device that has taken its place in the list opens. True when both are there.
    bool FindDevicesAgain();

private:
    // Both streams are gone: dropped, the tone's loop with them, and the reconnect starts.
    void Lose(const std::string& device);
    // Once a second while the streams are lost: TryRecover.
    void OnReconnectTick();
    // Where a failed stream lands on the failure poster of both streams.
    StreamFailurePoster FailurePoster() const;
    // True when the backend reported an open stream as failed.
    bool AStreamFailed() const;
    // The device a loss names: the output's when the playback stream failed, else the input's.
    std::string FailedDeviceName() const;
    // True when a failing audio call is explained by a lost stream or sound system.
    bool LossExplainsFailure() const;

    AppState& state_;
    AudioSystem& audio_;
    const BlockMailbox& mailbox_;
    Prompts& prompts_;
    StreamRecoveryLinks links_;
    QTimer* reconnectTimer_ = nullptr;
    bool lost_ = false;
    bool handedOver_ = false;
};

} // namespace sonivel
