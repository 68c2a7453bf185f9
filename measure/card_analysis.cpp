/*
 * Turns captured samples into level, distortion, crosstalk and set-up figures along two paths.
 * Where the frequencies are known, FitSines solves for their amplitudes together, and the
 * intermodulation and crosstalk functions take ratios of them. Where power over a band matters,
 * SpectrumOf builds a spectrum scaled to mean square, BandMeanSquare sums it and SineDb turns it
 * into a level; noise and dynamic range come this way, while the hum check reads a few bins around
 * each line. An empty power vector marks a record too short for a spectrum, so it must be tested
 * before use. No state is kept between calls.
 */
#include "measure/card_analysis.hpp"

#include "measure/tone_analysis.hpp"
#include "platform/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sonivel {

namespace {

// Equals the -200 dB defaults of the result types, so a zero reading and an unmeasured one show
// the same level.
constexpr double kFloorDb = -200.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// For amplitude ratios, hence the factor 20: 0.1 gives -20 dB. Zero, negative and NaN ratios fail
// the comparison and read the floor, so log10 never sees them.
double Db20(double ratio) {
    return ratio > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(ratio)) : kFloorDb;
}

// Amplitudes of sines at exactly the given frequencies, fitted together with DC by least
// squares over all samples (so that a strong tone does not leak into a weak one beside it).
// Frequencies at or above half the rate, or not above 0, read 0.
std::vector<double> FitSines(std::span<const double> x, double rate,
                             const std::vector<double>& freqs) {
    // Frequencies outside the open range are left out of the equations, because at half the rate
    // the sine column would vanish; they get their 0 back when the amplitudes are listed.
    std::vector<double> usable;
    for (const double f : freqs) {
        if (f > 0.0 && f < rate / 2.0) {
            usable.push_back(f);
        }
    }
    // Column 0 is DC, and usable frequency j owns columns 1 + 2j (cosine) and 2 + 2j (sine). Two
    // frequencies therefore give a 5 x 5 system.
    const std::size_t m = 1 + 2 * usable.size();
    std::vector<double> a(m * m, 0.0);
    std::vector<double> b(m, 0.0);
    std::vector<double> row(m);
    std::vector<std::complex<double>> step(usable.size());
    std::vector<std::complex<double>> phasor(usable.size(), 1.0);
    for (std::size_t j = 0; j < usable.size(); ++j) {
        // The turn per sample: 1000 Hz at 48000 Hz is 7.5 degrees. Multiplying by it spares a sine
        // and cosine per frequency and sample.
        step[j] = std::polar(1.0, kTwoPi * usable[j] / rate);
    }
    for (std::size_t n = 0; n < x.size(); ++n) {
        // Each multiplication adds a little rounding error to a phasor's angle and length; a fresh
        // start every 1024 samples keeps that from growing with the record.
        if (n % 1024 == 0) { // re-anchor the rotating phasors exactly
            for (std::size_t j = 0; j < usable.size(); ++j) {
                phasor[j] = std::polar(
                    1.0, std::fmod(kTwoPi * usable[j] * static_cast<double>(n) / rate, kTwoPi));
            }
        }
        row[0] = 1.0;
        for (std::size_t j = 0; j < usable.size(); ++j) {
            row[1 + 2 * j] = phasor[j].real();
            row[2 + 2 * j] = phasor[j].imag();
            phasor[j] *= step[j];
        }
        // Accumulates the normal equations, a = sum of row x row and b = sum of row x sample. The
        // matrix is symmetric, so only the upper triangle is summed here.
        for (std::size_t r = 0; r < m; ++r) {
            b[r] += row[r] * x[n];
            for (std::size_t c = r; c < m; ++c) {
                a[r * m + c] += row[r] * row[c];
            }
        }
    }
    // The elimination swaps whole rows and reads below the diagonal, so the lower half must be
    // filled in first.
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < r; ++c) {
            a[r * m + c] = a[c * m + r];
        }
    }
    // Gaussian elimination with partial pivoting; a singular column (too few samples) reads 0.
    std::vector<double> solution(m, 0.0);
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) {
        order[i] = i;
    }
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t pivot = k;
        for (std::size_t r = k + 1; r < m; ++r) {
            if (std::fabs(a[r * m + k]) > std::fabs(a[pivot * m + k])) {
                pivot = r;
            }
        }
        // Skipping leaves the tiny diagonal in place, and the back substitution applies the same
        // limit to set this unknown to 0. An empty record has an all-zero matrix and so gives zero
        // amplitudes.
        if (std::fabs(a[pivot * m + k]) < 1e-12) {
            continue;
        }
        // Only rows change places, each with its right-hand side, so solution[k] still belongs to
        // column k.
        if (pivot != k) {
            for (std::size_t c = 0; c < m; ++c) {
                std::swap(a[k * m + c], a[pivot * m + c]);
            }
            std::swap(b[k], b[pivot]);
        }
        for (std::size_t r = k + 1; r < m; ++r) {
            const double factor = a[r * m + k] / a[k * m + k];
            if (factor == 0.0) {
                continue;
            }
            for (std::size_t c = k; c < m; ++c) {
                a[r * m + c] -= factor * a[k * m + c];
            }
            b[r] -= factor * b[k];
        }
    }
    // Runs from the last unknown to the first, since each row needs the solutions to its right.
    for (std::size_t k = m; k-- > 0;) {
        if (std::fabs(a[k * m + k]) < 1e-12) {
            solution[k] = 0.0;
            continue;
        }
        double sum = b[k];
        for (std::size_t c = k + 1; c < m; ++c) {
            sum -= a[k * m + c] * solution[c];
        }
        solution[k] = sum / a[k * m + k];
    }
    std::vector<double> amplitudes;
    std::size_t j = 0;
    // The same range test as at the top keeps j in step with the usable list, so the result has
    // one amplitude per requested frequency, in the caller's order.
    for (const double f : freqs) {
        if (f > 0.0 && f < rate / 2.0) {
            // The cosine and sine parts combine to an amplitude that does not depend on the tone's
            // phase: 3 and 4 give 5.
            amplitudes.push_back(std::hypot(solution[1 + 2 * j], solution[2 + 2 * j]));
            ++j;
        } else {
            amplitudes.push_back(0.0);
        }
    }
    return amplitudes;
}

