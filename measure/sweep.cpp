#include "measure/sweep.hpp"

#include "platform/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace sonivel {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = std::numbers::pi;

// Raised-cosine rise from 0 at x = 0 to 1 at x = 1.
double Rise(double x) {
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= 1.0) {
        return 1.0;
    }
    return 0.5 * (1.0 - std::cos(kPi * x));
}

double PowerToDb(double power) {
    if (!(power > 0.0)) {
        return -std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(power);
}

double WrapDegrees(double degrees) {
    double d = std::remainder(degrees, 360.0);
    if (d <= -180.0) {
        d += 360.0;
    }
    return d;
}

// A stretch of the circular response, `before` samples before `centre` to `after` samples
// after it, tapered with a half Hann window over the first `before` samples and the last
// `fadeOut`, laid into a buffer of `length` (a power of two) with `centre` at index 0 (so
// that the phase is relative to it).
std::vector<double> Window(const std::vector<double>& ir, std::int64_t centre, std::int64_t before,
                           std::int64_t after, std::int64_t fadeOut, std::size_t length) {
    const auto n = static_cast<std::int64_t>(ir.size());
    std::vector<double> out(length, 0.0);
    const auto len = static_cast<std::int64_t>(length);
    for (std::int64_t i = -before; i <= after; ++i) {
        double w = 1.0;
        if (i < 0 && before > 0) {
            w = Rise(static_cast<double>(i + before) / static_cast<double>(before));
        } else if (i > after - fadeOut && fadeOut > 0) {
            w = Rise(static_cast<double>(after - i) / static_cast<double>(fadeOut));
        }
        const std::int64_t source = ((centre + i) % n + n) % n;
        const std::int64_t target = (i % len + len) % len;
        out[static_cast<std::size_t>(target)] += w * ir[static_cast<std::size_t>(source)];
    }
    return out;
}

// The spectrum at `hz`, linearly interpolated between the two nearest bins.
Complex SpectrumAt(const std::vector<Complex>& spectrum, std::size_t length, double rate,
                   double hz) {
    const double position = hz * static_cast<double>(length) / rate;
    const auto last = static_cast<double>(spectrum.size() - 1);
    const double p = std::clamp(position, 0.0, last);
    const auto low = static_cast<std::size_t>(std::floor(p));
    const std::size_t high = std::min(low + 1, spectrum.size() - 1);
    const double frac = p - static_cast<double>(low);
    return spectrum[low] * (1.0 - frac) + spectrum[high] * frac;
}

// The mean power over the 1/n-octave band centred on `hz` (n = 0: the power at hz).
double SmoothedPower(const std::vector<Complex>& spectrum, std::size_t length, double rate,
                     double hz, std::int32_t smoothing) {
    if (smoothing <= 0) {
        return std::norm(SpectrumAt(spectrum, length, rate, hz));
    }
    const double half = std::pow(2.0, 0.5 / smoothing);
    const double binHz = rate / static_cast<double>(length);
    const double lowBin = hz / half / binHz;
    const double highBin = hz * half / binHz;
    const auto first = static_cast<std::size_t>(std::ceil(lowBin));
    const auto last = std::min(static_cast<std::size_t>(std::floor(highBin)), spectrum.size() - 1);
    if (first > last) {
        return std::norm(SpectrumAt(spectrum, length, rate, hz));
    }
    double sum = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        sum += std::norm(spectrum[k]);
    }
    return sum / static_cast<double>(last - first + 1);
}

std::vector<double> LogFrequencies(double startHz, double endHz, std::int32_t perOctave) {
    std::vector<double> out;
    if (!(endHz > startHz) || perOctave <= 0) {
        return out;
    }
    const double octaves = std::log2(endHz / startHz);
    const auto steps = static_cast<std::int32_t>(std::floor(octaves * perOctave + 1e-9));
    for (std::int32_t i = 0; i <= steps; ++i) {
        out.push_back(startHz * std::pow(2.0, static_cast<double>(i) / perOctave));
    }
    if (out.back() < endHz * (1.0 - 1e-9)) {
        out.push_back(endHz);
    }
    return out;
}

// The high-pass every deconvolved response carries below the band: a fourth-order
// Butterworth at half the sweep's start (-0.02 dB at the start itself). Its response is
// known exactly, so the readings divide it out again.
Complex BandEdge(const SweepSpec& spec, double hz) {
    if (hz <= 0.0) {
        return 0.0;
    }
    const Complex s(0.0, hz / (spec.StartHz / 2.0));
    const Complex s2 = s * s;
    return s2 * s2 / ((s2 + 0.7653668647301796 * s + 1.0) * (s2 + 1.8477590650225735 * s + 1.0));
}

struct LinearWindow {
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t fadeOut = 0;
};

