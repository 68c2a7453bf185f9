#pragma once
// A frequency-response measurement over the real streams, for the window and sonivel-cli
// alike: opens a MeasureSession on the chosen devices, drives the measuring engine's run
// (the stepped ResponseRun, or the SweepRun) with every captured block, plays what the run
// asks for, and closes both streams before it returns. The stepped run measures in 32-bit
// float where both devices offer it (else 16-bit); the sweep on 16-bit streams, which its
// deconvolution reads.
//
// Threads: the Run calls block their caller (sonivel-cli's main thread, a window's worker
// thread) until the run ends; the progress call comes on that thread. Stop is the one call
// from any other thread.

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "audio/measure_session.hpp"
#include "generator/generate_wave.hpp"
#include "measure/response.hpp"
#include "measure/sweep_run.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace sonivel {

// Where and how a run measures.
struct ResponseRunSetup {
    SessionDevice input;
    SessionDevice output;
    std::int32_t rate = 48000;
    // The output calibration text as the settings hold it, and the mutes; the run sets the
    // frequency and the level of each tone.
    ToneInputs tone;
    // The input calibrations' factors: a sample of this value reads full scale.
    std::int32_t calFactorLeft = 32768;
    std::int32_t calFactorRight = 32768;
};

// How a run ended; the run itself holds its points (also those of a run stopped short).
struct ResponseRunEnd {
    SampleFormat sample = SampleFormat::S16; // the streams' format
    bool stopped = false;                    // Stop, or a stop signal in the caller's mailbox
    std::optional<std::string> failure;      // a stream failed or the input gave nothing
};

class ResponseRunner {
public:
    // `mailbox`: the caller's (sonivel-cli's, which its stop signals reach), else the
    // session's own.
    ResponseRunner(AudioSystem& audio, ResponseRunSetup setup, Mailbox* mailbox = nullptr);
    ResponseRunner(const ResponseRunner&) = delete;
    ResponseRunner& operator=(const ResponseRunner&) = delete;

    // Any thread: the run under way (or the next) ends at its next block, stopped.
    void Stop();

    // The sample format a stepped run opens the streams in.
    SampleFormat SteppedFormat() const;

    // Runs `run` from its Start to its end: finished, failed (its Message), stopped, or a
    // stream's failure. `progress` is called after every block the run was given. Throws
    // DeviceError when a stream cannot be opened, ConvertError when the output calibration
    // is not a number; both streams are closed when it returns or throws.
    ResponseRunEnd RunStepped(ResponseRun& run,
                              const std::function<void(const ResponseRun&)>& progress = {});
    // The same for a sweep run (16-bit streams).
    ResponseRunEnd RunSweep(SweepRun& run,
                            const std::function<void(const SweepRun&)>& progress = {});

private:
    // Opens the session; false when a stop came first.
    bool Open(SampleFormat sample);
    // Closes the session (both streams, the output first).
    void Release();
    // Releases the session when a run leaves, also by an exception.
    struct ReleaseOnExit {
        explicit ReleaseOnExit(ResponseRunner& owner)
            : runner(owner) {}
        ReleaseOnExit(const ReleaseOnExit&) = delete;
        ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
        ~ReleaseOnExit() { runner.Release(); }
        ResponseRunner& runner;
    };

    AudioSystem& audio_;
    ResponseRunSetup setup_;
    Mailbox* mailbox_;
    std::mutex lock_;
    bool stopRequested_ = false;
    std::unique_ptr<MeasureSession> session_;
};

} // namespace sonivel
