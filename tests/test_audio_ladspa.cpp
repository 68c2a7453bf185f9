// sonivel-cli's tone readings through real devices under test: Debian's swh-plugins LADSPA
// filters loaded into the private PulseAudio as module-ladspa-sink (its master the 48 kHz
// null sink, measured from that sink's monitor), against the same plugin run offline by sox
// and measured with numpy (tests/common/tone_truth.py). Nothing expected here comes from
// this program's own output.

#include "audio_server_test.hpp"
#include "cli_process.hpp"
#include "generator/tone.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::RunCli;

constexpr double kLevel = -10.0; // the generator's level in the runs
constexpr std::int32_t kRate = 48000;

std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

bool HaveTools() {
    return std::system("command -v sox >/dev/null 2>&1") == 0 &&
           std::ifstream("/usr/lib/ladspa/butterworth_1902.so").good() &&
           std::ifstream("/usr/lib/ladspa/foverdrive_1196.so").good() &&
           std::ifstream("/usr/bin/python3").good() && std::getenv("SONIVEL_SOURCE_DIR");
}

// A LADSPA plugin as a PulseAudio sink in front of a 48 kHz null sink in 32-bit float (so that
// no 16-bit rounding comes between the plugin and the reading: sonivel-cli measures in float
// where the server offers it); both unloaded at the end.
class LadspaSink {
public:
    LadspaSink(const std::string& plugin, const std::string& label, const std::string& control) {
        master_ = std::atoi(Run("pactl load-module module-null-sink sink_name=sonivel_float48 "
                                "rate=48000 format=float32le channels=2 "
                                "sink_properties=device.description=Sonivel_Float 2>/dev/null")
                                .c_str());
        const std::string load = "pactl load-module module-ladspa-sink sink_name=sonivel_dut "
                                 "sink_properties=device.description=Sonivel_DUT "
                                 "master=sonivel_float48 plugin=" +
                                 plugin + " label=" + label + " control=" + control +
                                 " 2>/dev/null";
        module_ = master_ > 0 ? std::atoi(Run(load).c_str()) : 0;
        std::this_thread::sleep_for(300ms);
    }
    ~LadspaSink() {
        for (const int module : {module_, master_}) {
            if (module > 0) {
                EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module)).c_str()),
                          0);
            }
        }
    }
    LadspaSink(const LadspaSink&) = delete;
    LadspaSink& operator=(const LadspaSink&) = delete;
    bool Loaded() const { return module_ > 0; }

private:
    int master_ = 0;
    int module_ = 0;
};

// White noise on the left channel of the null sink, beside the device under test's output:
// sox's Gaussian-free "whitenoise" (uniform, RMS = peak / sqrt(3)) at the given RMS in dBFS
// (sine convention: the RMS level plus 3.01 dB), mono, mapped to front-left only.
class LeftNoise {
public:
    explicit LeftNoise(double rmsDbfs, const std::string& pidFile) {
        const double peak = std::pow(10.0, rmsDbfs / 20.0) * std::sqrt(3.0);
        std::ostringstream command;
        // Its own process group (setsid), so that the whole pipe is stopped by its id.
        command << "setsid sh -c 'sox -q -n -r 48000 -c 1 -b 16 -e signed-integer -t raw - "
                   "synth 600 whitenoise vol "
                << peak
                << " | pacat --playback --rate=48000 --format=s16le --channels=1 "
                   "--channel-map=front-left -d sonivel_float48' >/dev/null 2>&1 & echo $! > "
                << pidFile;
        EXPECT_EQ(std::system(command.str().c_str()), 0);
        std::ifstream(pidFile) >> group_;
        std::this_thread::sleep_for(700ms);
    }
    ~LeftNoise() {
        if (group_ > 0) {
            ::kill(-group_, SIGTERM);
        }
    }
    LeftNoise(const LeftNoise&) = delete;
    LeftNoise& operator=(const LeftNoise&) = delete;

private:
    pid_t group_ = 0;
};

struct Truth {
    double levelDb = 0.0;
    double thd = 0.0;
};

