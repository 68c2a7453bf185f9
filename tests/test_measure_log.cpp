// The read-out log: intervals of the monotonic clock, the highest peak of all blocks in
// an interval, RMS and over counts, the generator column, the date-time, the CSV rules,
// and a file that stops taking lines.

#include "measure/csv.hpp"
#include "measure/readout_log.hpp"

#include "separator_scope.hpp"
#include "synthetic_blocks.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::ConstantBlock;

using Mono = std::chrono::steady_clock::time_point;
using Wall = std::chrono::system_clock::time_point;

const Mono kStart{std::chrono::seconds(5000)};
// 2026-12-14 10:00:00 UTC
const Wall kWallStart{std::chrono::seconds(1797242400)};

LogInstant At(std::chrono::milliseconds offset) {
    return {kStart + offset, kWallStart + offset};
}

// Sets TZ for one test.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(ReadoutLog, OneLinePerIntervalWithTheHighestPeakOfAllItsBlocks) {
    ReadoutLog log(1000, kStart);
    const GeneratorReading off;
    const GeneratorReading tone{true, 1000, -6.0};
    // Interval 0: a loud block between two quiet ones, then one over on the left.
    EXPECT_FALSE(log.OnBlock(ConstantBlock(1000, 100, 100).Measure(), At(0ms), off));
    EXPECT_FALSE(log.OnBlock(ConstantBlock(1000, 16384, -8192).Measure(), At(250ms), off));
    EXPECT_FALSE(log.OnBlock(ConstantBlock(1000, -32768, 10).Measure(), At(500ms), off));
    EXPECT_FALSE(log.OnBlock(ConstantBlock(1000, 10, 10).Measure(), At(999ms), tone));
    // The first block at or past 1 s closes interval 0.
    const std::optional<LogLine> first =
        log.OnBlock(ConstantBlock(1000, 3277, 3277).Measure(), At(1000ms), off);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Blocks, 4);
    EXPECT_EQ(CsvDb(first->PeakLeftDb), "0.00");
    EXPECT_EQ(CsvDb(first->PeakRightDb), "-12.04");
    EXPECT_EQ(first->OverBlocksLeft, 1);
    EXPECT_EQ(first->OverBlocksRight, 0);
    const std::uint64_t left = 1000ull * (100 * 100 + 16384 * 16384 + 32768ull * 32768 + 100);
    EXPECT_EQ(first->RmsLeftDb, RmsLevelDb(left, 4000, kFullScale));
    EXPECT_EQ(first->Time, kWallStart + 1000ms);
    // The generator as given with the interval's last block.
    EXPECT_TRUE(first->Generator.On);
    EXPECT_EQ(first->Generator.Frequency, 1000);

    // Interval 1 holds the block at 1 s only; nothing comes for two intervals, then a block
    // at 4.1 s closes interval 1 (at its end, 2 s) and starts interval 4.
    const std::optional<LogLine> second =
        log.OnBlock(ConstantBlock(1000, 5, 5).Measure(), At(4100ms), off);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Blocks, 1);
    EXPECT_EQ(CsvDb(second->PeakLeftDb), "-20.00");
    EXPECT_EQ(second->Time, kWallStart + 2000ms);
    EXPECT_FALSE(second->Generator.On);
    // A timer tick before the end of interval 4 does nothing; at its end it closes it.
    EXPECT_FALSE(log.Tick(At(4999ms)));
    const std::optional<LogLine> third = log.Tick(At(5003ms));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Blocks, 1);
    EXPECT_EQ(third->Time, kWallStart + 5000ms);
    // Intervals without blocks give no line.
    EXPECT_FALSE(log.Tick(At(9000ms)));
}

TEST(ReadoutLog, IntervalIsHeldToItsRange) {
    const struct {
        std::int32_t asked;
        std::int32_t used;
    } cases[] = {{50, 100}, {100, 100}, {1000, 1000}, {60000, 60000}, {70000, 60000}, {-1, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadoutLog(c.asked, kStart).Interval().count(), c.used) << c.asked;
    }
    // 100 ms intervals: blocks every 21 ms give a line at every 100 ms mark.
    ReadoutLog log(100, kStart);
    std::vector<std::int32_t> blocksPerLine;
    for (int k = 0; k <= 50; ++k) {
        if (auto line = log.OnBlock(ConstantBlock(64, 1, 1).Measure(),
                                    At(std::chrono::milliseconds(21 * k)), {})) {
            blocksPerLine.push_back(line->Blocks);
        }
    }
    // [400, 500) holds 420 .. 483 and [800, 900) 819 .. 882: four blocks each.
    EXPECT_EQ(blocksPerLine, (std::vector<std::int32_t>{5, 5, 5, 5, 4, 5, 5, 5, 4, 5}));
}

