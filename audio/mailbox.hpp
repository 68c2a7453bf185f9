#pragma once
// The one hand-off from the audio threads to the thread that runs a measuring session (or
// sonivel-cli's main thread): captured blocks and the streams' failures posted by the audio
// threads, and a stop request (a signal, or a Cancel from another thread). The consumer
// waits here.

#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sonivel {

// A run whose capture hands back no block for this long has stalled: its device is lost.
inline constexpr auto kStallTimeout = std::chrono::seconds(3);

class Mailbox {
public:
    using Clock = std::chrono::steady_clock;

    Mailbox();
    // What an audio thread posts from now on is dropped: a sound system may report a stream's
    // failure from a thread of its own after the stream was closed.
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Any thread (audio threads). Never blocks for long.
    void Post(std::unique_ptr<CaptureBlock> block);
    BlockPoster Poster();

    // The stop request of a Cancel (not a signal).
    static constexpr int kCancel = -1;
    // Any thread (the signal watcher, a Cancel). Records the first stop request (a signal
    // number, or kCancel) and wakes the waiter.
    void RequestStop(int signal);
    // The first stop request, 0 while none came.
    int StopSignal() const;

    // Any thread (audio threads). Records the first stream failure ("output device: the
    // server went away") and wakes the waiter.
    void PostFailure(std::string text);
    // The failure poster for a stream on `device` (its label, e.g. output device "X").
    StreamFailurePoster FailurePoster(std::string device);
    // The first stream failure posted, if any.
    std::optional<std::string> Failure() const;

    // The consumer's thread. The oldest block, waiting until `deadline` for one; null when none
    // came, when a stop was requested or when a stream failed.
    std::unique_ptr<CaptureBlock> Wait(Clock::time_point deadline);

    // The consumer's thread. Drops every waiting block.
    void Clear();

private:
    // What the posters reach the mailbox through, while it is there.
    struct Door {
        std::mutex mutex;
        Mailbox* box = nullptr;
    };

    std::shared_ptr<Door> door_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<CaptureBlock>> blocks_;
    int stopSignal_ = 0;
    std::optional<std::string> failure_;
};

} // namespace sonivel
