// sonivel-cli against the private PulseAudio of scripts/test-services.sh (a null sink per
// supported rate; sonivel_48000 is the default): the device lists, the tone recorded from the
// sink's monitor frame for frame against the window's fill, the meter on a known sine, and a
// clean stop on SIGINT and SIGTERM.

#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_server_test.hpp"
#include "cli/commands.hpp"
#include "cli/format.hpp"
#include "cli/interval_meter.hpp"
#include "cli_process.hpp"
#include "generator/tone.hpp"
#include "ladspa_truth.hpp"
#include "meter/analysis.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::BlockInbox;
using testing::CliProcess;
using testing::FirstLine;
using testing::RecordingFatal;
using testing::RunCli;

const std::string kSink = "Sonivel_Null_48000";
const std::string kMonitor = "Monitor of Sonivel_Null_48000";

class CliPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        auto pulse = PulseBackend::Connect(2000ms);
        ASSERT_TRUE(pulse) << "no PulseAudio server answers at $PULSE_SERVER";
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::move(pulse));
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
        settings = folder / "Default.ini";
    }

    // A settings file holding the given lines (CR LF line ends, as the window writes them).
    void WriteSettings(const std::vector<std::string>& lines) const {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        testing::WriteBytes(settings, text);
    }

    std::int32_t Index(Direction direction, const std::string& name) {
        return testing::IndexOf(audio->DeviceNames(direction), name);
    }

    std::unique_ptr<AudioSystem> audio;
    testing::TempFolder folder;
    std::string settings;
};

TEST_F(CliPulseTest, DevicesListsTheSinksAndTheirMonitors) {
    const auto json = RunCli({"devices", "--json", "--audio", "pulse", "--settings", settings});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::size_t outputsAt = json.out.find("\"outputs\":");
    ASSERT_NE(outputsAt, std::string::npos) << json.out;
    const std::string inputs = json.out.substr(0, outputsAt);
    const std::string outputs = json.out.substr(outputsAt);
    EXPECT_EQ(json.out.rfind("{\"sound_system\":\"PulseAudio + Loopback\"", 0), 0u) << json.out;
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1); // one document
    // Every device the window lists, in the window's order and numbering.
    for (const Direction direction : {Direction::Capture, Direction::Playback}) {
        const std::vector<std::string> names = audio->DeviceNames(direction);
        const std::string& section = direction == Direction::Capture ? inputs : outputs;
        std::size_t last = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string entry =
                "{\"index\":" + std::to_string(i) + ",\"name\":" + cli::JsonString(names[i]) + ",";
            const std::size_t at = section.find(entry);
            EXPECT_NE(at, std::string::npos) << entry;
            EXPECT_GE(at, last) << entry;
            last = at == std::string::npos ? last : at;
        }
    }
    for (const char* rate : {"48000", "44100", "96000", "192000"}) {
        const std::string sink = std::string("Sonivel_Null_") + rate;
        EXPECT_NE(outputs.find("\"name\":\"" + sink + "\""), std::string::npos) << sink;
        EXPECT_NE(inputs.find("\"name\":\"Monitor of " + sink + "\""), std::string::npos) << sink;
    }
    // The server's default first, marked, with the server's own name as its stable id; the
    // loopback pair (no ids of its own) last, known by its name.
    EXPECT_NE(outputs.find("{\"index\":0,\"name\":\"Sonivel_Null_48000\",\"id\":"
                           "\"sonivel_48000\",\"default\":true,\"system\":\"PulseAudio\"}"),
              std::string::npos)
        << outputs;
    EXPECT_NE(inputs.find("{\"index\":0,\"name\":\"Monitor of Sonivel_Null_48000\",\"id\":"
                          "\"sonivel_48000.monitor\",\"default\":true,"),
              std::string::npos)
        << inputs;
    EXPECT_NE(inputs.find("\"name\":\"Loopback\",\"id\":\"Loopback\",\"default\":false,"
                          "\"system\":\"Loopback\"}]"),
              std::string::npos)
        << inputs;

    const auto text = RunCli({"devices", "--audio", "pulse", "--settings", settings});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(FirstLine(text.out), "sound system: PulseAudio + Loopback");
    EXPECT_NE(text.out.find("  0 * Sonivel_Null_48000  (PulseAudio, id \"sonivel_48000\")"),
              std::string::npos)
        << text.out;
}

// Records the monitor while the program plays; every frame after the onset must be the
// window's fill played over and over.
struct ToneCase {
    std::int32_t frequency;
    double level;
    const char* calibration;
    const char* mute; // "" for none
};

class CliToneTest : public CliPulseTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(CliToneTest, RecordedToneIsTheFillBitForBit) {
    const ToneCase c = GetParam();
    constexpr std::int32_t kRate = 48000;
    WriteSettings(
        {"[Generator]", std::string("OPcal=") + c.calibration, "[Form]", "SampleRate=44100"});
    const bool muteL = std::string(c.mute) == "left";
    const bool muteR = std::string(c.mute) == "right";
    const std::int32_t loopFrames = LoopFrames(kRate);
    std::vector<std::int16_t> loop(ToneLoopValues(kRate));
    FillToneLoop(c.frequency, c.level, std::stod(c.calibration), muteL, muteR, kRate, loop.data());
    loop.resize(2 * static_cast<std::size_t>(loopFrames)); // the frames one play holds

    BlockInbox inbox;
    RecordingFatal fatal;
    std::shared_ptr<CaptureStream> in;
    ASSERT_EQ(audio->OpenCapture(Index(Direction::Capture, kMonitor), MakeStreamFormat(kRate),
                                 inbox.Poster(), in),
              AudioResult::Ok);
    for (int i = 0; i < 3; ++i) {
        auto block = NewCaptureBlock(kRate);
        ASSERT_EQ(in->PrepareBlock(*block), AudioResult::Ok);
        ASSERT_EQ(in->QueueBlock(block), AudioResult::Ok);
    }
    ASSERT_EQ(in->Start(), AudioResult::Ok);