// The one-sided power spectrum of the Hann-windowed samples, DC removed, scaled so that the
// sum over a band is the band's mean square.
struct PowerSpectrum {
    std::vector<double> power;
    double binHz = 0.0;
};

PowerSpectrum SpectrumOf(std::span<const double> x, double rate) {
    PowerSpectrum s;
    const std::size_t n = x.size();
    if (n < 4) {
        return s;
    }
    // The mean goes before windowing, because the window would otherwise spread DC into the bins
    // beside 0.
    double mean = 0.0;
    for (const double v : x) {
        mean += v;
    }
    mean /= static_cast<double>(n);
    std::vector<double> windowed(n);
    double windowPower = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n rather than n - 1 makes the window periodic over the record; its first
        // value is 0.
        const double w =
            0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        windowed[i] = (x[i] - mean) * w;
        windowPower += w * w;
    }
    const std::vector<std::complex<double>> spectrum = ForwardFft(windowed);
    s.binHz = rate / static_cast<double>(n);
    s.power.resize(spectrum.size());
    // Parseval: sum |X|^2 over both halves / n = sum of the windowed squares; divided by the
    // window's own power it is the signal's sum of squares; / n the mean square.
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        // Bin 0 and, for even n, the bin at half the rate have no mirror image; the others count
        // twice to include their negative-frequency half.
        const double both = (k == 0 || 2 * k == n) ? 1.0 : 2.0;
        s.power[k] = both * std::norm(spectrum[k]) / (static_cast<double>(n) * windowPower);
    }
    return s;
}

// Mean square in the band 20 Hz ... min(20 kHz, rate / 2), optionally A-weighted.
double BandMeanSquare(const PowerSpectrum& s, double rate, bool weighted) {
    double sum = 0.0;
    const double high = std::min(kBandHighHz, rate / 2.0);
    for (std::size_t k = 1; k < s.power.size(); ++k) {
        const double hz = static_cast<double>(k) * s.binHz;
        if (hz < kBandLowHz || hz > high) {
            continue;
        }
        // The weighting is applied to power, hence the division by 10: -20 dB scales a bin by
        // 0.01.
        sum += weighted ? s.power[k] * std::pow(10.0, AWeightingDb(hz) / 10.0) : s.power[k];
    }
    return sum;
}

// A mean square as a level re a full-scale sine (mean square fullScale^2 / 2).
double SineDb(double meanSquare, double fullScale) {
    // Written as negated comparisons so that NaN also reads the floor.
    if (!(meanSquare > 0.0) || !(fullScale > 0.0)) {
        return kFloorDb;
    }
    // The factor 2 sets the sine reference: amplitude 0.1 at full scale 1 has mean square 0.005,
    // which gives 0.01 and so -20 dB.
    return std::max(kFloorDb, 10.0 * std::log10(2.0 * meanSquare / (fullScale * fullScale)));
}

} // namespace

