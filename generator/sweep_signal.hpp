#pragma once
// The exponential sine sweep as a signal: played by the generator (repeating) and by the
// sweep measurement (once). Pure arithmetic.

#include <cstdint>
#include <vector>

namespace sonivel {

inline constexpr double kDefaultSweepStartHz = 20.0;
inline constexpr double kDefaultSweepEndHz = 20000.0;
inline constexpr double kDefaultSweepSeconds = 2.0;
inline constexpr double kMinSweepSeconds = 0.1;
inline constexpr double kMaxSweepSeconds = 60.0;
// The highest end a sweep may have, as a fraction of the rate.
inline constexpr double kSweepEndFraction = 0.45;

struct SweepSpec {
    double StartHz = kDefaultSweepStartHz;
    double EndHz = kDefaultSweepEndHz;
    double Seconds = kDefaultSweepSeconds;
    std::int32_t SampleRate = 48000;
    double Amplitude = 1.0; // the sweep's peak, 1 = full scale
};

// The sweep as it is played: the rate at least 8000, the end capped at kSweepEndFraction x
// rate, the start at least 1 Hz and at most a tenth of the end, the length within
// kMinSweepSeconds ... kMaxSweepSeconds, the amplitude within 0 ... 1. NaNs take the defaults.
SweepSpec NormalisedSweep(SweepSpec spec);

// The sweep's samples (Seconds x rate of them, rounded): sin(2 pi f1 L (e^(t / L) - 1)) with
// L = T / ln(f2 / f1), times Amplitude, faded in over its first 1/12 octave and out over its
// last 1/24 octave (raised-cosine fades). Call with a normalised spec.
std::vector<double> MakeSweep(const SweepSpec& spec);

// L = T / ln(f2 / f1): the sweep's time constant, in seconds.
double SweepTimeConstant(const SweepSpec& spec);

} // namespace sonivel