    std::vector<std::string> arguments{"tone",
                                       "--audio",
                                       "pulse",
                                       "--output",
                                       kSink,
                                       "--rate",
                                       "48000",
                                       "--freq",
                                       std::to_string(c.frequency),
                                       "--level",
                                       cli::FixedDot(static_cast<long double>(c.level), 1),
                                       "--seconds",
                                       "4",
                                       "--settings",
                                       settings};
    if (*c.mute != '\0') {
        arguments.insert(arguments.end(), {"--mute", c.mute});
    }
    CliProcess tone(arguments);

    testing::Collector collector(inbox, fatal);
    // Until the tone's onset, then past a few blocks (a server may join a new stream with a
    // rewind the monitor cannot take back), then more than one loop and its wrap.
    std::int64_t onset = -1;
    while (onset < 0) {
        ASSERT_TRUE(collector.HandleOne(5s)) << "the capture stopped";
        for (std::size_t i = 0; i < collector.samples.size(); ++i) {
            if (collector.samples[i] != 0) {
                onset = static_cast<std::int64_t>(i / 2);
                break;
            }
        }
        ASSERT_LT(collector.samples.size(), 2u * 5 * kRate) << "no tone within 5 s";
    }
    // Whole blocks from a few past the onset, over more than one loop and its wrap. A busy
    // machine may drop frames between blocks (never inside one), so each block is checked on
    // its own: it must equal the fill played over and over from some frame of the loop. The
    // tone repeats nearly, not exactly, every period (the time steps round differently), so a
    // block must match the fill entirely, not only near its start.
    const std::size_t blockFrames = static_cast<std::size_t>(FramesPerBlock(kRate));
    const std::size_t firstBlock = static_cast<std::size_t>(onset) / blockFrames + 10;
    const std::size_t blocks = (static_cast<std::size_t>(loopFrames) * 5 / 4) / blockFrames + 1;
    ASSERT_TRUE(collector.CollectFrames((firstBlock + blocks) * blockFrames));
    in->Reset();

    const auto frames = static_cast<std::size_t>(loopFrames);
    auto matchesAt = [&](const std::int16_t* block, std::size_t at) {
        for (std::size_t j = 0; j < blockFrames; ++j) {
            const std::size_t i = 2 * ((at + j) % frames);
            if (block[2 * j] != loop[i] || block[2 * j + 1] != loop[i + 1]) {
                return false;
            }
        }
        return true;
    };
    std::size_t bad = 0;
    std::size_t expectedAt = frames; // none yet
    for (std::size_t b = firstBlock; b < firstBlock + blocks; ++b) {
        const std::int16_t* block = collector.samples.data() + 2 * b * blockFrames;
        std::size_t found = frames;
        if (expectedAt < frames && matchesAt(block, expectedAt)) {
            found = expectedAt;
        }
        for (std::size_t at = 0; at < frames && found == frames; ++at) {
            if (matchesAt(block, at)) {
                found = at;
            }
        }
        bad += found == frames ? 1 : 0;
        expectedAt = found == frames ? frames : (found + blockFrames) % frames;
    }
    EXPECT_EQ(bad, 0u) << "blocks that are not the fill, of " << blocks;
    EXPECT_EQ(tone.Wait(), 0) << tone.Err();
}

INSTANTIATE_TEST_SUITE_P(Cli, CliToneTest,
                         ::testing::Values(ToneCase{997, -6.0, "-1", ""},
                                           ToneCase{1000, -20.0, "0", "right"},
                                           ToneCase{12345, -0.5, "-3", "left"}));

// The meter on the tone: each interval's peak and RMS exactly as the window's arithmetic
// gives them for the tone's peak, with the input calibrations of the settings file.
TEST_F(CliPulseTest, MeterReadsAKnownSine) {
    WriteSettings({"[Meter]", "IPcalL=-1", "IPcalR=0", "[Generator]", "OPcal=0"});
    CliProcess tone({"tone", "--audio", "pulse", "--output", kSink, "--rate", "48000", "--freq",
                     "1000", "--level", "-20", "--seconds", "8", "--settings", settings});
    std::this_thread::sleep_for(1500ms);
    const auto meter =
        RunCli({"meter", "--audio", "pulse", "--input", kMonitor, "--rate", "48000", "--seconds",
                "3", "--interval", "500", "--format", "json", "--settings", settings});
    tone.Signal(SIGTERM);
    EXPECT_EQ(tone.Wait(), 143);
    ASSERT_EQ(meter.status, 0) << meter.err;
    EXPECT_EQ(meter.err, "");

    const std::int16_t peak = TonePeak(-20.0, 0.0); // 3277
    const auto left = ReadingFromRawPeak(peak, CalFactor(-1.0));
    const auto right = ReadingFromRawPeak(peak, CalFactor(0.0));
    const std::string leftPeak = cli::FixedDot(cli::PeakDb(left), 2);   // -19.00
    const std::string rightPeak = cli::FixedDot(cli::PeakDb(right), 2); // -20.00
    EXPECT_EQ(rightPeak, "-20.00");
    // The sine's RMS is its peak over sqrt(2): with the full-scale-sine convention its level
    // is the peak's level (the samples' rounding moves it by far less than 0.01 dB).
    const long double rmsLeft = 20.0L * std::log10(static_cast<long double>(peak) /
                                                   static_cast<long double>(CalFactor(-1.0)));
    const long double rmsRight = 20.0L * std::log10(static_cast<long double>(peak) / 32768.0L);

    std::istringstream lines(meter.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        SCOPED_TRACE(line);
        auto number = [&](const std::string& key) {
            const std::size_t at = line.find("\"" + key + "\":");
            EXPECT_NE(at, std::string::npos);
            return at == std::string::npos ? 0.0L : std::stold(line.substr(at + key.size() + 3));
        };
        // The read-outs' peaks exactly, as JSON numbers (nlohmann-json writes -20.00 as -20.0).
        EXPECT_EQ(number("left_peak_db"), std::stold(leftPeak));
        EXPECT_EQ(number("right_peak_db"), std::stold(rightPeak));
        EXPECT_NEAR(static_cast<double>(number("left_rms_db")), static_cast<double>(rmsLeft), 0.01);
        EXPECT_NEAR(static_cast<double>(number("right_rms_db")), static_cast<double>(rmsRight),
                    0.01);
        EXPECT_NE(line.find("\"left_over\":0,\"right_over\":0,"), std::string::npos);
    }
    EXPECT_EQ(count, 6); // 3 s in 500 ms intervals
}

