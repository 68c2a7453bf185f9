#pragma once
// The small interface every audio backend implements (PulseAudio, ALSA, the loopback pair,
// and test doubles). A backend is a context (device lists, format query, stream opening)
// and the streams it opens. The block queue of capture and the loop cursor of playback live
// once, above the backends (capture_stream.hpp, loop_player.hpp); a backend only moves audio
// between them and its device.
//
// Threads: Backend methods and the stream control methods (Start, Reset, Play, Stop) are
// called on the GUI thread. A backend's own thread (or its server's thread) calls
// only CaptureSink::Deliver and LoopSource::Read.

#include "core/geometry.hpp"
#include "core/streams.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonivel {

enum class Direction { Capture, Playback };

// Tells the GUI thread that an open stream stopped for good: its device went away, the
// sound server died or stopped answering, the driver reported an error that does not
// recover. Called on any thread (an audio thread or the GUI thread), never under a lock of
// the audio layer, at most once per stream; it must be thread-safe and must not block (post
// an event and return).
using StreamFailurePoster = std::function<void(Direction direction, std::string reason)>;

// The once-only failure report of one stream. Any thread.
class StreamFailureReport {
public:
    StreamFailureReport(Direction direction, StreamFailurePoster post)
        : direction_(direction)
        , post_(std::move(post)) {}

    // Any thread, never under a lock. The first call posts; later calls do nothing.
    void Report(const std::string& reason) {
        if (!reported_.exchange(true, std::memory_order_acq_rel) && post_) {
            post_(direction_, reason);
        }
    }
    // Any thread. True once the stream was reported as failed.
    bool Reported() const { return reported_.load(std::memory_order_acquire); }

private:
    const Direction direction_;
    const StreamFailurePoster post_;
    std::atomic<bool> reported_{false};
};

// A device as the lists show it: its description for people and the identity the sound
// system keeps for it across restarts (PulseAudio's source or sink name, ALSA's
// "hw:CARD=id,DEV=n"); empty where the backend has none.
struct DeviceInfo {
    std::string name;
    std::string id;
    bool operator==(const DeviceInfo&) const = default;
};

// Where a capture backend puts what it records.
class CaptureSink {
public:
    // Backend thread. Appends `bytes` bytes of interleaved stereo frames in the stream's sample
    // format (16-bit unless the stream was opened for float); a null
    // `data` stands for `bytes` bytes of silence (a hole in the recording). Must not block
    // for long: it copies into the queued blocks and posts the full ones.
    virtual void Deliver(const void* data, std::size_t bytes) = 0;

    // Any thread. Where the backend reports that this stream failed (null: nobody listens).
    virtual std::shared_ptr<StreamFailureReport> FailureReport() const { return nullptr; }

protected:
    ~CaptureSink() = default;
};

// What a playback backend plays from: the loop cursor (LoopPlayer).
class LoopSource {
public:
    // Backend thread. Copies up to `bytes` bytes (a whole number of frames) of what is to be
    // played next into `destination`; returns the bytes copied. Fewer than asked (possibly 0)
    // means nothing more is to be played now: the backend plays silence for the rest.
    virtual std::size_t Read(void* destination, std::size_t bytes) = 0;

    // Any thread. True when what is armed must sound from its very first frame even if it
    // starts a little later for it (a finished signal, played to be measured); false when it
    // must sound at once (the tone, started by a click).
    virtual bool WholeStart() const { return false; }

    // Any thread. Where the backend reports that this stream failed (null: nobody listens).
    virtual std::shared_ptr<StreamFailureReport> FailureReport() const { return nullptr; }

    // The bytes Read has handed out since the latest play began (0 before its first frame
    // goes); none when no play has begun since the stream opened. Consistent with Read when
    // asked by the backend under the lock its Read calls run under.
    virtual std::optional<std::uint64_t> BytesSincePlayBegan() const { return std::nullopt; }

protected:
    ~LoopSource() = default;
};

// An open capture stream of a backend. It delivers nothing until Start.
class BackendCaptureStream {
public:
    virtual ~BackendCaptureStream() = default;
    // GUI thread. Starts recording into the sink. Ok on success.
    virtual AudioResult Start() = 0;
    // GUI thread. Stops recording and discards what the device still holds; when it
    // returns the backend delivers nothing more until the next Start.
    virtual void Reset() = 0;
    // The frame (counted from the first delivered to the sink since Start, 0 up; it may lie
    // ahead of what was delivered so far, or before its first frame) that the input took at
    // `moment` (a BackendPlaybackStream::PlayMoment of the same backend). None where the
    // backend cannot tell.
    virtual std::optional<std::int64_t> FrameAtMoment(std::int64_t) { return std::nullopt; }
};

