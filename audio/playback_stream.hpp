#pragma once
// The open playback stream (the program's OpenOutput): a backend stream playing from a
// loop player.

#include "audio/backend.hpp"
#include "audio/loop_player.hpp"
#include "core/streams.hpp"

#include <memory>

namespace sonivel {

class PlaybackStream final : public OutputStream {
public:
    // GUI thread. `backend` plays from `player`.
    PlaybackStream(std::unique_ptr<LoopPlayer> player,
                   std::unique_ptr<BackendPlaybackStream> backend);
    // GUI thread. Stops the device and closes it.
    ~PlaybackStream() override;
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // GUI thread. Prepares the loop once for this stream; the stream keeps `buffer`
    // (which the loop describes) alive. Ok on success; AudioResult::NotEnabled once the
    // stream failed.
    AudioResult PrepareLoop(const ToneLoop& loop, std::shared_ptr<LoopBufferArea> buffer);

    // GUI thread. Stops playback at once: when Reset returns no thread reads the loop
    // buffer any more, and the device holds none of it. Harmless on a silent stream.
    void Reset() override;

    // GUI thread. Plays the prepared loop from its first frame, loop.plays times; then the
    // output falls silent by itself. Ok on success; AudioResult::StillPlaying when the previous
    // write still plays (reset first), AudioResult::Unprepared for another loop.
    AudioResult Write(const ToneLoop& loop) override;

    LoopPlayer& Player() { return *player_; }

    // Any thread. True once the backend reported this stream as failed (a failure posted for
    // an earlier stream leaves this one untouched).
    bool Failed() const {
        const auto& report = player_->FailureReport();
        return report && report->Reported();
    }

private:
    std::unique_ptr<LoopPlayer> player_;
    std::unique_ptr<BackendPlaybackStream> backend_;
};

} // namespace sonivel