// The plugin run offline by sox on the generator's tone as sonivel-cli plays it to a sound
// system that takes float (PulseAudio does): its exact float samples, as PulseAudio hands them
// to the plugin, measured by numpy over 0.3 s after 0.2 s of settling.
Truth Offline(const testing::TempFolder& folder, const std::string& effect, std::int32_t frequency,
              double level = kLevel) {
    std::vector<float> loop(2 * static_cast<std::size_t>(LoopFrames(kRate)));
    FillToneLoopFloat(frequency, level, 0.0, false, false, kRate, loop.data());
    std::vector<float> in(static_cast<std::size_t>(kRate));
    for (std::size_t n = 0; n < in.size(); ++n) {
        in[n] = loop[2 * n];
    }
    const std::string inPath = folder / "in.raw";
    const std::string outPath = folder / "out.raw";
    std::ofstream(inPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()),
               static_cast<std::streamsize>(in.size() * sizeof(float)));
    const std::string raw = "-r 48000 -c 1 -e floating-point -b 32 -t raw ";
    EXPECT_EQ(
        std::system(("sox -D " + raw + inPath + " " + raw + outPath + " ladspa " + effect).c_str()),
        0);
    const std::string script =
        std::string(std::getenv("SONIVEL_SOURCE_DIR")) + "/tests/common/tone_truth.py";
    std::istringstream line(Run("/usr/bin/python3 " + script + " " + outPath + " 48000 " +
                                std::to_string(frequency) + " 9600 14400"));
    Truth truth;
    if (!(line >> truth.levelDb >> truth.thd)) {
        ADD_FAILURE() << "no truth from numpy";
    }
    return truth;
}

// The number after "key": in `text` from `from` on; NaN when missing.
double JsonNumber(const std::string& text, const std::string& key, std::size_t from = 0) {
    const std::size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos) {
        return std::nan("");
    }
    return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

struct Reading {
    double left = std::nan("");
    double right = std::nan("");
};

// The selective levels of each point of a response run through the device under test, at
// the program's default dwell unless `dwellMs` is given.
std::vector<Reading> Response(const std::vector<std::int32_t>& frequencies,
                              const std::string& settings, double level = kLevel,
                              std::int32_t dwellMs = 0) {
    std::string list;
    for (const std::int32_t f : frequencies) {
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(f);
    }
    std::vector<std::string> args{"response",
                                  "--audio",
                                  "pulse",
                                  "--output",
                                  "sonivel_dut",
                                  "--input",
                                  "sonivel_float48.monitor",
                                  "--rate",
                                  "48000",
                                  "--freqs",
                                  list,
                                  "--level",
                                  std::to_string(level),
                                  "--json",
                                  "--settings",
                                  settings};
    if (dwellMs > 0) {
        args.push_back("--dwell");
        args.push_back(std::to_string(dwellMs));
    }
    const auto run = RunCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Reading> readings;
    std::size_t from = 0;
    for (const std::int32_t f : frequencies) {
        from = run.out.find("\"played_hz\":" + std::to_string(f), from);
        if (from == std::string::npos) {
            ADD_FAILURE() << "no point at " << f << ": " << run.out;
            return readings;
        }
        readings.push_back({JsonNumber(run.out, "left_selective_db", from),
                            JsonNumber(run.out, "right_selective_db", from)});
    }
    return readings;
}

class LadspaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        if (!HaveTools()) {
            GTEST_SKIP() << "sox, swh-plugins or python3 missing";
        }
        settings = folder / "Default.ini";
    }
    testing::TempFolder folder;
    std::string settings;
};

const char* const kLowPass = "/usr/lib/ladspa/butterworth_1902.so buttlow_iir 1000 1.4";

