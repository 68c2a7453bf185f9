/*
 * Feeds a bound run of bytes to a reader a counted number of times. Binding stores the address,
 * the length and an owner that keeps the bytes alive; arming rewinds the cursor and sets the
 * plays; Read drains them from the other thread. The order is bind, arm, read. Both binding and
 * arming are refused while plays are left, so Disarm comes first to cut a play short.
 */
#include "audio/loop_player.hpp"

#include "audio/backend.hpp"

#include <algorithm>
#include <cstring>

namespace sonivel {

namespace {
// Two 16-bit channels. A float stereo frame is 8 bytes, so whole float frames pass the same
// checks.
constexpr std::size_t kFrameBytes = 4;
} // namespace

AudioResult LoopPlayer::Prepare(const ToneLoop& loop, std::shared_ptr<LoopBufferArea> buffer) {
    if (!buffer || loop.frames != buffer->data() || loop.byteLength == 0 ||
        loop.byteLength % kFrameBytes != 0 || loop.byteLength > sizeof(LoopBufferArea)) {
        return AudioResult::Error;
    }
    // Address and length are taken before buffer is moved: arguments are evaluated in no fixed
    // order.
    const auto* data = reinterpret_cast<const std::byte*>(buffer->data());
    const std::size_t length = loop.byteLength;
    return Bind(data, length, std::move(buffer), false);
}

AudioResult LoopPlayer::PrepareSignal(std::shared_ptr<const std::vector<std::byte>> signal) {
    if (!signal || signal->empty() || signal->size() % kFrameBytes != 0) {
        return AudioResult::Error;
    }
    const std::byte* data = signal->data();
    const std::size_t length = signal->size();
    return Bind(data, length, std::move(signal), true);
}

AudioResult LoopPlayer::Bind(const std::byte* data, std::size_t length,
                             std::shared_ptr<const void> keep, bool signal) {
    const std::lock_guard lock(mutex_);
    if (playsLeft_ != 0) {
        return AudioResult::StillPlaying;
    }
    buffer_ = std::move(keep);
    data_ = data;
    length_ = length;
    signal_ = signal;
    return AudioResult::Ok;
}

AudioResult LoopPlayer::ArmSignal(std::uint32_t plays) {
    const std::lock_guard lock(mutex_);
    if (data_ == nullptr || !signal_) {
        return AudioResult::Unprepared;
    }
    if (playsLeft_ != 0) {
        return AudioResult::StillPlaying;
    }
    playsLeft_ = std::max<std::uint32_t>(plays, 1);
    position_ = 0;
    armedOnce_ = true;
    handedOut_ = 0;
    return AudioResult::Ok;
}

AudioResult LoopPlayer::Arm(const ToneLoop& loop) {
    const std::lock_guard lock(mutex_);
    // A loop is known again by its address and length alone; new samples written into the same
    // buffer need no new Prepare.
    if (data_ == nullptr || signal_ || reinterpret_cast<const std::byte*>(loop.frames) != data_ ||
        loop.byteLength != length_) {
        return AudioResult::Unprepared;
    }
    if (playsLeft_ != 0) {
        return AudioResult::StillPlaying;
    }
    playsLeft_ = loop.repeats ? std::max<std::uint32_t>(loop.plays, 1) : 1;
    position_ = 0;
    armedOnce_ = true;
    handedOut_ = 0;
    return AudioResult::Ok;
}

void LoopPlayer::Disarm() {
    const std::lock_guard lock(mutex_);
    // The lock waits out a Read in progress. The binding and the byte count stay, so the same
    // bytes can be armed again.
    playsLeft_ = 0;
    position_ = 0;
}

std::size_t LoopPlayer::Read(void* destination, std::size_t bytes) {
    auto* out = static_cast<std::byte*>(destination);
    bytes -= bytes % kFrameBytes;
    std::size_t copied = 0;
    const std::lock_guard lock(mutex_);
    while (copied < bytes && playsLeft_ != 0) {
        // With length_ 8, position_ 4, two plays left and 12 bytes asked, the first pass copies 4
        // and wraps, the second copies 8 and ends the last play.
        const std::size_t n = std::min(length_ - position_, bytes - copied);
        std::memcpy(out + copied, data_ + position_, n);
        copied += n;
        position_ += n;
        handedOut_ += n;
        if (position_ == length_) {
            position_ = 0;
            --playsLeft_;
        }
    }
    return copied;
}

bool LoopPlayer::WholeStart() const {
    const std::lock_guard lock(mutex_);
    return signal_;
}

std::optional<std::uint64_t> LoopPlayer::BytesSincePlayBegan() const {
    const std::lock_guard lock(mutex_);
    return armedOnce_ ? std::optional<std::uint64_t>(handedOut_) : std::nullopt;
}

bool LoopPlayer::Playing() const {
    const std::lock_guard lock(mutex_);
    return playsLeft_ != 0;
}

std::uint32_t LoopPlayer::PlaysLeft() const {
    const std::lock_guard lock(mutex_);
    return playsLeft_;
}

} // namespace sonivel
