#pragma once
// The response command's own part: the measurement over the real streams (the measuring
// engine's ResponseRun driven by the captured blocks, the generator's exact tone on the
// output), and what the command makes of the points (the table, the JSON document, the
// go/no-go verdict). The CSV file is the engine's ResponseCsv.

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "audio/response_runner.hpp"
#include "cli/audio_adapter.hpp"
#include "cli/options.hpp"
#include "measure/csv.hpp"
#include "measure/response.hpp"
#include "measure/result_source.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::cli {

// The nominal frequencies of a --freqs choice: the generator's standard list, the ISO
// 1/3-octave centres, or the list given.
std::vector<double> ResponseFrequencies(FreqPreset preset, const std::vector<std::int32_t>& list);

// What to measure, and over which devices.
struct ResponsePlan {
    std::vector<double> frequencies;     // nominal, in the order to play them
    double level = -10.0;                // generator level in dB
    std::string outputCalibration = "0"; // as the settings hold it
    std::int32_t calFactorLeft = 32768;  // the input calibrations' factors
    std::int32_t calFactorRight = 32768;
    std::int32_t dwellMs = kDefaultDwellMs;
    std::int32_t rate = 48000;
    DeviceEntry input;
    DeviceEntry output;
};

struct ResponseOutcome {
    std::vector<ResponsePoint> points;   // the points measured, also when stopped early
    std::vector<std::string> notes;      // e.g. frequencies skipped at or above half the rate
    std::vector<std::string> pointNotes; // per point: why its reading may be wrong, or empty
    bool notQuiet = false;               // the input was not quiet before the first tone
    double noiseLeftDb = 0.0;            // its RMS level then, per channel
    double noiseRightDb = 0.0;
    bool interrupted = false;           // stopped by a signal
    std::optional<std::string> failure; // why the run could not go on (a device, no onset)
    std::int64_t roundTripFrames = 0;
    // The streams' sample format as the results name it ("32-bit float", "16-bit integer").
    std::string sampleFormat = kResponseSampleFormat;
    // For a run stopped short: "5 of 18 frequencies measured; interrupted" (else empty).
    std::string incomplete;
};

// Runs the measurement: opens the input and the output, silences the output, then plays each
// frequency with the generator's exact fill and hands every captured block to the engine
// until it has every point, a signal asks to stop, a stream fails or no audio arrives.
// Both streams are closed when it returns. Throws DeviceError when a stream cannot be
// opened, ConvertError when the output calibration is not a number.
ResponseOutcome MeasureResponse(AudioSystem& audio, const ResponsePlan& plan, Mailbox& mailbox);

// The runner's set-up for a plan: its devices, rate, output calibration and input factors.
ResponseRunSetup RunSetupOf(const ResponsePlan& plan);
// How the runner's run ended, in the outcome: interrupted by a signal, or a stream's failure.
void EndOutcome(const ResponseRunEnd& end, ResponseOutcome& outcome);

// The verdict of --tolerance on the RMS levels (sample peaks read low where the samples miss
// a high tone's crest): every point of each channel within `tolerance` dB of the reference
// frequency's level on the same channel, as the relative table shows it.
struct ToleranceVerdict {
    bool referenceFound = false;
    bool pass = true;
    std::vector<std::string> failures; // one line per channel outside ("20 Hz left: -1.20 dB")
};
// A point with a note (`pointNotes`, parallel to the points) fails whatever it reads.
ToleranceVerdict CheckTolerance(const std::vector<ResponsePoint>& points, double referenceHz,
                                double tolerance, LevelKind kind = LevelKind::Rms,
                                const std::vector<std::string>& pointNotes = {});

// The level kind a --reading choice judges by.
LevelKind ReadingKind(ReadingChoice reading);

// --thd-limit: one line per channel whose THD is above the limit in per cent, as shown to
// four decimals ("1000 Hz left: 71.2000 %"); none when every analysed point is within it.
std::vector<std::string> ThdAboveLimit(const std::vector<ResponsePoint>& points,
                                       double limitPercent);

// The verdict of --balance: |left - right| (RMS, each as shown) of every point within `limit`
// dB; one line per point outside ("1000 Hz: left - right 2.75 dB").
struct BalanceVerdict {
    bool pass = true;
    std::vector<std::string> failures;
};
BalanceVerdict CheckBalance(const std::vector<ResponsePoint>& points, double limit);

// The table for people: a header, then one row per point (frequency, left and right RMS dB,
// left - right, left and right peak dB), levels to 0.01 dB; when the points carry the tone
// analysis, then left and right selective dB, THD %, THD+N dB and the right - left phase.
std::string ResponseTable(const std::vector<ResponsePoint>& points);
// The verdicts of --tolerance (on the level `kind` reads), --balance and --thd-limit, and the
// noise rule: a run whose input was not quiet before the first tone fails unless --allow-noise
// is given. Judged only when the run went to its end and a verdict was asked for.
struct ResponseJudgement {
    bool judged = false;
    bool pass = true;
    std::optional<ToleranceVerdict> tolerance;
    std::optional<BalanceVerdict> balance;
    std::optional<double> thdLimit;
    std::vector<std::string> thdAbove; // the --thd-limit lines ("1000 Hz left: 71.2000 %")
    std::vector<std::string> failures; // one line each, for stderr
};
ResponseJudgement JudgeResponse(const ResponseOutcome& outcome, double referenceHz,
                                std::optional<double> tolerance, std::optional<double> balance,
                                bool allowNoise, LevelKind kind = LevelKind::Rms,
                                std::optional<double> thdLimit = std::nullopt);

// One JSON document (nlohmann-json): the points with their notes (and, for analysed points,
// their selective levels, THD, THD+N, noise, phase and polarity), the run's notes, whether
// the input was quiet, the reading the verdict judged by, and the verdicts.
// `source`: where it came from (the "source" object); `extra`: members added at the end;
// `curves` (a sweep run's, parallel to the points): each point's "left_phase_deg",
// "right_phase_deg", "left_thd_db" and "right_thd_db" (null where the run has none).
std::string ResponseJson(const ResponseOutcome& outcome, double referenceHz,
                         const ResponseJudgement& judgement, const ResultSource& source = {},
                         ReadingChoice reading = ReadingChoice::Selective,
                         const nlohmann::ordered_json& extra = {},
                         const std::vector<PointCurves>& curves = {});

// Writes the text to an output path as WriteOutputFile does ("-" standard output, a link
// written through, a device or FIFO directly, a regular file whole or not at all). Throws
// std::runtime_error with a one-line message.
void WriteFileAtomically(const std::string& path, const std::string& text);

} // namespace sonivel::cli
