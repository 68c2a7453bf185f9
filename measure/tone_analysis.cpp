#include "measure/tone_analysis.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

namespace sonivel {

namespace {

// FFTW's planner is not reentrant; execution of a plan is.
std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

// A real-to-complex transform of one length, owning its buffers.
class RealSpectrum {
public:
    explicit RealSpectrum(std::size_t length)
        : length_(length)
        , in_(fftw_alloc_real(length))
        , out_(fftw_alloc_complex(length / 2 + 1)) {
        const std::lock_guard<std::mutex> guard(PlannerLock());
        plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(length), in_, out_, FFTW_ESTIMATE);
    }
    ~RealSpectrum() {
        {
            const std::lock_guard<std::mutex> guard(PlannerLock());
            fftw_destroy_plan(plan_);
        }
        fftw_free(in_);
        fftw_free(out_);
    }
    RealSpectrum(const RealSpectrum&) = delete;
    RealSpectrum& operator=(const RealSpectrum&) = delete;

    double* In() { return in_; }
    void Run() { fftw_execute(plan_); }
    std::complex<double> Bin(std::size_t k) const { return {out_[k][0], out_[k][1]}; }
    std::size_t Length() const { return length_; }

private:
    std::size_t length_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_ = nullptr;
};

// The mean square of `residual` within [low, high] Hz, from its spectrum (Parseval).
double BandMeanSquare(const std::vector<double>& residual, double rate, double low, double high) {
    const std::size_t n = residual.size();
    RealSpectrum spectrum(n);
    std::copy(residual.begin(), residual.end(), spectrum.In());
    spectrum.Run();
    double sum = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        if (f < low || f > high) {
            continue;
        }
        const double weight = (k == 0 || 2 * k == n) ? 1.0 : 2.0;
        sum += weight * std::norm(spectrum.Bin(k));
    }
    return sum / (static_cast<double>(n) * static_cast<double>(n));
}

