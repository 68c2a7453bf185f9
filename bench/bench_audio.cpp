// The audio layer against the real server (PULSE_SERVER, e.g. the private one of
// scripts/test-services.sh): measured and printed, not asserted.
//   BM_CaptureLatency      time from a marker sample's hand-off to a playback stream with a
//                          20 ms server buffer (sink sonivel_48000) to its capture block
//                          reaching the block cycle (median and worst over
//                          $SONIVEL_BENCH_MARKERS markers, default 200).
//   BM_BlocksLost192k      blocks lost while metering the monitor of sonivel_192000 for
//                          $SONIVEL_BENCH_LOSS_SECONDS seconds (default 20; the target run is
//                          300): data dropped with no block queued (dropped_blocks), all
//                          frames missing between consecutive blocks (missing_blocks), and
//                          blocks that are not a clean stretch of the played loop.
//   BM_BlocksLost192kStall the same with the GUI thread stalled for 500 ms every 5 seconds:
//                          the capture ring must bridge each stall (0 dropped blocks).
//   BM_FrozenServerGuiStall the longest time one GUI-thread call (reset, write, device lists,
//                          format query, reopen, reconnect, the block cycle) takes while a
//                          server of the benchmark's own is stopped (SIGSTOP) under open
//                          streams, and how soon the loss was reported.
//   BM_FrozenServerGuiStallAlsa the same through ALSA's "pulse" PCM (libasound2-plugins).
//   BM_IdleMeteringCpu/... CPU time of the whole process (audio threads and the cycle) while
//                          metering silence for $SONIVEL_BENCH_CPU_SECONDS (default 10), as a
//                          percentage of one core, through PulseAudio and through the loopback.

#include "audio/alsa_backend.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/open_streams.hpp"
#include "audio/pulse_backend.hpp"
#include "bench/bench_inbox.hpp"

#include "../tests/common/audio_fault_server.hpp"
#include "../tests/common/observed_backend.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonivel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long EnvOr(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// A failed step ends the benchmark with its box text.
struct Fatal {
    void operator()(const AudioOutcome& outcome) const {
        if (outcome.Failed()) {
            throw std::runtime_error(outcome.text);
        }
    }
};

void OpenStreams(AppState& app, AudioSystem& audio, BlockPoster post, const Fatal& fatal,
                 StreamFailurePoster failed = {}) {
    fatal(sonivel::OpenStreams(app, audio, std::move(post), std::move(failed)));
}

void CycleCaptureBlock(std::unique_ptr<CaptureBlock> block, const MeterStep& step,
                       const Fatal& fatal) {
    fatal(sonivel::CycleCaptureBlock(std::move(block), step));
}

using bench::Inbox;

// The PulseAudio backend (and the loopback); with `onLoopStart`, PulseAudio's playback
// streams call it each time the first frame of a `loopBytes` long loop is handed to the server.
std::unique_ptr<AudioSystem> PulseSystem(std::chrono::milliseconds playbackBuffer,
                                         std::size_t loopBytes = 0,
                                         std::function<void()> onLoopStart = {}) {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Backend> pulse = PulseBackend::Connect(2000ms, playbackBuffer);
    if (!pulse) {
        return nullptr;
    }
    if (onLoopStart) {
        pulse = std::make_unique<testing::ObservedBackend>(std::move(pulse), loopBytes,
                                                           std::move(onLoopStart));
    }
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(pulse));
    backends.push_back(std::make_unique<LoopbackBackend>());
    return std::make_unique<AudioSystem>(std::move(backends));
}

std::int32_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<std::int32_t>(it - names.begin());
}

void Drain(Inbox& inbox, const Fatal& fatal) {
    while (auto block = inbox.Take(0ms)) {
        CycleCaptureBlock(
            std::move(block), [](const std::int16_t*, std::int32_t) {}, fatal);
    }
}

