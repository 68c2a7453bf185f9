#pragma once
// The exponential sine sweep measurement: one sweep from f1 to f2 is played, the capture
// (with silence after it) is deconvolved by the sweep, and the result is an impulse response
// in which the linear response and each harmonic's response lie apart in time: the k-th
// harmonic's response comes T ln(k) / ln(f2 / f1) before the linear one. From it: the
// magnitude and phase (latency removed), the latency itself, and the harmonics against the
// frequency that made them.
//
// The deconvolution divides the capture's spectrum by the sweep's own (regularised outside
// the swept band) over one FFT long enough for the linear convolution, so in the band the
// result is exact for a linear system whatever fades the sweep has. Pure arithmetic on
// sample vectors; FFTs through FFTW3.

#include "generator/sweep_signal.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// When the k-th harmonic's response lies before the linear one, in seconds.
double HarmonicAdvanceSeconds(const SweepSpec& spec, std::int32_t order);

struct ImpulseResponse {
    // The whole deconvolution, circular: index 0 is no delay, the harmonics' responses lie
    // at the end (negative times). Its length is a power of two.
    std::vector<double> Samples;
    std::int32_t SampleRate = 48000;
    // The index of the largest magnitude: the delay of the response's peak, in samples (the
    // round-trip latency itself is RoundTripLatency's).
    std::int64_t PeakIndex = 0;
    SweepSpec Sweep; // the sweep that made it: the band it is valid in, the harmonics' places
};

// Deconvolves `captured` (the input, from the moment the sweep started to play, with the
// sweep's whole response and some silence after it) by `played` (the exact samples played).
// Throws std::invalid_argument when either is empty.
ImpulseResponse Deconvolve(const std::vector<double>& played, const std::vector<double>& captured,
                           const SweepSpec& spec);

// Fractional-octave smoothing: 0 for none, else the fraction's denominator (48, 24, 12, 6, 3).
// Each point's power is the mean power over the band of 1/n octave centred on it.
bool ValidSmoothing(std::int32_t denominator);
// "none", "1/48", ... "1/3" -> 0, 48, ... 3; -1 for any other text.
std::int32_t ParseSmoothing(const std::string& text);

struct SweepPoint {
    double Hz = 0.0;
    double MagnitudeDb = 0.0; // re the played sweep: 0 dB is a straight wire
    double PhaseDeg = 0.0;    // with the latency removed, wrapped to -180 ... 180
};

// The linear response: the impulse response from a little before its peak up to where the
// second harmonic's begins (half-Hann tapered), at `pointsPerOctave` log-spaced frequencies
// from the band's start to its end, smoothed as asked.
std::vector<SweepPoint> LinearResponse(const ImpulseResponse& ir, std::int32_t smoothing,
                                       std::int32_t pointsPerOctave = 24);

// The same at the given frequencies (inside the band).
std::vector<SweepPoint> LinearResponseAt(const ImpulseResponse& ir,
                                         const std::vector<double>& frequencies,
                                         std::int32_t smoothing);

// The linear part of the impulse response alone (from a little before its peak), for export.
std::vector<double> LinearImpulse(const ImpulseResponse& ir);

struct HarmonicPoint {
    double Hz = 0.0;                 // the fundamental's frequency
    std::vector<double> HarmonicsDb; // H2 ... H5 re the fundamental; -inf where not measurable
    double ThdPercent = 0.0;         // from the harmonics measured at that frequency; NaN when
    double ThdDb = 0.0;              // none lies inside the band
};

// The harmonics H2 ... H(maxOrder) (at most 5) of each fundamental frequency, from the
// responses the sweep separated in time. A harmonic is counted where it lies within the swept
// band; points whose second harmonic lies above it are left out.
std::vector<HarmonicPoint> HarmonicResponse(const ImpulseResponse& ir, std::int32_t maxOrder = 5,
                                            std::int32_t pointsPerOctave = 12);
// The same at the given fundamental frequencies.
std::vector<HarmonicPoint> HarmonicResponseAt(const ImpulseResponse& ir,
                                              const std::vector<double>& frequencies,
                                              std::int32_t maxOrder = 5);

} // namespace sonivel