TEST(LocalIsoTime, LocalDateTimeWithMillisecondsAndOffset) {
    {
        const TimeZoneScope utc("UTC0");
        EXPECT_EQ(LocalIsoTime(kWallStart + 1234ms), "2026-12-14T10:00:01.234+00:00");
        EXPECT_EQ(LocalIsoTime(kWallStart - 1ms), "2026-12-14T09:59:59.999+00:00");
    }
    {
        const TimeZoneScope berlin("CET-1");
        EXPECT_EQ(LocalIsoTime(kWallStart + 5ms), "2026-12-14T11:00:00.005+01:00");
    }
    {
        const TimeZoneScope newfoundland("NST3:30");
        EXPECT_EQ(LocalIsoTime(kWallStart), "2026-12-14T06:30:00.000-03:30");
    }
}

TEST(LogCsv, HeaderAndLinesUseAPointUnderACommaLocale) {
    const SeparatorScope comma(',');
    const TimeZoneScope utc("UTC0");
    EXPECT_EQ(LogHeaderCsv(),
              "Time,Left peak (dB),Right peak (dB),Left RMS (dB),Right RMS (dB),"
              "Left over blocks,Right over blocks,Generator (Hz),Generator level (dB)\r\n");
    LogLine line;
    line.Time = kWallStart + 20ms;
    line.PeakLeftDb = -6.0206;
    line.PeakRightDb = -89.0;
    line.RmsLeftDb = -9.03;
    line.RmsRightDb = -120.0;
    line.OverBlocksLeft = 3;
    line.Generator = {true, 997, -12.5};
    EXPECT_EQ(LogLineCsv(line),
              "2026-12-14T10:00:00.020+00:00,-6.02,-89.00,-9.03,-120.00,3,0,997,-12.50\r\n");
    line.Generator = {false, 997, -12.5};
    EXPECT_EQ(LogLineCsv(line),
              "2026-12-14T10:00:00.020+00:00,-6.02,-89.00,-9.03,-120.00,3,0,off,\r\n");
}

TEST(Csv, QuotingTable) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" blanks kept ", " blanks kept "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"\"", "\"\"\"\""},
        {"Größe 1 kHz – µV", "Größe 1 kHz – µV"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
    }
    EXPECT_EQ(CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
    EXPECT_EQ(CsvHz(31.5), "31.5");
    EXPECT_EQ(CsvHz(20000), "20000");
    EXPECT_EQ(CsvHz(12.25), "12.25");
}

TEST(LogWriter, NewFileGetsTheHeaderAnExistingOneOnlyTheLines) {
    const testing::TempFolder folder;
    const std::string path = folder / "levels.csv";
    {
        LogWriter writer(path);
        writer.Append("one\r\n");
        EXPECT_EQ(testing::ReadBytes(path), LogHeaderCsv() + "one\r\n"); // already there
    }
    {
        LogWriter writer(path);
        writer.Append("two\r\n");
    }
    EXPECT_EQ(testing::ReadBytes(path), LogHeaderCsv() + "one\r\ntwo\r\n");
    EXPECT_THROW(LogWriter(folder / "missing/levels.csv"), LogWriteError);
}

TEST(LogSession, AFullDeviceStopsTheLogWithAMessage) {
    try {
        LogSession session("/dev/full", 1000, kStart);
        ADD_FAILURE() << "the header went to /dev/full";
    } catch (const LogWriteError& error) {
        EXPECT_STREQ(error.what(), "Cannot write the log file /dev/full: No space left on device");
    }
}

TEST(LogSession, AFileThatStopsTakingLinesStopsTheLogNotTheCaller) {
    const testing::TempFolder folder;
    const std::string path = folder / "levels.csv";
    LogSession session(path, 100, kStart);
    const GeneratorReading off;
    EXPECT_TRUE(session.OnBlock(ConstantBlock(64, 1000, 1000).Measure(), At(0ms), off));
    EXPECT_TRUE(session.OnBlock(ConstantBlock(64, 1000, 1000).Measure(), At(100ms), off));
    EXPECT_EQ(session.LinesWritten(), 1);
    const std::string written = testing::ReadBytes(path);

    // The file may grow no more: the next line fails to be written.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = written.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool running = session.OnBlock(ConstantBlock(64, 7, 7).Measure(), At(200ms), off);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(running);
    EXPECT_FALSE(session.Running());
    EXPECT_EQ(session.Error(), "Cannot write the log file " + path + ": File too large");
    // Stopped: nothing more is written, nothing throws.
    EXPECT_FALSE(session.OnBlock(ConstantBlock(64, 7, 7).Measure(), At(900ms), off));
    EXPECT_FALSE(session.Tick(At(2000ms)));
    EXPECT_EQ(testing::ReadBytes(path), written);
    EXPECT_EQ(session.LinesWritten(), 1);
}

// The file's lines: each must be whole (ended by CR LF) and carry the log's nine fields.
void ExpectWholeLines(const std::string& text) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a cut-off last line";
    std::size_t begin = 0;
    int line = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find("\r\n", begin);
        ASSERT_NE(end, std::string::npos) << "line " << line << " has no end";
        const std::string row = text.substr(begin, end - begin);
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 8) << "line " << line << ": " << row;
        begin = end + 2;
        ++line;
    }
}

