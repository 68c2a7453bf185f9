/*
 * Makes an exponential sweep in two stages: a spec is first brought into range, then turned into
 * samples. MakeSweep divides by the rate, the time constant and the fade lengths without checking
 * them, so it depends on the first stage.
 */
#include "generator/sweep_signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonivel {

namespace {

// Raised-cosine rise from 0 at x = 0 to 1 at x = 1.
double Rise(double x) {
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= 1.0) {
        return 1.0;
    }
    return 0.5 * (1.0 - std::cos(std::numbers::pi * x));
}

} // namespace

double SweepTimeConstant(const SweepSpec& spec) {
    return spec.Seconds / std::log(spec.EndHz / spec.StartHz);
}

SweepSpec NormalisedSweep(SweepSpec spec) {
    const SweepSpec defaults;
    if (spec.SampleRate < 8000) {
        spec.SampleRate = std::max<std::int32_t>(8000, spec.SampleRate);
    }
    const double rate = spec.SampleRate;
    if (!std::isfinite(spec.EndHz) || spec.EndHz <= 0.0) {
        spec.EndHz = defaults.EndHz;
    }
    // Capped before the start is held, whose upper limit is a tenth of this value: at 44100, 20000
    // becomes 19845 and the start may reach 1984.5.
    spec.EndHz = std::min(spec.EndHz, kSweepEndFraction * rate);
    if (!std::isfinite(spec.StartHz) || spec.StartHz <= 0.0) {
        spec.StartHz = defaults.StartHz;
    }
    spec.StartHz = std::clamp(spec.StartHz, 1.0, spec.EndHz / 10.0);
    if (!std::isfinite(spec.Seconds)) {
        spec.Seconds = defaults.Seconds;
    }
    spec.Seconds = std::clamp(spec.Seconds, kMinSweepSeconds, kMaxSweepSeconds);
    if (!std::isfinite(spec.Amplitude)) {
        spec.Amplitude = defaults.Amplitude;
    }
    spec.Amplitude = std::clamp(spec.Amplitude, 0.0, 1.0);
    return spec;
}

std::vector<double> MakeSweep(const SweepSpec& spec) {
    const double rate = spec.SampleRate;
    const auto frames = static_cast<std::size_t>(std::llround(spec.Seconds * rate));
    const double l = SweepTimeConstant(spec);
    // The frequency doubles every l x ln 2 seconds, so this is a twelfth of an octave: about 17 ms
    // for 20 Hz to 20 kHz in 2 seconds.
    const double fadeIn = l * std::numbers::ln2 / 12.0;
    const double fadeOut = l * std::numbers::ln2 / 24.0;
    // The fade-out ends on the last sample.
    const double end = static_cast<double>(frames > 0 ? frames - 1 : 0) / rate;
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // For small t / l, expm1 keeps the digits that exp minus 1 would lose.
        const double phase = 2.0 * std::numbers::pi * spec.StartHz * l * std::expm1(t / l);
        const double envelope = Rise(t / fadeIn) * Rise((end - t) / fadeOut);
        out[i] = spec.Amplitude * envelope * std::sin(phase);
    }
    return out;
}

} // namespace sonivel
