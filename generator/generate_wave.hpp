#pragma once
// GenerateWave: rebuilds the looping tone and restarts playback from its first frame.

#include "core/app_state.hpp"
#include "core/streams.hpp"

#include <string>

namespace sonivel {

// What the rebuild needs of the main window and the set-up dialog. The main window
// implements it; tests use a recording double. Called on the GUI thread only.
class GeneratorHost {
public:
    virtual ~GeneratorHost() = default;

    // Redraws the two output lamps from the generator and mute states.
    virtual void RedrawLamps() = 0;
    // The current text of the set-up dialog's generator calibration box (calibrationOutput).
    virtual std::string GeneratorCalibrationText() const = 0;
    // Down states of the mute buttons MuteL and MuteR.
    virtual bool MuteLDown() const = 0;
    virtual bool MuteRDown() const = 0;
    // The loop could not be written to the playback stream: the host tells the user with a
    // box of this text and caption and ends the program (or ends the handler, when a lost
    // stream explains it). Does not return.
    [[noreturn]] virtual void ToneWriteFailed(const std::string& text,
                                              const std::string& caption) = 0;
};

// Redraws the lamps; with the generator on, stops playback, parses the calibration text,
// refills state.LoopBuffer from phase zero (at state.StreamRate, the rate the stream runs
// at) and writes state.Loop once, so that the stream plays the new loop from its
// start.
//
// A calibration text that does not convert throws ConvertError after the reset: the output
// stays silent and the buffer is not touched. A failed write goes to host.ToneWriteFailed
// ("Wave out error", "error").
//
// Before the playback stream and its buffer exist (before the first OpenStreams), there is
// nothing to stop or play: the rebuild then only redraws the lamps and parses the
// calibration text, so a bad text is still reported.
void GenerateWave(AppState& state, GeneratorHost& host);

} // namespace sonivel
