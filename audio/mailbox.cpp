#include "audio/mailbox.hpp"

#include <utility>

namespace sonivel {

void Mailbox::Post(std::unique_ptr<CaptureBlock> block) {
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
}

BlockPoster Mailbox::Poster() {
    return [this](std::unique_ptr<CaptureBlock> block) { Post(std::move(block)); };
}

void Mailbox::RequestStop(int signal) {
    {
        const std::lock_guard lock(mutex_);
        if (stopSignal_ == 0) {
            stopSignal_ = signal;
        }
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
    return [this, device = std::move(device)](Direction, std::string reason) {
        PostFailure(device + ": " + (reason.empty() ? std::string("the stream failed") : reason));
    };
}

std::optional<std::string> Mailbox::Failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::unique_ptr<CaptureBlock> Mailbox::Wait(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] {
        return stopSignal_ != 0 || failure_.has_value() || !blocks_.empty();
    });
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
