#pragma once
// The analyse command's own part: first a short burst of the tone after a lead of silence,
// played once, whose round trip is read as every measurement reads it (RoundTripLatency);
// then the tone, found on the input by correlation with its start, and whole periods of the
// settled tone handed to the tone analysis. And what the command prints of it.

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "cli/audio_adapter.hpp"
#include "cli/options.hpp"
#include "measure/tone_analysis.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sonivel::cli {

struct AnalysePlan {
    std::int32_t frequency = 1000;       // as played (whole hertz)
    double level = -10.0;                // generator level in dB
    std::string outputCalibration = "0"; // as the settings hold it
    std::int32_t calFactorLeft = 32768;  // the input calibrations' factors
    std::int32_t calFactorRight = 32768;
    double seconds = 1.0; // measured, after the settling
    std::int32_t rate = 48000;
    DeviceEntry input;
    DeviceEntry output;
};

struct AnalyseOutcome {
    std::optional<ToneAnalysis> analysis; // none when the run did not get that far
    // The round trip (RoundTripLatency) of the tone's burst; none when it was not found.
    // Negative where the sound system places its capture ahead of the play: then not
    // measurable.
    std::optional<std::int64_t> latencyFrames;
    bool interrupted = false;
    std::optional<std::string> failure;
    // The streams' sample format: float where the sound system offers it (MeasuringSampleFormat).
    SampleFormat sample = SampleFormat::S16;
};

// Opens both streams, lets the input settle on silence, plays the burst and reads its round
// trip, starts the tone and records until the tone has come back, settled and been recorded
// for the time asked. Throws DeviceError
// or ConvertError (the output calibration) as the response command does.
AnalyseOutcome MeasureTone(AudioSystem& audio, const AnalysePlan& plan, Mailbox& mailbox);

// The result as text (a small table), as one CSV header and line, or as one JSON document.
std::string AnalyseText(const AnalysePlan& plan, const AnalyseOutcome& outcome,
                        OutputFormat format);

} // namespace sonivel::cli