// Ctrl-C and SIGTERM: streams closed, the lines so far written, status 128 + signal.
TEST_F(CliPulseTest, StopsCleanlyOnSignals) {
    for (const int signal : {SIGINT, SIGTERM}) {
        CliProcess meter({"meter", "--audio", "pulse", "--input", kMonitor, "--interval", "200",
                          "--format", "csv", "--settings", settings});
        std::this_thread::sleep_for(1500ms);
        meter.Signal(signal);
        EXPECT_EQ(meter.Wait(), 128 + signal) << meter.Err();
        const std::string out = meter.Out();
        EXPECT_EQ(FirstLine(out), cli::MeterHeader(cli::OutputFormat::Csv));
        EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 6) << out;
        EXPECT_EQ(out.back(), '\n'); // no half line
    }
    CliProcess tone({"tone", "--audio", "pulse", "--output", kSink, "--settings", settings});
    std::this_thread::sleep_for(1000ms);
    tone.Signal(SIGINT);
    EXPECT_EQ(tone.Wait(), 130) << tone.Err();
}

// One row of the response table: frequency, left and right RMS dB, left - right, peaks.
struct TableRow {
    double hz = 0;
    double rmsLeft = 0;
    double rmsRight = 0;
};

std::vector<TableRow> TableRows(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("Frequency Hz  Left RMS dB", 0), 0u) << out;
    std::vector<TableRow> rows;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        TableRow row;
        fields >> row.hz >> row.rmsLeft >> row.rmsRight;
        EXPECT_FALSE(fields.fail()) << line;
        rows.push_back(row);
    }
    return rows;
}

// A device under test that passes only the band below 8 kHz: a null sink at 16000 Hz, kept
// at its rate by a silent stream (an idle sink would follow the tone's rate instead), its
// monitor recorded at 48000. Removed again at the end.
class BandLimitedSink {
public:
    BandLimitedSink() {
        std::FILE* pipe =
            popen("pactl load-module module-null-sink sink_name=sonivel_band rate=16000 "
                  "format=s16le channels=2 sink_properties=device.description=Sonivel_Band "
                  "2>/dev/null",
                  "r");
        if (pipe != nullptr) {
            char text[32] = {};
            if (std::fgets(text, sizeof text, pipe) != nullptr) {
                module_ = std::atoi(text);
            }
            pclose(pipe);
        }
        if (module_ > 0) {
            holder_ = std::make_unique<CliProcess>(
                std::vector<std::string>{"-c", "exec pacat --playback --rate=16000 "
                                               "--format=s16le --channels=2 -d sonivel_band "
                                               "< /dev/zero"},
                "/bin/sh");
            std::this_thread::sleep_for(500ms);
        }
    }
    ~BandLimitedSink() {
        holder_.reset();
        if (module_ > 0) {
            const std::string unload = "pactl unload-module " + std::to_string(module_);
            EXPECT_EQ(std::system(unload.c_str()), 0);
        }
    }
    bool Loaded() const { return module_ > 0; }
    // Removes the sink now (its streams fail).
    void Unload() {
        holder_.reset();
        const std::string unload = "pactl unload-module " + std::to_string(module_);
        EXPECT_EQ(std::system(unload.c_str()), 0);
        module_ = 0;
    }

private:
    int module_ = 0;
    std::unique_ptr<CliProcess> holder_;
};

// Through the default sink and its monitor (chosen by their stable ids) the response is
// flat: every RMS level within 0.1 dB of the level played, the go/no-go passes, the CSV file
// holds the points, and the PNG (800 x 500) and the SVG are the results window's pictures of
// them: what sonivel-plot, the window's chart code, draws from the CSV file (test_cli_plot
// holds sonivel-plot to the window's own Save Picture).
TEST_F(CliPulseTest, ResponseIsFlatThroughTheMonitor) {
    const std::string csv = folder / "r.csv";
    const std::string svg = folder / "r.svg";
    const std::string png = folder / "r.png";
    const auto run = RunCli({"response",
                             "--audio",
                             "pulse",
                             "--output",
                             "sonivel_48000",
                             "--input",
                             "sonivel_48000.monitor",
                             "--rate",
                             "48000",
                             "--freqs",
                             "100,1000,10000",
                             "--level",
                             "-10",
                             "--tolerance",
                             "0.1",
                             "--csv",
                             csv,
                             "--svg",
                             svg,
                             "--png",
                             png,
                             "--settings",
                             settings});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<TableRow> rows = TableRows(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    const double played[] = {100, 1000, 10000};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].hz, played[i]);
        EXPECT_NEAR(rows[i].rmsLeft, -10.0, 0.1) << run.out;
        EXPECT_NEAR(rows[i].rmsRight, -10.0, 0.1) << run.out;
    }
    const std::string table = testing::ReadBytes(csv);
    // The nine "#" lines that say where it came from, the header and the three points.
    EXPECT_EQ(table.rfind("# input: Monitor of Sonivel_Null_48000\r\n", 0), 0u) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 9 + 4) << table;
    EXPECT_NE(table.find("\r\n10000,10000,"), std::string::npos) << table;
    const std::string picture = testing::ReadBytes(svg);
    const std::vector<std::string> elements = testing::XmlElements(picture);
    ASSERT_FALSE(elements.empty()) << "not well-formed XML";
    EXPECT_EQ(elements.front(), "svg");
    EXPECT_NE(picture.find("viewBox=\"0 0 800 500\""), std::string::npos);
    const std::string pixels = testing::ReadBytes(png);
    EXPECT_EQ(testing::PngSize(pixels), std::make_pair(800, 500));

    // The same pictures from the CSV file, by the plot program itself.
    for (const auto& [format, made] : {std::pair{"svg", picture}, std::pair{"png", pixels}}) {
        SCOPED_TRACE(format);
        const std::string again = folder / (std::string("again.") + format);
        CliProcess plot({"--format", format, csv, again},
                        testing::BinaryFolder() + "/sonivel-plot");
        ASSERT_EQ(plot.Wait(), 0) << plot.Err();
        EXPECT_TRUE(testing::ReadBytes(again) == made);
    }
}

