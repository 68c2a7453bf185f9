#include "generator/tone.hpp"

#include "core/geometry.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace sonivel {

namespace {

constexpr long double kTwoPow63 = 0x1p63L;

std::int16_t Saturate16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// 2 x frequency as the 32-bit integer the original platform forms: the product wraps modulo
// 2^32 (done in unsigned arithmetic; the conversion back to signed is modular).
std::int32_t TwiceFrequency(std::int32_t frequency) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(frequency) * 2u);
}

// The sample of one channel: Round(sine x peak) in extended precision, saturated. The product
// of a double and a 16-bit integer is exact in the 64-bit significand, so only the final
// rounding (halves to even) shapes the result. A NaN sine gives 0.
std::int16_t SampleOf(double sine, std::int16_t peak) {
    return Saturate16(Round(static_cast<long double>(sine) * static_cast<long double>(peak)));
}

// ---------------------------------------------------------------------------------------
// The fast sine.
//
// For an argument y (extended, |y| < 2^33) the fast path computes
//   k = nearest integer to y x 2/pi,  r = (y - k x P1) - k x P2   (extended),
// where P1 is pi/2 cut to 29 significant bits and P2 the next 64 bits of pi/2, then rounds r
// to the double rd and evaluates Taylor polynomials of sin and cos in double precision; the
// quadrant k mod 4 picks +-sin(rd) or +-cos(rd).
//
// Error bound (u = 2^-53, the unit roundoff of double; extended roundoff is 2^-64):
//  * Reduction. |k| < 2^33 and P1 has 29 bits, so k x P1 is exact. |y - k x P1| < 33, so
//    that difference is off by at most 33 x 2^-64 < 2^-58.9; k x P2 (< 2^4) by 2^-60;
//    |pi/2 - P1 - P2| < 2^-96 adds k x 2^-96 < 2^-63; the last subtraction 2^-64. So r
//    differs from y - k pi/2 by less than 2^-57. k is the nearest integer to a value within
//    2^-30 of y x 2/pi, so |r| < pi/4 + 2^-29 < 0.786 and z = rd^2 < 0.618.
//  * Rounding r to double: |rd - r| <= 2^-54 = u/2, which moves sin and cos by at most u/2.
//  * Truncation (Lagrange remainder of the Taylor series): sin to the r^17 term leaves at
//    most 0.786^19 / 19! < 2^-63; cos to the r^16 term at most 0.786^18 / 18! < 2^-58.
//  * Coefficients: RN(1/n!) for n <= 18 (every n! up to 18! is exact in a double), each off
//    by a relative u.
//  * Evaluation, sin(rd) = rd + (rd z) P(z), P(z) = sum of (-1)^j z^(j-1) / (2j+1)!, j=1..8:
//    Horner over 8 coefficients errs by at most gamma_16 x sum|a_j| z^(j-1) plus the
//    coefficient error u x the same sum, with the sum < 0.172: under 3u. The rounding of z
//    moves P by |P'| x 0.62u < 0.01u. rd z (two roundings) and the product with P (one)
//    add under 3u x |rd z P| < 0.25u, the error of P times |rd z| < 0.486 adds 1.5u, the
//    final addition u. Total for sin: under 5u.
//    cos(rd) = 1 + z Q(z), Q(z) = sum of (-1)^j z^(j-1) / (2j)!, j=1..8, sum|b_j| z^(j-1)
//    < 0.527: Horner and coefficients under 17u x 0.527 < 9u, times z < 0.62: 5.6u; the
//    rounding of z 0.33u; the product 0.31u; the final addition u. Total for cos: under 8u.
//  Altogether |fast - sin(y)| < 8u + u/2 + 2^-57 + 2^-58 < 9u < 2^-49.8; we use E = 2^-48.
//
// Deciding the sample. The exact sample is Round(sd x peak) with sd = double(sinl(y)):
// sinl (the extended sine) is within a few extended ulps of sin(y) (< 2^-61), the rounding
// to double adds at most 2^-54. With v = RN(fast x peak) in double (error <= 2^15 x u =
// 2^-38) and |peak| <= 2^15:
//   |sd x peak - v| <= 2^15 x (2^-48 + 2^-61 + 2^-54) + 2^-38 < 2^-32.
// So when v lies closer than 0.5 - kBand (kBand = 2^-30 > 2^-32) to an integer n, the exact
// product lies closer than 0.5 to n and Round gives n: the fast sample is exact. Otherwise
// (and for every argument outside the fast range, infinities and NaN included) the sample is
// recomputed with the extended sine, exactly as the reference does. The fallback happens
// with a probability of about 2^-29 per frame.
// ---------------------------------------------------------------------------------------