TEST_F(LadspaTest, LowPassReadsItsTransferDownToMinus60Db) {
    const LadspaSink sink("butterworth_1902", "buttlow_iir", "1000,1.4");
    ASSERT_TRUE(sink.Loaded()) << "module-ladspa-sink did not load";
    // Frequencies that do not repeat within a few samples at 48 kHz, so that the null sink's
    // rounding to 16 bits spreads as noise instead of landing on the tone (12 kHz would
    // repeat every 4 samples, its rounding error all at the tone's own frequency).
    const std::vector<std::int32_t> frequencies{97, 997, 1997, 4997, 7997, 11997, 15997, 17997};
    const std::vector<Reading> readings = Response(frequencies, settings);
    ASSERT_EQ(readings.size(), frequencies.size());
    std::printf("low-pass through module-ladspa-sink, -10 dB: selective reading vs sox + numpy\n");
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const Truth truth = Offline(folder, kLowPass, frequencies[i]);
        std::printf("  %6d Hz  left %9.4f  right %9.4f  truth %9.4f dB (gain %8.3f dB)\n",
                    frequencies[i], readings[i].left, readings[i].right, truth.levelDb,
                    truth.levelDb - 20.0 * std::log10(TonePeak(kLevel, 0.0) / 32768.0));
        // Points down to -60 dB and a little beyond.
        ASSERT_GT(truth.levelDb - 20.0 * std::log10(TonePeak(kLevel, 0.0) / 32768.0), -65.0);
        EXPECT_NEAR(readings[i].left, truth.levelDb, 0.05) << frequencies[i];
        EXPECT_NEAR(readings[i].right, truth.levelDb, 0.05) << frequencies[i];
    }
}

// The readings of one sweep run through the device under test, and its latency.
std::vector<Reading> SweepResponse(const std::vector<std::int32_t>& frequencies,
                                   const std::string& settings, std::int64_t& latency) {
    std::string list;
    for (const std::int32_t f : frequencies) {
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a literal put
        // in front of a std::string temporary.
        if (!list.empty()) {
            list += ',';
        }
        list += std::to_string(f);
    }
    const auto run = RunCli({"response",
                             "--method",
                             "sweep",
                             "--smoothing",
                             "none",
                             "--audio",
                             "pulse",
                             "--output",
                             "sonivel_dut",
                             "--input",
                             "sonivel_float48.monitor",
                             "--rate",
                             "48000",
                             "--freqs",
                             list,
                             "--level",
                             std::to_string(kLevel),
                             "--json",
                             "--settings",
                             settings});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Reading> readings;
    std::size_t from = 0;
    for (const std::int32_t f : frequencies) {
        from = run.out.find("\"played_hz\":" + std::to_string(f), from);
        if (from == std::string::npos) {
            ADD_FAILURE() << "no point at " << f << ": " << run.out;
            return readings;
        }
        readings.push_back(
            {JsonNumber(run.out, "left_rms_db", from), JsonNumber(run.out, "right_rms_db", from)});
    }
    latency = static_cast<std::int64_t>(JsonNumber(run.out, "latency_frames"));
    return readings;
}

// The sweep against the same plugin run offline by sox, and against the selective stepped
// sine: within 0.05 dB from the passband down to -40 dB.
TEST_F(LadspaTest, LowPassSweepAgreesWithTheOfflineTruthAndTheSteppedSine) {
    const LadspaSink sink("butterworth_1902", "buttlow_iir", "1000,1.4");
    ASSERT_TRUE(sink.Loaded()) << "module-ladspa-sink did not load";
    const std::vector<std::int32_t> frequencies{97, 497, 997, 1997, 3997, 7997, 8997};
    std::int64_t latency = -1;
    const std::vector<Reading> swept = SweepResponse(frequencies, settings, latency);
    const std::vector<Reading> stepped = Response(frequencies, settings);
    ASSERT_EQ(swept.size(), frequencies.size());
    ASSERT_EQ(stepped.size(), frequencies.size());
    const double wire = 20.0 * std::log10(TonePeak(kLevel, 0.0) / 32768.0);
    std::printf("low-pass through module-ladspa-sink, -10 dB: sweep vs stepped vs sox + numpy "
                "(sweep latency %lld frames)\n",
                static_cast<long long>(latency));
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const Truth truth = Offline(folder, kLowPass, frequencies[i]);
        std::printf("  %6d Hz  sweep %9.4f %9.4f  stepped %9.4f  truth %9.4f dB (gain %8.3f)\n",
                    frequencies[i], swept[i].left, swept[i].right, stepped[i].left, truth.levelDb,
                    truth.levelDb - wire);
        ASSERT_GT(truth.levelDb - wire, -41.0); // down to -40 dB
        EXPECT_NEAR(swept[i].left, truth.levelDb, 0.05) << frequencies[i];
        EXPECT_NEAR(swept[i].right, truth.levelDb, 0.05) << frequencies[i];
        EXPECT_NEAR(swept[i].left, stepped[i].left, 0.05) << frequencies[i];
    }
    EXPECT_GE(latency, 0);
}

