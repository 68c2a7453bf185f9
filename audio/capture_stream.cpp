#include "audio/capture_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sonivel {

std::unique_ptr<CaptureBlock> NewCaptureBlock(std::int32_t rate) {
    auto block = std::make_unique<CaptureBlock>();
    block->bufferLength = static_cast<std::uint32_t>(CaptureBlockBytes(rate));
    return block;
}

CaptureQueue::CaptureQueue(std::int32_t rate, BlockPoster post)
    : rate_(rate)
    , post_(std::move(post)) {}

int CaptureQueue::Prepare(CaptureBlock& block) {
    if (block.bufferLength == 0 || block.bufferLength > kCaptureAreaBytes - 1 ||
        (block.flags & CaptureBlock::kInQueue) != 0) {
        return kResultError;
    }
    if ((block.flags & CaptureBlock::kPrepared) != 0) {
        return block.owner.get() == this ? kResultOk : kResultError;
    }
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::Closed) {
            return kResultError;
        }
    }
    if (backend_ != nullptr) {
        if (const int result = backend_->OnPrepareBlock(); result != kResultOk) {
            return result;
        }
    }
    block.owner = shared_from_this();
    block.flags = CaptureBlock::kPrepared;
    return kResultOk;
}

int CaptureQueue::Queue(std::unique_ptr<CaptureBlock>& block) {
    if (!block || (block->flags & CaptureBlock::kPrepared) == 0 || block->owner.get() != this) {
        return kResultUnprepared;
    }
    if ((block->flags & CaptureBlock::kInQueue) != 0) {
        return kResultStillPlaying;
    }
    if (backend_ != nullptr) {
        if (const int result = backend_->OnQueueBlock(); result != kResultOk) {
            return result;
        }
    }
    const std::lock_guard lock(mutex_);
    if (state_ == State::Closed) {
        return kResultError;
    }
    block->bytesRecorded = 0;
    block->flags = (block->flags & ~CaptureBlock::kDone) | CaptureBlock::kInQueue;
    queued_.push_back(std::move(block));
    return kResultOk;
}

int CaptureQueue::Unprepare(CaptureBlock& block) {
    if ((block.flags & CaptureBlock::kInQueue) != 0) {
        return kResultStillPlaying;
    }
    if ((block.flags & CaptureBlock::kPrepared) == 0) {
        return kResultOk;
    }
    if (block.owner.get() != this) {
        return kResultUnprepared;
    }
    if (backend_ != nullptr) {
        if (const int result = backend_->OnUnprepareBlock(); result != kResultOk) {
            return result;
        }
    }
    block.flags &= ~CaptureBlock::kPrepared;
    return kResultOk;
}

bool CaptureQueue::Running() const {
    const std::lock_guard lock(mutex_);
    return state_ == State::Running;
}

std::size_t CaptureQueue::QueuedBlocks() const {
    const std::lock_guard lock(mutex_);
    return queued_.size();
}

void CaptureQueue::Deliver(const void* data, std::size_t bytes) {
    const auto* in = static_cast<const std::byte*>(data);
    const std::lock_guard lock(mutex_);
    if (state_ != State::Running) {
        return;
    }
    while (bytes > 0) {
        if (queued_.empty()) {
            droppedBytes_.fetch_add(bytes, std::memory_order_relaxed);
            return;
        }
        CaptureBlock& block = *queued_.front();
        auto* area = reinterpret_cast<std::byte*>(block.area.data());
        const std::size_t n =
            std::min<std::size_t>(bytes, block.bufferLength - block.bytesRecorded);
        if (in != nullptr) {
            std::memcpy(area + block.bytesRecorded, in, n);
            in += n;
        } else {
            std::memset(area + block.bytesRecorded, 0, n);
        }
        block.bytesRecorded += static_cast<std::uint32_t>(n);
        bytes -= n;
        if (block.bytesRecorded == block.bufferLength) {
            std::unique_ptr<CaptureBlock> full = std::move(queued_.front());
            queued_.pop_front();
            full->flags = (full->flags & ~CaptureBlock::kInQueue) | CaptureBlock::kDone;
            // Posted under the lock so that blocks reach the GUI thread in fill order.
            post_(std::move(full));
        }
    }
}

void CaptureQueue::Attach(BackendCaptureStream* backend) {
    backend_ = backend;
}

void CaptureQueue::SetRunning() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Closed) {
        state_ = State::Running;
    }
}

void CaptureQueue::StopAndHandBack() {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Closed) {
        return;
    }
    state_ = State::Stopped;
    while (!queued_.empty()) {
        std::unique_ptr<CaptureBlock> block = std::move(queued_.front());
        queued_.pop_front();
        block->flags = (block->flags & ~CaptureBlock::kInQueue) | CaptureBlock::kDone;
        post_(std::move(block));
    }
}

void CaptureQueue::Close() {
    std::deque<std::unique_ptr<CaptureBlock>> released;
    {
        const std::lock_guard lock(mutex_);
        state_ = State::Closed;
        backend_ = nullptr;
        released.swap(queued_);
    }
    // `released` goes here, outside the lock: each block drops its hold on this queue.
}

CaptureStream::CaptureStream(std::shared_ptr<CaptureQueue> queue,
                             std::unique_ptr<BackendCaptureStream> backend)
    : queue_(std::move(queue))
    , backend_(std::move(backend)) {
    queue_->Attach(backend_.get());
}

CaptureStream::~CaptureStream() {
    // The backend stream goes first: once it is destroyed no thread delivers any more.
    queue_->Close();
    backend_.reset();
}

int CaptureStream::Start() {
    queue_->SetRunning();
    const int result = backend_->Start();
    if (result != kResultOk) {
        queue_->StopAndHandBack();
    }
    return result;
}

void CaptureStream::Reset() {
    backend_->Reset();
    queue_->StopAndHandBack();
}

} // namespace sonivel
