#pragma once
// The two audio streams as the rest of the program sees them. The audio layer (audio/)
// implements them over PulseAudio, ALSA or the built-in loopback device; tests use doubles.
//
// Threads: every method here is called on the GUI thread only.

#include "core/app_state.hpp"

namespace sonivel {

// The open playback stream: plays the loop described by a header, over and over.
class WaveOut {
public:
    virtual ~WaveOut() = default;

    // Stops playback at once. When Reset returns, the device reads nothing more of the
    // loop buffer, so the caller may rewrite it. Harmless on a silent stream.
    virtual void Reset() = 0;

    // Queues the loop: header.dwBufferLength bytes from header.lpData, played
    // header.dwLoops times from its first frame, after which the output falls silent by
    // itself. Returns 0 on success, non-zero on failure.
    virtual int Write(const WaveHeader& header) = 0;
};

// The open capture stream.
class WaveIn {
public:
    virtual ~WaveIn() = default;

    // Stops capture; every queued block comes back through the block cycle.
    virtual void Reset() = 0;
};

} // namespace sonivel