void BM_CaptureLatency(benchmark::State& state) {
    // The marker loop: one marker frame, then 250 ms of silence (at 48000 Hz). Each hand-off of
    // its first frame to the server is timed.
    constexpr std::uint32_t kMarkerLoopBytes = 12000 * 4;
    std::mutex handOffMutex;
    std::vector<Clock::time_point> handOffs;
    auto audio = PulseSystem(20ms, kMarkerLoopBytes, [&] {
        const std::lock_guard lock(handOffMutex);
        handOffs.push_back(Clock::now());
    });
    if (!audio) {
        state.SkipWithError("no PulseAudio at $PULSE_SERVER (source scripts/test-services.sh; "
                            "start_private_pulse)");
        return;
    }
    const auto markers = static_cast<std::size_t>(EnvOr("SONIVEL_BENCH_MARKERS", 200));
    for (auto _ : state) {
        AppState app;
        Inbox inbox;
        Fatal fatal;
        app.SampleRate = 48000;
        app.InDeviceIndex =
            IndexOf(audio->DeviceNames(Direction::Capture), "Monitor of Sonivel_Null_48000");
        app.OutDeviceIndex = IndexOf(audio->DeviceNames(Direction::Playback), "Sonivel_Null_48000");
        OpenStreams(app, *audio, inbox.Poster(), fatal);
        // A fresh stream for a short loop: one marker frame, then 250 ms of silence.
        std::shared_ptr<PlaybackStream> out;
        audio->OpenPlayback(app.OutDeviceIndex, MakeStreamFormat(48000), out);
        auto buffer = std::make_shared<LoopBufferArea>();
        (*buffer)[0] = 30000;
        (*buffer)[1] = 30000;
        ToneLoop loop;
        loop.frames = buffer->data();
        loop.byteLength = kMarkerLoopBytes;
        loop.repeats = true;
        loop.plays = kLoopPlays;
        out->PrepareLoop(loop, buffer);
        {
            const std::lock_guard lock(handOffMutex);
            handOffs.clear();
        }
        out->Write(loop);
        std::vector<double> latencies;
        const auto deadline = Clock::now() + std::chrono::seconds(markers / 2 + 30);
        while (latencies.size() < markers && Clock::now() < deadline) {
            auto block = inbox.Take(1000ms);
            if (!block) {
                continue;
            }
            const auto reached = Clock::now();
            bool marked = false;
            CycleCaptureBlock(
                std::move(block),
                [&marked](const std::int16_t* f, std::int32_t n) {
                    for (std::ptrdiff_t k = 0; k < n; ++k) {
                        marked = marked || f[2 * k] == 30000;
                    }
                },
                fatal);
            if (!marked) {
                continue;
            }
            const std::lock_guard lock(handOffMutex);
            // Markers are 250 ms apart: the latest hand-off before now is this marker's.
            const auto it = std::upper_bound(handOffs.begin(), handOffs.end(), reached);
            if (it != handOffs.begin()) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(reached - *(it - 1)).count());
            }
        }
        out->Reset();
        app.OpenOutput->Reset();
        app.OpenInput->Reset();
        Drain(inbox, fatal);
        if (latencies.size() > 10) {
            latencies.erase(latencies.begin(), latencies.begin() + 5); // the stream settling
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["markers"] = static_cast<double>(latencies.size());
        if (!latencies.empty()) {
            state.counters["median_ms"] = latencies[latencies.size() / 2];
            state.counters["worst_ms"] = latencies.back();
            state.counters["best_ms"] = latencies.front();
        }
    }
}