// A band-limited device fails the go/no-go for what it really does: 10 kHz does not come
// back, and is named; the points below the band's edge stay flat.
TEST_F(CliPulseTest, ResponseOutsideTheToleranceOnABandLimitedDevice) {
    BandLimitedSink band;
    if (!band.Loaded()) {
        GTEST_SKIP() << "pactl cannot load a null sink";
    }
    const auto run = RunCli({"response", "--audio", "pulse", "--output", "sonivel_band", "--input",
                             "sonivel_band.monitor", "--rate", "48000", "--freqs", "100,1000,10000",
                             "--level", "-10", "--tolerance", "0.1", "--settings", settings});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(FirstLine(run.err).rfind("sonivel-cli: outside the tolerance: 10000 Hz left: -", 0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err; // left, right
    const std::vector<TableRow> rows = TableRows(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    EXPECT_NEAR(rows[0].rmsLeft, -10.0, 0.1) << run.out;
    EXPECT_NEAR(rows[1].rmsLeft, -10.0, 0.1) << run.out;
    EXPECT_LT(rows[2].rmsLeft, -40.0) << run.out;
    EXPECT_LT(rows[2].rmsRight, -40.0) << run.out;
}

// A LADSPA low-pass as the device under test (module-ladspa-sink on the 48000 null sink,
// recorded from that sink's monitor), measured by one exponential sweep: every point within
// 0.05 dB of the same plug-in run offline through sox, down to -40 dB.
TEST_F(CliPulseTest, SweepThroughALadspaLowPassAgreesWithTheOfflineTruth) {
    const std::string plugin = testing::kButterworthPlugin;
    if (!testing::OfflineTruthAvailable(plugin)) {
        GTEST_SKIP() << "sox, swh-plugins or numpy missing (scripts/deps --test installs them)";
    }
    const std::vector<double> freqs = {100, 500, 1000, 2000, 4000, 8000};
    const std::vector<double> truth =
        testing::OfflineGainDb(plugin, "buttlow_iir", "1000 1.4", freqs);
    ASSERT_EQ(truth.size(), freqs.size());
    std::FILE* pipe = popen("pactl load-module module-ladspa-sink sink_name=sonivel_lowpass "
                            "sink_master=sonivel_48000 plugin=butterworth_1902 label=buttlow_iir "
                            "control=1000,1.4 2>/dev/null",
                            "r");
    ASSERT_NE(pipe, nullptr);
    char text[32] = {};
    const int module = std::fgets(text, sizeof text, pipe) != nullptr ? std::atoi(text) : 0;
    pclose(pipe);
    if (module <= 0) {
        GTEST_SKIP() << "pactl cannot load module-ladspa-sink";
    }
    const auto run =
        RunCli({"response", "--audio", "pulse", "--method", "sweep", "--output", "sonivel_lowpass",
                "--input", "sonivel_48000.monitor", "--rate", "48000", "--freqs",
                "100,500,1000,2000,4000,8000", "--level", "-10", "--settings", settings});
    EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module)).c_str()), 0);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TableRow> rows = TableRows(run.out);
    ASSERT_EQ(rows.size(), freqs.size()) << run.out;
    // A sine at -10 dB reads 20 log10(10362 / 32768) through a straight wire.
    const double wire = 20.0 * std::log10(10362.0 / 32768.0);
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        ASSERT_GT(truth[i], -40.0);
        EXPECT_NEAR(rows[i].rmsLeft - wire, truth[i], 0.05) << freqs[i] << " Hz\n" << run.out;
        EXPECT_NEAR(rows[i].rmsRight - wire, truth[i], 0.05) << freqs[i] << " Hz\n" << run.out;
    }
}

// Ctrl-C during a run: the points measured so far printed and written, status 130.
TEST_F(CliPulseTest, ResponseStopsOnSigintWithThePointsSoFar) {
    const std::string csv = folder / "r.csv";
    CliProcess run({"response", "--audio", "pulse", "--output", kSink, "--input", kMonitor,
                    "--rate", "48000", "--freqs", "standard", "--dwell", "1000", "--csv", csv,
                    "--settings", settings});
    std::this_thread::sleep_for(3500ms);
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130) << run.Err();
    const std::vector<TableRow> rows = TableRows(run.Out());
    EXPECT_GE(rows.size(), 1u) << run.Out();
    EXPECT_LT(rows.size(), 18u) << run.Out();
    const std::string table = testing::ReadBytes(csv);
    EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')),
              10 + rows.size() + 1) // where it came from, that it stopped short, the header,
                                    // the points
        << table;
    EXPECT_NE(table.find("# incomplete: " + std::to_string(rows.size()) +
                         " of 18 frequencies measured; interrupted\r\n"),
              std::string::npos)
        << table;
}

// A stream that fails while running (its device removed) ends the command at once with
// status 3 and a line naming the device, without waiting for the no-audio watchdog.
TEST_F(CliPulseTest, StreamFailureEndsTheMeter) {
    BandLimitedSink band;
    if (!band.Loaded()) {
        GTEST_SKIP() << "pactl cannot load a null sink";
    }
    CliProcess meter({"meter", "--audio", "pulse", "--input", "sonivel_band.monitor", "--interval",
                      "200", "--settings", settings});
    std::this_thread::sleep_for(1000ms);
    const auto removed = std::chrono::steady_clock::now();
    band.Unload();
    EXPECT_EQ(meter.Wait(), 3) << meter.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 2500ms);
    EXPECT_EQ(
        FirstLine(meter.Err()).rfind("sonivel-cli: input device \"Monitor of Sonivel_Band\": ", 0),
        0u)
        << meter.Err();
    EXPECT_EQ(meter.Err().find("no audio arrives"), std::string::npos) << meter.Err();
    // The backend's reason, not the refusal of a block that came in the meantime.
    EXPECT_EQ(FirstLine(meter.Err()),
              "sonivel-cli: input device \"Monitor of Sonivel_Band\": the device was removed")
        << meter.Err();
}

