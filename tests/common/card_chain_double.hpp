#pragma once
// A simulated chain for the sound-card test: what a sound card's output-to-input path does to
// the played signal (latency, gain, a swap, a cubic, a one-pole low-pass, a leak between
// the channels, noise, hum, DC, 16-bit rounding), as a PlayAndCapture.

#include "measure/card_test.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <utility>

namespace sonivel::testing {

struct Chain {
    std::int64_t latency = 1234; // negative: the device hands the signal back early
    std::int64_t lost = 0;       // the first frames of each play are never heard
    double gainLeft = 1.0;       // per output channel, before the swap
    double gainRight = 1.0;
    bool swap = false;
    double cubic = 0.0;       // y = x - cubic x^3
    double lowPassPole = 0.0; // y[n] = p y[n-1] + (1 - p) x[n]
    double leakLeftToRight = 0.0;
    bool leftInputDead = false; // after the leak: nothing reaches the left input
    double noiseSigma = 0.0;
    double humAmplitude = 0.0; // 50 Hz on both inputs
    double dc = 0.0;
    bool quantise = true; // 16-bit input
};

inline PlayAndCapture Simulate(const Chain& chain, std::int32_t rate, int* plays = nullptr) {
    auto random = std::make_shared<std::mt19937>(11);
    auto clock = std::make_shared<std::int64_t>(0); // the hum runs on between plays
    return [=](const StereoSignal& s, std::int64_t frames) {
        if (plays != nullptr) {
            ++*plays;
        }
        std::normal_distribution<double> normal(0.0, chain.noiseSigma > 0 ? chain.noiseSigma : 1);
        StereoSignal out;
        out.Left.assign(static_cast<std::size_t>(frames), 0.0);
        out.Right.assign(static_cast<std::size_t>(frames), 0.0);
        double stateL = 0.0;
        double stateR = 0.0;
        const std::int64_t preRoll = CardPreRollFrames(rate);
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t j = i - preRoll - chain.latency;
            const bool heard = j >= chain.lost && j < s.Frames();
            double l = heard ? s.Left[static_cast<std::size_t>(j)] : 0.0;
            double r = heard ? s.Right[static_cast<std::size_t>(j)] : 0.0;
            // The played 16-bit samples.
            l = std::round(l * 32767.0) / 32768.0;
            r = std::round(r * 32767.0) / 32768.0;
            l = chain.gainLeft * (l - chain.cubic * l * l * l);
            r = chain.gainRight * (r - chain.cubic * r * r * r);
            r += chain.leakLeftToRight * l;
            if (chain.leftInputDead) {
                l = 0.0;
            }
            stateL = chain.lowPassPole * stateL + (1.0 - chain.lowPassPole) * l;
            stateR = chain.lowPassPole * stateR + (1.0 - chain.lowPassPole) * r;
            l = stateL;
            r = stateR;
            if (chain.swap) {
                std::swap(l, r);
            }
            const double hum =
                chain.humAmplitude *
                std::sin(2.0 * std::numbers::pi * 50.0 * static_cast<double>(*clock + i) / rate);
            l += hum + chain.dc;
            r += hum + chain.dc;
            if (chain.noiseSigma > 0.0) {
                l += normal(*random);
                r += normal(*random);
            }
            for (double* v : {&l, &r}) {
                *v = std::clamp(*v, -1.0, 32767.0 / 32768.0);
                if (chain.quantise) {
                    *v = std::round(*v * 32768.0) / 32768.0;
                }
            }
            out.Left[static_cast<std::size_t>(i)] = l;
            out.Right[static_cast<std::size_t>(i)] = r;
        }
        *clock += frames;
        return out;
    };
}

} // namespace sonivel::testing
