/*
 * Moves captured audio from the backend's thread into waiting blocks and hands these back through
 * a poster. Deliver empties the ring into the blocks first, then fills them with the new bytes and
 * keeps the rest in the ring. Full blocks collect in an outbox, which PostOutbox empties once the
 * lock is released. A block must pass Prepare and then Queue before it can be filled. One mutex
 * guards the state, the waiting blocks, the outbox and the ring, while CaptureStream keeps queue
 * and backend in step.
 */
#include "audio/capture_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sonivel {

// Sets the length alone: the area has the same size for each rate and format, and the flags start
// at 0, so Queue refuses the block until Prepare has accepted it.
std::unique_ptr<CaptureBlock> NewCaptureBlock(std::int32_t rate, SampleFormat sample) {
    auto block = std::make_unique<CaptureBlock>();
    block->bufferLength =
        sample == SampleFormat::S16
            ? static_cast<std::uint32_t>(CaptureBlockBytes(rate))
            : static_cast<std::uint32_t>(FramesPerBlock(rate) * FrameBytes(SampleFormat::Float32));
    return block;
}

void CaptureBlock::FramesAsFloat(SampleFormat sample, std::int32_t frames, float* out) const {
    // Two values per stereo frame; a negative count becomes 0 here, as the cast to an unsigned
    // type would otherwise make it huge.
    const std::size_t values = 2 * static_cast<std::size_t>(std::max(frames, 0));
    if (sample == SampleFormat::Float32) {
        // The area is declared as 16-bit values but holds raw float bytes for such a stream, hence
        // the byte copy, limited to the area's size.
        std::memcpy(out, area.data(), std::min(values * sizeof(float), sizeof(area)));
        return;
    }
    for (std::size_t i = 0; i < values && i < area.size(); ++i) {
        // The range is -1.0 up to just below 1.0: -32768 gives -1.0, 16384 gives 0.5 and 32767
        // gives 32767/32768.
        out[i] = static_cast<float>(area[i]) / 32768.0f;
    }
}

namespace {

// A little over a second at `rate`: whole blocks, one more than a second needs.
std::size_t RingSizeFor(std::int32_t rate, SampleFormat sample) {
    const auto frame = static_cast<std::size_t>(FrameBytes(sample));
    // At least one frame per block, so that the rounding below does not divide by zero when the
    // rate yields no frames.
    const auto block = static_cast<std::size_t>(std::max(FramesPerBlock(rate), 1)) * frame;
    const auto second = static_cast<std::size_t>(std::max(rate, 1)) * frame;
    // Rounds the second up to whole blocks and adds one. With a block of 4000 bytes and a second
    // of 10000, 13999 / 4000 is 3, so the ring gets 12000 + 4000 = 16000 bytes.
    return (second + block - 1) / block * block + block;
}

} // namespace

// The object must be owned by a shared_ptr before Prepare is called, because that uses
// shared_from_this. The ring keeps the size it gets here, so RingCapacity can read it without the
// lock.
CaptureQueue::CaptureQueue(std::int32_t rate, BlockPoster post, StreamFailurePoster failed,
                           SampleFormat sample)
    : rate_(rate)
    , sample_(sample)
    , post_(std::move(post))
    , failure_(std::make_shared<StreamFailureReport>(Direction::Capture, std::move(failed)))
    , ring_(RingSizeFor(rate, sample)) {}

AudioResult CaptureQueue::Prepare(CaptureBlock& block) {
    // FillBlocks relies on these limits: a length of 0 would give it nothing to fill, and one
    // beyond the area would make it write past the end.
    if (block.bufferLength == 0 || block.bufferLength > kBlockAreaBytes - 1 ||
        (block.flags & CaptureBlock::kInQueue) != 0) {
        return AudioResult::Error;
    }
    // Preparing twice on the same queue is harmless and changes nothing; a block still prepared on
    // another queue has to be unprepared there first.
    if ((block.flags & CaptureBlock::kPrepared) != 0) {
        return block.owner.get() == this ? AudioResult::Ok : AudioResult::Error;
    }
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::Closed) {
            return AudioResult::Error;
        }
    }
    // The block now shares ownership of this queue, which therefore outlives its stream for as
    // long as a block refers to it.
    block.owner = shared_from_this();
    block.flags = CaptureBlock::kPrepared;
    return AudioResult::Ok;
}