// The analysis's own floor through the real server: a clean tone at -1 dB played and recorded
// in float. Through a null sink in 32-bit float it stays far below any card (float rounding
// bounds it at -144.5 dB: each sample off by at most 2^-24 of itself); through the 16-bit null
// sink it is the 16-bit limit, rounding of power q^2 / 12 (q = 1 / 32768) within 20 Hz .. 20 kHz
// of the 24 kHz band against the tone's power (997 Hz: no short period shared with the rate,
// so the rounding spreads as noise).
TEST_F(CliPulseTest, AnalyseFloorThroughFloatAndSixteenBitNullSinks) {
    std::FILE* pipe = popen("pactl load-module module-null-sink sink_name=sonivel_float_floor "
                            "rate=48000 format=float32le channels=2 "
                            "sink_properties=device.description=Sonivel_Float_Floor 2>/dev/null",
                            "r");
    ASSERT_NE(pipe, nullptr);
    char text[32] = {};
    const int module = std::fgets(text, sizeof text, pipe) != nullptr ? std::atoi(text) : 0;
    pclose(pipe);
    ASSERT_GT(module, 0) << "module-null-sink did not load";
    std::this_thread::sleep_for(300ms);
    const double amplitude = TonePeak(-1.0, 0.0) / 32768.0;
    const double q = 1.0 / 32768.0;
    const double sixteenBit =
        10.0 * std::log10(q * q / 12.0 * (19980.0 / 24000.0) / (amplitude * amplitude / 2.0));
    const struct {
        const char* sink;
        const char* freq;
        bool floatSink;
    } cases[] = {{"sonivel_float_floor", "1000", true}, {"sonivel_48000", "997", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sink);
        const auto run =
            RunCli({"analyse", "--audio", "pulse", "--output", c.sink, "--input",
                    std::string(c.sink) + ".monitor", "--rate", "48000", "--freq", c.freq,
                    "--level", "-1", "--seconds", "1", "--format", "json", "--settings", settings});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["format"], "float32");
        const double left = json["left"]["thdn_db"];
        const double right = json["right"]["thdn_db"];
        std::printf("analyse at %s Hz, -1 dB through %s: THD+N %.2f / %.2f dB\n", c.freq, c.sink,
                    left, right);
        if (c.floatSink) {
            EXPECT_LE(left, -130.0);
            EXPECT_LE(right, -130.0);
        } else {
            EXPECT_NEAR(left, sixteenBit, 0.5);
            EXPECT_NEAR(right, sixteenBit, 0.5);
        }
    }
    EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module)).c_str()), 0);
}

TEST_F(CliPulseTest, DeviceErrorsNameTheDevice) {
    const auto result = RunCli({"meter", "--audio", "pulse", "--input", "No Such Device",
                                "--seconds", "1", "--settings", settings});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(FirstLine(result.err), "sonivel-cli: input device \"No Such Device\": not found");
    EXPECT_EQ(result.out, "");
}

// A second stream playing into the output (another program's -20 dB tone, here a second
// sonivel-cli): the input is not quiet before the first tone. The run says so with the
// level, in the notes and the JSON, and a tolerance run fails unless --allow-noise is given.
TEST_F(CliPulseTest, AnotherSignalOnTheOutputIsReported) {
    CliProcess other(
        {"tone", "--output", kSink, "--freq", "440", "--level", "-20", "--settings", settings});
    std::this_thread::sleep_for(1500ms);
    const std::vector<std::string> run{"response", "--input", kMonitor,     "--output",
                                       kSink,      "--freqs", "1000",       "--tolerance",
                                       "0.5",      "--json",  "--settings", settings};
    const auto judged = RunCli(run);
    EXPECT_EQ(judged.status, 1) << judged.err;
    EXPECT_EQ(judged.err.rfind("sonivel-cli: Input not quiet before the first tone: ", 0), 0u)
        << judged.err;
    EXPECT_NE(judged.err.find("sonivel-cli: the input was not quiet before the first tone ("),
              std::string::npos)
        << judged.err;
    const auto document = nlohmann::json::parse(judged.out);
    EXPECT_EQ(document["input_quiet"], false);
    EXPECT_EQ(document["pass"], false);
    // The other tone: -20 dB at the generator, as the monitor reads it.
    EXPECT_NEAR(document["noise_left_db"].get<double>(), -20.0, 0.05);
    EXPECT_NEAR(document["noise_right_db"].get<double>(), -20.0, 0.05);

    std::vector<std::string> allowed = run;
    allowed.emplace_back("--allow-noise");
    const auto allowedRun = RunCli(allowed);
    EXPECT_EQ(allowedRun.status, 0) << allowedRun.err;
    EXPECT_EQ(nlohmann::json::parse(allowedRun.out)["pass"], true);
    other.Signal(SIGTERM);
    other.Wait();

    // Alone on the output, the same run is judged as usual.
    const auto alone = RunCli(run);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(nlohmann::json::parse(alone.out)["input_quiet"], true);
}

// A timed meter run prints every interval, one that received no audio too (an idle source
// may take longer than the run to deliver its first block): 0.9 s in 1 s intervals is one
// line, in 300 ms intervals three.
TEST_F(CliPulseTest, ATimedMeterRunPrintsItsIntervals) {
    struct Case {
        const char* interval;
        int lines;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const Case& c : {Case{"1000", 1}, Case{"300", 3}}) {
            SCOPED_TRACE(c.interval);
            const auto meter = RunCli({"meter", "--input", kMonitor, "--seconds", "0.9",
                                       "--interval", c.interval, "--settings", settings});
            EXPECT_EQ(meter.status, 0) << meter.err;
            EXPECT_EQ(std::count(meter.out.begin(), meter.out.end(), '\n'), c.lines) << meter.out;
            std::istringstream lines(meter.out);
            std::string line;
            while (std::getline(lines, line)) {
                const bool level = line.find("  peak L ") != std::string::npos;
                const bool none = line.find("  no audio in this interval") != std::string::npos;
                EXPECT_TRUE(level || none) << line;
            }
        }
    }
}

