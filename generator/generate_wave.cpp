#include "generator/generate_wave.hpp"

#include "generator/tone.hpp"
#include "platform/conversions.hpp"

namespace sonivel {

void GenerateWave(AppState& state, GeneratorHost& host) {
    host.RedrawLamps();
    if (!state.GeneratorOn) {
        return;
    }
    const bool streamReady = state.WaveOutHandle != nullptr && state.LoopBuffer != nullptr;
    if (streamReady) {
        state.WaveOutHandle->Reset();
    }
    // Values beyond the double range become infinite: the tone then saturates at full scale
    // or falls silent.
    const double calibration = NarrowToDouble(StrToFloat(host.GeneratorCalibrationText()));
    if (!streamReady) {
        return;
    }
    const bool muteL = host.MuteLDown();
    const bool muteR = host.MuteRDown();
    // The loop is played by the open stream, so it is built for the stream's rate (a new
    // SampleRate waits for the next opening). A stream set up without OpenStreams has no
    // recorded rate and takes SampleRate.
    const std::int32_t rate = state.StreamRate != 0 ? state.StreamRate : state.SampleRate;
    FillToneLoop(state.Frequency, state.GenLevel, calibration, muteL, muteR, rate,
                 state.LoopBuffer->data());
    if (state.WaveOutHandle->Write(state.Loop) != AudioResult::Ok) {
        host.ToneWriteFailed("Wave out error", "error");
    }
}

} // namespace sonivel