// Each refusal returns before the move, so the caller still owns the block then; after success the
// caller's pointer is null.
AudioResult CaptureQueue::Queue(std::unique_ptr<CaptureBlock>& block) {
    if (!block || (block->flags & CaptureBlock::kPrepared) == 0 || block->owner.get() != this) {
        return AudioResult::Unprepared;
    }
    if ((block->flags & CaptureBlock::kInQueue) != 0) {
        return AudioResult::StillPlaying;
    }
    if (failure_->Reported()) {
        return AudioResult::NotEnabled; // the device is gone: nothing would ever fill the block
    }
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::Closed) {
            return AudioResult::Error;
        }
        // FillBlocks writes at bytesRecorded, so a reused block has to start again from 0.
        block->bytesRecorded = 0;
        block->flags = (block->flags & ~CaptureBlock::kDone) | CaptureBlock::kInQueue;
        queued_.push_back(std::move(block));
        if (state_ == State::Running) {
            DrainRing(); // what came while no block was queued goes first
        }
    }
    // DrainRing may have filled the new block at once. Posting waits until the lock above is
    // released, since PostOutbox takes the same mutex.
    PostOutbox();
    return AudioResult::Ok;
}

// A block that was not prepared counts as success, whoever its owner is; the owner matters just
// for a prepared one.
AudioResult CaptureQueue::Unprepare(CaptureBlock& block) {
    if ((block.flags & CaptureBlock::kInQueue) != 0) {
        return AudioResult::StillPlaying;
    }
    if ((block.flags & CaptureBlock::kPrepared) == 0) {
        return AudioResult::Ok;
    }
    if (block.owner.get() != this) {
        return AudioResult::Unprepared;
    }
    block.flags &= ~CaptureBlock::kPrepared;
    return AudioResult::Ok;
}

// This and the two counts below are snapshots: another thread may change the value as soon as the
// lock is released.
bool CaptureQueue::Running() const {
    const std::lock_guard lock(mutex_);
    return state_ == State::Running;
}

std::size_t CaptureQueue::QueuedBlocks() const {
    const std::lock_guard lock(mutex_);
    return queued_.size();
}

std::size_t CaptureQueue::RingBytes() const {
    const std::lock_guard lock(mutex_);
    return ringBytes_;
}

std::size_t CaptureQueue::FillBlocks(const std::byte* in, std::size_t bytes) {
    std::size_t taken = 0;
    while (taken < bytes && !queued_.empty()) {
        CaptureBlock& block = *queued_.front();
        auto* area = reinterpret_cast<std::byte*>(block.area.data());
        // The smaller of what is left to take and what the front block still lacks. With 90 bytes
        // for a block at 60 of 100, it takes 40 and completes the block; the other 50 go to the
        // next one, or stay untaken if none waits.
        const std::size_t n =
            std::min<std::size_t>(bytes - taken, block.bufferLength - block.bytesRecorded);
        if (in != nullptr) {
            std::memcpy(area + block.bytesRecorded, in + taken, n);
        } else {
            std::memset(area + block.bytesRecorded, 0, n);
        }
        block.bytesRecorded += static_cast<std::uint32_t>(n);
        taken += n;
        if (block.bytesRecorded == block.bufferLength) {
            std::unique_ptr<CaptureBlock> full = std::move(queued_.front());
            queued_.pop_front();
            full->flags = (full->flags & ~CaptureBlock::kInQueue) | CaptureBlock::kDone;
            // Numbers start at 1 and run on across a stop and a new start, as filled_ is not set
            // back.
            full->sequence = ++filled_;
            outbox_.push_back(std::move(full));
        }
    }
    return taken;
}

void CaptureQueue::DrainRing() {
    while (ringBytes_ > 0 && !queued_.empty()) {
        // One pass reaches at most to the ring's physical end. With 50 bytes from position 80 in a
        // ring of 100, it passes on 20, wraps to 0 and then passes on 30.
        const std::size_t run = std::min(ringBytes_, ring_.size() - ringStart_);
        const std::size_t taken = FillBlocks(ring_.data() + ringStart_, run);
        ringStart_ = (ringStart_ + taken) % ring_.size();
        ringBytes_ -= taken;
    }
    if (ringBytes_ == 0) {
        ringStart_ = 0;
    }
}

void CaptureQueue::KeepInRing(const std::byte* in, std::size_t bytes) {
    const std::size_t room = ring_.size() - ringBytes_;
    // Limiting the copy to the free room keeps the loop below from overwriting unread bytes; a
    // full ring keeps nothing.
    const std::size_t kept = std::min(bytes, room);
    if (kept < bytes) {
        // A stall longer than the ring: the newest audio is lost (and counted), what is in
        // the ring stays in order.
        droppedBytes_.fetch_add(bytes - kept, std::memory_order_relaxed);
    }
    std::size_t done = 0;
    while (done < kept) {
        // The first free position, wrapped. In a ring of 100 with 20 bytes from position 70 it is
        // 90, so 30 new bytes go in as 10 at the end and 20 at the front.
        const std::size_t end = (ringStart_ + ringBytes_) % ring_.size();
        const std::size_t run = std::min(kept - done, ring_.size() - end);
        if (in != nullptr) {
            std::memcpy(ring_.data() + end, in + done, run);
        } else {
            std::memset(ring_.data() + end, 0, run);
        }
        ringBytes_ += run;
        done += run;
    }
}