// A sink whose channel volumes differ (right at 90 %: PulseAudio's cubic volume, 60 log10 0.9
// = -2.7455 dB): --tolerance alone passes (each channel is flat against its own reference),
// --balance names every point outside and exits 1.
TEST_F(CliPulseTest, BalanceCatchesAChannelThatIsDown) {
    std::FILE* pipe = popen("pactl load-module module-null-sink sink_name=sonivel_balance "
                            "rate=48000 format=s16le channels=2 "
                            "sink_properties=device.description=Sonivel_Balance 2>/dev/null",
                            "r");
    ASSERT_NE(pipe, nullptr);
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    const int module = read ? std::atoi(text) : 0;
    if (module <= 0) {
        GTEST_SKIP() << "pactl cannot load a null sink";
    }
    const std::uint32_t volume = 58982; // 90 % of PA_VOLUME_NORM (65536)
    EXPECT_EQ(
        std::system(
            ("pactl set-sink-volume sonivel_balance 65536 " + std::to_string(volume)).c_str()),
        0);
    const double expected = 60.0 * std::log10(volume / 65536.0); // left - right = -this
    const std::vector<std::string> run{
        "response", "--output",       "Sonivel_Balance", "--input",    "Monitor of Sonivel_Balance",
        "--freqs",  "100,1000,10000", "--json",          "--settings", settings};
    std::vector<std::string> tolerance = run;
    tolerance.insert(tolerance.end(), {"--tolerance", "0.5"});
    const auto flat = RunCli(tolerance);
    EXPECT_EQ(flat.status, 0) << flat.err;

    std::vector<std::string> balance = run;
    balance.insert(balance.end(), {"--balance", "0.5"});
    const auto judged = RunCli(balance);
    EXPECT_EQ(judged.status, 1) << judged.err;
    const auto document = nlohmann::json::parse(judged.out);
    std::string lines;
    for (const auto& point : document["points"]) {
        const double difference = point["left_minus_right_db"].get<double>();
        EXPECT_NEAR(difference, -expected, 0.02) << point.dump();
        lines += "sonivel-cli: outside the balance: " +
                 std::to_string(point["frequency_hz"].get<int>()) + " Hz: left - right " +
                 cli::FixedDot(difference, 2) + " dB\n";
    }
    EXPECT_EQ(judged.err, lines);
    EXPECT_EQ(document["balance_pass"], false);

    std::vector<std::string> loose = run;
    loose.insert(loose.end(), {"--balance", "3"});
    EXPECT_EQ(RunCli(loose).status, 0);
    EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module)).c_str()), 0);
}

// The measuring commands choose alike: the input calibration is read (a text that is not a
// number warned of) before the sound system is asked, then the input, then the output; the
// first device not found ends the run with status 3, naming it, before anything is measured.
TEST_F(CliPulseTest, TheMeasuringCommandsChooseTheirDevicesAlike) {
    WriteSettings({"[Meter]", "IPcalL=abc", "IPcalR=0", "[Input]", "Device Name=Gone In",
                   "[Generator]", "Device Name=Gone Out"});
    const std::string warning =
        "sonivel-cli: the left input calibration 'abc' is not a number; 0 dB is used\n";
    struct Case {
        std::vector<std::string> devices;
        std::string error;
    };
    const Case cases[] = {
        {{}, "sonivel-cli: input device \"Gone In\" of " + settings + ": not found\n"},
        {{"--output", "No Such Device"},
         "sonivel-cli: input device \"Gone In\" of " + settings + ": not found\n"},
        {{"--input", kMonitor},
         "sonivel-cli: output device \"Gone Out\" of " + settings + ": not found\n"},
        {{"--input", kMonitor, "--output", "No Such Device"},
         "sonivel-cli: output device \"No Such Device\": not found\n"},
    };
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"response", "--freqs", "1000"},
          std::vector<std::string>{"analyse"}, std::vector<std::string>{"check"}}) {
        for (const Case& k : cases) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), k.devices.begin(), k.devices.end());
            arguments.insert(arguments.end(), {"--settings", settings});
            SCOPED_TRACE(::testing::PrintToString(arguments));
            const auto run = RunCli(arguments);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.err, warning + k.error);
            EXPECT_EQ(run.out, "");
        }
    }
}

// A device saved in the settings file that the sound system no longer has ends the run with
// status 3 and one line naming it and the file; nothing else is measured or played instead.
TEST_F(CliPulseTest, ASavedDeviceThatIsGoneEndsTheRun) {
    WriteSettings({"[Input]", "Device Name=Gone In", "[Generator]", "Device Name=Gone Out"});
    const auto meter = RunCli({"meter", "--seconds", "0.5", "--settings", settings});
    EXPECT_EQ(meter.status, 3);
    EXPECT_EQ(meter.err, "sonivel-cli: input device \"Gone In\" of " + settings + ": not found\n");
    EXPECT_EQ(meter.out, "");
    const auto tone = RunCli({"tone", "--seconds", "0.5", "--settings", settings});
    EXPECT_EQ(tone.status, 3);
    EXPECT_EQ(tone.err, "sonivel-cli: output device \"Gone Out\" of " + settings + ": not found\n");
    const auto response =
        RunCli({"response", "--freqs", "1000", "--tolerance", "0.5", "--settings", settings});
    EXPECT_EQ(response.status, 3);
    EXPECT_EQ(FirstLine(response.err),
              "sonivel-cli: input device \"Gone In\" of " + settings + ": not found");
    EXPECT_EQ(response.out, "");
    // Given on the command line, the device wins over the saved one.
    const auto given = RunCli({"meter", "--input", kMonitor, "--seconds", "0.5", "--interval",
                               "100", "--settings", settings});
    EXPECT_EQ(given.status, 0) << given.err;
}

