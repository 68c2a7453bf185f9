#pragma once
// The read-out log: captured blocks are gathered into intervals of a monotonic clock; each
// interval with blocks gives one line: the highest peak of all its blocks (nothing between
// two lines is missed), the RMS over all its frames, the blocks over per channel, and the
// generator as the driver last described it. Times are values given by the caller; the
// log reads no clock.

#include "measure/levels.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace sonivel {

inline constexpr std::int32_t kMinLogIntervalMs = 100;
inline constexpr std::int32_t kMaxLogIntervalMs = 60000;
inline constexpr std::int32_t kDefaultLogIntervalMs = 1000;

// A moment on both clocks: the monotonic one decides the intervals, the wall clock gives
// the date-time written on the line.
struct LogInstant {
    std::chrono::steady_clock::time_point Monotonic;
    std::chrono::system_clock::time_point Wall;
};

struct GeneratorReading {
    bool On = false;
    std::int32_t Frequency = 0;
    double Level = 0.0;
};

struct LogLine {
    std::chrono::system_clock::time_point Time; // the end of the interval
    double PeakLeftDb = 0.0;
    double PeakRightDb = 0.0;
    double RmsLeftDb = 0.0;
    double RmsRightDb = 0.0;
    std::int32_t OverBlocksLeft = 0;
    std::int32_t OverBlocksRight = 0;
    std::int32_t Blocks = 0;
    GeneratorReading Generator;
};

class ReadoutLog {
public:
    // Intervals of intervalMs (held to 100..60000 ms) from `start`.
    ReadoutLog(std::int32_t intervalMs, std::chrono::steady_clock::time_point start);

    // A block that arrived at `now`, with the generator as it is. When `now` is past the
    // current interval, that interval's line comes back (if it had blocks) and the block
    // starts the interval it falls in.
    std::optional<LogLine> OnBlock(const BlockMeasure& block, const LogInstant& now,
                                   const GeneratorReading& generator);
    // For a timer: closes the current interval when `now` is past it, so that a line is
    // written even while no block arrives.
    std::optional<LogLine> Tick(const LogInstant& now);
    // Closes the current interval at `now` even before its end (a line when it had blocks,
    // dated `now`); the intervals keep their grid.
    std::optional<LogLine> Flush(const LogInstant& now);

    std::chrono::milliseconds Interval() const { return interval_; }

private:
    std::optional<LogLine> CloseIfDue(const LogInstant& now);
    // The line of the blocks gathered so far, dated `time`; nothing without blocks.
    std::optional<LogLine> TakeLine(std::chrono::system_clock::time_point time);

    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point end_; // of the current interval
    StereoLevels levels_;
    GeneratorReading generator_;
};

// "2026-12-14T10:31:41.123+01:00": local date and time with milliseconds and the local
// offset from UTC (ISO 8601).
std::string LocalIsoTime(std::chrono::system_clock::time_point time);

// The CSV header and one line of the log (CsvLine rules: "." separator, CR LF). A
// generator that is off writes "off" for its frequency and leaves its level empty.
std::string LogHeaderCsv();
std::string LogLineCsv(const LogLine& line);
// A line of its own for an event of the device ("lost", "back"): the time, then the event in
// the first level's column, the other columns empty.
std::string LogEventCsv(std::chrono::system_clock::time_point time, const std::string& event);
inline constexpr const char* kLogEventLost = "lost";
inline constexpr const char* kLogEventBack = "back";

// A write to the log file that failed: the message says which file and why.
class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends lines to a file, each handed to the system at once, so that a crash loses at
// most the line being written. A new or empty file gets the header first. Any failure
// throws LogWriteError and closes the file; later appends throw again. A write that fails
// part-way (a full disk, a file size limit) is cut back to the end of the last whole line.
class LogWriter {
public:
    explicit LogWriter(const std::string& path); // throws LogWriteError
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Append(const std::string& text);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    [[noreturn]] void Fail(int error);

    std::string path_;
    int fd_ = -1;
};

// The log as the window and the command line run it: the intervals and the file together.
// A write failure stops it (Running() false, Error() the message); it never throws.
class LogSession {
public:
    // Opens the file: throws LogWriteError when it cannot be opened or the header cannot
    // be written.
    LogSession(const std::string& path, std::int32_t intervalMs,
               std::chrono::steady_clock::time_point start);

    // True while the log runs.
    bool OnBlock(const BlockMeasure& block, const LogInstant& now,
                 const GeneratorReading& generator);
    bool Tick(const LogInstant& now);
    // An event of the device as a line of its own, after the line of the blocks gathered
    // before it.
    bool Mark(const std::string& event, const LogInstant& now);

    bool Running() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    std::int64_t LinesWritten() const { return lines_; }

private:
    bool Write(const std::optional<LogLine>& line);

    LogWriter writer_;
    ReadoutLog log_;
    std::string error_;
    std::int64_t lines_ = 0;
};

} // namespace sonivel