constexpr long double kFastLimit = 0x1p33L;
constexpr long double kTwoOverPi = 0xa2f9836e4e44152ap-64L;
constexpr long double kPiOver2Part1 = 0x1921fb54p-28L;         // 29 bits
constexpr long double kPiOver2Part2 = 0x885a308d313198a3p-93L; // the next 64 bits
constexpr long double kRoundMagicExtended = 0x1.8p63L;         // x + this - this: nearest integer
constexpr double kRoundMagicDouble = 0x1.8p52;
constexpr double kBand = 0x1p-30;

constexpr double Factorial(int n) {
    double f = 1.0;
    for (int i = 2; i <= n; ++i) {
        f *= static_cast<double>(i);
    }
    return f;
}
constexpr double InverseFactorial(int n, double sign) {
    return sign / Factorial(n);
}

// sin(r) - r = r z P(z) and cos(r) - 1 = z Q(z), z = r^2.
constexpr double kS1 = InverseFactorial(3, -1.0);
constexpr double kS2 = InverseFactorial(5, 1.0);
constexpr double kS3 = InverseFactorial(7, -1.0);
constexpr double kS4 = InverseFactorial(9, 1.0);
constexpr double kS5 = InverseFactorial(11, -1.0);
constexpr double kS6 = InverseFactorial(13, 1.0);
constexpr double kS7 = InverseFactorial(15, -1.0);
constexpr double kS8 = InverseFactorial(17, 1.0);
constexpr double kC1 = InverseFactorial(2, -1.0);
constexpr double kC2 = InverseFactorial(4, 1.0);
constexpr double kC3 = InverseFactorial(6, -1.0);
constexpr double kC4 = InverseFactorial(8, 1.0);
constexpr double kC5 = InverseFactorial(10, -1.0);
constexpr double kC6 = InverseFactorial(12, 1.0);
constexpr double kC7 = InverseFactorial(14, -1.0);
constexpr double kC8 = InverseFactorial(16, 1.0);

// Reduces y (see above) to r and the quadrant k mod 4, given as the pair of factors that
// pick +-sin or +-cos: odd = 1 for cos, sign = -1 for the negative half-turns. Returns
// false outside the fast range (|y| >= 2^33, NaN).
inline bool ReduceArgument(long double y, double& reduced, double& odd, double& sign) {
    if (!(std::fabs(y) < kFastLimit)) {
        return false;
    }
    const long double k = (y * kTwoOverPi + kRoundMagicExtended) - kRoundMagicExtended;
    const long double r = (y - k * kPiOver2Part1) - k * kPiOver2Part2;
    const auto quadrant = static_cast<std::int64_t>(static_cast<double>(k)) & 3;
    reduced = static_cast<double>(r);
    odd = static_cast<double>(quadrant & 1);
    sign = (quadrant & 2) != 0 ? -1.0 : 1.0;
    return true;
}

// +-sin or +-cos of the reduced argument. The selection is arithmetic (x 1 or x 0 and an
// exact addition of 0, x +-1) so that blocks of frames vectorise; a zero result may come out
// as +0 for -0, which rounds to the same sample.
inline double EvaluateReduced(double r, double odd, double sign) {
    const double z = r * r;
    const double p =
        kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * (kS6 + z * (kS7 + z * kS8))))));
    const double q =
        kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * (kC6 + z * (kC7 + z * kC8))))));
    const double sine = r + (r * z) * p;
    const double cosine = 1.0 + z * q;
    return (cosine * odd + sine * (1.0 - odd)) * sign;
}

