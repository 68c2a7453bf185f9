// sonivel-cli's response measurement through the real audio layer on the Loopback device pair:
// the 18-point standard list at 48000 with the default dwell, as `sonivel-cli response
// --audio loopback` runs it (the same goal as the window's run: at most 10 s); and the sweep
// method's 2 s sweep read at the 31 third-octave centres (goal: BM_SweepResponse at most
// 3.5 s, opening and closing the streams included).

#include "cli/audio_adapter.hpp"
#include "cli/response.hpp"
#include "cli/sweep_response.hpp"
#include "meter/analysis.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace sonivel {
namespace {

void BM_CliResponseStandardList(benchmark::State& state) {
    cli::CliAudio audio(cli::AudioChoice::Loopback, stderr);
    for (auto _ : state) {
        Mailbox mailbox;
        cli::ResponsePlan plan;
        plan.frequencies = cli::ResponseFrequencies(cli::FreqPreset::Standard, {});
        plan.level = -6.0;
        plan.rate = 48000;
        plan.input = audio.Find(Direction::Capture, "Loopback");
        plan.output = audio.Find(Direction::Playback, "Loopback");
        const auto start = std::chrono::steady_clock::now();
        const cli::ResponseOutcome outcome = cli::MeasureResponse(audio.System(), plan, mailbox);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.failure || outcome.points.size() != plan.frequencies.size()) {
            state.SkipWithError(outcome.failure ? outcome.failure->c_str() : "points missing");
            return;
        }
        // The loopback is bit-exact: every RMS level is the tone's.
        double worst = 0.0;
        for (const ResponsePoint& p : outcome.points) {
            worst = std::max({worst, std::fabs(p.RmsLeftDb + 6.0), std::fabs(p.RmsRightDb + 6.0)});
        }
        state.counters["seconds"] = seconds;
        state.counters["points"] = static_cast<double>(outcome.points.size());
        state.counters["worst_rms_deviation_db"] = worst;
        state.counters["round_trip_ms"] =
            1000.0 * static_cast<double>(outcome.roundTripFrames) / plan.rate;
    }
}

// The ISO 31-point run at 48000 Hz with the dwell of the argument (ms), through the Loopback
// (argument 0 of the second pair) or through PulseAudio's default null sink and its monitor
// (1; needs the test services' server). Goal: at most 6 s, every selective reading the
// tone's own level within 0.01 dB (a clean path). Counters: seconds, the worst selective
// deviation, the round trip, and 1 when the streams were float.
void BM_ResponseThirdOctave(benchmark::State& state) {
    const bool pulse = state.range(1) != 0;
    if (pulse && std::getenv("PULSE_SERVER") == nullptr) {
        state.SkipWithError("no PulseAudio at $PULSE_SERVER (source scripts/test-services.sh; "
                            "start_private_pulse)");
        return;
    }
    cli::CliAudio audio(pulse ? cli::AudioChoice::Pulse : cli::AudioChoice::Loopback, stderr);
    for (auto _ : state) {
        Mailbox mailbox;
        cli::ResponsePlan plan;
        plan.frequencies = cli::ResponseFrequencies(cli::FreqPreset::ThirdOctave, {});
        plan.level = -6.0;
        plan.rate = 48000;
        plan.dwellMs = static_cast<std::int32_t>(state.range(0));
        plan.input = audio.Choose(Direction::Capture, std::nullopt, "", "", "");
        plan.output = audio.Choose(Direction::Playback, std::nullopt, "", "", "");
        const auto start = std::chrono::steady_clock::now();
        const cli::ResponseOutcome outcome = cli::MeasureResponse(audio.System(), plan, mailbox);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.failure || outcome.points.size() != plan.frequencies.size()) {
            state.SkipWithError(outcome.failure ? outcome.failure->c_str() : "points missing");
            return;
        }
        // A clean path: every selective level is the tone's, TonePeak(-6) / 32768.
        const double tone = 20.0 * std::log10(16422.0 / 32768.0);
        double worst = 0.0;
        for (const ResponsePoint& p : outcome.points) {
            worst = std::max(
                {worst, std::fabs(p.SelectiveLeftDb - tone), std::fabs(p.SelectiveRightDb - tone)});
        }
        state.counters["seconds"] = seconds;
        state.counters["worst_selective_deviation_db"] = worst;
        state.counters["round_trip_ms"] =
            1000.0 * static_cast<double>(outcome.roundTripFrames) / plan.rate;
        state.counters["float"] = outcome.sampleFormat == kFloatSampleFormat ? 1.0 : 0.0;
    }
}

void BM_SweepResponse(benchmark::State& state) {
    cli::CliAudio audio(cli::AudioChoice::Loopback, stderr);
    for (auto _ : state) {
        Mailbox mailbox;
        cli::ResponsePlan plan;
        plan.frequencies = cli::ResponseFrequencies(cli::FreqPreset::ThirdOctave, {});
        plan.level = -6.0;
        plan.rate = 48000;
        plan.input = audio.Find(Direction::Capture, "Loopback");
        plan.output = audio.Find(Direction::Playback, "Loopback");
        cli::SweepOptions sweep;
        sweep.seconds = 2.0;
        const auto start = std::chrono::steady_clock::now();
        const cli::SweepOutcome outcome = cli::MeasureSweep(audio.System(), plan, sweep, mailbox);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.response.failure || outcome.response.points.size() != plan.frequencies.size()) {
            state.SkipWithError(outcome.response.failure ? outcome.response.failure->c_str()
                                                         : "points missing");
            return;
        }
        // A sine at -6 dB reads 20 log10(16422 / 32768) through the straight wire.
        const double wire = 20.0 * std::log10(16422.0 / 32768.0);
        double worst = 0.0;
        for (const ResponsePoint& p : outcome.response.points) {
            worst =
                std::max({worst, std::fabs(p.RmsLeftDb - wire), std::fabs(p.RmsRightDb - wire)});
        }
        state.counters["seconds"] = seconds;
        state.counters["worst_deviation_db"] = worst;
        state.counters["latency_frames"] = static_cast<double>(outcome.response.roundTripFrames);
    }
}

} // namespace
} // namespace sonivel

BENCHMARK(sonivel::BM_SweepResponse)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(sonivel::BM_ResponseThirdOctave)
    ->ArgsProduct({{300, 100}, {0, 1}})
    ->ArgNames({"dwell_ms", "null_sink"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(sonivel::BM_CliResponseStandardList)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
