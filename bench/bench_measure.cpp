// The response run through the real audio layer on the Loopback device pair: the 18-point
// standard frequency list at 48000 with the default dwell, the tone rebuilt by the
// generator for every point and every captured block analysed and handed to the run, as
// the window does. Goal: BM_ResponseStandardList at most 10 s (real time, one run).

#include "audio/loopback_backend.hpp"
#include "audio/open_streams.hpp"
#include "bench/bench_inbox.hpp"
#include "generator/generate_wave.hpp"
#include "measure/response.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using namespace std::chrono_literals;

// A failed audio step ends the benchmark with its box text.
void EndOnFailure(const AudioOutcome& outcome) {
    if (outcome.Failed()) {
        throw std::runtime_error(outcome.text);
    }
}

// The generator as the window would have it: calibration 0 dB, no mutes.
struct Host final {
    ToneInputs Tone(const AppState& app) const {
        ToneInputs tone;
        tone.frequency = app.Frequency;
        tone.level = app.GenLevel;
        tone.calibrationText = "0";
        return tone;
    }
};

using bench::Inbox;

// The generator's standard frequency list.
const std::vector<double> kStandardList{20000, 18000, 15000, 12000, 10000, 8000, 7000, 5000, 3000,
                                        2000,  1000,  400,   250,   150,   90,   60,   40,   20};

void BM_ResponseStandardList(benchmark::State& state) {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<LoopbackBackend>());
    AudioSystem audio(std::move(backends));
    for (auto _ : state) {
        AppState app;
        Inbox inbox;
        Host host;
        app.SampleRate = 48000;
        EndOnFailure(OpenStreams(app, audio, inbox.Poster()));
        const std::int32_t factor = CalFactor(0.0);
        ResponseRun run(MakeResponsePlan(kStandardList, -6.0, kDefaultDwellMs, app.StreamRate));
        auto apply = [&](const ResponseAction& action) {
            if (action.Command == ResponseCommand::Play) {
                app.Frequency = action.Frequency;
                app.GenLevel = action.Level;
                app.GeneratorOn = true;
                if (GenerateWave(app, host.Tone(app)) != AudioResult::Ok) {
                    throw std::runtime_error("Wave out error");
                }
            } else if (action.Command == ResponseCommand::Silence) {
                app.OpenOutput->Reset();
            }
        };
        const auto start = std::chrono::steady_clock::now();
        apply(run.Start());
        while (!run.Done() && std::chrono::steady_clock::now() - start < 60s) {
            auto block = inbox.Take(1000ms);
            if (!block) {
                continue;
            }
            EndOnFailure(CycleCaptureBlock(
                std::move(block), [&](const std::int16_t* frames, std::int32_t count) {
                    apply(run.OnBlock(MeasureBlock(reinterpret_cast<const std::uint8_t*>(frames),
                                                   count, factor, factor)));
                }));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        app.OpenOutput->Reset();
        app.OpenInput->Reset();
        while (auto block = inbox.Take(0ms)) {
            EndOnFailure(
                CycleCaptureBlock(std::move(block), [](const std::int16_t*, std::int32_t) {}));
        }
        if (run.Progress().Phase != ResponsePhase::Finished) {
            state.SkipWithError(("the run did not finish: " + run.Message()).c_str());
            return;
        }
        // The loopback is bit-exact: every RMS level is the tone's. Sample peaks read low
        // where the samples miss the crest (8000 Hz at 48000: phases 0, 60, 120 degrees,
        // sin 60 = -1.25 dB).
        double lowest = 0.0;
        double highest = -200.0;
        double lowestRms = 0.0;
        double highestRms = -200.0;
        for (const ResponsePoint& point : run.Points()) {
            for (const double db : {point.PeakLeftDb, point.PeakRightDb}) {
                lowest = std::min(lowest, db);
                highest = std::max(highest, db);
            }
            for (const double db : {point.RmsLeftDb, point.RmsRightDb}) {
                lowestRms = std::min(lowestRms, db);
                highestRms = std::max(highestRms, db);
            }
        }
        state.counters["seconds"] = seconds;
        state.counters["points"] = static_cast<double>(run.Points().size());
        state.counters["round_trip_ms"] =
            1000.0 * static_cast<double>(run.RoundTripFrames()) / app.StreamRate;
        state.counters["lowest_peak_db"] = lowest;
        state.counters["highest_peak_db"] = highest;
        state.counters["lowest_rms_db"] = lowestRms;
        state.counters["highest_rms_db"] = highestRms;
    }
}

} // namespace
} // namespace sonivel

BENCHMARK(sonivel::BM_ResponseStandardList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