// The tone's angle at frame n as a unit phasor, exactly reduced (f n modulo the rate in
// extended precision) before the sine and cosine.
std::complex<double> Phasor(std::int64_t n, long double frequency, long double rate) {
    const long double turns = std::fmod(frequency * static_cast<long double>(n), rate) / rate;
    const long double angle = 2.0L * std::numbers::pi_v<long double> * turns;
    return {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
}

// The fit's basis frame by frame: 1, then cos and sin of h x 2 pi f n / rate for
// h = 1..harmonics. The fundamental's phasor turns by one step a frame and is set exact
// again every kAnchor frames; the harmonics follow by complex multiplication.
class BasisWalk {
public:
    static constexpr std::int64_t kAnchor = 1024;

    BasisWalk(long double frequency, long double rate, std::int32_t harmonics)
        : frequency_(frequency)
        , rate_(rate)
        , harmonics_(harmonics)
        , step_(Phasor(1, frequency, rate)) {}

    // The basis at frame n (called for n = 0, 1, 2, ... in turn) into basis[0 .. 2H].
    void At(std::int64_t n, double* basis) {
        z_ = n % kAnchor == 0 ? Phasor(n, frequency_, rate_) : z_ * step_;
        std::complex<double> h = z_;
        basis[0] = 1.0;
        for (std::int32_t k = 1; k <= harmonics_; ++k) {
            basis[2 * k - 1] = h.real();
            basis[2 * k] = h.imag();
            h *= z_;
        }
    }

private:
    long double frequency_;
    long double rate_;
    std::int32_t harmonics_;
    std::complex<double> step_;
    std::complex<double> z_{1.0, 0.0};
};

// S(m) = sum over n < frames of e^(i m w n), w = 2 pi f / rate, in closed form (a geometric
// series; frames itself where the ratio is 1).
std::complex<long double> PhasorSum(std::int32_t m, std::int64_t frames, long double frequency,
                                    long double rate) {
    const long double pi2 = 2.0L * std::numbers::pi_v<long double>;
    const long double turns = std::fmod(m * frequency, rate) / rate;
    if (turns == 0.0L) {
        return {static_cast<long double>(frames), 0.0L};
    }
    const long double all =
        std::fmod(m * frequency * static_cast<long double>(frames), rate) / rate;
    const std::complex<long double> ratio(std::cos(pi2 * turns), std::sin(pi2 * turns));
    const std::complex<long double> power(std::cos(pi2 * all), std::sin(pi2 * all));
    return (1.0L - power) / (1.0L - ratio);
}

// The normal matrix of the basis over `frames` frames, from the phasor sums: products of
// sines and cosines are sums at the sum and difference frequencies.
std::vector<double> NormalMatrix(std::int64_t frames, long double frequency, long double rate,
                                 std::int32_t harmonics) {
    std::vector<std::complex<long double>> sums(2 * static_cast<std::size_t>(harmonics) + 1);
    for (std::size_t m = 0; m < sums.size(); ++m) {
        sums[m] = PhasorSum(static_cast<std::int32_t>(m), frames, frequency, rate);
    }
    // S(-m) is the conjugate of S(m).
    const auto sum = [&sums](std::int32_t m) {
        return m >= 0 ? sums[static_cast<std::size_t>(m)]
                      : std::conj(sums[static_cast<std::size_t>(-m)]);
    };
    const std::size_t k = sums.size();
    std::vector<double> normal(k * k, 0.0);
    double* const cells = normal.data();
    if (cells == nullptr) {
        return normal;
    }
    const auto put = [cells, k](std::size_t i, std::size_t j, long double value) {
        cells[i * k + j] = static_cast<double>(value);
        cells[j * k + i] = static_cast<double>(value);
    };
    put(0, 0, static_cast<long double>(frames));
    for (std::int32_t h = 1; h <= harmonics; ++h) {
        const auto ch = static_cast<std::size_t>(2 * h - 1);
        const auto sh = static_cast<std::size_t>(2 * h);
        put(0, ch, sum(h).real());
        put(0, sh, sum(h).imag());
        for (std::int32_t g = 1; g <= h; ++g) {
            const auto cg = static_cast<std::size_t>(2 * g - 1);
            const auto sg = static_cast<std::size_t>(2 * g);
            const std::complex<long double> diff = sum(h - g);
            const std::complex<long double> both = sum(h + g);
            put(ch, cg, 0.5L * (diff.real() + both.real())); // cos h cos g
            put(sh, sg, 0.5L * (diff.real() - both.real())); // sin h sin g
            put(ch, sg, 0.5L * (both.imag() - diff.imag())); // cos h sin g
            put(sh, cg, 0.5L * (both.imag() + diff.imag())); // sin h cos g
        }
    }
    return normal;
}

// Solves the symmetric positive definite system a x = b (size k) by Cholesky; false when it
// is singular.
bool SolveNormal(std::vector<double>& a, std::vector<double>& b, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        double d = a[j * k + j];
        for (std::size_t p = 0; p < j; ++p) {
            d -= a[j * k + p] * a[j * k + p];
        }
        if (!(d > 0.0)) {
            return false;
        }
        const double root = std::sqrt(d);
        a[j * k + j] = root;
        for (std::size_t i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (std::size_t p = 0; p < j; ++p) {
                s -= a[i * k + p] * a[j * k + p];
            }
            a[i * k + j] = s / root;
        }
    }
    for (std::size_t i = 0; i < k; ++i) {
        double s = b[i];
        for (std::size_t p = 0; p < i; ++p) {
            s -= a[i * k + p] * b[p];
        }
        b[i] = s / a[i * k + i];
    }
    for (std::size_t i = k; i-- > 0;) {
        double s = b[i];
        for (std::size_t p = i + 1; p < k; ++p) {
            s -= a[p * k + i] * b[p];
        }
        b[i] = s / a[i * k + i];
    }
    return true;
}

double LevelDb(double amplitude, double fullScale) {
    return RatioDb(amplitude / fullScale);
}

} // namespace

double RatioDb(double ratio) {
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        return ratio == HUGE_VAL ? -kAnalysisFloorDb : kAnalysisFloorDb;
    }
    return std::max(20.0 * std::log10(ratio), kAnalysisFloorDb);
}

