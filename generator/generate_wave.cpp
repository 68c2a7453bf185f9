#include "generator/generate_wave.hpp"

#include "generator/signal.hpp"
#include "platform/conversions.hpp"

namespace sonivel {

AudioResult GenerateWave(AppState& state, const ToneInputs& tone) {
    if (!state.GeneratorOn) {
        return AudioResult::Ok;
    }
    const bool streamReady = state.OpenOutput != nullptr && state.LoopBuffer != nullptr;
    if (streamReady) {
        state.OpenOutput->Reset();
    }
    // Values beyond the double range become infinite: the tone then saturates at full scale
    // or falls silent.
    const double calibration = NarrowToDouble(StrToFloat(tone.calibrationText));
    if (!streamReady) {
        return AudioResult::Ok;
    }
    // The loop is played by the open stream, so it is built for the stream's rate (a new
    // SampleRate waits for the next opening). A stream set up without OpenStreams has no
    // recorded rate and takes SampleRate.
    const std::int32_t rate = state.StreamRate != 0 ? state.StreamRate : state.SampleRate;
    FillSignalLoop(tone.signal, tone.frequency, tone.level, calibration, tone.muteLeft,
                   tone.muteRight, rate, state.LoopBuffer->data());
    return state.OpenOutput->Write(state.Loop);
}

} // namespace sonivel
