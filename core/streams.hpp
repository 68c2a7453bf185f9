#pragma once
// The two audio streams as the rest of the program sees them. The audio layer (audio/)
// implements them over PulseAudio, ALSA or the built-in loopback device; tests use doubles.
//
// Threads: every method here is called on the GUI thread only.

#include "core/app_state.hpp"

namespace sonivel {

// The result of a device operation. The numbers are the ones messages show.
enum class AudioResult {
    Ok = 0,
    Error = 1,         // unspecified failure
    BadDevice = 2,     // no device with that number
    NotEnabled = 3,    // no sound server or driver answers
    Allocated = 4,     // the device is busy or cannot be opened
    BadFormat = 32,    // the device cannot handle the format
    StillPlaying = 33, // the buffer is still with the device
    Unprepared = 34,   // the buffer was not prepared on this stream
};

// The open playback stream: plays the loop a ToneLoop describes, over and over.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Stops playback at once. When Reset returns, the device reads nothing more of the
    // loop buffer, so the caller may rewrite it. Harmless on a silent stream.
    virtual void Reset() = 0;

    // Queues the loop: loop.byteLength bytes from loop.frames, played
    // loop.plays times from its first frame, after which the output falls silent by
    // itself. Ok on success.
    virtual AudioResult Write(const ToneLoop& loop) = 0;
};

// The open capture stream.
class InputStream {
public:
    virtual ~InputStream() = default;

    // Stops capture; every queued block comes back through the block cycle.
    virtual void Reset() = 0;
};

} // namespace sonivel
