#pragma once
// The one hand-off into sonivel-cli's main thread: captured blocks posted by the audio
// threads, and the stop request of the signal watcher. The main thread waits here.

#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sonivel::cli {

// A run whose capture hands back no block for this long has stalled: its device is lost.
inline constexpr auto kStallTimeout = std::chrono::seconds(3);

class Mailbox {
public:
    using Clock = std::chrono::steady_clock;

    // Any thread (audio threads). Never blocks for long.
    void Post(std::unique_ptr<CaptureBlock> block);
    BlockPoster Poster();

    // Any thread (the signal watcher). Records the first stop signal and wakes the waiter.
    void RequestStop(int signal);
    // The signal that asked to stop, 0 while none did.
    int StopSignal() const;

    // Any thread (audio threads). Records the first stream failure ("output device: the
    // server went away") and wakes the waiter.
    void PostFailure(std::string text);
    // The failure poster for a stream on `device` (its label, e.g. output device "X").
    StreamFailurePoster FailurePoster(std::string device);
    // The first stream failure posted, if any.
    std::optional<std::string> Failure() const;

    // Main thread. The oldest block, waiting until `deadline` for one; null when none came,
    // when a stop was requested or when a stream failed.
    std::unique_ptr<CaptureBlock> Wait(Clock::time_point deadline);

    // Main thread. Drops every waiting block.
    void Clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<CaptureBlock>> blocks_;
    int stopSignal_ = 0;
    std::optional<std::string> failure_;
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread started after it, so that
// they are taken only by the watcher's sigwait (no handler, no I/O in a handler). SIGPIPE is
// ignored: a closed output pipe is a failed write, which the commands report. Call first in
// main().
void BlockStopSignals();

// Starts the watcher thread: it waits for SIGINT or SIGTERM and passes it to the mailbox,
// which must live until the process ends. A second signal after the first ends the process
// at once with status 128 + signal.
void WatchStopSignals(Mailbox& mailbox);

} // namespace sonivel::cli
