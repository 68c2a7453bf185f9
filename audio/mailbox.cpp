/*
 * Queues captured blocks and keeps the first stop request and the first failure for one waiting
 * thread. The functions given to the streams hold a shared door, not the mailbox itself, so they
 * may outlive it. A post through the door locks the door's mutex and then the mailbox's; taking
 * them in the opposite order could deadlock.
 */
#include "audio/mailbox.hpp"

#include <utility>

namespace sonivel {

Mailbox::Mailbox()
    : door_(std::make_shared<Door>()) {
    door_->box = this;
}

Mailbox::~Mailbox() {
    // Posters hold this lock for their whole call, so a post under way ends before the mailbox
    // goes.
    const std::lock_guard lock(door_->mutex);
    door_->box = nullptr;
}

void Mailbox::Post(std::unique_ptr<CaptureBlock> block) {
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
}

BlockPoster Mailbox::Poster() {
    return [door = door_](std::unique_ptr<CaptureBlock> block) {
        const std::lock_guard lock(door->mutex);
        if (door->box != nullptr) {
            door->box->Post(std::move(block));
        }
    };
}

void Mailbox::RequestStop(int signal) {
    // Woken under the lock: the waiter may end its run and destroy this mailbox as soon as it
    // sees the stop, and it cannot see it before this call is done with the mailbox.
    const std::lock_guard lock(mutex_);
    if (stopSignal_ == 0) {
        stopSignal_ = signal;
    }
    changed_.notify_all();
}

int Mailbox::StopSignal() const {
    const std::lock_guard lock(mutex_);
    return stopSignal_;
}

void Mailbox::PostFailure(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::move(text);
        }
    }
    changed_.notify_all();
}

StreamFailurePoster Mailbox::FailurePoster(std::string device) {
    return [door = door_, device = std::move(device)](Direction, std::string reason) {
        const std::lock_guard lock(door->mutex);
        if (door->box != nullptr) {
            // An empty reason for output device "X" gives: output device "X": the stream failed.
            door->box->PostFailure(device + ": " +
                                   (reason.empty() ? std::string("the stream failed") : reason));
        }
    };
}

std::optional<std::string> Mailbox::Failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::unique_ptr<CaptureBlock> Mailbox::Wait(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any sleep, so a deadline already past just polls the queue.
    changed_.wait_until(lock, deadline, [this] {
        return stopSignal_ != 0 || failure_.has_value() || !blocks_.empty();
    });
    // A stop or a failure goes before waiting blocks, which stay queued until Clear.
    if (stopSignal_ != 0 || failure_ || blocks_.empty()) {
        return nullptr;
    }
    std::unique_ptr<CaptureBlock> block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

void Mailbox::Clear() {
    std::deque<std::unique_ptr<CaptureBlock>> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(blocks_);
    }
    // The blocks go here, outside the lock.
}

} // namespace sonivel