// An open playback stream of a backend: it plays what its LoopSource gives.
class BackendPlaybackStream {
public:
    virtual ~BackendPlaybackStream() = default;
    // GUI thread. The loop source has just been armed: start pulling from it. Ok on success.
    virtual AudioResult Play() = 0;
    // GUI thread. Stops the output at once and discards what the device still holds
    // (synchronous). Harmless on a silent stream.
    virtual void Stop() = 0;
    // The moment the first frame of the latest play (LoopSource::BytesSincePlayBegan) went
    // out of the device, on the backend's own clock (nanoseconds, one clock for all of the
    // backend's streams). None where the backend cannot tell, or not yet (the play has not
    // begun, or it ended too long ago to place it).
    virtual std::optional<std::int64_t> PlayMoment() { return std::nullopt; }
};

// A device's own state as the sound system keeps it, for the sound-card test's set-up check:
// its own sample rate (a stream at another rate is resampled) and its volume and mute.
struct DeviceCondition {
    std::int32_t Rate = 0;                    // the device's own rate; 0 when unknown
    std::vector<std::uint32_t> ChannelVolume; // per channel, in the server's units
    std::uint32_t NormalVolume = 0;           // the units' 100 % (0 dB)
    bool Muted = false;
    // The channels' mean volume in per cent of 100 % (0 dB).
    double VolumePercent() const {
        if (ChannelVolume.empty() || NormalVolume == 0) {
            return 100.0;
        }
        double sum = 0.0;
        for (const std::uint32_t v : ChannelVolume) {
            sum += v;
        }
        return 100.0 * sum / static_cast<double>(ChannelVolume.size()) / NormalVolume;
    }
};

// One of the backend's own open streams on a device, as the sound system keeps it: the
// stream's volume and mute (`Condition`'s Rate is the stream's rate). PulseAudio keeps them
// per stream, and module-stream-restore gives a program's new stream the volume its last one
// was left at. `Stream` names it to SetStreamCondition.
struct StreamCondition {
    std::uint32_t Stream = 0;
    DeviceCondition Condition;
};

class Backend {
public:
    virtual ~Backend() = default;

    // GUI thread. A short name of the backend ("PulseAudio", "ALSA", "Loopback").
    virtual std::string Name() const = 0;

    // GUI thread. Device names in this backend's device order (full length).
    virtual std::vector<std::string> DeviceNames(Direction direction) = 0;

    // GUI thread. The devices with their stable identities, in the order of DeviceNames.
    // Backends without identities keep this default (empty ids).
    virtual std::vector<DeviceInfo> Devices(Direction direction) {
        std::vector<DeviceInfo> devices;
        for (std::string& name : DeviceNames(direction)) {
            devices.push_back({std::move(name), {}});
        }
        return devices;
    }

    // GUI thread. What the sound system is, for people: "PulseAudio 16.1 on PipeWire 0.3.65",
    // "ALSA", "Loopback".
    virtual std::string SoundSystem() const { return Name(); }

    // GUI thread. False once the backend's connection to its sound system is lost for good
    // (a server that died or stopped answering); a new backend must be made then.
    virtual bool Alive() const { return true; }

    // The device's own rate, volume and mute; none when the sound system does not say.
    virtual std::optional<DeviceCondition> Condition(Direction, std::int32_t) { return {}; }
    // Sets the device's volume per channel and its mute (as Condition answered them); false
    // when it cannot.
    virtual bool SetCondition(Direction, std::int32_t, const DeviceCondition&) { return false; }
    // The volume and mute of the streams this backend has open on the device; empty where the
    // sound system keeps none per stream.
    virtual std::vector<StreamCondition> StreamConditions(Direction, std::int32_t) { return {}; }
    // Sets one of them (a `Stream` StreamConditions answered) as Condition answered it; false
    // when it cannot.
    virtual bool SetStreamCondition(Direction, std::uint32_t, const DeviceCondition&) {
        return false;
    }

    // GUI thread. Can device `device` (−1: the backend's default device) handle stereo in
    // the sample format at `rate`? AudioResult::Ok, AudioResult::BadFormat (also for a sample
    // format the backend or device does not offer), or another failure code when the device
    // cannot be asked. Opens nothing that stays open.
    virtual AudioResult QueryFormat(Direction direction, std::int32_t device, std::int32_t rate,
                                    SampleFormat sample) = 0;

    // GUI thread. Opens a capture stream at `rate` in the sample format whose blocks are
    // `blockBytes` long; the sink outlives the stream. On failure returns null and sets
    // `result` to the failure (BadFormat as QueryFormat answers it).
    virtual std::unique_ptr<BackendCaptureStream>
    OpenCapture(std::int32_t device, std::int32_t rate, SampleFormat sample, std::size_t blockBytes,
                CaptureSink& sink, AudioResult& result) = 0;

    // GUI thread. Opens a playback stream at `rate` in the sample format that plays from
    // `source` (which outlives the stream; it gives whole frames of that format). The stream
    // starts silent. On failure returns null and sets `result`.
    virtual std::unique_ptr<BackendPlaybackStream>
    OpenPlayback(std::int32_t device, std::int32_t rate, SampleFormat sample, LoopSource& source,
                 AudioResult& result) = 0;
};

} // namespace sonivel