// The settings file as the window reads it, through the loopback pair (no sound server
// needed): a calibration that is not a number reads as 0 dB with a warning, the saved devices
// of another sound system do not count when Loopback is asked for, a bad output calibration
// stops the tone before it sounds; the file is never written.
TEST(CliSettings, ReadLikeTheWindowAndNeverWritten) {
    testing::TempFolder folder;
    const std::string settings = folder / "bad.ini";
    const std::string text = "[Meter]\r\nIPcalL=abc\r\nIPcalR=0\r\n[Input]\r\nDevice "
                             "Name=Gone\r\n[Generator]\r\nOPcal=x1\r\n";
    testing::WriteBytes(settings, text);

    const auto meter = RunCli({"meter", "--audio", "loopback", "--seconds", "0.5", "--interval",
                               "100", "--format", "csv", "--settings", settings});
    EXPECT_EQ(meter.status, 0);
    EXPECT_EQ(meter.err, "sonivel-cli: the left input calibration 'abc' is not a number; 0 dB is "
                         "used\n");
    // Silence on the loopback input: the read-outs' floor and the RMS floor.
    std::istringstream lines(meter.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, cli::MeterHeader(cli::OutputFormat::Csv));
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(",-89.00,-89.00,-120.00,-120.00,0,0,"), std::string::npos) << line;
    }
    EXPECT_EQ(count, 5);

    const auto tone =
        RunCli({"tone", "--audio", "loopback", "--seconds", "0.2", "--settings", settings});
    EXPECT_EQ(tone.status, 2);
    EXPECT_EQ(FirstLine(tone.err), "sonivel-cli: the output calibration of " + settings +
                                       ": 'x1' is not a valid floating point value");
    EXPECT_EQ(testing::ReadBytes(settings), text);
    EXPECT_EQ(folder.List(), (std::set<std::string>{"bad.ini"}));

    // A file that does not exist means the defaults, and stays missing.
    const auto defaults = RunCli(
        {"tone", "--audio", "loopback", "--seconds", "0.2", "--settings", folder / "none.ini"});
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_EQ(defaults.err, "");
    EXPECT_EQ(folder.List(), (std::set<std::string>{"bad.ini"}));
}

// The round trip as analyse, the sweep and the check read it, in frames (none where a run
// fails or reads it as not measurable).
struct RoundTrips {
    std::optional<std::int64_t> analyse;
    std::optional<std::int64_t> sweep;
    std::optional<std::int64_t> check;
};

RoundTrips ReadRoundTrips(const std::vector<std::string>& devices, const std::string& settings) {
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), devices.begin(), devices.end());
        args.insert(args.end(), {"--rate", "48000", "--settings", settings});
        const auto result = RunCli(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
        std::optional<std::int64_t> frames;
        if (result.status == 0) {
            const auto json = nlohmann::json::parse(result.out);
            if (json["latency_frames"].is_number()) {
                frames = json["latency_frames"].get<std::int64_t>();
            }
        }
        return frames;
    };
    RoundTrips trips;
    trips.analyse = run({"analyse", "--freq", "997", "--level", "-10", "--format", "json"});
    trips.sweep = run({"response", "--method", "sweep", "--freqs", "1000", "--json"});
    trips.check = run({"check", "--json"});
    std::printf("round trip: analyse %lld, sweep %lld, check %lld frames\n",
                static_cast<long long>(trips.analyse.value_or(-1)),
                static_cast<long long>(trips.sweep.value_or(-1)),
                static_cast<long long>(trips.check.value_or(-1)));
    return trips;
}

// The loopback pair hands back what was played bit for bit with no delay of its own, in the
// same step of its clock: every command reads a round trip of 0 frames, whichever of the
// capture's blocks and clock steps the play falls in.
TEST(CliRoundTrip, TheLoopbackReadsTheSameRoundTripInEveryCommand) {
    testing::TempFolder folder;
    const RoundTrips trips = ReadRoundTrips({"--audio", "loopback"}, folder / "none.ini");
    for (const auto& trip : {trips.analyse, trips.sweep, trips.check}) {
        ASSERT_TRUE(trip.has_value());
        EXPECT_EQ(*trip, 0);
    }
}

// Separate runs agree: the zero is the frame the input took when the play's first frame went
// out, by the Loopback's own clock, not the capture's frame count when the play was handed
// over (whole blocks: runs scattered over hundreds of frames, and the sweep read about 200
// frames later than analyse, its pre-roll ending 192 frames into a 480-frame step of the
// clock and analyse's on a step). A wire reads 0 in every run of either.
TEST(CliRoundTrip, SeparateRunsOfAnalyseAndTheSweepAgreeOnTheLoopback) {
    testing::TempFolder folder;
    std::vector<std::int64_t> read;
    for (int run = 0; run < 3; ++run) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"analyse", "--freq", "997", "--level", "-10", "--format",
                                       "json"},
              std::vector<std::string>{"response", "--method", "sweep", "--freqs", "1000",
                                       "--json"}}) {
            args.insert(args.end(), {"--audio", "loopback", "--rate", "48000", "--settings",
                                     folder / "none.ini"});
            const auto result = RunCli(args);
            ASSERT_EQ(result.status, 0) << args[0] << ": " << result.err;
            const auto json = nlohmann::json::parse(result.out);
            ASSERT_TRUE(json["latency_frames"].is_number()) << result.out;
            read.push_back(json["latency_frames"].get<std::int64_t>());
        }
    }
    EXPECT_EQ(read, std::vector<std::int64_t>(6, 0));
}

// A null sink renders its latency ahead of time and hands what it rendered to its monitor at
// once; the capture stream's block (1024 frames at 48000 Hz) sets that latency. A play joins
// after what is rendered, so each command reads that block and the spread of the capture's
// timing between runs (over twenty runs each on a busy machine the spread was 55 to 350
// frames; the bound for it is 700 frames, under 15 ms). Once the start of each play was
// rewound into audio the monitor had already handed out, and about 966 of its frames were
// lost: analyse read that loss as latency and the check read no round trip at all (-1023).
// Read one way, the three agree within the same 700 frames.
TEST_F(CliPulseTest, ANullSinkReadsTheSameRoundTripInEveryCommand) {
    const RoundTrips trips = ReadRoundTrips(
        {"--audio", "pulse", "--output", "sonivel_48000", "--input", "sonivel_48000.monitor"},
        settings);
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t most = std::numeric_limits<std::int64_t>::min();
    for (const auto& trip : {trips.analyse, trips.sweep, trips.check}) {
        ASSERT_TRUE(trip.has_value());
        EXPECT_GE(*trip, 0);
        least = std::min(least, *trip);
        most = std::max(most, *trip);
#if defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer the threads rarely keep real time (946 and 1094 frames seen):
        // the run is for the race checks, and a figure is still asked of every command.
        static_cast<void>(*trip);
#else
        EXPECT_LE(*trip, 1024 + 700);
#endif
    }
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LE(most - least, 700);
#endif
}

