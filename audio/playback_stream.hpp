#pragma once
// The open playback stream (the program's OpenOutput): a backend stream playing from a
// loop player.

#include "audio/backend.hpp"
#include "audio/loop_player.hpp"
#include "core/streams.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

    // GUI thread. Binds a finished signal (whole frames of the stream's sample format, any
    // length) in place of the loop; the stream keeps it alive. Ok on success;
    // AudioResult::NotEnabled once the stream failed.
    AudioResult PrepareSignal(std::shared_ptr<const std::vector<std::byte>> signal);
    // GUI thread. Plays the prepared signal from its first frame, `plays` times (at least once);
    // then the output falls silent by itself. Ok on success; AudioResult::StillPlaying while the
    // previous start still plays (reset first), AudioResult::Unprepared without a signal.
    AudioResult PlaySignal(std::uint32_t plays);

    // GUI thread. The moment the latest play's first frame went out of the device, on the
    // backend's clock (BackendPlaybackStream::PlayMoment); none where it cannot tell yet.
    std::optional<std::int64_t> PlayMoment() { return backend_->PlayMoment(); }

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
