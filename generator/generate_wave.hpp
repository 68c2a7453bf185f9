#pragma once
// GenerateWave: rebuilds the looping tone and restarts playback from its first frame.

#include "core/app_state.hpp"
#include "core/streams.hpp"
#include "generator/signal.hpp"

#include <cstdint>
#include <string>

namespace sonivel {

// What the tone is made of: its frequency and level, the generator's calibration as the
// set-up dialog's box shows it, the two mute switches, and the signal (the sine unless a
// noise or the sweep is chosen; the frequency is the sine's alone).
struct ToneInputs {
    std::int32_t frequency = 0;
    double level = 0.0;
    std::string calibrationText;
    bool muteLeft = false;
    bool muteRight = false;
    Signal signal = Signal::Sine;
};

// With the generator on, stops playback, parses the calibration text, refills
// state.LoopBuffer from phase zero with `tone` (at state.StreamRate, the rate the stream runs
// at) and writes state.Loop once, so that the stream plays the new loop from its
// start. With the generator off it does nothing (the caller shows the lamps either way).
//
// A calibration text that does not convert throws ConvertError after the reset: the output
// stays silent and the buffer is not touched. Answers the write's result (Ok when nothing
// was written): the caller reports a failed write ("Wave out error").
//
// Before the playback stream and its buffer exist (before the first OpenStreams), there is
// nothing to stop or play: the rebuild then only parses the calibration text, so a bad text
// is still reported.
[[nodiscard]] AudioResult GenerateWave(AppState& state, const ToneInputs& tone);

} // namespace sonivel
