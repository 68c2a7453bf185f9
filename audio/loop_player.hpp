#pragma once
// The loop cursor of a playback stream: plays the first byteLength bytes of the loop
// buffer `plays` times from a single write, then gives nothing more (the output falls
// silent by itself). Shared between the GUI thread (prepare, arm, disarm) and the
// backend's thread (Read), under one small lock.

#include "audio/backend.hpp"
#include "core/app_state.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sonivel {

class LoopPlayer final : public LoopSource {
public:
    // GUI thread. Binds the loop to this stream once: it must describe the start
    // of `buffer`, a whole number of frames that fits in it. The player keeps the buffer
    // alive while it exists. Ok on success.
    AudioResult Prepare(const ToneLoop& loop, std::shared_ptr<LoopBufferArea> buffer);

    // GUI thread. Binds a finished signal to this stream instead: whole frames of the stream's
    // sample format, of any length. The player keeps it alive while it exists. Ok on success.
    AudioResult PrepareSignal(std::shared_ptr<const std::vector<std::byte>> signal);

    // GUI thread. Starts the prepared loop from its first frame, to be played
    // loop.plays times when it repeats, otherwise once.
    // AudioResult::Unprepared for a loop that is not the prepared one, AudioResult::StillPlaying
    // while a previous write still plays.
    AudioResult Arm(const ToneLoop& loop);

    // GUI thread. Starts the prepared signal from its first frame, to be played `plays` times
    // (at least once). AudioResult::Unprepared when no signal is prepared,
    // AudioResult::StillPlaying while a previous start still plays.
    AudioResult ArmSignal(std::uint32_t plays);

    // GUI thread. Stops handing out the loop. When it returns no thread reads the buffer.
    void Disarm();

    // Backend thread. Copies up to `bytes` bytes (a whole number of frames) of the loop into
    // `destination`, wrapping at the loop's end and counting the plays down. Returns the
    // bytes copied: fewer than asked (possibly 0) once the last play ends or when not armed;
    // the caller plays silence for the rest.
    std::size_t Read(void* destination, std::size_t bytes) override;

    // Any thread. True while a finished signal is bound (PrepareSignal), not the tone's loop.
    bool WholeStart() const override;

    // Any thread. True from Arm until Disarm or the end of the last play.
    bool Playing() const;
    // Any thread. Plays still to start, the current one included (0 when silent).
    std::uint32_t PlaysLeft() const;
    // Any thread. The bytes handed out since the latest Arm or ArmSignal (LoopSource).
    std::optional<std::uint64_t> BytesSincePlayBegan() const override;

    // GUI thread, before the backend stream is opened. Where the backend reports that the
    // stream failed; the backend takes it (FailureReport) when it opens the stream.
    void SetFailureReport(std::shared_ptr<StreamFailureReport> report) {
        failureReport_ = std::move(report);
    }
    // GUI thread (the backend, while opening). Null when nobody listens.
    std::shared_ptr<StreamFailureReport> FailureReport() const override { return failureReport_; }

private:
    // Binds `length` bytes at `data`, kept alive by `keep`: a finished signal or a loop.
    AudioResult Bind(const std::byte* data, std::size_t length, std::shared_ptr<const void> keep,
                     bool signal);

    mutable std::mutex mutex_;
    std::shared_ptr<const void> buffer_;                 // the loop buffer or the signal
    bool signal_ = false;                                // a finished signal is bound, not a loop
    const std::byte* data_ = nullptr;                    // start of the loop
    std::size_t length_ = 0;                             // bytes of one play
    std::size_t position_ = 0;                           // next byte to hand out
    std::uint32_t playsLeft_ = 0;                        // 0: silent
    bool armedOnce_ = false;                             // a play has been armed
    std::uint64_t handedOut_ = 0;                        // bytes handed out since the arm
    std::shared_ptr<StreamFailureReport> failureReport_; // set before the stream opens
};

} // namespace sonivel
