#pragma once
// The generator's signals besides its sine: pink and white noise and the exponential sweep,
// each one loop long (LoopFrames: one second), so that they repeat without a step as the sine
// does. The noises are made periodic in the frequency domain: every bin of the loop's
// spectrum in their band has the magnitude the noise's slope asks for (flat for white, falling
// 3 dB an octave for pink) and a random phase from a fixed seed, so the spectrum is exact and
// the same on every run. Their level is their RMS relative to a full-scale sine: at -10 dB a
// noise has the RMS of the -10 dB sine (its peaks are higher, and clip near full scale).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonivel {

enum class Signal { Sine, PinkNoise, WhiteNoise, Sweep };

// The settings file's word for a signal, and back ("sine", "pink", "white", "sweep"); an
// unknown word is none.
std::string_view SignalKey(Signal signal);
std::optional<Signal> SignalFromKey(std::string_view key);

// The bands: pink noise 20 Hz to 20 kHz (to 0.45 x the rate at 44100), white noise 20 Hz
// to half the rate, the sweep 20 Hz to 20 kHz (to 0.45 x the rate).
inline constexpr double kNoiseLowHz = 20.0;
inline constexpr double kPinkHighHz = 20000.0;

// Fills frames 0 ... L of out (as FillToneLoop: frame k at out[2k] and out[2k + 1]; frame L
// repeats frame 0) with the signal at genLevel + calibration dB, the same on both channels,
// a muted channel 0. Sine is FillToneLoop at `frequency` itself; the others ignore it.
// Samples beyond the 16-bit range saturate. out must hold ToneLoopValues(sampleRate) values.
void FillSignalLoop(Signal signal, std::int32_t frequency, double genLevel, double calibration,
                    bool muteL, bool muteR, std::int32_t sampleRate, std::int16_t* out);

} // namespace sonivel
