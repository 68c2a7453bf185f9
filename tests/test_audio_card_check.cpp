// sonivel-cli check on a private PulseAudio with faults made by hand: a null sink at another
// rate, a source at 70 % volume, swapped channels (module-remap-sink), inverted polarity
// (swh-plugins' inverter as a LADSPA sink), 50 Hz hum played into the same sink, and the
// overdrive's THD against the plug-in run offline by sox and measured by numpy. And a clean
// null sink reading what a 16-bit path can reach, with nothing invented, and a float one far
// below it.

#include "audio_server_test.hpp"
#include "cli_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using testing::RunCli;

std::string Shell(const std::string& command) {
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

// A module of the server for the test's length.
class Module {
public:
    explicit Module(const std::string& arguments) {
        module_ = std::atoi(Shell("pactl load-module " + arguments + " 2>/dev/null").c_str());
        std::this_thread::sleep_for(300ms);
    }
    ~Module() {
        if (module_ > 0) {
            EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module_)).c_str()), 0);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool Loaded() const { return module_ > 0; }

private:
    int module_ = 0;
};

// A WAV file played into a sink in the background, stopped by its own process group's id.
class Background {
public:
    Background(const std::string& wav, const std::string& sink, const std::string& pidFile) {
        const std::string command = "setsid sh -c 'paplay -d " + sink + " " + wav +
                                    "' >/dev/null 2>&1 & echo $! > " + pidFile;
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream(pidFile) >> group_;
        std::this_thread::sleep_for(700ms);
    }
    ~Background() {
        if (group_ > 0) {
            ::kill(-group_, SIGTERM);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    pid_t group_ = 0;
};

bool HaveTools() {
    return std::system("command -v sox >/dev/null 2>&1") == 0 &&
           std::ifstream("/usr/lib/ladspa/inv_1429.so").good() &&
           std::ifstream("/usr/lib/ladspa/foverdrive_1196.so").good() &&
           std::ifstream("/usr/bin/python3").good();
}

class CardCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseServerConfigured()) {
            GTEST_SKIP() << testing::kNoServerMessage;
        }
        if (!HaveTools()) {
            GTEST_SKIP() << "sox, swh-plugins or python3 missing";
        }
    }

    struct Checked {
        int status = -1;
        nlohmann::json report;
        std::string err;
    };

    Checked Check(const std::string& output, const std::string& input,
                  std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            "check", "--audio", "pulse", "--output", output,       "--input",
            input,   "--rate",  "48000", "--json",   "--settings", folder / "none.ini"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto started = std::chrono::steady_clock::now();
        const auto run = RunCli(arguments);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("check %s -> %s: status %d in %.1f s\n", output.c_str(), input.c_str(),
                    run.status, seconds);
        Checked checked;
        checked.status = run.status;
        checked.err = run.err;
        try {
            checked.report = nlohmann::json::parse(run.out);
        } catch (const nlohmann::json::exception&) {
            ADD_FAILURE() << "no JSON: " << run.out << run.err;
        }
        return checked;
    }

    static const nlohmann::json* Warning(const nlohmann::json& report, const std::string& name) {
        for (const auto& w : report["warnings"]) {
            if (w["name"] == name) {
                return &w;
            }
        }
        return nullptr;
    }

    static const nlohmann::json* Figure(const nlohmann::json& report, const std::string& label) {
        for (const auto& f : report["figures"]) {
            if (f["label"] == label) {
                return &f;
            }
        }
        return nullptr;
    }

    testing::TempFolder folder;
};

