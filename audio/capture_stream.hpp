#pragma once
// Capture blocks and the capture stream: the queue of blocks waiting at the device, filled
// in order by the backend's thread and handed to the GUI thread one posted event each.
// What arrives while no block is queued waits in a ring of a little over a second and fills
// the blocks queued next, so a GUI thread that is late by less than that loses nothing.
//
// Posting happens outside the queue's lock: full blocks go to an outbox under the lock, and
// one thread at a time empties the outbox in order, so blocks reach the GUI thread in fill
// order (their sequence numbers count up by one) and no audio thread holds a lock while it
// posts.

#include "audio/backend.hpp"
#include "core/app_state.hpp"
#include "core/streams.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sonivel {

class CaptureQueue;

// One capture buffer: a data area (16-bit aligned) that holds the longest block of either
// sample format, and its header fields. A 16-bit block uses the first kCaptureAreaBytes
// bytes as it always has; a float block (measuring) twice as many. Created by NewCaptureBlock,
// owned by exactly one party at a time: the code that created it, the stream it is queued on, the
// posted event, the block cycle.
struct CaptureBlock {
    static constexpr std::uint32_t kDone = 1;     // handed back by the stream
    static constexpr std::uint32_t kPrepared = 2; // prepared on `owner`
    static constexpr std::uint32_t kInQueue = 16; // waiting at the device

    std::array<std::int16_t, (kBlockAreaBytes + 1) / 2> area{}; // starts as silence
    std::uint32_t bufferLength = 0;                             // bytes to record
    std::uint32_t bytesRecorded = 0;
    std::uint32_t flags = 0;
    std::uint64_t sequence = 0;          // fill order on its stream: 1, 2, 3 …
    std::shared_ptr<CaptureQueue> owner; // the stream it was prepared on

    const std::int16_t* Frames() const { return area.data(); }
    // Copies the block's `frames` stereo frames, in the sample format of its stream, out as
    // floats (full scale 1.0): a 16-bit sample divided by 32768, exactly; a float as it is.
    // `out` holds 2 x frames values.
    void FramesAsFloat(SampleFormat sample, std::int32_t frames, float* out) const;
};

// Any thread. A fresh block for a stream at `rate`: FramesPerBlock(rate) frames of the sample
// format long (CaptureBlockBytes(rate) for 16-bit), its area silent, all else zero.
std::unique_ptr<CaptureBlock> NewCaptureBlock(std::int32_t rate,
                                              SampleFormat sample = SampleFormat::S16);

// Hands a filled (or reset) block to the GUI thread. Called on the backend's thread (or on
// the GUI thread when a block is queued or during a reset), never under a lock of the stream;
// must be thread-safe, must not block and must not call back into the stream. The receiver
// owns the block; dropping it frees it.
using BlockPoster = std::function<void(std::unique_ptr<CaptureBlock>)>;

// The shared core of one capture stream. The capture stream and every block prepared on it
// hold it, so a block handed back after its stream was replaced still knows its stream.
class CaptureQueue final : public CaptureSink, public std::enable_shared_from_this<CaptureQueue> {
public:
    // `failed` (may be empty) hears of the stream's failure (StreamFailurePoster).
    CaptureQueue(std::int32_t rate, BlockPoster post, StreamFailurePoster failed = {},
                 SampleFormat sample = SampleFormat::S16);

    // GUI thread. The block operations; Ok on success. A stream that failed takes no more
    // blocks: Queue answers AudioResult::NotEnabled from then on.
    AudioResult Prepare(CaptureBlock& block);
    AudioResult Queue(std::unique_ptr<CaptureBlock>& block); // moves the block away on success only
    AudioResult Unprepare(CaptureBlock& block);

