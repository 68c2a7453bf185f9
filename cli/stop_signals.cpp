#include "cli/stop_signals.hpp"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace sonivel::cli {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void BlockStopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void WatchStopSignals(Mailbox& mailbox) {
    std::thread([&mailbox] {
        const sigset_t set = StopSet();
        while (true) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) {
                continue;
            }
            if (mailbox.StopSignal() != 0) {
                // A second request while the first is still being served (a sound server
                // that does not answer): leave at once.
                std::_Exit(128 + signal);
            }
            mailbox.RequestStop(signal);
        }
    }).detach();
}

} // namespace sonivel::cli