TEST_F(CardCheckTest, ACleanNullSinkReadsTheSixteenBitPathAndInventsNothing) {
    const std::string html = folder / "report.html";
    const auto c = Check("sonivel_48000", "sonivel_48000.monitor", {"--html", std::string(html)});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(c.report["warnings"].empty()) << c.report["warnings"].dump();
    EXPECT_EQ(c.report["verdict"], "PASS");
    // PulseAudio takes float streams on any sink: the check measures in float, and the sink
    // rounds to its 16 bits.
    EXPECT_EQ(c.report["format"], "float32");
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        // A -1 dBFS 1 kHz tone rounded to 16 bits by the server (float x 32768, to the
        // nearest): its rounding error repeats every 48 frames and lies on the harmonics;
        // numpy's FFT of round(float32(10^(-1/20) sin(2 pi n / 48)) x 32768) / 32768 puts it at
        // -96.09 dB in 20 Hz .. 20 kHz (-100.30 dB for the 16-bit stream's own x 32767).
        const auto* thdn = Figure(c.report, std::string("THD+N ") + side);
        ASSERT_NE(thdn, nullptr);
        EXPECT_NEAR(thdn->at("value").get<double>(), -96.09, 0.5);
        // Digital silence and no crosstalk: no number is made up.
        const auto* noise = Figure(c.report, std::string("noise, unweighted ") + side);
        ASSERT_NE(noise, nullptr);
        EXPECT_TRUE(noise->at("value").is_null());
        for (const char* hz : {"100", "1000", "10000"}) {
            const auto* x =
                Figure(c.report, std::string("crosstalk ") + side +
                                     (side == std::string("left") ? " to right " : " to left ") +
                                     hz + " Hz");
            ASSERT_NE(x, nullptr);
            EXPECT_TRUE(x->at("value").is_null() || x->at("value").get<double>() < -120.0);
        }
    }
    const std::string page = testing::ReadBytes(html);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
    for (const char* part : {"<svg", "Sonivel_Null_48000", "Monitor of Sonivel_Null_48000", "48000",
                             "sonivel-cli", "PulseAudio", "32-bit float"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(page.find("<img src=\"http"), std::string::npos); // nothing outside the file
}

// A null sink that keeps float: the check measures in float end to end, and its THD+N lies far
// below the 16-bit path's -100.3 dB (the float rounding of the played tone, about -159 dB
// through the bit-exact Loopback).
TEST_F(CardCheckTest, AFloatNullSinkReadsFarBelowTheSixteenBitFloor) {
    const Module sink("module-null-sink sink_name=sonivel_float rate=48000 format=float32le "
                      "channels=2 sink_properties=device.description=Sonivel_Null_Float");
    ASSERT_TRUE(sink.Loaded());
    const std::string html = folder / "float.html";
    const auto c = Check("sonivel_float", "sonivel_float.monitor", {"--html", std::string(html)});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(c.report["warnings"].empty()) << c.report["warnings"].dump();
    EXPECT_EQ(c.report["format"], "float32");
    EXPECT_EQ(c.report["sample_format"], "32-bit float");
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        const auto* thdn = Figure(c.report, std::string("THD+N ") + side);
        ASSERT_NE(thdn, nullptr);
        std::printf("float null sink: THD+N %s %.2f dB\n", side, thdn->at("value").get<double>());
        EXPECT_LE(thdn->at("value").get<double>(), -130.0);
        const auto* noise = Figure(c.report, std::string("noise, unweighted ") + side);
        ASSERT_NE(noise, nullptr);
        EXPECT_TRUE(noise->at("value").is_null());
    }
    EXPECT_NE(testing::ReadBytes(html).find("32-bit float"), std::string::npos);
}

