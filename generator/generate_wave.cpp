#include "generator/generate_wave.hpp"

#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <limits>

namespace sonivel {

namespace {

// The parsed calibration as a double. Values beyond the double range become infinite (the
// tone then saturates at full scale or falls silent) rather than an undefined conversion.
double NarrowToDouble(long double value) {
    constexpr auto largest = static_cast<long double>(std::numeric_limits<double>::max());
    if (value > largest) {
        return std::numeric_limits<double>::infinity();
    }
    if (value < -largest) {
        return -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(value);
}

} // namespace

void GenerateWave(AppState& state, const ToneInputs& tone, FatalReporter& fatal) {
    if (!state.GeneratorOn) {
        return;
    }
    const bool streamReady = state.WaveOutHandle != nullptr && state.LoopBuffer != nullptr;
    if (streamReady) {
        state.WaveOutHandle->Reset();
    }
    const double calibration = NarrowToDouble(StrToFloat(tone.calibrationText));
    if (!streamReady) {
        return;
    }
    // The loop is played by the open stream, so it is built for the stream's rate (a new
    // SampleRate waits for the next opening). A stream set up without OpenStreams has no
    // recorded rate and takes SampleRate.
    const std::int32_t rate = state.StreamRate != 0 ? state.StreamRate : state.SampleRate;
    FillToneLoop(tone.frequency, tone.level, calibration, tone.muteLeft, tone.muteRight, rate,
                 state.LoopBuffer->data());
    if (state.WaveOutHandle->Write(state.LoopHeader) != 0) {
        fatal.FatalAudioError("Wave out error", "error");
    }
}

} // namespace sonivel
