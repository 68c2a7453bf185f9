#pragma once
// The sound-card test's figures from captured samples: the noise level (unweighted and
// A-weighted, IEC 61672), dynamic range after AES17 (the THD+N of a -60 dBFS tone, plus
// 60 dB), intermodulation (SMPTE: 60 Hz + 7 kHz at 4:1; CCIF: 19 kHz + 20 kHz), crosstalk,
// and the set-up checks' readings: DC offset, clipping and hum (50 or 60 Hz and its
// harmonics standing out of the noise).
//
// Samples are in the units of `fullScale`; levels are dB re a full-scale sine (a sine of
// amplitude fullScale, or noise of RMS fullScale / sqrt(2), reads 0 dB). Pure arithmetic.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonivel {

// The A-weighting of IEC 61672-1 at `hz`, in dB (0.00 dB at 1 kHz).
double AWeightingDb(double hz);

struct NoiseLevel {
    double UnweightedDb = -200.0; // 20 Hz ... 20 kHz (or half the rate)
    double WeightedDb = -200.0;   // the same, A-weighted
};

// The noise of a channel with nothing played: DC removed, summed over the band from its
// spectrum (a Hann window's power, corrected for it).
NoiseLevel MeasureNoise(std::span<const double> samples, double rate, double fullScale = 1.0);

// The amplitude of the sine at exactly `hz` in the samples (a least-squares fit of it and DC
// over the whole length), in the samples' units.
double AmplitudeAt(std::span<const double> samples, double rate, double hz);

struct DynamicRange {
    double ThdnDb = -200.0;         // the -60 dBFS tone's THD+N re full scale, unweighted
    double WeightedThdnDb = -200.0; // the same, A-weighted
    double RangeDb = 0.0;           // -(ThdnDb re full scale): the dynamic range
    double WeightedRangeDb = 0.0;
};

// AES17: a 1 kHz tone at -60 dBFS recorded; its residual (everything but DC and the tone,
// in the band) read re full scale, unweighted and A-weighted; the dynamic range is minus
// that level.
DynamicRange MeasureDynamicRange(std::span<const double> samples, double rate, double toneHz,
                                 double fullScale = 1.0);

// Intermodulation as a ratio in per cent and dB.
struct Intermodulation {
    double Percent = 0.0;
    double Db = -200.0;
};

// SMPTE (RP 120): a low tone f1 and a high tone f2 at 4:1; the sidebands f2 +- n f1 (n = 1
// ... 4) summed in power, re the high tone's amplitude.
Intermodulation SmpteImd(std::span<const double> samples, double rate, double lowHz = 60.0,
                         double highHz = 7000.0);

// CCIF (twin tone, IEC 60268): two tones of equal level f1 < f2; the difference tones
// f2 - f1 (second order) and 2 f1 - f2, 2 f2 - f1 (third order, those below half the rate)
// summed in power, re the sum of the two tones' amplitudes.
Intermodulation CcifImd(std::span<const double> samples, double rate, double lowHz = 19000.0,
                        double highHz = 20000.0);

// Crosstalk into a channel nothing was played on: its level at the tone's frequency re the
// driven channel's, in dB; none when it does not stand 10 dB above the undriven channel's own
// noise around that frequency ("none measurable", never an invented figure).
std::optional<double> CrosstalkDb(std::span<const double> driven, std::span<const double> undriven,
                                  double rate, double hz);

// The set-up checks' readings of a channel.
struct InputHealth {
    double DcOffset = 0.0;          // the mean, re full scale (1 = full scale)
    std::int64_t ClippedFrames = 0; // samples at or beyond 32760 / 32768 of full scale
    // The mains' hum: 50 or 60 Hz, when its line or a harmonic's (up to the 5th) stands 10 dB
    // above the noise around it and above -120 dBFS; its strongest line's level.
    std::optional<double> HumHz;
    double HumDb = -200.0;
};

InputHealth CheckInput(std::span<const double> samples, double rate, double fullScale = 1.0);

} // namespace sonivel