TEST_F(CardCheckTest, ResamplingAndVolumeAreNamedAndFixVolumeRestoresTheVolume) {
    ASSERT_EQ(std::system("pactl set-source-volume sonivel_44100.monitor 70%"), 0);
    // A 44100 Hz stream keeps the sink at its own rate (an idle sink would take the check's
    // 48000 Hz instead, and nothing would be resampled).
    const std::string silence = folder / "silence.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + silence + " trim 0 120").c_str()), 0);
    const Background hold(silence, "sonivel_44100", folder / "hold.pid");
    struct Case {
        bool fix;
        bool volumeWarning;
    };
    for (const Case& k : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(k.fix);
        const auto c =
            Check("sonivel_44100", "sonivel_44100.monitor",
                  k.fix ? std::vector<std::string>{"--fix-volume"} : std::vector<std::string>{});
        // Measured through the resampler: figures may fail their limits, but the run goes on.
        EXPECT_TRUE(c.status == 0 || c.status == 1) << c.err;
        const auto* resampling = Warning(c.report, "resampling");
        ASSERT_NE(resampling, nullptr) << c.report["warnings"].dump();
        const std::string text = resampling->at("text");
        EXPECT_NE(text.find("44100 Hz"), std::string::npos) << text;
        EXPECT_NE(text.find("48000 Hz"), std::string::npos) << text;
        const auto* volume = Warning(c.report, "volume");
        EXPECT_EQ(volume != nullptr, k.volumeWarning) << c.report["warnings"].dump();
        if (volume != nullptr) {
            EXPECT_NE(volume->at("text").get<std::string>().find("70 %"), std::string::npos);
        }
        // Whatever the run did, the source is at 70 % afterwards.
        EXPECT_NE(Shell("pactl get-source-volume sonivel_44100.monitor").find("70%"),
                  std::string::npos);
    }
    ASSERT_EQ(std::system("pactl set-source-volume sonivel_44100.monitor 100%"), 0);
}

TEST_F(CardCheckTest, SwappedInvertedAndHummingChainsAreNamed) {
    struct Case {
        const char* name;
        std::string module; // loaded as the output sink "sonivel_fault"; empty: the null sink
        bool hum;
        const char* warning;
        const char* text; // in the warning's text
    };
    const Case cases[] = {
        {"swapped",
         "module-remap-sink sink_name=sonivel_fault master=sonivel_48000 channels=2 "
         "channel_map=front-left,front-right master_channel_map=front-right,front-left remix=no",
         false, "channels swapped", "left output arrives on the right input"},
        {"inverted",
         "module-ladspa-sink sink_name=sonivel_fault master=sonivel_48000 "
         "plugin=inv_1429 label=inv",
         false, "polarity inverted", "inverted polarity"},
        {"hum", "", true, "hum", "50 Hz"},
    };
    const std::string wav = folder / "hum.wav";
    // 50 Hz at -70 dBFS (peak re full scale), stereo, 16 bits, made by sox.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + wav +
                           " synth 120 sine 50 vol 0.000316 2>/dev/null")
                              .c_str()),
              0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Module> module;
        if (!k.module.empty()) {
            module = std::make_unique<Module>(k.module);
            ASSERT_TRUE(module->Loaded());
        }
        std::unique_ptr<Background> hum;
        if (k.hum) {
            hum = std::make_unique<Background>(wav, "sonivel_48000", folder / "hum.pid");
        }
        const auto c =
            Check(k.module.empty() ? "sonivel_48000" : "sonivel_fault", "sonivel_48000.monitor");
        EXPECT_NE(c.status, 3) << c.err;
        const auto* w = Warning(c.report, k.warning);
        ASSERT_NE(w, nullptr) << c.report["warnings"].dump();
        EXPECT_NE(w->at("text").get<std::string>().find(k.text), std::string::npos)
            << w->at("text");
    }
}

