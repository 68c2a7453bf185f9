// StreamRecovery: opening and closing the window's streams, a loss, and the reconnect.

#include "ui/stream_recovery.hpp"

#include "ui/error_guard.hpp"

#include "audio/capture_stream.hpp"
#include "audio/device_choice.hpp"
#include "audio/open_streams.hpp"
#include "audio/playback_stream.hpp"

#include <tuple>
#include <utility>

namespace sonivel {

namespace {
// While the streams are lost, a reconnect is tried once a second.
constexpr int kReconnectIntervalMs = 1000;
} // namespace

StreamRecovery::StreamRecovery(AppState& state, AudioSystem& audio, const BlockMailbox& mailbox,
                               Prompts& prompts, StreamRecoveryLinks links, QObject* parent)
    : QObject(parent)
    , state_(state)
    , audio_(audio)
    , mailbox_(mailbox)
    , prompts_(prompts)
    , links_(std::move(links)) {
    setObjectName("streamRecovery");
    reconnectTimer_ = new QTimer(this);
    reconnectTimer_->setObjectName("reconnectTimer");
    reconnectTimer_->setInterval(kReconnectIntervalMs);
    connect(reconnectTimer_, &QTimer::timeout, this,
            [this] { RunGuarded([this] { OnReconnectTick(); }); });
}

StreamFailurePoster StreamRecovery::FailurePoster() const {
    const BlockMailbox* mailbox = &mailbox_;
    return [mailbox](Direction direction, std::string reason) {
        mailbox->PostStreamFailure(direction, std::move(reason));
    };
}

void StreamRecovery::Open() {
    // Streams that were open before and a sound system that is gone since: a loss, not a
    // fatal error (the first opening at start-up keeps its fatal boxes).
    if (!lost_ && state_.StreamRate != 0 && !audio_.MainAlive()) {
        Lose(state_.InDeviceName);
    }
    if (lost_) {
        TryRecover();
        return;
    }
    const AudioOutcome opened =
        sonivel::OpenStreams(state_, audio_, mailbox_.Poster(), FailurePoster());
    links_.opened();
    if (opened.Failed()) {
        // A stream that opened and then failed while it was being set up (its device went
        // away at that moment) is lost like any later one; every other failure of the
        // opening keeps its fatal box.
        if (AStreamFailed()) {
            Lose(FailedDeviceName());
            return;
        }
        prompts_.FatalAudioError(opened.text, opened.caption);
    }
}

void StreamRecovery::Close() {
    sonivel::CloseStreams(state_);
}

void StreamRecovery::HandOver() {
    handedOver_ = true;
    Close();
}

bool StreamRecovery::FindDevicesAgain() {
    for (const auto& [direction, index, id, name] :
         {std::tuple{Direction::Capture, &state_.InDeviceIndex, state_.InDeviceId,
                     state_.InDeviceName},
          std::tuple{Direction::Playback, &state_.OutDeviceIndex, state_.OutDeviceId,
                     state_.OutDeviceName}}) {
        if (*index < 0 || name.empty()) {
            continue;
        }
        const std::int32_t found = FindDevice(audio_.Devices(direction), id, name);
        if (found < 0) {
            Lose(name);
            return false;
        }
        *index = found;
    }
    return true;
}

bool StreamRecovery::AStreamFailed() const {
    const auto* in = dynamic_cast<const CaptureStream*>(state_.OpenInput.get());
    const auto* out = dynamic_cast<const PlaybackStream*>(state_.OpenOutput.get());
    return (in != nullptr && in->Failed()) || (out != nullptr && out->Failed());
}

std::string StreamRecovery::FailedDeviceName() const {
    const auto* out = dynamic_cast<const PlaybackStream*>(state_.OpenOutput.get());
    return out != nullptr && out->Failed() ? state_.OutDeviceName : state_.InDeviceName;
}

bool StreamRecovery::LossExplainsFailure() const {
    return lost_ || !audio_.MainAlive() || AStreamFailed();
}

void StreamRecovery::LossAwareFatal(const std::string& text, const std::string& caption) {
    if (LossExplainsFailure()) {
        if (!lost_) {
            Lose(FailedDeviceName());
        }
        throw HandlerAbort{};
    }
    prompts_.FatalAudioError(text, caption);
    // Prompts that return (the program's own end the process) still end the handler here.
    throw HandlerAbort{};
}

void StreamRecovery::OnStreamFailure(Direction direction, const std::string& reason) {
    if (lost_) {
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
    Lose(direction == Direction::Capture ? state_.InDeviceName : state_.OutDeviceName);
}

void StreamRecovery::Lose(const std::string& device) {
    lost_ = true;
    Close();
    state_.LoopBuffer.reset();
    state_.Loop = ToneLoop{};
    reconnectTimer_->start();
    links_.lost(device.empty() ? std::string("device") : device);
}

void StreamRecovery::OnReconnectTick() {
    // The sound-card test holds the devices: the streams come back after it.
    if (handedOver_) {
        return;
    }
    if (!lost_) {
        reconnectTimer_->stop();
        return;
    }
    TryRecover();
}

bool StreamRecovery::TryRecover() {
    // Without the sound system only devices chosen by name that do not need it can be found
    // (the Loopback pair, picked by the user); an empty name meant the system's default,
    // which is gone with it.
    if (!audio_.Reconnect() && (state_.InDeviceName.empty() || state_.OutDeviceName.empty())) {
        return false;
    }
    const std::int32_t in =
        FindDevice(audio_.Devices(Direction::Capture), state_.InDeviceId, state_.InDeviceName);
    const std::int32_t out =
        FindDevice(audio_.Devices(Direction::Playback), state_.OutDeviceId, state_.OutDeviceName);
    if (in < 0 || out < 0) {
        return false;
    }
    state_.InDeviceIndex = in;
    state_.OutDeviceIndex = out;
    if (TryOpenStreams(state_, audio_, mailbox_.Poster(), FailurePoster()).Failed()) {
        return false;
    }
    lost_ = false;
    reconnectTimer_->stop();
    links_.back();
    return true;
}

} // namespace sonivel