// Half the spacing of doubles in the binade of h (h finite, normal, not too small).
inline double HalfUlp(double h) {
    const auto bits = std::bit_cast<std::uint64_t>(h) & 0x7ff0000000000000u;
    return std::bit_cast<double>(bits) * 0x1p-53;
}

constexpr std::size_t kBlock = 128;

struct FillJob {
    std::int32_t twice = 0; // 2 x frequency, wrapped
    std::int32_t frequency = 0;
    std::int16_t peak = 0;
    bool muteL = false;
    bool muteR = false;
    bool finiteStep = true; // dt finite: the fast time step applies
    double dt = 0.0;
    std::int16_t* out = nullptr;
};

double Advance(const FillJob& job, double t) {
    return job.finiteStep ? detail::NextToneTimeFast(t, job.dt) : detail::NextToneTime(t, job.dt);
}

// Frames 0 ... frames - 1 of the loop, in blocks: first the times and the reduced arguments
// (extended precision, serial in t), then the polynomials (double precision, independent per
// frame), then the samples, each either decided by the fast sine or recomputed exactly.
void FillFrames(const FillJob& job, std::size_t frames) {
    const long double x = static_cast<long double>(job.twice) * kPiExtended;
    const double peak = static_cast<double>(job.peak);
    double times[kBlock];
    double reduced[kBlock];
    double odd[kBlock];
    double sign[kBlock]; // 0 outside the fast range: never decided there
    double value[kBlock];
    double decided[kBlock]; // non-zero: the fast sample is exact

    double t = 0.0;
    for (std::size_t first = 0; first < frames; first += kBlock) {
        const std::size_t count = std::min(kBlock, frames - first);

        // The times, the argument and its reduction, in extended precision.
        for (std::size_t i = 0; i < count; ++i) {
            times[i] = t;
            if (!ReduceArgument(x * static_cast<long double>(t), reduced[i], odd[i], sign[i])) {
                reduced[i] = 0.0;
                odd[i] = 0.0;
                sign[i] = 0.0;
            }
            t = Advance(job, t);
        }

        // The polynomials and the rounding decision, in double precision.
        for (std::size_t i = 0; i < count; ++i) {
            const double v = EvaluateReduced(reduced[i], odd[i], sign[i]) * peak;
            const double n = (v + kRoundMagicDouble) - kRoundMagicDouble;
            value[i] = n;
            decided[i] = (sign[i] != 0.0 && std::fabs(v - n) < 0.5 - kBand) ? 1.0 : 0.0;
        }

        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t sample =
                decided[i] != 0.0 ? static_cast<std::int16_t>(value[i])
                                  : SampleOf(ToneSample(job.frequency, times[i]), job.peak);
            const std::size_t frame = first + i;
            job.out[2 * frame] = job.muteL ? std::int16_t{0} : sample;
            job.out[2 * frame + 1] = job.muteR ? std::int16_t{0} : sample;
        }
    }
}

} // namespace

