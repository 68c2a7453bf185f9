#pragma once
// The analyse command's own part: one tone played on the output and read back on the input,
// the round trip found to the frame by correlation with the tone's start, then whole
// periods of the settled tone handed to the tone analysis. And what the command prints of it.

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
    // Frames from the tone's start (the moment it was asked for, in the capture's frame
    // count) to its first frame on the input; -1 when not found.
    std::int64_t latencyFrames = -1;
    bool interrupted = false;
    std::optional<std::string> failure;
    // The streams' sample format: float where the sound system offers it (MeasuringSampleFormat).
    SampleFormat sample = SampleFormat::S16;
};

// Opens both streams, lets the input settle on silence, starts the tone and records until
// the tone has come back, settled and been recorded for the time asked. Throws DeviceError
// or ConvertError (the output calibration) as the response command does.
AnalyseOutcome MeasureTone(AudioSystem& audio, const AnalysePlan& plan, Mailbox& mailbox);

// The result as text (a small table), as one CSV header and line, or as one JSON document.
std::string AnalyseText(const AnalysePlan& plan, const AnalyseOutcome& outcome,
                        OutputFormat format);

} // namespace sonivel::cli
