// The tone fill at 192000 Hz (192001 frames, 1000 Hz, -10 dB): the fast fill against the
// plain one with an extended sine per frame.

#include "core/geometry.hpp"
#include "generator/tone.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

template <void (*Fill)(std::int32_t, double, double, bool, bool, std::int32_t, std::int16_t*)>
void FillLoop(benchmark::State& state) {
    std::vector<std::int16_t> loop(sonivel::kLoopBufferValues);
    for (auto _ : state) {
        Fill(1000, -10.0, 0.0, false, false, 192000, loop.data());
        benchmark::DoNotOptimize(loop.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 192001);
}

void BM_FillToneLoop(benchmark::State& state) {
    FillLoop<sonivel::FillToneLoop>(state);
}
void BM_FillToneLoop_Reference(benchmark::State& state) {
    FillLoop<sonivel::FillToneLoopReference>(state);
}

} // namespace

BENCHMARK(BM_FillToneLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillToneLoop_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