    // The rate the stream was opened with.
    std::int32_t Rate() const { return rate_; }
    // The sample format the stream was opened with (its blocks hold frames of it).
    SampleFormat Sample() const { return sample_; }
    // Any thread. True between Start and Reset (or close): only such a stream takes
    // replacement blocks.
    bool Running() const;
    // Any thread. Blocks waiting at the device.
    std::size_t QueuedBlocks() const;
    // Any thread. Bytes captured while no block was queued and the ring was full (they are
    // lost).
    std::uint64_t DroppedBytes() const { return droppedBytes_.load(std::memory_order_relaxed); }
    // Any thread. Bytes waiting in the ring for the next queued block.
    std::size_t RingBytes() const;
    // The ring's size in bytes: at least one second at the stream's rate.
    std::size_t RingCapacity() const { return ring_.size(); }
    // Any thread. True once the backend reported the stream as failed.
    bool Failed() const { return failure_->Reported(); }

    // Backend thread (CaptureSink).
    void Deliver(const void* data, std::size_t bytes) override;
    std::shared_ptr<StreamFailureReport> FailureReport() const override { return failure_; }

private:
    friend class CaptureStream;
    enum class State { Opened, Running, Stopped, Closed };

    // GUI thread, from CaptureStream.
    void SetRunning();
    void StopAndHandBack();
    void Close();

    // Lock held. Copies into the queued blocks from `in` (null: silence) and moves the full
    // ones to the outbox; returns the bytes taken.
    std::size_t FillBlocks(const std::byte* in, std::size_t bytes);
    // Lock held. Moves what the ring holds into the queued blocks.
    void DrainRing();
    // Lock held. Keeps what no block took in the ring; counts what does not fit as lost.
    void KeepInRing(const std::byte* in, std::size_t bytes);
    // Lock NOT held. Posts the outbox in order unless another thread is doing so already.
    void PostOutbox();

    const std::int32_t rate_;
    const SampleFormat sample_;
    const BlockPoster post_;
    const std::shared_ptr<StreamFailureReport> failure_;
    mutable std::mutex mutex_;
    State state_ = State::Opened;
    std::deque<std::unique_ptr<CaptureBlock>> queued_;
    std::deque<std::unique_ptr<CaptureBlock>> outbox_; // full, in fill order, to be posted
    bool posting_ = false;                             // a thread is emptying the outbox
    std::uint64_t filled_ = 0;                         // blocks filled so far
    std::vector<std::byte> ring_;                      // sized once at construction
    std::size_t ringStart_ = 0;
    std::size_t ringBytes_ = 0;
    std::atomic<std::uint64_t> droppedBytes_{0};
};

// The open capture stream (the program's OpenInput).
class CaptureStream final : public InputStream {
public:
    // GUI thread. `queue` is the sink `backend` delivers to.
    CaptureStream(std::shared_ptr<CaptureQueue> queue,
                  std::unique_ptr<BackendCaptureStream> backend);
    // GUI thread. Closes the device; blocks still queued are released (not posted).
    ~CaptureStream() override;
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // GUI thread. Prepare, queue and unprepare blocks on this stream; Ok on success.
    AudioResult PrepareBlock(CaptureBlock& block) { return queue_->Prepare(block); }
    AudioResult QueueBlock(std::unique_ptr<CaptureBlock>& block) { return queue_->Queue(block); }
    AudioResult UnprepareBlock(CaptureBlock& block) { return queue_->Unprepare(block); }
    // GUI thread. Starts recording into the queued blocks. Ok on success.
    AudioResult Start();
    // GUI thread. Stops capture at once; every queued block comes back, in order, through the
    // poster, marked done with what it recorded so far.
    void Reset() override;

    // GUI thread (the stream's own). The frame, counted from the first this stream handed
    // over since Start, that the input took at `moment` (PlaybackStream::PlayMoment of the
    // same backend); none where the backend cannot tell or frames were lost (DroppedBytes),
    // so that the count no longer tells where a frame stands.
    std::optional<std::int64_t> FrameAtMoment(std::int64_t moment);

    const std::shared_ptr<CaptureQueue>& Queue() const { return queue_; }
    // Any thread. True once the backend reported the stream as failed.
    bool Failed() const { return queue_->Failed(); }

private:
    std::shared_ptr<CaptureQueue> queue_;
    std::unique_ptr<BackendCaptureStream> backend_;
};

} // namespace sonivel