// The sweep method on the loopback pair (a straight wire): every point reads the level a
// sine would, the latency and the harmonics go into the JSON, the impulse responses into a
// two-channel float WAV; its options belong to the sweep alone.
TEST(CliSweep, LoopbackReadsFlatAndWritesTheImpulseResponses) {
    testing::TempFolder folder;
    const std::string ir = folder / "ir.wav";
    const auto run = RunCli({"response", "--audio", "loopback", "--method", "sweep", "--freqs",
                             "40,1000,16000", "--smoothing", "1/6", "--harmonics", "--json", "--ir",
                             ir, "--settings", folder / "none.ini"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    const auto document = nlohmann::json::parse(run.out);
    // 20 log10(10362 / 32768) = -10.0003: -10.00 on every channel of every point.
    ASSERT_EQ(document["points"].size(), 3u) << run.out;
    for (const auto& point : document["points"]) {
        EXPECT_EQ(point["left_rms_db"], -10.0) << run.out;
        EXPECT_EQ(point["right_rms_db"], -10.0) << run.out;
    }
    EXPECT_EQ(document["method"], "sweep");
    EXPECT_GE(document["latency_frames"].get<int>(), 0);
    ASSERT_EQ(document["harmonics"].size(), 3u);
    EXPECT_EQ(document["harmonics"][0]["frequency_hz"], 40);
    // No harmonic of 16 kHz lies inside the sweep: nothing is invented.
    const auto& high = document["harmonics"][2];
    EXPECT_EQ(high["frequency_hz"], 16000);
    for (const auto& h : high["left_db"]) {
        EXPECT_TRUE(h.is_null()) << run.out;
    }
    EXPECT_TRUE(high["left_thd_percent"].is_null()) << run.out;
    const std::string wav = testing::ReadBytes(ir);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(static_cast<unsigned char>(wav[20]), 3); // IEEE float
    EXPECT_EQ(static_cast<unsigned char>(wav[22]), 2); // two channels

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"response", "--audio", "loopback", "--smoothing", "1/6"},
          std::vector<std::string>{"response", "--audio", "loopback", "--method", "sweep",
                                   "--smoothing", "1/5"},
          std::vector<std::string>{"response", "--audio", "loopback", "--method", "sine"},
          std::vector<std::string>{"response", "--audio", "loopback", "--harmonics"}}) {
        const auto usage = RunCli(arguments);
        EXPECT_EQ(usage.status, 2) << usage.err;
    }
}

// A sweep run's table and document carry each point's phase and THD as the results window
// exports them, through a null sink (a straight wire, 16 bits): the phase of a wire is 0
// once its latency is removed, and a wire makes no harmonics at all (the THD reads the
// floor, -160 dB); a point whose harmonics lie above the band has none. A stepped run's
// table stays without those columns.
TEST_F(CliPulseTest, ASweepRunsTableCarriesThePhaseAndTheThdOfAWire) {
    const std::string csv = folder / "sweep.csv";
    const auto run =
        RunCli({"response", "--method", "sweep", "--freqs", "40,1000,16000", "--audio", "pulse",
                "--output", "sonivel_48000", "--input", "sonivel_48000.monitor", "--rate", "48000",
                "--json", "--csv", csv, "--settings", settings});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string table = testing::ReadBytes(csv);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t at = table.find("Frequency (Hz)"); at < table.size();) {
        const std::size_t end = table.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << table;
        std::vector<std::string> fields;
        std::stringstream line(table.substr(at, end - at));
        for (std::string field; std::getline(line, field, ',');) {
            fields.push_back(field);
        }
        if (table[end - 1] == ',') {
            fields.emplace_back(); // a last field left empty
        }
        rows.push_back(fields);
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), 4u) << table;
    const std::vector<std::string> header = rows[0];
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(header.end() - 4, header.end()),
              (std::vector<std::string>{"Left phase (deg)", "Right phase (deg)", "Left THD (dB)",
                                        "Right THD (dB)"}))
        << table;
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_EQ(document["points"].size(), 3u) << run.out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(row.size(), header.size()) << table;
        const auto& point = document["points"][i - 1];
        for (std::size_t c = 0; c < 2; ++c) {
            const std::string& phase = row[header.size() - 4 + c];
            ASSERT_FALSE(phase.empty()) << table;
            EXPECT_NEAR(std::stod(phase), 0.0, 0.5) << row[0] << " Hz: " << table;
            const std::string& thd = row[header.size() - 2 + c];
            if (row[0] == "16000") {
                EXPECT_EQ(thd, "") << table; // H2 lies above the 20 kHz band
            } else {
                ASSERT_FALSE(thd.empty()) << table;
                EXPECT_LT(std::stod(thd), -80.0) << row[0] << " Hz: " << table;
            }
            const char* side = c == 0 ? "left" : "right";
            EXPECT_EQ(point[std::string(side) + "_phase_deg"].get<double>(), std::stod(phase));
            if (thd.empty()) {
                EXPECT_TRUE(point[std::string(side) + "_thd_db"].is_null()) << run.out;
            } else {
                EXPECT_EQ(point[std::string(side) + "_thd_db"].get<double>(), std::stod(thd));
            }
        }
    }

    const std::string stepped = folder / "stepped.csv";
    const auto steps = RunCli({"response", "--freqs", "1000", "--audio", "pulse", "--output",
                               "sonivel_48000", "--input", "sonivel_48000.monitor", "--rate",
                               "48000", "--json", "--csv", stepped, "--settings", settings});
    ASSERT_EQ(steps.status, 0) << steps.err;
    EXPECT_EQ(testing::ReadBytes(stepped).find("phase (deg),"), std::string::npos);
    EXPECT_EQ(testing::ReadBytes(stepped).find("THD (dB)"), std::string::npos);
    EXPECT_EQ(steps.out.find("_thd_db"), std::string::npos);
}

// Without --settings the window's file is read: Default.ini beside the program.
TEST(CliSettings, TheWindowsFileBesideTheProgram) {
    testing::TempFolder folder;
    std::filesystem::copy_file(testing::CliProgram(), folder / "sonivel-cli");
    testing::WriteBytes(folder / "Default.ini", "[Meter]\r\nIPcalR=-x\r\n");
    testing::CliProcess meter({"meter", "--audio", "loopback", "--seconds", "0.2"},
                              folder / "sonivel-cli");
    EXPECT_EQ(meter.Wait(), 0);
    EXPECT_EQ(meter.Err(), "sonivel-cli: the right input calibration '-x' is not a number; 0 dB "
                           "is used\n");
}

} // namespace
} // namespace sonivel