std::int64_t WholePeriodFrames(std::int64_t frames, double rate, double frequency) {
    if (frames <= 0 || !(rate > 0.0) || !(frequency > 0.0)) {
        return std::max<std::int64_t>(frames, 0);
    }
    const double periods = std::floor(static_cast<double>(frames) * frequency / rate);
    if (periods < 1.0) {
        return frames;
    }
    const auto whole = static_cast<std::int64_t>(std::nearbyint(periods * rate / frequency));
    return std::clamp<std::int64_t>(whole, 1, frames);
}

ToneChannel AnalyseChannel(std::span<const double> samples, double rate, double frequency,
                           double fullScale) {
    ToneChannel result;
    const std::int64_t frames =
        WholePeriodFrames(static_cast<std::int64_t>(samples.size()), rate, frequency);
    if (frames < 4 || !(rate > 0.0) || !(frequency > 0.0) || !(fullScale > 0.0)) {
        return result;
    }
    // Harmonics below half the rate, the fundamental included.
    std::int32_t harmonics = 0;
    while (harmonics < kHighestHarmonic && (harmonics + 1) * frequency < rate / 2.0) {
        ++harmonics;
    }
    if (harmonics == 0) {
        return result;
    }
    // The fit may not have more terms than frames.
    while (harmonics > 1 && 2 * harmonics + 1 > frames) {
        --harmonics;
    }
    const std::size_t k = 2 * static_cast<std::size_t>(harmonics) + 1;
    const auto f = static_cast<long double>(frequency);
    const auto fs = static_cast<long double>(rate);
    std::vector<double> normal = NormalMatrix(frames, f, fs, harmonics);
    std::vector<double> rhs(k, 0.0);
    std::vector<double> basis(k);
    {
        BasisWalk walk(f, fs, harmonics);
        for (std::int64_t n = 0; n < frames; ++n) {
            walk.At(n, basis.data());
            const double x = samples[static_cast<std::size_t>(n)];
            for (std::size_t i = 0; i < k; ++i) {
                rhs[i] += basis[i] * x;
            }
        }
    }
    std::vector<double> c = rhs;
    if (!SolveNormal(normal, c, k)) {
        return result;
    }
    // x ~ dc + sum a_h cos + b_h sin = A_h cos(h w n + phi_h), A = hypot(a, b), phi = atan2(-b, a).
    result.Dc = c[0];
    result.Amplitude = std::hypot(c[1], c[2]);
    result.Phase = std::atan2(-c[2], c[1]);
    double harmonicPower = 0.0;
    for (std::int32_t h = 2; h <= harmonics; ++h) {
        const double a =
            std::hypot(c[2 * static_cast<std::size_t>(h) - 1], c[2 * static_cast<std::size_t>(h)]);
        result.Harmonics.push_back(a);
        harmonicPower += a * a;
    }
    // The residuals: without DC and the fundamental, and without every harmonic too.
    std::vector<double> distortion(static_cast<std::size_t>(frames));
    std::vector<double> noise(static_cast<std::size_t>(frames));
    double broadband = 0.0;
    BasisWalk walk(f, fs, harmonics);
    for (std::int64_t n = 0; n < frames; ++n) {
        walk.At(n, basis.data());
        const double x = samples[static_cast<std::size_t>(n)] - c[0];
        broadband += x * x;
        const double fundamental = c[1] * basis[1] + c[2] * basis[2];
        double rest = 0.0;
        for (std::size_t i = 3; i < k; ++i) {
            rest += c[i] * basis[i];
        }
        distortion[static_cast<std::size_t>(n)] = x - fundamental;
        noise[static_cast<std::size_t>(n)] = x - fundamental - rest;
    }
    const double high = std::min(kBandHighHz, rate / 2.0);
    const double distortionSquare = BandMeanSquare(distortion, rate, kBandLowHz, high);
    const double noiseSquare = BandMeanSquare(noise, rate, kBandLowHz, high);
    result.LevelDb = LevelDb(result.Amplitude, fullScale);
    result.RmsDb = LevelDb(std::sqrt(2.0 * broadband / static_cast<double>(frames)), fullScale);
    result.NoiseDb = LevelDb(std::sqrt(2.0 * noiseSquare), fullScale);
    if (result.Amplitude > 0.0) {
        result.Thd = std::sqrt(harmonicPower) / result.Amplitude;
        result.Thdn = std::sqrt(2.0 * distortionSquare) / result.Amplitude;
    }
    result.ThdPercent = 100.0 * result.Thd;
    result.ThdDb = RatioDb(result.Thd);
    result.ThdnPercent = 100.0 * result.Thdn;
    result.ThdnDb = RatioDb(result.Thdn);
    return result;
}