double AWeightingDb(double hz) {
    if (!(hz > 0.0)) {
        return kFloorDb;
    }
    const double f2 = hz * hz;
    const double ra = 12194.0 * 12194.0 * f2 * f2 /
                      ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                       (f2 + 12194.0 * 12194.0));
    // At 1 kHz ra is about 0.794, or -2.0 dB; the added 2 dB brings the curve to 0 there.
    return 20.0 * std::log10(ra) + 2.0;
}

NoiseLevel MeasureNoise(std::span<const double> samples, double rate, double fullScale) {
    NoiseLevel level;
    const PowerSpectrum s = SpectrumOf(samples, rate);
    if (s.power.empty()) {
        return level;
    }
    level.UnweightedDb = SineDb(BandMeanSquare(s, rate, false), fullScale);
    level.WeightedDb = SineDb(BandMeanSquare(s, rate, true), fullScale);
    return level;
}

// FitSines returns one value per requested frequency, so index 0 exists even when hz is out of
// range or the record is empty; both read 0.
double AmplitudeAt(std::span<const double> samples, double rate, double hz) {
    return FitSines(samples, rate, {hz})[0];
}

DynamicRange MeasureDynamicRange(std::span<const double> samples, double rate, double toneHz,
                                 double fullScale) {
    DynamicRange range;
    const ToneChannel tone = AnalyseChannel(samples, rate, toneHz, 1.0);
    std::vector<double> residual(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = kTwoPi * toneHz * static_cast<double>(n) / rate;
        // Subtracting in the time domain leaves noise and harmonics in place. It relies on Dc and
        // Amplitude being in the samples' units and on Phase being a cosine phase at sample 0.
        residual[n] = samples[n] - tone.Dc - tone.Amplitude * std::cos(t + tone.Phase);
    }
    const NoiseLevel rest = MeasureNoise(residual, rate, fullScale);
    range.ThdnDb = rest.UnweightedDb;
    range.WeightedThdnDb = rest.WeightedDb;
    // The residual is already read against full scale, not against the tone, so no 60 dB is added:
    // a residual at -96 dB means a range of 96 dB.
    range.RangeDb = -rest.UnweightedDb;
    range.WeightedRangeDb = -rest.WeightedDb;
    return range;
}

Intermodulation SmpteImd(std::span<const double> samples, double rate, double lowHz,
                         double highHz) {
    std::vector<double> freqs = {lowHz, highHz};
    for (int n = 1; n <= 4; ++n) {
        freqs.push_back(highHz - n * lowHz);
        freqs.push_back(highHz + n * lowHz);
    }
    for (int h = 2; h <= 5; ++h) { // the low tone's own harmonics, fitted so they do not leak
        freqs.push_back(h * lowHz);
    }
    const std::vector<double> a = FitSines(samples, rate, freqs);
    double sidebands = 0.0;
    // Indices 2 to 9 are the eight sidebands pushed above, 6940 and 7060 Hz first with the default
    // tones. The harmonics follow from index 10 and stay out of the sum, so the push order
    // matters.
    for (std::size_t i = 2; i < 10; ++i) {
        sidebands += a[i] * a[i];
    }
    Intermodulation imd;
    // A high tone that reads 0, as it does at or above half the rate, leaves the defaults and
    // avoids a division by zero.
    if (a[1] > 0.0) {
        const double ratio = std::sqrt(sidebands) / a[1];
        imd.Percent = 100.0 * ratio;
        imd.Db = Db20(ratio);
    }
    return imd;
}

Intermodulation CcifImd(std::span<const double> samples, double rate, double lowHz, double highHz) {
    // With the defaults the products lie at 1000, 18000 and 21000 Hz.
    const std::vector<double> freqs = {lowHz, highHz, highHz - lowHz, 2.0 * lowHz - highHz,
                                       2.0 * highHz - lowHz};
    const std::vector<double> a = FitSines(samples, rate, freqs);
    Intermodulation imd;
    const double tones = a[0] + a[1];
    if (tones > 0.0) {
        // Three products of 0.001 beside two tones of 0.5 give 0.00173, that is 0.173 per cent or
        // about -55 dB.
        const double ratio = std::sqrt(a[2] * a[2] + a[3] * a[3] + a[4] * a[4]) / tones;
        imd.Percent = 100.0 * ratio;
        imd.Db = Db20(ratio);
    }
    return imd;
}

