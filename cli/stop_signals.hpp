#pragma once
// sonivel-cli's stop signals: SIGINT and SIGTERM reach the mailbox its commands wait on.

#include "audio/mailbox.hpp"

namespace sonivel::cli {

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