void CaptureQueue::PostOutbox() {
    std::unique_lock lock(mutex_);
    if (posting_) {
        return; // the thread posting now takes ours too, in order
    }
    posting_ = true;
    while (!outbox_.empty()) {
        std::unique_ptr<CaptureBlock> block = std::move(outbox_.front());
        outbox_.pop_front();
        // The poster runs unlocked, so other threads can add to the outbox meanwhile; the loop
        // looks again after relocking and takes those blocks too.
        lock.unlock();
        post_(std::move(block));
        lock.lock();
    }
    // Cleared under the same lock that saw the outbox empty, so a block added later finds no
    // poster active and its own thread posts it.
    posting_ = false;
}

void CaptureQueue::Deliver(const void* data, std::size_t bytes) {
    const auto* in = static_cast<const std::byte*>(data);
    {
        const std::lock_guard lock(mutex_);
        // Bytes arriving outside a recording are discarded and do not count as dropped.
        if (state_ != State::Running) {
            return;
        }
        DrainRing();
        std::size_t taken = 0;
        // Bytes still in the ring mean that no block is waiting. The new ones must then queue up
        // behind them to keep the audio in order.
        if (ringBytes_ == 0) {
            taken = FillBlocks(in, bytes);
        }
        if (taken < bytes) {
            KeepInRing(in == nullptr ? nullptr : in + taken, bytes - taken);
        }
    }
    PostOutbox();
}

// Clears the ring so that a new recording starts without old audio. Closed is final: a closed
// queue does not run again.
void CaptureQueue::SetRunning() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Closed) {
        state_ = State::Running;
        ringStart_ = 0;
        ringBytes_ = 0;
    }
}

// Blocks go behind those already in the outbox, so the order holds. The front one may be partly
// filled and the rest empty, and bytesRecorded tells how far each got.
void CaptureQueue::StopAndHandBack() {
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::Closed) {
            return;
        }
        state_ = State::Stopped;
        ringStart_ = 0;
        ringBytes_ = 0; // what the ring held belongs to the stopped recording
        while (!queued_.empty()) {
            std::unique_ptr<CaptureBlock> block = std::move(queued_.front());
            queued_.pop_front();
            block->flags = (block->flags & ~CaptureBlock::kInQueue) | CaptureBlock::kDone;
            block->sequence = ++filled_;
            outbox_.push_back(std::move(block));
        }
    }
    PostOutbox();
}

// Waiting blocks own this queue and the queue owns them; emptying both lists breaks that cycle,
// which would otherwise keep them alive.
void CaptureQueue::Close() {
    std::deque<std::unique_ptr<CaptureBlock>> released;
    std::deque<std::unique_ptr<CaptureBlock>> unposted;
    {
        const std::lock_guard lock(mutex_);
        state_ = State::Closed;
        released.swap(queued_);
        unposted.swap(outbox_);
    }
    // `released` goes here, outside the lock: each block drops its hold on this queue.
}

// Neither pointer may be null, as the methods use both without a check.
CaptureStream::CaptureStream(std::shared_ptr<CaptureQueue> queue,
                             std::unique_ptr<BackendCaptureStream> backend)
    : queue_(std::move(queue))
    , backend_(std::move(backend)) {}

CaptureStream::~CaptureStream() {
    // The queue closes first: from then on it ignores what the backend still delivers and
    // releases its blocks; then the backend stream goes, and once it is destroyed no thread
    // delivers any more.
    queue_->Close();
    backend_.reset();
}

AudioResult CaptureStream::Start() {
    // Running comes before the backend starts, because Deliver discards what arrives earlier. If
    // the start fails, the waiting blocks go back through the poster.
    queue_->SetRunning();
    const AudioResult result = backend_->Start();
    if (result != AudioResult::Ok) {
        queue_->StopAndHandBack();
    }
    return result;
}

void CaptureStream::Reset() {
    // The backend stops first, while the queue still accepts bytes; after that the blocks are
    // handed back.
    backend_->Reset();
    queue_->StopAndHandBack();
}

std::optional<std::int64_t> CaptureStream::FrameAtMoment(std::int64_t moment) {
    // The drop count is not set back, so after one loss this stays without an answer, even after a
    // new start.
    if (queue_->DroppedBytes() != 0) {
        return std::nullopt;
    }
    return backend_->FrameAtMoment(moment);
}

} // namespace sonivel
