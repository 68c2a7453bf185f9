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

int PlaybackStream::PrepareHeader(const WaveHeader& header,
                                  std::shared_ptr<LoopBufferArea> buffer) {
    if (const int result = backend_->OnPrepareHeader(); result != kResultOk) {
        return result;
    }
    return player_->Prepare(header, std::move(buffer));
}

void PlaybackStream::Reset() {
    player_->Disarm();
    backend_->Stop();
}

int PlaybackStream::Write(const WaveHeader& header) {
    if (const int result = player_->Arm(header); result != kResultOk) {
        return result;
    }
    const int result = backend_->Play();
    if (result != kResultOk) {
        player_->Disarm();
    }
    return result;
}

} // namespace sonivel