ToneAnalysis AnalyseTone(std::span<const double> left, std::span<const double> right, double rate,
                         double frequency, double fullScaleLeft, double fullScaleRight) {
    ToneAnalysis result;
    const std::size_t frames = std::min(left.size(), right.size());
    result.Left = AnalyseChannel(left.first(frames), rate, frequency, fullScaleLeft);
    result.Right = AnalyseChannel(right.first(frames), rate, frequency, fullScaleRight);
    result.Frames = WholePeriodFrames(static_cast<std::int64_t>(frames), rate, frequency);
    result.Periods = rate > 0.0 ? static_cast<double>(result.Frames) * frequency / rate : 0.0;
    double degrees = (result.Right.Phase - result.Left.Phase) * 180.0 / std::numbers::pi;
    degrees = std::remainder(degrees, 360.0);
    if (degrees <= -180.0) {
        degrees += 360.0;
    }
    result.PhaseDeg = degrees;
    result.Inverted = std::fabs(degrees) > 90.0;
    return result;
}

std::int64_t DelayByCorrelation(std::span<const double> reference,
                                std::span<const double> captured) {
    const std::size_t m = reference.size();
    const std::size_t n = captured.size();
    if (m == 0 || n < m) {
        return -1;
    }
    double referenceEnergy = 0.0;
    for (const double x : reference) {
        referenceEnergy += x * x;
    }
    if (!(referenceEnergy > 0.0)) {
        return -1;
    }
    // c(t) = sum_j reference[j] captured[t + j], for every t, from one product of spectra.
    std::size_t size = 1;
    while (size < n + m) {
        size *= 2;
    }
    std::vector<std::complex<double>> product(size / 2 + 1);
    {
        RealSpectrum a(size);
        std::fill(a.In(), a.In() + size, 0.0);
        std::copy(captured.begin(), captured.end(), a.In());
        a.Run();
        RealSpectrum b(size);
        std::fill(b.In(), b.In() + size, 0.0);
        std::copy(reference.begin(), reference.end(), b.In());
        b.Run();
        for (std::size_t k = 0; k < product.size(); ++k) {
            product[k] = a.Bin(k) * std::conj(b.Bin(k));
        }
    }
    std::vector<double> correlation(size);
    {
        fftw_complex* in = fftw_alloc_complex(size / 2 + 1);
        double* out = fftw_alloc_real(size);
        fftw_plan plan;
        {
            const std::lock_guard<std::mutex> guard(PlannerLock());
            plan = fftw_plan_dft_c2r_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
        }
        for (std::size_t k = 0; k < product.size(); ++k) {
            in[k][0] = product[k].real();
            in[k][1] = product[k].imag();
        }
        fftw_execute(plan);
        for (std::size_t t = 0; t < size; ++t) {
            correlation[t] = out[t] / static_cast<double>(size);
        }
        {
            const std::lock_guard<std::mutex> guard(PlannerLock());
            fftw_destroy_plan(plan);
        }
        fftw_free(in);
        fftw_free(out);
    }
    // The least squared error over t: largest c(t)^2 / energy of captured[t .. t + m).
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + captured[i] * captured[i];
    }
    std::int64_t best = -1;
    double bestScore = 0.0;
    for (std::size_t t = 0; t + m <= n; ++t) {
        const double energy = prefix[t + m] - prefix[t];
        if (!(energy > 0.0)) {
            continue;
        }
        const double score = correlation[t] * correlation[t] / energy;
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<std::int64_t>(t);
        }
    }
    return best;
}

} // namespace sonivel