std::optional<double> CrosstalkDb(std::span<const double> driven, std::span<const double> undriven,
                                  double rate, double hz) {
    const double signal = AmplitudeAt(driven, rate, hz);
    // The undriven channel at the tone and, for its own noise, at eight frequencies beside it
    // (a few hertz off, where a sine over the record is orthogonal enough to the tone's).
    std::vector<double> freqs = {hz};
    // Four times the record's frequency resolution, but at least 2 Hz: one second at 48 kHz gives
    // 4 Hz, so the neighbours sit 12, 24, 36 and 48 Hz away on each side. The inner maximum avoids
    // dividing by zero on an empty record.
    const double spacing =
        std::max(4.0 * rate / static_cast<double>(std::max<std::size_t>(undriven.size(), 1)), 2.0);
    for (int k = 1; k <= 4; ++k) {
        freqs.push_back(hz - 3.0 * k * spacing);
        freqs.push_back(hz + 3.0 * k * spacing);
    }
    const std::vector<double> a = FitSines(undriven, rate, freqs);
    double noise = 0.0;
    int counted = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Neighbours out of range read 0 in the fit; counting them would pull the noise estimate
        // down.
        if (freqs[i] > 0.0 && freqs[i] < rate / 2.0) {
            noise += a[i] * a[i];
            ++counted;
        }
    }
    noise = counted > 0 ? std::sqrt(noise / counted) : 0.0;
    // The power of ten is 10 dB as an amplitude ratio, about 3.16: noise of 0.00001 needs a
    // reading above 0.0000316. With no neighbour counted the noise is 0, and the last test still
    // rejects a zero reading.
    if (!(signal > 0.0) || !(a[0] > std::pow(10.0, 10.0 / 20.0) * noise) || !(a[0] > 0.0)) {
        return std::nullopt;
    }
    return Db20(a[0] / signal);
}

InputHealth CheckInput(std::span<const double> samples, double rate, double fullScale) {
    InputHealth health;
    if (samples.empty() || !(fullScale > 0.0)) {
        return health;
    }
    double mean = 0.0;
    const double clip = fullScale * 32760.0 / 32768.0;
    for (const double v : samples) {
        mean += v;
        if (std::fabs(v) >= clip) {
            ++health.ClippedFrames;
        }
    }
    health.DcOffset = mean / static_cast<double>(samples.size()) / fullScale;

    const PowerSpectrum s = SpectrumOf(samples, rate);
    // Offset and clipping are set by now, so a record of one to three samples still reports them
    // and only hum stays unset.
    if (s.power.empty()) {
        return health;
    }
    // A line's power: the bins of the Hann window's main lobe around it; the noise beside it:
    // the median bin from 6 to 25 bins away on both sides, times the lobe's bins.
    auto lineAndNoise = [&](double hz) {
        const auto centre = static_cast<std::int64_t>(std::llround(hz / s.binHz));
        const auto last = static_cast<std::int64_t>(s.power.size()) - 1;
        double line = 0.0;
        int lobe = 0;
        // Near either end of the spectrum the lobe loses bins; counting them lets the noise be
        // scaled to the same width.
        for (std::int64_t k = centre - 2; k <= centre + 2; ++k) {
            if (k >= 1 && k <= last) {
                line += s.power[static_cast<std::size_t>(k)];
                ++lobe;
            }
        }
        std::vector<double> beside;
        for (std::int64_t d = 6; d <= 25; ++d) {
            for (const std::int64_t k : {centre - d, centre + d}) {
                if (k >= 1 && k <= last) {
                    beside.push_back(s.power[static_cast<std::size_t>(k)]);
                }
            }
        }
        double noise = 0.0;
        if (!beside.empty()) {
            // The median is barely moved by a few strong bins, such as a 60 Hz line lying beside
            // the 50 Hz one, where a mean would rise with them.
            std::nth_element(beside.begin(),
                             beside.begin() + static_cast<std::ptrdiff_t>(beside.size() / 2),
                             beside.end());
            noise = beside[beside.size() / 2] * lobe;
        }
        return std::pair{line, noise};
    };
    for (const double mains : {50.0, 60.0}) {
        for (int h = 1; h <= 5; ++h) {
            const double hz = mains * h;
            // Bins wider than 5 Hz, from records under 0.2 s, are too coarse to tell 50 Hz from 60
            // Hz.
            if (hz >= rate / 2.0 || s.binHz > 5.0) {
                continue;
            }
            const auto [line, noise] = lineAndNoise(hz);
            const double db = SineDb(line, fullScale);
            // Both are powers, so the factor 10 is 10 dB. Comparing with HumDb keeps the strongest
            // line, and HumHz takes the mains frequency, not the harmonic's: a dominant 150 Hz
            // line reports 50.
            if (line > 10.0 * noise && db > -120.0 && db > health.HumDb) {
                health.HumHz = mains;
                health.HumDb = db;
            }
        }
    }
    return health;
}

} // namespace sonivel
