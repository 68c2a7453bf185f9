/*
 * Gathers measured blocks into fixed time intervals and appends one CSV line for each interval
 * that had blocks, along with lines for device events. A block or timer tick enters through the
 * session, which asks the interval log for a finished line, formats it and passes it to the file
 * writer. Interval ends lie on a grid counted from the start time, so late calls do not shift
 * them. The first failed write leaves a message in the session, and that message is what stops all
 * later writing.
 */
#include "measure/readout_log.hpp"

#include "measure/csv.hpp"
#include "platform/conversions.hpp"
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace sonivel {

ReadoutLog::ReadoutLog(std::int32_t intervalMs, std::chrono::steady_clock::time_point start)
    : interval_(std::clamp(intervalMs, kMinLogIntervalMs, kMaxLogIntervalMs))
    , start_(start)
    , end_(start + interval_) {}

// Ends the interval once the monotonic clock reaches its end; a time equal to the end already
// counts as past it. With 1000 ms intervals from 0 and a call at 3400, the line is dated 2400 ms
// before the wall time, passed is 3 and the next end is 4000.
std::optional<LogLine> ReadoutLog::CloseIfDue(const LogInstant& now) {
    if (now.Monotonic < end_) {
        return std::nullopt;
    }
    std::optional<LogLine> line =
        TakeLine(now.Wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                now.Monotonic - end_));
    // The next interval on the grid that holds `now`: intervals without blocks give no line.
    const auto passed = (now.Monotonic - start_) / interval_;
    // Counted from the start and not from the call, so delays never add up.
    end_ = start_ + (passed + 1) * interval_;
    return line;
}

std::optional<LogLine> ReadoutLog::TakeLine(std::chrono::system_clock::time_point time) {
    std::optional<LogLine> line;
    // The left channel's block count decides for both channels.
    if (levels_.Left.Blocks() > 0) {
        LogLine closed;
        closed.Time = time;
        closed.PeakLeftDb = levels_.Left.PeakDb();
        closed.PeakRightDb = levels_.Right.PeakDb();
        closed.RmsLeftDb = levels_.Left.RmsDb();
        closed.RmsRightDb = levels_.Right.RmsDb();
        closed.OverBlocksLeft = levels_.Left.OverBlocks();
        closed.OverBlocksRight = levels_.Right.OverBlocks();
        closed.Blocks = levels_.Left.Blocks();
        closed.Generator = generator_;
        line = closed;
    }
    levels_ = StereoLevels{};
    return line;
}

std::optional<LogLine> ReadoutLog::Flush(const LogInstant& now) {
    // An interval already over keeps its own end as its date; only a running one is dated at the
    // call. If the due interval was empty, the second call finds no blocks either.
    if (std::optional<LogLine> due = CloseIfDue(now)) {
        return due;
    }
    return TakeLine(now.Wall);
}

std::optional<LogLine> ReadoutLog::OnBlock(const BlockMeasure& block, const LogInstant& now,
                                           const GeneratorReading& generator) {
    // Closing comes before adding, or a block arriving past the end would be counted in the
    // interval before it.
    std::optional<LogLine> line = CloseIfDue(now);
    levels_.Add(block);
    generator_ = generator;
    return line;
}

std::optional<LogLine> ReadoutLog::Tick(const LogInstant& now) {
    return CloseIfDue(now);
}

std::string LocalIsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time);
    // Rounding down, not toward zero, keeps the milliseconds within 0 to 999 even before 1970: -1
    // ms gives second -1 and 999 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
    const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&whole, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const auto millis = static_cast<int>((ms - seconds).count());
    const long offset = local.tm_gmtoff / 60; // minutes east of UTC
    // The sign is written separately, since a division would lose it for offsets under an hour:
    // -210 minutes becomes "-03:30", -30 becomes "-00:30".
    const long magnitude = offset < 0 ? -offset : offset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", millis, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return std::string(text, length) + tail;
}

std::string LogHeaderCsv() {
    return CsvLine({"Time", "Left peak (dB)", "Right peak (dB)", "Left RMS (dB)", "Right RMS (dB)",
                    "Left over blocks", "Right over blocks", "Generator (Hz)",
                    "Generator level (dB)"});
}

std::string LogLineCsv(const LogLine& line) {
    const bool on = line.Generator.On;
    return CsvLine({LocalIsoTime(line.Time), CsvDb(line.PeakLeftDb), CsvDb(line.PeakRightDb),
                    CsvDb(line.RmsLeftDb), CsvDb(line.RmsRightDb), IntToStr(line.OverBlocksLeft),
                    IntToStr(line.OverBlocksRight),
                    on ? IntToStr(line.Generator.Frequency) : std::string("off"),
                    on ? CsvDb(line.Generator.Level) : std::string()});
}

std::string LogEventCsv(std::chrono::system_clock::time_point time, const std::string& event) {
    // Nine fields, to match the header's columns.
    return CsvLine({LocalIsoTime(time), event, "", "", "", "", "", "", ""});
}

LogWriter::LogWriter(const std::string& path)
    : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw LogWriteError("Cannot open the log file " + path_ + ": " + std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        return; // appending to a log: its header is there
    }
    // If this throws, the destructor will not run, so the descriptor is released by Fail.
    Append(LogHeaderCsv());
}

LogWriter::~LogWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogWriter::Fail(int error) {
    if (fd_ >= 0) {
        ::close(fd_);
        // Keeps the destructor from closing the descriptor twice and makes later appends throw.
        fd_ = -1;
    }
    throw LogWriteError("Cannot write the log file " + path_ + ": " + std::strerror(error));
}

void LogWriter::Append(const std::string& text) {
    if (fd_ < 0) {
        throw LogWriteError("The log file " + path_ + " is closed after an earlier failure");
    }
    // Where the file ends now: a line cut short (a full disk, a size limit) is taken back to
    // here, so that the file only ever holds whole lines.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (!WriteAll(fd_, text)) {
        // Taken before ftruncate, which may overwrite it.
        const int error = errno;
        if (end >= 0 && ::ftruncate(fd_, end) != 0) {
            // Nothing more can be done about the file: the message says why it failed.
        }
        Fail(error);
    }
}

LogSession::LogSession(const std::string& path, std::int32_t intervalMs,
                       std::chrono::steady_clock::time_point start)
    : writer_(path)
    , log_(intervalMs, start) {}

bool LogSession::Write(const std::optional<LogLine>& line) {
    // Having no line to write is not a failure: the result is still whether the log runs.
    if (!line || !Running()) {
        return Running();
    }
    try {
        writer_.Append(LogLineCsv(*line));
        ++lines_;
    } catch (const LogWriteError& error) {
        error_ = error.what();
    }
    return Running();
}

bool LogSession::OnBlock(const BlockMeasure& block, const LogInstant& now,
                         const GeneratorReading& generator) {
    if (!Running()) {
        return false;
    }
    return Write(log_.OnBlock(block, now, generator));
}

bool LogSession::Tick(const LogInstant& now) {
    if (!Running()) {
        return false;
    }
    return Write(log_.Tick(now));
}

bool LogSession::Mark(const std::string& event, const LogInstant& now) {
    // The gathered blocks go out first so that lines stay in time order; a stopped log ends here.
    if (!Write(log_.Flush(now))) {
        return false;
    }
    try {
        writer_.Append(LogEventCsv(now.Wall, event));
        ++lines_;
    } catch (const LogWriteError& error) {
        error_ = error.what();
    }
    return Running();
}

} // namespace sonivel
