// The tone analysis of one response point, as the run does it when a dwell ends (on the
// window's GUI thread): both channels of a 1 kHz tone with noise, over the default dwell
// (300 ms), 1 s, 10 s and the longest dwell (60 s), at 48000. Goal: the default dwell in
// well under one block (21 ms); the longest dwell is reported so that its pause is known.

#include "measure/tone_analysis.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sonivel {
namespace {

void BM_ToneAnalysisOfOnePoint(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 generator(1);
    std::normal_distribution<double> noise(0.0, 1e-4);
    std::vector<double> left(frames);
    std::vector<double> right(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double angle = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0;
        left[n] = 0.5 * std::sin(angle) + noise(generator);
        right[n] = 0.25 * std::sin(angle + 0.1) + noise(generator);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnalyseTone(left, right, 48000.0, 1000.0));
    }
}

} // namespace
} // namespace sonivel

BENCHMARK(sonivel::BM_ToneAnalysisOfOnePoint)
    ->Arg(14400)
    ->Arg(48000)
    ->Arg(480000)
    ->Arg(2880000)
    ->Unit(benchmark::kMillisecond);
