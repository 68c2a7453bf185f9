#pragma once
// Tone synthesis: the looping stereo sine buffer that the playback stream repeats.
//
// Pure arithmetic, no window or device: the fill depends only on its arguments. Every value
// is fixed exactly by the rules below (80-bit extended arithmetic, rounding to nearest with
// ties to even), so two builds of the program produce the same samples bit for bit.

#include <cstddef>
#include <cstdint>

namespace sonivel {

// pi to 64 significant bits, rounded to nearest: 0xC90FDAA22168C235 x 2^-62.
inline constexpr long double kPiExtended = 0xc.90fdaa22168c235p-2L;

// The sine argument of the tone at time t: 2 x frequency formed as a 32-bit integer (wrapping
// modulo 2^32 like the original platform), times pi in extended precision, times t.
long double ToneArgument(std::int32_t frequency, double t);

// The sine of ToneArgument in extended precision, rounded to double. An argument whose
// magnitude is 2^63 or more (infinity included) gives 0; a NaN argument gives NaN.
double ToneSample(std::int32_t frequency, double t);

// The peak sample value of the tone: Round(10^((genLevel + calibration) / 20) x 32767), the
// exponent and the power in extended precision, halves to even. Above full scale (a total
// above 0 dB) the peak saturates at 32767 instead of wrapping; a NaN level gives 0.
std::int16_t TonePeak(double genLevel, double calibration);

// The step between two frames: 1 / sampleRate in extended precision, rounded to double.
// A rate of 0 gives +infinity (the limit of the division, made explicit): such a loop is
// silent after its first frame.
double ToneTimeStep(std::int32_t sampleRate);

// Number of 16-bit values FillToneLoop writes: 2 x (LoopFrames(sampleRate) + 1). Always
// within the loop buffer (kLoopBufferValues), whatever the rate.
std::size_t ToneLoopValues(std::int32_t sampleRate);

// Fills frames 0 ... L (L + 1 frames, L = LoopFrames(sampleRate)) of out: frame k is the
// left sample at out[2k] and the right sample at out[2k + 1]. t starts at 0 and is advanced
// by repeated addition of ToneTimeStep (the sum in extended precision, rounded to double);
// each sample is Round(ToneSample(t) x peak) in extended precision, saturated to the 16-bit
// range; a muted channel is 0. out must hold ToneLoopValues(sampleRate) values.
//
// Evaluates the sine with a fast reduced-argument polynomial and checks each sample against
// a proven error bound, falling back to the extended sine where the bound cannot decide the
// rounding; the result equals FillToneLoopReference bit for bit.
void FillToneLoop(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                  bool muteR, std::int32_t sampleRate, std::int16_t* out);

// The same fill computed plainly, one extended sine per frame. The yardstick of the fast
// fill in tests and benchmarks.
void FillToneLoopReference(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                           bool muteR, std::int32_t sampleRate, std::int16_t* out);

// The tone for a float stream (measuring): frames 0 ... L - 1 (L = LoopFrames(sampleRate)) of
// out as floats, full scale 1.0, frame k at out[2k] (left) and out[2k + 1] (right). The
// amplitude is the 16-bit tone's, TonePeak / 32768, so both formats play the same level; the
// sample is sin(2 pi ((frequency x k) mod rate) / rate) in extended precision times the
// amplitude, rounded once to float (a whole-number frequency fills the loop with whole
// periods; the phase is exact at every frame). A muted channel is 0. out must hold 2 L values.
void FillToneLoopFloat(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                       bool muteR, std::int32_t sampleRate, float* out);

// Pieces of the fast fill, open to the tests that check them against their exact forms.
namespace detail {

// t + dt in extended precision, rounded to double: the time of the next frame.
double NextToneTime(double t, double dt);

// The same result from double arithmetic, falling back to NextToneTime only where the
// rounding to extended and then to double can differ from a single rounding. Needs finite
// t and dt with |t| >= |dt| or t = 0, as in a loop's times.
double NextToneTimeFast(double t, double dt);

// sin(y) for |y| < 2^33 within 2^-48 (see tone.cpp for the bound); NaN outside that range.
double FastToneSine(long double y);

} // namespace detail

} // namespace sonivel
