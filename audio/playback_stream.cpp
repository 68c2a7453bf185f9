/*
 * Joins a loop player, which supplies the frames, to the backend stream that pulls them: a start
 * arms the player before the device plays, and a stop disarms it before the device stops.
 */
#include "audio/playback_stream.hpp"

#include <utility>

namespace sonivel {

PlaybackStream::PlaybackStream(std::unique_ptr<LoopPlayer> player,
                               std::unique_ptr<BackendPlaybackStream> backend)
    : player_(std::move(player))
    , backend_(std::move(backend)) {}

PlaybackStream::~PlaybackStream() {
    player_->Disarm();
    // The backend reads from the player, so it is closed while the player still exists.
    backend_.reset();
}

AudioResult PlaybackStream::PrepareLoop(const ToneLoop& loop,
                                        std::shared_ptr<LoopBufferArea> buffer) {
    if (Failed()) {
        return AudioResult::NotEnabled; // the device is gone: the loop would never play
    }
    return player_->Prepare(loop, std::move(buffer));
}

AudioResult PlaybackStream::PrepareSignal(std::shared_ptr<const std::vector<std::byte>> signal) {
    if (Failed()) {
        return AudioResult::NotEnabled;
    }
    return player_->PrepareSignal(std::move(signal));
}

AudioResult PlaybackStream::PlaySignal(std::uint32_t plays) {
    if (const AudioResult result = player_->ArmSignal(plays); result != AudioResult::Ok) {
        return result;
    }
    // The PulseAudio backend reads the first frames inside this call, so arming any later would
    // leave it nothing to write.
    const AudioResult result = backend_->Play();
    if (result != AudioResult::Ok) {
        player_->Disarm();
    }
    return result;
}

void PlaybackStream::Reset() {
    player_->Disarm();
    backend_->Stop();
}

AudioResult PlaybackStream::Write(const ToneLoop& loop) {
    if (const AudioResult result = player_->Arm(loop); result != AudioResult::Ok) {
        return result;
    }
    const AudioResult result = backend_->Play();
    if (result != AudioResult::Ok) {
        // The device did not start, so the loop armed above is withdrawn and the caller gets the
        // backend's error.
        player_->Disarm();
    }
    return result;
}

} // namespace sonivel