TEST_F(LadspaTest, WhiteNoiseOnOneChannelMovesTheSelectiveReadingLittle) {
    // White noise at -30 dBFS RMS added on the left. The passband (97 Hz) may move by 0.02 dB;
    // a point 50 dB down (12997 Hz) stays within 0.5 dB of the truth. The fit's standard
    // error there is the noise against the tone, sigma sqrt(2 / N) / A: with the tone at
    // -51 dBFS under noise of 0.032 RMS it is 0.16 dB over a 15 s dwell (0.8 dB over 0.6 s),
    // so that point is read with the long dwell.
    const double level = -1.0;
    const LadspaSink sink("butterworth_1902", "buttlow_iir", "1000,1.4");
    ASSERT_TRUE(sink.Loaded()) << "module-ladspa-sink did not load";
    const std::vector<Reading> clean = Response({97}, settings, level);
    std::vector<Reading> noisy;
    std::vector<Reading> stop;
    {
        const LeftNoise noise(-30.0, folder / "noise.pid");
        noisy = Response({97}, settings, level);
        stop = Response({12997}, settings, level, 15000);
    }
    ASSERT_EQ(clean.size(), 1u);
    ASSERT_EQ(noisy.size(), 1u);
    ASSERT_EQ(stop.size(), 1u);
    const Truth truth = Offline(folder, kLowPass, 12997, level);
    const Truth pass = Offline(folder, kLowPass, 97, level);
    std::printf("white noise at -30 dBFS on the left: 97 Hz %9.4f -> %9.4f dB (truth %9.4f), "
                "12997 Hz left %9.4f, right (no noise) %9.4f dB (truth %9.4f dB, %.2f dB "
                "down)\n",
                clean[0].left, noisy[0].left, pass.levelDb, stop[0].left, stop[0].right,
                truth.levelDb, pass.levelDb - truth.levelDb);
    EXPECT_NEAR(pass.levelDb - truth.levelDb, 50.0, 1.0); // the point asked for
    EXPECT_NEAR(noisy[0].left, clean[0].left, 0.02);
    EXPECT_NEAR(stop[0].left, truth.levelDb, 0.5);
    EXPECT_NEAR(stop[0].right, truth.levelDb, 0.05);
}

TEST_F(LadspaTest, OverdriveFundamentalAndThdAgreeWithTheOfflineRun) {
    const LadspaSink sink("foverdrive_1196", "foverdrive", "3");
    ASSERT_TRUE(sink.Loaded()) << "module-ladspa-sink did not load";
    const std::string overdrive = "/usr/lib/ladspa/foverdrive_1196.so foverdrive 3";
    for (const std::int32_t frequency : {100, 1000}) {
        SCOPED_TRACE(frequency);
        const auto run = RunCli({"analyse", "--audio", "pulse", "--output", "sonivel_dut",
                                 "--input", "sonivel_float48.monitor", "--rate", "48000", "--freq",
                                 std::to_string(frequency), "--level", "-10", "--seconds", "0.5",
                                 "--format", "json", "--settings", settings});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::size_t left = run.out.find("\"left\":");
        const double level = JsonNumber(run.out, "level_db", left);
        const double thdDb = JsonNumber(run.out, "thd_db", left);
        const Truth truth = Offline(folder, overdrive, frequency);
        std::printf("overdrive at %d Hz: fundamental %9.4f dB (offline %9.4f), THD %8.3f dB "
                    "(offline %8.3f dB, %.2f %%)\n",
                    frequency, level, truth.levelDb, thdDb, 20.0 * std::log10(truth.thd),
                    100.0 * truth.thd);
        EXPECT_NEAR(level, truth.levelDb, 0.05);
        EXPECT_NEAR(thdDb, 20.0 * std::log10(truth.thd), 0.5);
        EXPECT_GT(truth.thd, 0.01); // a real distortion, not a clean path
    }
}

} // namespace
} // namespace sonivel