void BlocksLost192k(benchmark::State& state, std::chrono::milliseconds stall) {
    auto audio = PulseSystem(500ms);
    if (!audio) {
        state.SkipWithError("no PulseAudio at $PULSE_SERVER");
        return;
    }
    const long seconds = EnvOr("SONIVEL_BENCH_LOSS_SECONDS", 20);
    for (auto _ : state) {
        AppState app;
        Inbox inbox;
        Fatal fatal;
        app.SampleRate = 192000;
        app.InDeviceIndex =
            IndexOf(audio->DeviceNames(Direction::Capture), "Monitor of Sonivel_Null_192000");
        app.OutDeviceIndex =
            IndexOf(audio->DeviceNames(Direction::Playback), "Sonivel_Null_192000");
        OpenStreams(app, *audio, inbox.Poster(), fatal);
        // A ramp whose frames are their own positions in the loop: a clean block counts up.
        auto& loop = *app.LoopBuffer;
        const std::int32_t frames = LoopFrames(192000);
        for (std::int32_t k = 0; k < frames; ++k) {
            const auto index = 2 * static_cast<std::size_t>(k);
            loop[index] = static_cast<std::int16_t>(k & 0x7fff);
            loop[index + 1] = static_cast<std::int16_t>(k >> 15);
        }
        app.OpenOutput->Write(app.Loop);
        std::int64_t handled = 0;
        std::int64_t broken = 0;
        std::int64_t missing = 0; // frames between the end of a block and the next one's start
        std::int32_t next = -1;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto nextStall = start + 5s;
        int stalls = 0;
        while (Clock::now() < end) {
            if (stall.count() > 0 && Clock::now() >= nextStall) {
                std::this_thread::sleep_for(stall); // the GUI thread busy elsewhere
                nextStall += 5s;
                ++stalls;
            }
            auto block = inbox.Take(1000ms);
            if (!block) {
                continue;
            }
            CycleCaptureBlock(
                std::move(block),
                [&](const std::int16_t* f, std::int32_t n) {
                    const auto position = [f](std::ptrdiff_t k) {
                        return f[2 * k] + (f[2 * k + 1] << 15);
                    };
                    if (++handled <= 25) {
                        next = (position(n - 1) + 1) % frames;
                        return; // the first half second: the stream settling
                    }
                    missing += (position(0) - next + frames) % frames;
                    next = (position(n - 1) + 1) % frames;
                    for (std::ptrdiff_t k = 1; k < n; ++k) {
                        const std::int32_t previous = f[2 * k - 2] + (f[2 * k - 1] << 15);
                        const std::int32_t current = f[2 * k] + (f[2 * k + 1] << 15);
                        if (current != (previous + 1) % frames) {
                            ++broken;
                            break;
                        }
                    }
                },
                fatal);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        auto* queue = dynamic_cast<CaptureStream&>(*app.OpenInput).Queue().get();
        state.counters["seconds"] = elapsed;
        state.counters["blocks"] = static_cast<double>(handled);
        state.counters["expected"] = elapsed * 192000.0 / 4096.0;
        state.counters["dropped_blocks"] =
            static_cast<double>(queue->DroppedBytes()) / CaptureBlockBytes(192000);
        state.counters["broken_blocks"] = static_cast<double>(broken);
        state.counters["missing_blocks"] = static_cast<double>(missing) / 4096.0;
        state.counters["stalls"] = stalls;
        app.OpenOutput->Reset();
        app.OpenInput->Reset();
        Drain(inbox, fatal);
    }
}

void BM_BlocksLost192k(benchmark::State& state) {
    BlocksLost192k(state, 0ms);
}
void BM_BlocksLost192kStall(benchmark::State& state) {
    BlocksLost192k(state, 500ms);
}

enum class FrozenPath { PulseAudio, AlsaPulsePcm };

void FrozenServerGuiStall(benchmark::State& state, FrozenPath path) {
    testing::FaultServer server;
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0 || !server.Start()) {
        state.SkipWithError("cannot start a PulseAudio server of our own");
        return;
    }
    const std::string address = server.Address();
    std::vector<std::unique_ptr<Backend>> backends;
    BackendMaker remake;
    std::string inName = "Monitor of Sonivel_fault_in";
    std::string outName = "Sonivel_fault_in";
    std::string savedServer;
    const char* oldServer = std::getenv("PULSE_SERVER");
    const bool hadServer = oldServer != nullptr;
    if (hadServer) {
        savedServer = oldServer;
    }
    if (path == FrozenPath::PulseAudio) {
        auto pulse = PulseBackend::Connect(2000ms, 500ms, address);
        if (!pulse) {
            state.SkipWithError("the benchmark's own server does not answer");
            return;
        }
        backends.push_back(std::move(pulse));
        remake = [address]() -> std::unique_ptr<Backend> {
            return PulseBackend::Connect(200ms, 500ms, address);
        };
    } else {
        // The pulse PCM finds its server as every PulseAudio client does.
        setenv("PULSE_SERVER", address.c_str(), 1);
        inName = "Fault input";
        outName = "Fault output";
        backends.push_back(std::make_unique<AlsaBackend>(
            std::vector<AlsaBackend::Device>{{"pulse:fault_in.monitor", inName, {}}},
            std::vector<AlsaBackend::Device>{{"pulse:fault_in", outName, {}}}));
    }
    backends.push_back(std::make_unique<LoopbackBackend>());
    AudioSystem audio(std::move(backends), std::move(remake));
    for (auto _ : state) {
        AppState app;
        Inbox inbox;
        Fatal fatal;
        std::mutex mutex;
        Clock::time_point reportedAt{};
        const StreamFailurePoster failed = [&](Direction, std::string) {
            const std::lock_guard lock(mutex);
            if (reportedAt == Clock::time_point{}) {
                reportedAt = Clock::now();
            }
        };
        app.SampleRate = 48000;
        app.InDeviceIndex = IndexOf(audio.DeviceNames(Direction::Capture), inName);
        app.OutDeviceIndex = IndexOf(audio.DeviceNames(Direction::Playback), outName);
        OpenStreams(app, audio, inbox.Poster(), fatal, failed);
        app.OpenOutput->Write(app.Loop);
        // ALSA's pulse PCM takes up to two seconds for its first capture.
        const auto warm = Clock::now() + (path == FrozenPath::PulseAudio ? 300ms : 2500ms);
        while (Clock::now() < warm) {
            Drain(inbox, fatal);
            std::this_thread::sleep_for(10ms);
        }
        server.Freeze();
        const auto frozenAt = Clock::now();
        double longest = 0;
        const auto timed = [&longest](const auto& call) {
            const auto t0 = Clock::now();
            call();
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        };
        // What the window does after a click and on its one-second retry.
        timed([&] { app.OpenOutput->Reset(); });
        timed([&] { app.OpenOutput->Write(app.Loop); });
        timed([&] { Drain(inbox, fatal); });
        timed([&] { audio.DeviceNames(Direction::Capture); });
        timed([&] { audio.QueryFormat(Direction::Playback, 0, MakeStreamFormat(48000)); });
        timed([&] { app.OpenInput->Reset(); });
        timed([&] { Drain(inbox, fatal); });
        for (int retry = 0; retry < 2; ++retry) {
            timed([&] { audio.Reconnect(); });
            timed([&] { static_cast<void>(TryOpenStreams(app, audio, inbox.Poster(), failed)); });
            timed([&] { Drain(inbox, fatal); });
        }
        state.counters["longest_gui_call_ms"] = longest;
        {
            const std::lock_guard lock(mutex);
            state.counters["loss_reported_after_ms"] =
                reportedAt == Clock::time_point{}
                    ? -1.0
                    : std::chrono::duration<double, std::milli>(reportedAt - frozenAt).count();
        }
        server.Thaw();
        if (app.OpenInput) {
            app.OpenInput->Reset();
        }
        app.OpenInput.reset();
        app.OpenOutput.reset();
        Drain(inbox, fatal);
    }
    // What was left waiting on the stopped server ends once it answers again.
    for (int i = 0; i < 100 && !audio.MainAlive(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    if (path == FrozenPath::AlsaPulsePcm) {
        if (hadServer) {
            setenv("PULSE_SERVER", savedServer.c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }
}

void BM_FrozenServerGuiStall(benchmark::State& state) {
    FrozenServerGuiStall(state, FrozenPath::PulseAudio);
}
void BM_FrozenServerGuiStallAlsa(benchmark::State& state) {
    FrozenServerGuiStall(state, FrozenPath::AlsaPulsePcm);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void IdleMetering(benchmark::State& state, bool loopback) {
    std::unique_ptr<AudioSystem> audio;
    if (loopback) {
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
    } else {
        audio = PulseSystem(500ms);
    }
    if (!audio) {
        state.SkipWithError("no PulseAudio at $PULSE_SERVER");
        return;
    }
    const long seconds = EnvOr("SONIVEL_BENCH_CPU_SECONDS", 10);
    for (auto _ : state) {
        AppState app;
        Inbox inbox;
        Fatal fatal;
        app.SampleRate = 48000;
        OpenStreams(app, *audio, inbox.Poster(), fatal);
        std::int64_t blocks = 0;
        const double cpu0 = ProcessCpuSeconds();
        const auto start = Clock::now();
        while (Clock::now() < start + std::chrono::seconds(seconds)) {
            if (auto block = inbox.Take(1000ms)) {
                CycleCaptureBlock(
                    std::move(block), [&blocks](const std::int16_t*, std::int32_t) { ++blocks; },
                    fatal);
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
        state.counters["blocks_per_s"] = static_cast<double>(blocks) / wall;
        app.OpenOutput->Reset();
        app.OpenInput->Reset();
        Drain(inbox, fatal);
    }
}

void BM_IdleMeteringCpu_Pulse(benchmark::State& state) {
    IdleMetering(state, false);
}
void BM_IdleMeteringCpu_Loopback(benchmark::State& state) {
    IdleMetering(state, true);
}

} // namespace
} // namespace sonivel

BENCHMARK(sonivel::BM_CaptureLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(sonivel::BM_BlocksLost192k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(sonivel::BM_BlocksLost192kStall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(sonivel::BM_FrozenServerGuiStall)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sonivel::BM_FrozenServerGuiStallAlsa)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sonivel::BM_IdleMeteringCpu_Pulse)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(sonivel::BM_IdleMeteringCpu_Loopback)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