namespace detail {

double NextToneTime(double t, double dt) {
    return static_cast<double>(static_cast<long double>(t) + static_cast<long double>(dt));
}

// The sum rounded first to 64 and then to 53 bits differs from the sum rounded once to 53
// bits (h) only when the 64-bit rounding lands exactly on a midpoint M between two doubles
// while the exact sum s is not M; the second rounding then goes to the even neighbour. (A
// midpoint just below a power of two has that power as its even neighbour, which is also h
// when s lies above M; when s lies below M, h is the double below and the test below sees
// it.) Such an s lies within half an extended ulp of M, 2^-11 of the double half-ulp H of
// h, so the exact error e = s - h (Fast2Sum, exact since |t| >= |dt| or t = 0) has |e|
// within H x 2^-11 of H. Sums with |e| within H x 2^-10 of H, about one in a thousand, are
// redone in extended precision; all others round once to h.
double NextToneTimeFast(double t, double dt) {
    const double h = t + dt;
    const double e = dt - (h - t);
    const double half = HalfUlp(h);
    if (std::fabs(std::fabs(e) - half) <= half * 0x1p-10) {
        return NextToneTime(t, dt);
    }
    return h;
}

double FastToneSine(long double y) {
    double reduced = 0.0;
    double odd = 0.0;
    double sign = 0.0;
    if (!ReduceArgument(y, reduced, odd, sign)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return EvaluateReduced(reduced, odd, sign);
}

} // namespace detail

long double ToneArgument(std::int32_t frequency, double t) {
    return static_cast<long double>(TwiceFrequency(frequency)) * kPiExtended *
           static_cast<long double>(t);
}

double ToneSample(std::int32_t frequency, double t) {
    const long double y = ToneArgument(frequency, t);
    if (std::fabs(y) >= kTwoPow63) {
        return 0.0;
    }
    return static_cast<double>(std::sin(y));
}

std::int16_t TonePeak(double genLevel, double calibration) {
    const long double exponent =
        (static_cast<long double>(genLevel) + static_cast<long double>(calibration)) / 20.0L;
    return Saturate16(Round(Power(10.0L, exponent) * 32767.0L));
}

double ToneTimeStep(std::int32_t sampleRate) {
    if (sampleRate == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(1.0L / static_cast<long double>(sampleRate));
}

std::size_t ToneLoopValues(std::int32_t sampleRate) {
    return 2 * (static_cast<std::size_t>(LoopFrames(sampleRate)) + 1);
}

void FillToneLoopFloat(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                       bool muteR, std::int32_t sampleRate, float* out) {
    const std::int32_t frames = LoopFrames(sampleRate);
    const std::int64_t rate = std::max(sampleRate, 1);
    const long double amplitude =
        static_cast<long double>(TonePeak(genLevel, calibration)) / 32768.0L;
    const std::int64_t step = ((static_cast<std::int64_t>(frequency) % rate) + rate) % rate;
    std::int64_t phase = 0; // (frequency x k) mod rate
    for (std::int32_t k = 0; k < frames; ++k) {
        const long double x =
            2.0L * kPiExtended * static_cast<long double>(phase) / static_cast<long double>(rate);
        const auto sample = static_cast<float>(amplitude * std::sin(x));
        const auto frame = static_cast<std::size_t>(k);
        out[2 * frame] = muteL ? 0.0f : sample;
        out[2 * frame + 1] = muteR ? 0.0f : sample;
        phase = (phase + step) % rate;
    }
}

void FillToneLoopReference(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                           bool muteR, std::int32_t sampleRate, std::int16_t* out) {
    const std::int32_t last = LoopFrames(sampleRate);
    const double dt = ToneTimeStep(sampleRate);
    const std::int16_t peak = TonePeak(genLevel, calibration);
    double t = 0.0;
    for (std::int32_t k = 0; k <= last; ++k) {
        const std::int16_t sample = SampleOf(ToneSample(frequency, t), peak);
        const auto frame = static_cast<std::size_t>(k);
        out[2 * frame] = muteL ? std::int16_t{0} : sample;
        out[2 * frame + 1] = muteR ? std::int16_t{0} : sample;
        t = detail::NextToneTime(t, dt);
    }
}

void FillToneLoop(std::int32_t frequency, double genLevel, double calibration, bool muteL,
                  bool muteR, std::int32_t sampleRate, std::int16_t* out) {
    FillJob job;
    job.twice = TwiceFrequency(frequency);
    job.frequency = frequency;
    job.peak = TonePeak(genLevel, calibration);
    job.muteL = muteL;
    job.muteR = muteR;
    job.dt = ToneTimeStep(sampleRate);
    job.finiteStep = std::isfinite(job.dt);
    job.out = out;

    const std::size_t values = ToneLoopValues(sampleRate);
    // Silence: every sample would be Round(+-0 or NaN) = 0.
    if ((muteL && muteR) || job.peak == 0 || job.twice == 0) {
        std::fill(out, out + values, std::int16_t{0});
        return;
    }
    // One thread: a second one, waiting to be scheduled on a busy machine, made the fill
    // slower as often as faster.
    FillFrames(job, values / 2);
}

} // namespace sonivel
