#include "generator/signal.hpp"

#include "core/geometry.hpp"
#include "generator/sweep_signal.hpp"
#include "generator/tone.hpp"
#include "platform/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace sonivel {

namespace {

// The noises' fixed seed: the same loop on every run and every machine (the engine's output
// is fixed by the standard).
constexpr std::uint64_t kNoiseSeed = 0x5EED50A1CE5ULL;

// One loop of noise with unit RMS: `frames` samples, bins from lowHz to highHz with magnitude
// f^(-slope / 2) (slope 0 white, 1 pink), random phases.
std::vector<double> NoiseLoop(std::size_t frames, double rate, double lowHz, double highHz,
                              double slope) {
    std::vector<std::complex<double>> spectrum(frames / 2 + 1);
    std::mt19937_64 random(kNoiseSeed);
    const double binHz = rate / static_cast<double>(frames);
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        // Every bin draws its phase, in band or not, so that a band's phases do not depend on
        // the other bins'.
        const double phase =
            2.0 * std::numbers::pi * static_cast<double>(random() >> 11U) * 0x1.0p-53;
        const double hz = static_cast<double>(k) * binHz;
        if (hz < lowHz || hz > highHz || 2 * k == frames) {
            continue;
        }
        spectrum[k] = std::polar(std::pow(hz, -slope / 2.0), phase);
    }
    std::vector<double> loop = InverseFft(spectrum, frames);
    double power = 0.0;
    for (const double v : loop) {
        power += v * v;
    }
    const double rms = std::sqrt(power / static_cast<double>(frames));
    if (rms > 0.0) {
        for (double& v : loop) {
            v /= rms;
        }
    }
    return loop;
}

std::int16_t Saturated(double value) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(value, -32768.0, 32767.0)));
}

} // namespace

std::string_view SignalKey(Signal signal) {
    switch (signal) {
    case Signal::Sine:
        return "sine";
    case Signal::PinkNoise:
        return "pink";
    case Signal::WhiteNoise:
        return "white";
    case Signal::Sweep:
        return "sweep";
    }
    return "sine";
}

std::optional<Signal> SignalFromKey(std::string_view key) {
    for (const Signal s : {Signal::Sine, Signal::PinkNoise, Signal::WhiteNoise, Signal::Sweep}) {
        if (key == SignalKey(s)) {
            return s;
        }
    }
    return std::nullopt;
}

void FillSignalLoop(Signal signal, std::int32_t frequency, double genLevel, double calibration,
                    bool muteL, bool muteR, std::int32_t sampleRate, std::int16_t* out) {
    if (signal == Signal::Sine) {
        FillToneLoop(frequency, genLevel, calibration, muteL, muteR, sampleRate, out);
        return;
    }
    const auto frames = static_cast<std::size_t>(LoopFrames(sampleRate));
    const double rate = static_cast<double>(frames); // a loop is one second at its rate
    // The RMS of the sine at this level: its peak (the tone's rounding) over sqrt(2).
    const double peak = TonePeak(genLevel, calibration);
    std::vector<double> loop;
    switch (signal) {
    case Signal::PinkNoise:
        loop = NoiseLoop(frames, rate, kNoiseLowHz, std::min(kPinkHighHz, kSweepEndFraction * rate),
                         1.0);
        for (double& v : loop) {
            v *= peak / std::numbers::sqrt2;
        }
        break;
    case Signal::WhiteNoise:
        loop = NoiseLoop(frames, rate, kNoiseLowHz, rate / 2.0, 0.0);
        for (double& v : loop) {
            v *= peak / std::numbers::sqrt2;
        }
        break;
    case Signal::Sweep: {
        SweepSpec spec;
        spec.Seconds = 1.0;
        spec.SampleRate = static_cast<std::int32_t>(frames);
        spec = NormalisedSweep(spec);
        spec.Amplitude = peak;
        loop = MakeSweep(spec);
        loop.resize(frames, 0.0);
        break;
    }
    case Signal::Sine:
        break;
    }
    for (std::size_t k = 0; k <= frames; ++k) {
        const std::int16_t v = Saturated(loop[k % frames]);
        out[2 * k] = muteL ? std::int16_t{0} : v;
        out[2 * k + 1] = muteR ? std::int16_t{0} : v;
    }
}

} // namespace sonivel