// The linear response's stretch: from half-way to the second harmonic's response, to as
// far after the peak as the harmonics' wrapped responses allow (at most 2 s, at least 40
// periods of the lowest frequency where there is room).
LinearWindow LinearWindowOf(const ImpulseResponse& ir, const SweepSpec& spec) {
    const double rate = ir.SampleRate;
    const auto n = static_cast<std::int64_t>(ir.Samples.size());
    const auto advance2 = static_cast<std::int64_t>(HarmonicAdvanceSeconds(spec, 2) * rate);
    const auto advance5 = static_cast<std::int64_t>(HarmonicAdvanceSeconds(spec, 5) * rate);
    LinearWindow w;
    w.before = std::max<std::int64_t>(1, advance2 / 2);
    // The room after the peak before the fifth harmonic's response (at -advance5, with its
    // own lead-in) comes round.
    const std::int64_t room = n - advance5 - advance5 / 4 - 1;
    const auto wanted =
        static_cast<std::int64_t>(std::max(rate * 0.25, 40.0 * rate / spec.StartHz));
    w.after = std::clamp<std::int64_t>(
        std::min<std::int64_t>(wanted, static_cast<std::int64_t>(2.0 * rate)), 1,
        std::max<std::int64_t>(1, room));
    w.fadeOut = std::max<std::int64_t>(1, w.after / 10);
    return w;
}

} // namespace

double HarmonicAdvanceSeconds(const SweepSpec& spec, std::int32_t order) {
    return SweepTimeConstant(spec) * std::log(static_cast<double>(order));
}

ImpulseResponse Deconvolve(const std::vector<double>& played, const std::vector<double>& captured,
                           const SweepSpec& spec) {
    if (played.empty() || captured.empty()) {
        throw std::invalid_argument("sweep: nothing to deconvolve");
    }
    const std::size_t n = NextPowerOfTwo(played.size() + captured.size());
    const std::vector<Complex> xs = ForwardFft(played, n);
    const std::vector<Complex> ys = ForwardFft(captured, n);

    double strongest = 0.0;
    for (const Complex& c : xs) {
        strongest = std::max(strongest, std::norm(c));
    }
    // In the band the division is exact (the regularisation is 90 dB below the sweep's
    // strongest bin, far below its weakest in-band one). Below the band a causal high-pass
    // (BandEdge) keeps the response from reaching down to DC, where the sweep has nothing to
    // divide by, without ringing ahead of the peak; above it the response fades to nothing
    // over a sixth of an octave (a short ringing: the band there is kilohertz wide).
    const double epsilon = strongest * 1e-9;
    const double rate = spec.SampleRate;
    const double edge = std::pow(2.0, 1.0 / 6.0);
    const double logEdge = std::log(edge);
    std::vector<Complex> hs(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
        Complex gain = BandEdge(spec, hz);
        if (hz > spec.EndHz) {
            gain *= Rise(std::log(spec.EndHz * edge / hz) / logEdge);
        }
        hs[k] = gain * ys[k] * (std::conj(xs[k]) / (std::norm(xs[k]) + epsilon));
    }
    ImpulseResponse ir;
    ir.Samples = InverseFft(hs, n);
    ir.SampleRate = spec.SampleRate;
    ir.Sweep = spec;
    std::size_t peak = 0;
    double highest = -1.0;
    for (std::size_t i = 0; i < ir.Samples.size(); ++i) {
        const double m = std::abs(ir.Samples[i]);
        if (m > highest) {
            highest = m;
            peak = i;
        }
    }
    ir.PeakIndex = static_cast<std::int64_t>(peak);
    return ir;
}

bool ValidSmoothing(std::int32_t denominator) {
    switch (denominator) {
    case 0:
    case 3:
    case 6:
    case 12:
    case 24:
    case 48:
        return true;
    default:
        return false;
    }
}

std::int32_t ParseSmoothing(const std::string& text) {
    if (text == "none" || text == "0") {
        return 0;
    }
    if (text.size() < 3 || text.compare(0, 2, "1/") != 0) {
        return -1;
    }
    const std::string digits = text.substr(2);
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    const std::int32_t n = std::stoi(digits);
    return n > 0 && ValidSmoothing(n) ? n : -1;
}

std::vector<double> LinearImpulse(const ImpulseResponse& ir) {
    const LinearWindow w = LinearWindowOf(ir, ir.Sweep);
    const auto length = static_cast<std::size_t>(w.before + w.after + 1);
    std::vector<double> out(length);
    const std::vector<double> windowed =
        Window(ir.Samples, ir.PeakIndex, w.before, w.after, w.fadeOut, NextPowerOfTwo(length));
    const std::size_t size = windowed.size();
    for (std::size_t i = 0; i < length; ++i) {
        // Index 0 of the window is the peak; the lead-in sits at its end.
        const std::size_t source = (i + size - static_cast<std::size_t>(w.before)) % size;
        out[i] = windowed[source];
    }
    return out;
}

