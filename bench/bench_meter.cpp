// Block analysis over one 4096-frame block (192000 frames per second) of realistic input:
// a 1 kHz sine at about -6 dBFS on the left, -20 dBFS on the right, with a little noise.
// Goal: BM_AnalyseBlock at most 0.5 us per block; BM_AnalyseBlock_Reference is the
// frame-by-frame scan beside it. BM_AnalyseBlockWithPower is the same scan summing the
// squares in the same pass (what the measuring engine is fed); BM_BlockPower_Reference the
// squares summed frame by frame.

#include "meter/analysis.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kFrames = 4096;

std::vector<std::uint8_t> SineWithNoise() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kFrames) * 4);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (std::int32_t k = 0; k < kFrames; ++k) {
        const double phase = 2.0 * std::numbers::pi * 1000.0 * k / 192000.0;
        const double values[2] = {16384.0 * std::sin(phase) + noise(random),
                                  3277.0 * std::sin(phase + 0.3) + noise(random)};
        for (int channel = 0; channel < 2; ++channel) {
            const auto sample = static_cast<std::int16_t>(
                std::lround(std::clamp(values[channel], -32768.0, 32767.0)));
            const auto bits = static_cast<std::uint16_t>(sample);
            const std::size_t at =
                static_cast<std::size_t>(k) * 4 + 2 * static_cast<std::size_t>(channel);
            bytes[at] = static_cast<std::uint8_t>(bits & 0xFF);
            bytes[at + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
    }
    return bytes;
}

template <sonivel::BlockReadings (*Analyse)(const std::uint8_t*, std::int32_t, std::int32_t,
                                            std::int32_t)>
void Run(benchmark::State& state) {
    const std::vector<std::uint8_t> block = SineWithNoise();
    const std::int32_t left = sonivel::CalFactor(-1.0);
    const std::int32_t right = sonivel::CalFactor(0.0);
    for (auto _ : state) {
        const std::uint8_t* data = block.data();
        benchmark::DoNotOptimize(data);
        sonivel::BlockReadings readings = Analyse(data, kFrames, left, right);
        benchmark::DoNotOptimize(readings);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}

void BM_AnalyseBlock(benchmark::State& state) {
    Run<sonivel::AnalyseBlock>(state);
}

void BM_AnalyseBlock_Reference(benchmark::State& state) {
    Run<sonivel::AnalyseBlockReference>(state);
}

void BM_AnalyseBlockWithPower(benchmark::State& state) {
    const std::vector<std::uint8_t> block = SineWithNoise();
    const std::int32_t left = sonivel::CalFactor(-1.0);
    const std::int32_t right = sonivel::CalFactor(0.0);
    for (auto _ : state) {
        const std::uint8_t* data = block.data();
        benchmark::DoNotOptimize(data);
        sonivel::BlockAnalysis analysis =
            sonivel::AnalyseBlockWithPower(data, kFrames, left, right);
        benchmark::DoNotOptimize(analysis);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}

void BM_BlockPower_Reference(benchmark::State& state) {
    const std::vector<std::uint8_t> block = SineWithNoise();
    for (auto _ : state) {
        const std::uint8_t* data = block.data();
        benchmark::DoNotOptimize(data);
        sonivel::BlockPower power = sonivel::BlockPowerReference(data, kFrames);
        benchmark::DoNotOptimize(power);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}

BENCHMARK(BM_AnalyseBlock);
BENCHMARK(BM_AnalyseBlock_Reference);
BENCHMARK(BM_AnalyseBlockWithPower);
BENCHMARK(BM_BlockPower_Reference);

} // namespace
