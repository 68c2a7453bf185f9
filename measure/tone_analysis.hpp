#pragma once
// The analysis of a known tone: given the samples of both channels, the rate and the exact
// frequency played, it measures the tone's own component and what else is there.
//
// Method: the samples are cut to the whole number of the tone's periods nearest below their
// length (to the nearest frame), then DC, the fundamental and its harmonics 2..10 below
// half the rate are fitted together by least squares (a cosine and a sine per harmonic).
// The joint fit is exact for any length, so neither the fundamental nor a harmonic leaks
// into another. The residual after DC and the fundamental is THD+N, after DC and every
// harmonic it is the noise; both are summed within 20 Hz .. 20 kHz (or half the rate) from
// the residual's spectrum (FFTW).
//
// Levels are in dB re `fullScale`, the sine convention of the RMS read-outs: a sine of
// amplitude fullScale reads 0 dB, and so does noise of RMS fullScale / sqrt(2).
//
// Threads: any thread; FFTW's planner is kept under one lock.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonivel {

inline constexpr std::int32_t kHighestHarmonic = 10;
inline constexpr double kBandLowHz = 20.0;
inline constexpr double kBandHighHz = 20000.0;
// The lowest level and ratio reported, in dB (a channel without the tone, digital silence).
inline constexpr double kAnalysisFloorDb = -200.0;

struct ToneChannel {
    double Amplitude = 0.0;            // the fundamental's peak amplitude, in the samples' units
    double Phase = 0.0;                // radians: the fit is Amplitude cos(2 pi f n / rate + Phase)
    double Dc = 0.0;                   // in the samples' units
    double LevelDb = kAnalysisFloorDb; // the selective level: 20 log10(Amplitude / fullScale)
    double RmsDb = kAnalysisFloorDb;   // broadband, DC removed, sine convention
    // The harmonics' amplitudes: Harmonics[0] is the 2nd. Those at or above half the rate
    // are left out, so the list may be shorter than 9.
    std::vector<double> Harmonics;
    double Thd = 0.0;                // sqrt(sum of harmonics^2) / fundamental
    double ThdPercent = 0.0;         // Thd x 100
    double ThdDb = kAnalysisFloorDb; // 20 log10(Thd)
    double Thdn = 0.0;               // RMS of all but DC and the fundamental, in the band,
                                     // relative to the fundamental's RMS
    double ThdnPercent = 0.0;
    double ThdnDb = kAnalysisFloorDb;
    double NoiseDb = kAnalysisFloorDb; // the residual without the harmonics, in the band
};

struct ToneAnalysis {
    ToneChannel Left;
    ToneChannel Right;
    double PhaseDeg = 0.0;   // right minus left, in (-180, 180]
    bool Inverted = false;   // the channels are of opposite polarity (|PhaseDeg| > 90)
    std::int64_t Frames = 0; // the frames analysed (whole periods)
    double Periods = 0.0;    // the tone's periods in them
};

// The frames of the whole number of periods of `frequency` nearest below `frames` (at least
// one period when there is room for one; all frames when there is not).
std::int64_t WholePeriodFrames(std::int64_t frames, double rate, double frequency);

// One channel. Samples of any length; fewer than 4 analysed frames read as no tone.
ToneChannel AnalyseChannel(std::span<const double> samples, double rate, double frequency,
                           double fullScale = 1.0);

// Both channels, each over the same whole periods from the first frame.
ToneAnalysis AnalyseTone(std::span<const double> left, std::span<const double> right, double rate,
                         double frequency, double fullScaleLeft = 1.0, double fullScaleRight = 1.0);

// A ratio in dB (20 log10), kAnalysisFloorDb for 0 and below.
double RatioDb(double ratio);

// The lag in frames at which `captured` holds `reference` best: the shift t that leaves the
// least squared error between captured[t .. t + M) and a gain times the reference (the
// peak of the normalised cross-correlation, either polarity), searched over every t from 0
// to captured.size() - M. A reference that starts with silence before its signal so also
// pins a periodic signal's onset to the frame. -1 when the captured block is shorter than
// the reference, or either holds nothing but zeros.
std::int64_t DelayByCorrelation(std::span<const double> reference,
                                std::span<const double> captured);

} // namespace sonivel