// A limit that falls inside the next line, wherever it falls: the part written before the
// failure is taken back, so that the file keeps only its whole lines.
TEST(LogSession, ALineCutShortBySizeLimitIsTakenBackWhole) {
    for (const std::size_t into :
         {std::size_t{1}, std::size_t{10}, std::size_t{40}, std::size_t{70}}) {
        SCOPED_TRACE(into);
        const testing::TempFolder folder;
        const std::string path = folder / "levels.csv";
        LogSession session(path, 100, kStart);
        const GeneratorReading on{true, 1000, -10.0};
        ASSERT_TRUE(session.OnBlock(ConstantBlock(64, 1000, 900).Measure(), At(0ms), on));
        ASSERT_TRUE(session.OnBlock(ConstantBlock(64, 1000, 900).Measure(), At(100ms), on));
        const std::string written = testing::ReadBytes(path);
        ASSERT_EQ(session.LinesWritten(), 1);

        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limit = old;
        limit.rlim_cur = written.size() + into; // the next line (about 80 bytes) is cut here
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool running = session.OnBlock(ConstantBlock(64, 7, 7).Measure(), At(200ms), on);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(running);
        EXPECT_EQ(session.Error(), "Cannot write the log file " + path + ": File too large");
        EXPECT_EQ(testing::ReadBytes(path), written);
        ExpectWholeLines(testing::ReadBytes(path));
    }
}

// A real full disk: a tmpfs of 16 KiB, filled by the log until a line no longer fits.
TEST(LogSession, AFullDiskLeavesOnlyWholeLinesAndSaysSo) {
    const testing::TempFolder folder;
    const std::string mountPoint = folder / "small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    const std::string mount = "mount -t tmpfs -o size=16k tmpfs '" + mountPoint + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        ::rmdir(mountPoint.c_str());
        GTEST_SKIP() << "no tmpfs may be mounted here (not root)";
    }
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (std::system(("umount '" + at + "'").c_str()) != 0) {
                ADD_FAILURE() << "cannot unmount " << at;
            }
        }
    } unmount{mountPoint};

    const std::string path = mountPoint + "/levels.csv";
    LogSession session(path, 100, kStart);
    const GeneratorReading on{true, 1000, -10.0};
    int blocks = 0;
    for (; blocks < 2000; ++blocks) {
        if (!session.OnBlock(
                ConstantBlock(64, static_cast<std::int16_t>(1000 + blocks), 900).Measure(),
                At(std::chrono::milliseconds(100 * blocks)), on)) {
            break;
        }
    }
    ASSERT_FALSE(session.Running()) << "16 KiB never filled";
    EXPECT_EQ(session.Error(), "Cannot write the log file " + path + ": No space left on device");
    const std::string text = testing::ReadBytes(path);
    ExpectWholeLines(text);
    // The header, then every line the session counted, and nothing more.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), session.LinesWritten() + 1);
    EXPECT_GT(session.LinesWritten(), 100);
    EXPECT_LE(text.size(), 16384U);
    // The file still starts with its header.
    EXPECT_EQ(text.rfind(LogHeaderCsv(), 0), 0U);
}

// A loss of the device is a line of its own, as its return is: the blocks gathered before the
// loss come first, dated at the loss; no line for the silent stretch; the grid goes on.
TEST(LogSession, ALossAndTheReturnAreLinesOfTheirOwn) {
    const TimeZoneScope utc("UTC");
    const testing::TempFolder folder;
    const std::string path = folder / "levels.csv";
    const GeneratorReading off;
    LogSession session(path, 1000, kStart);
    EXPECT_TRUE(session.OnBlock(ConstantBlock(64, 16384, 16384).Measure(), At(0ms), off));
    EXPECT_TRUE(session.OnBlock(ConstantBlock(64, 16384, 16384).Measure(), At(1100ms), off));
    EXPECT_TRUE(session.Mark(kLogEventLost, At(1500ms)));
    for (auto t = 1600ms; t < 27000ms; t += 500ms) {
        EXPECT_TRUE(session.Tick(At(t)));
    }
    EXPECT_TRUE(session.Mark(kLogEventBack, At(27250ms)));
    EXPECT_TRUE(session.OnBlock(ConstantBlock(64, 3277, 3277).Measure(), At(27300ms), off));
    EXPECT_TRUE(session.Tick(At(28000ms)));
    EXPECT_EQ(session.LinesWritten(), 5);

    const std::string text = testing::ReadBytes(path);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0] + "\r\n", LogHeaderCsv());
    EXPECT_EQ(lines[1].substr(0, 36), "2026-12-14T10:00:01.000+00:00,-6.02,");
    EXPECT_EQ(lines[2].substr(0, 36), "2026-12-14T10:00:01.500+00:00,-6.02,"); // before the loss
    EXPECT_EQ(lines[3], "2026-12-14T10:00:01.500+00:00,lost,,,,,,,");
    EXPECT_EQ(lines[4], "2026-12-14T10:00:27.250+00:00,back,,,,,,,");
    EXPECT_EQ(lines[5].substr(0, 37), "2026-12-14T10:00:28.000+00:00,-20.00,");
    // Every line has the header's columns.
    for (const std::string& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 8) << line;
    }
}

} // namespace
} // namespace sonivel
