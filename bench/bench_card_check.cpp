// The sound-card test through the real audio layer on the Loopback device pair, as `sonivel-cli
// check --audio loopback` runs it at 48000 (goal: the whole run, opening and closing the
// streams included, at most 20 s).

#include "cli/audio_adapter.hpp"
#include "cli/card_check.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace sonivel {
namespace {

void BM_CardCheck(benchmark::State& state) {
    cli::CliAudio audio(cli::AudioChoice::Loopback, stderr);
    for (auto _ : state) {
        Mailbox mailbox;
        cli::CheckPlan plan;
        plan.card.Rate = 48000;
        plan.input = audio.Find(Direction::Capture, "Loopback");
        plan.output = audio.Find(Direction::Playback, "Loopback");
        const auto start = std::chrono::steady_clock::now();
        const cli::CheckOutcome outcome = cli::RunCheck(audio.System(), plan, mailbox);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.failure || !outcome.result.Complete) {
            state.SkipWithError(outcome.failure ? outcome.failure->c_str()
                                : outcome.result.Stop.has_value()
                                    ? outcome.result.Stop->Text.c_str()
                                    : "the run did not finish");
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["warnings"] = static_cast<double>(outcome.result.Warnings.size());
        state.counters["latency_frames"] = static_cast<double>(outcome.result.LatencyFrames);
        state.counters["thdn_left_db"] = outcome.result.Left.Tone.ThdnDb;
    }
}

} // namespace
} // namespace sonivel

BENCHMARK(sonivel::BM_CardCheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