// The overdrive's THD of the check's tone (1 kHz, -1 dBFS, as 16-bit samples / 32768) run
// offline through the plug-in by sox, the harmonics 2 ... 10 fitted by numpy after 0.2 s.
double OfflineOverdriveThdDb(const testing::TempFolder& folder) {
    const std::string in = folder / "in.raw";
    const std::string out = folder / "out.raw";
    const std::string raw = " -t raw -r 48000 -e floating-point -b 32 -c 1 ";
    std::ofstream(folder / "make.py")
        << "import numpy as np\n"
           "n=np.arange(72000)\n"
           "x=np.round(10**(-1/20)*np.sin(2*np.pi*1000*n/48000)*32767)/32768\n"
           "x.astype(np.float32).tofile('"
        << in << "')\n";
    if (std::system(("/usr/bin/python3 " + (folder / "make.py")).c_str()) != 0 ||
        std::system(("sox" + raw + in + raw + out +
                     " ladspa /usr/lib/ladspa/foverdrive_1196.so foverdrive 3")
                        .c_str()) != 0) {
        return NAN;
    }
    std::ofstream(folder / "thd.py")
        << "import numpy as np\n"
           "y=np.fromfile('"
        << out
        << "',dtype=np.float32).astype(np.float64)[9600:57600]\n"
           "t=np.arange(len(y))/48000.0\n"
           "cols=[np.ones_like(t)]\n"
           "for h in range(1,11):\n"
           "  cols+= [np.sin(2*np.pi*1000*h*t),np.cos(2*np.pi*1000*h*t)]\n"
           "c=np.linalg.lstsq(np.column_stack(cols),y,rcond=None)[0]\n"
           "a=[np.hypot(c[2*h-1],c[2*h]) for h in range(1,11)]\n"
           "print(20*np.log10(np.sqrt(sum(v*v for v in a[1:]))/a[0]))\n";
    return std::atof(Shell("/usr/bin/python3 " + (folder / "thd.py")).c_str());
}

TEST_F(CardCheckTest, TheOverdrivesThdAgreesWithTheOfflineRun) {
    const Module overdrive("module-ladspa-sink sink_name=sonivel_fault master=sonivel_48000 "
                           "plugin=foverdrive_1196 label=foverdrive control=3");
    ASSERT_TRUE(overdrive.Loaded());
    const double truth = OfflineOverdriveThdDb(folder);
    ASSERT_TRUE(std::isfinite(truth));
    const auto c = Check("sonivel_fault", "sonivel_48000.monitor");
    ASSERT_NE(c.status, 3) << c.err;
    for (const char* side : {"left", "right"}) {
        const auto* thd = Figure(c.report, std::string("THD ") + side);
        ASSERT_NE(thd, nullptr);
        std::printf("overdrive THD %s %.3f dB, offline %.3f dB\n", side,
                    thd->at("value").get<double>(), truth);
        EXPECT_NEAR(thd->at("value").get<double>(), truth, 0.5);
    }
    EXPECT_GT(truth, -60.0); // a real distortion, not a clean path
}

TEST_F(CardCheckTest, ABadLimitsFileIsAUsageErrorAndALimitThatFailsExitsOne) {
    const std::string bad = folder / "bad.ini";
    testing::WriteBytes(bad, "[limits]\nthd_db = loud\n");
    const auto refused = RunCli({"check", "--audio", "pulse", "--limits", bad});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("line 2"), std::string::npos) << refused.err;
    const std::string unknown = folder / "unknown.json";
    testing::WriteBytes(unknown, "{\"thd\": -80}");
    const auto named = RunCli({"check", "--audio", "pulse", "--limits", unknown});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("'thd' is not a limit"), std::string::npos) << named.err;
    // A clean null sink held to a THD+N no 16-bit path reaches: exit 1, naming the figure.
    const std::string strict = folder / "strict.json";
    testing::WriteBytes(strict, "{\"thdn_db\": -110, \"latency_ms\": null}");
    const auto c = Check("sonivel_48000", "sonivel_48000.monitor", {"--limits", strict});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(c.report["verdict"], "FAIL");
    EXPECT_NE(c.err.find("THD+N left is outside its limit"), std::string::npos) << c.err;
    const auto* latency = Figure(c.report, "latency (round trip)");
    ASSERT_NE(latency, nullptr);
    EXPECT_TRUE(latency->at("limit").is_null());
    EXPECT_TRUE(latency->at("pass").get<bool>());
}

} // namespace
} // namespace sonivel
