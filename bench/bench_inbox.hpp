#pragma once
// The benchmarks' stand-in for the GUI thread's event queue: the audio layer's mailbox, taken
// from with a wait.

#include "audio/mailbox.hpp"

#include <chrono>
#include <memory>

namespace sonivel::bench {

class Inbox {
public:
    BlockPoster Poster() { return mailbox_.Poster(); }
    // The oldest block, waiting up to `wait` for one; null when none came.
    std::unique_ptr<CaptureBlock> Take(std::chrono::milliseconds wait) {
        return mailbox_.Wait(Mailbox::Clock::now() + wait);
    }

private:
    Mailbox mailbox_;
};

} // namespace sonivel::bench
