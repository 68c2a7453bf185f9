#pragma once
// The response command's own part: what it asks the measuring engine for, and what it makes
// of the answer (the table, the CSV file, the JSON document, the go/no-go verdict). The
// measuring itself is behind ResponseDriver, so that this part knows nothing of how the
// engine settles, dwells and reads.

#include "cli/mailbox.hpp"
#include "cli/options.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::cli {

// One measured frequency: per channel the calibrated peak level (the read-outs' arithmetic)
// and the RMS level, in dB.
struct ResponsePoint {
    std::int32_t frequency = 0;
    long double leftDb = 0.0L;
    long double rightDb = 0.0L;
    long double leftRmsDb = 0.0L;
    long double rightRmsDb = 0.0L;
};

// What to measure.
struct ResponsePlan {
    FreqPreset preset = FreqPreset::Standard;
    std::vector<std::int32_t> frequencies; // the list for FreqPreset::List
    double level = -10.0;                  // generator level in dB
    std::string outputCalibration = "0";   // as the settings hold it
    std::string inputCalibrationLeft = "0";
    std::string inputCalibrationRight = "0";
    std::int32_t dwellMs = 300;
    std::int32_t rate = 48000;
    std::int32_t inputDevice = 0;
    std::int32_t outputDevice = 0;
};

struct ResponseRun {
    std::vector<ResponsePoint> points;
    std::vector<std::string> notes; // e.g. frequencies skipped at or above half the rate
    bool interrupted = false;       // stopped by a signal: the points so far
};

// The measuring engine as the command sees it. Measure runs the sequence and returns the
// points measured; it stops early (interrupted) when the mailbox asks to stop, and throws
// DeviceError when a stream fails.
class ResponseDriver {
public:
    virtual ~ResponseDriver() = default;
    virtual ResponseRun Measure(const ResponsePlan& plan, Mailbox& mailbox) = 0;
};

// The engine of this build, or null when it has none.
std::unique_ptr<ResponseDriver> MakeResponseDriver();

// The verdict of --tolerance: every point of each channel within `tolerance` dB of the
// reference frequency's level on the same channel.
struct ToleranceVerdict {
    bool referenceFound = false;
    bool pass = true;
    std::vector<std::string> failures; // one line per point outside ("20 Hz left: -1.20 dB")
};
ToleranceVerdict CheckTolerance(const std::vector<ResponsePoint>& points, std::int32_t referenceHz,
                                double tolerance);

// The table for people: a header, then one row per point (frequency, left dB, right dB,
// left - right), levels to 0.01 dB.
std::string ResponseTable(const std::vector<ResponsePoint>& points);
// The CSV file: a header line, "." decimals, CR LF line ends.
std::string ResponseCsv(const std::vector<ResponsePoint>& points);
// One JSON document.
std::string ResponseJson(const std::vector<ResponsePoint>& points, std::int32_t referenceHz,
                         const std::optional<ToleranceVerdict>& verdict);

// Writes the whole text to the file or nothing: a temporary file beside it, flushed, then
// renamed over it. Throws std::runtime_error with a one-line message.
void WriteFileAtomically(const std::string& path, const std::string& text);

} // namespace sonivel::cli
