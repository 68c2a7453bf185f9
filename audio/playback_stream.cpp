#include "audio/playback_stream.hpp"

#include <utility>

namespace sonivel {

PlaybackStream::PlaybackStream(std::unique_ptr<LoopPlayer> player,
                               std::unique_ptr<BackendPlaybackStream> backend)
    : player_(std::move(player))
    , backend_(std::move(backend)) {}

PlaybackStream::~PlaybackStream() {
    player_->Disarm();
    backend_.reset();
}

AudioResult PlaybackStream::PrepareHeader(const WaveHeader& header,
                                          std::shared_ptr<LoopBufferArea> buffer) {
    if (const AudioResult result = backend_->OnPrepareHeader(); result != AudioResult::Ok) {
        return result;
    }
    return player_->Prepare(header, std::move(buffer));
}

void PlaybackStream::Reset() {
    player_->Disarm();
    backend_->Stop();
}

AudioResult PlaybackStream::Write(const WaveHeader& header) {
    if (const AudioResult result = player_->Arm(header); result != AudioResult::Ok) {
        return result;
    }
    const AudioResult result = backend_->Play();
    if (result != AudioResult::Ok) {
        player_->Disarm();
    }
    return result;
}

} // namespace sonivel
