// The sweep's analysis: deconvolving a 2 s sweep at 48000 with half a second of tail (an FFT
// of 2^18 points, forward twice and back once). Goal: BM_SweepDeconvolve at most 20 ms.
// BM_SweepLinearResponse reads the windowed response at 24 points an octave, unsmoothed and
// smoothed by 1/6 octave.

#include "measure/sweep.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace sonivel {
namespace {

struct Fixture {
    SweepSpec spec;
    std::vector<double> played;
    std::vector<double> captured;

    Fixture() {
        spec.Amplitude = 0.5;
        spec = NormalisedSweep(spec);
        played = MakeSweep(spec);
        captured.assign(played.size() + 24000 + 300, 0.0);
        for (std::size_t i = 0; i < played.size(); ++i) {
            captured[i + 300] = 0.7 * played[i]; // a 300-sample latency, -3.1 dB
        }
    }
};

void BM_SweepDeconvolve(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) {
        ImpulseResponse ir = Deconvolve(f.played, f.captured, f.spec);
        benchmark::DoNotOptimize(ir.PeakIndex);
        if (ir.Samples.size() != 262144U) {
            state.SkipWithError("not a 2^18-point deconvolution");
        }
    }
}
BENCHMARK(BM_SweepDeconvolve)->Unit(benchmark::kMillisecond);

void BM_SweepLinearResponse(benchmark::State& state) {
    const Fixture f;
    const ImpulseResponse ir = Deconvolve(f.played, f.captured, f.spec);
    for (auto _ : state) {
        auto points = LinearResponse(ir, static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_SweepLinearResponse)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace sonivel