std::vector<SweepPoint> LinearResponseAt(const ImpulseResponse& ir,
                                         const std::vector<double>& frequencies,
                                         std::int32_t smoothing) {
    if (ir.Samples.empty()) {
        return {};
    }
    const LinearWindow w = LinearWindowOf(ir, ir.Sweep);
    const std::size_t length =
        std::max<std::size_t>(NextPowerOfTwo(static_cast<std::size_t>(w.before + w.after + 1)) * 2,
                              std::size_t{1} << 16U);
    const std::vector<double> windowed =
        Window(ir.Samples, ir.PeakIndex, w.before, w.after, w.fadeOut, length);
    const std::vector<Complex> spectrum = ForwardFft(windowed);
    const double rate = ir.SampleRate;
    std::vector<SweepPoint> points;
    for (const double hz : frequencies) {
        SweepPoint p;
        p.Hz = hz;
        const Complex edge = BandEdge(ir.Sweep, hz);
        p.MagnitudeDb =
            PowerToDb(SmoothedPower(spectrum, length, rate, hz, smoothing) / std::norm(edge));
        p.PhaseDeg =
            WrapDegrees(std::arg(SpectrumAt(spectrum, length, rate, hz) / edge) * 180.0 / kPi);
        points.push_back(p);
    }
    return points;
}

std::vector<SweepPoint> LinearResponse(const ImpulseResponse& ir, std::int32_t smoothing,
                                       std::int32_t pointsPerOctave) {
    return LinearResponseAt(ir, LogFrequencies(ir.Sweep.StartHz, ir.Sweep.EndHz, pointsPerOctave),
                            smoothing);
}

std::vector<HarmonicPoint> HarmonicResponse(const ImpulseResponse& ir, std::int32_t maxOrder,
                                            std::int32_t pointsPerOctave) {
    return HarmonicResponseAt(
        ir, LogFrequencies(ir.Sweep.StartHz, ir.Sweep.EndHz / 2.0, pointsPerOctave), maxOrder);
}

std::vector<HarmonicPoint> HarmonicResponseAt(const ImpulseResponse& ir,
                                              const std::vector<double>& frequencies,
                                              std::int32_t maxOrder) {
    if (ir.Samples.empty()) {
        return {};
    }
    const SweepSpec& spec = ir.Sweep;
    maxOrder = std::clamp<std::int32_t>(maxOrder, 2, 5);
    const double rate = ir.SampleRate;
    const LinearWindow w = LinearWindowOf(ir, spec);
    const std::size_t length = std::size_t{1} << 16U;
    const std::vector<Complex> linear = ForwardFft(Window(
        ir.Samples, ir.PeakIndex, std::min<std::int64_t>(w.before, 4096),
        std::min<std::int64_t>(w.after, 16384), std::min<std::int64_t>(w.fadeOut, 1638), length));
    std::vector<std::vector<Complex>> harmonics;
    for (std::int32_t k = 2; k <= maxOrder; ++k) {
        const double advance = HarmonicAdvanceSeconds(spec, k) * rate;
        const double toPrevious = advance - HarmonicAdvanceSeconds(spec, k - 1) * rate;
        const double toNext = HarmonicAdvanceSeconds(spec, k + 1) * rate - advance;
        const auto centre =
            static_cast<std::int64_t>(std::llround(static_cast<double>(ir.PeakIndex) - advance));
        const auto before = static_cast<std::int64_t>(toNext / 2.0);
        const auto after = static_cast<std::int64_t>(toPrevious / 2.0);
        harmonics.push_back(ForwardFft(Window(ir.Samples, centre, std::max<std::int64_t>(before, 1),
                                              std::max<std::int64_t>(after, 1),
                                              std::max<std::int64_t>(after / 4, 1), length)));
    }
    std::vector<HarmonicPoint> points;
    for (const double hz : frequencies) {
        HarmonicPoint p;
        p.Hz = hz;
        const double fundamental =
            std::norm(SpectrumAt(linear, length, rate, hz) / BandEdge(spec, hz));
        double sum = 0.0;
        std::int32_t counted = 0;
        for (std::int32_t k = 2; k <= maxOrder; ++k) {
            const double at = hz * k;
            if (at > spec.EndHz || !(fundamental > 0.0)) {
                p.HarmonicsDb.push_back(-std::numeric_limits<double>::infinity());
                continue;
            }
            const double ratio =
                std::norm(SpectrumAt(harmonics[static_cast<std::size_t>(k - 2)], length, rate, at) /
                          BandEdge(spec, at)) /
                fundamental;
            sum += ratio;
            ++counted;
            p.HarmonicsDb.push_back(PowerToDb(ratio));
        }
        // With no harmonic inside the band there is nothing to report: not a 0 %.
        p.ThdPercent = counted > 0 ? 100.0 * std::sqrt(sum) : std::nan("");
        p.ThdDb = counted > 0 ? PowerToDb(sum) : std::nan("");
        points.push_back(p);
    }
    return points;
}

} // namespace sonivel
