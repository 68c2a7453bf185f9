// sonivel-cli check on a private PulseAudio with faults made by hand: a null sink at another
// rate, a source at 70 % volume, the check's own streams at 70 % (remembered by the server),
// swapped channels (module-remap-sink), inverted polarity (swh-plugins' inverter as a LADSPA
// sink, on both channels and on one), 50 Hz hum played into the same sink, and the overdrive's
// THD against the plug-in run offline by sox and measured by numpy. And a clean null sink
// reading what a 16-bit path can reach, with nothing invented, and a float one far below it.

#include "audio_server_test.hpp"
#include "cli_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The volume in per cent (of the first channel) of the stream with the media role in
// `pactl list LIST` (sink-inputs or source-outputs); -1 when there is none.
int RoleStreamPercent(const std::string& list, const std::string& role) {
    const std::string text = Shell("pactl list " + list + " 2>/dev/null");
    const std::string mark = "media.role = \"" + role + "\"";
    const std::string head = list == "sink-inputs" ? "Sink Input #" : "Source Output #";
    const auto found = text.find(mark);
    if (found == std::string::npos) {
        return -1;
    }
    const auto start = text.rfind(head, found);
    const auto volume = text.find("\tVolume:", start == std::string::npos ? 0 : start);
    const auto slash = text.find('/', volume);
    if (volume == std::string::npos || volume > found || slash == std::string::npos) {
        return -1;
    }
    return std::atoi(text.c_str() + slash + 1);
}

// An environment variable set for a scope (the child processes inherit it).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// PulseAudio's module-stream-restore gives a program's new stream the volume its last one was
// left at: here 70 % for the check's playback and its recording. The check's streams carry a
// media role of their own (PULSE_PROP), so the remembered volume touches no other stream.
// Without --fix-volume both streams are named with their volume; with it they play and record
// at 100 % and are put back to 70 % before they close, so the server still remembers 70 %.
TEST_F(CardCheckTest, TheChecksOwnStreamsAtSeventyPercentAreNamedAndFixVolumeSetsThemForTheRun) {
    const Module restore("module-stream-restore restore_device=false");
    ASSERT_TRUE(restore.Loaded());
    const std::string role = "sonivel-volume-test";
    const ScopedVariable property("PULSE_PROP", "media.role=" + role);
    const std::string silence = folder / "silence.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + silence + " trim 0 1.5").c_str()), 0);
    // Streams of that role at 70 %, each left there when it ends: the server remembers it.
    // The same playback and recording again afterwards read what the server remembers.
    const auto remembered = [&](const std::string& set) {
        std::thread streams([&] {
            const std::string command = "paplay -d sonivel_48000 " + silence +
                                        " & timeout 1.5 parec -d sonivel_48000.monitor "
                                        ">/dev/null; wait";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        });
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(std::system(set.c_str()), 0) << set;
        const std::pair<int, int> percent{RoleStreamPercent("sink-inputs", role),
                                          RoleStreamPercent("source-outputs", role)};
        streams.join(); // both ended
        return percent;
    };
    const std::string index =
        "$(pactl list LIST | awk '/^(Sink Input|Source Output) #/{i=substr($3,2)} "
        "/media.role = \"" +
        role + "\"/{print i}')";
    std::string setSeventy = "pactl set-sink-input-volume " + index + " 70% && " +
                             "pactl set-source-output-volume " + index + " 70%";
    setSeventy.replace(setSeventy.find("LIST"), 4, "sink-inputs");
    setSeventy.replace(setSeventy.find("LIST"), 4, "source-outputs");
    remembered(setSeventy);
    ASSERT_EQ(remembered("true"), std::pair(70, 70));

    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "--fix-volume" : "as found");
        // What the server says of the check's streams while it runs, every 100 ms.
        std::atomic<bool> done{false};
        std::vector<std::pair<int, int>> seen;
        std::thread watch([&] {
            while (!done.load()) {
                const std::pair<int, int> now{RoleStreamPercent("sink-inputs", role),
                                              RoleStreamPercent("source-outputs", role)};
                if (now.first >= 0 && now.second >= 0) {
                    seen.push_back(now);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        const auto c =
            Check("sonivel_48000", "sonivel_48000.monitor",
                  fix ? std::vector<std::string>{"--fix-volume"} : std::vector<std::string>{});
        done = true;
        watch.join();
        EXPECT_TRUE(c.status == 0 || c.status == 1) << c.err;
        std::vector<std::string> volumes;
        for (const auto& w : c.report["warnings"]) {
            if (w["name"] == "volume") {
                volumes.push_back(w["text"]);
            }
        }
        const std::vector<std::string> named =
            fix ? std::vector<std::string>{}
                : std::vector<std::string>{
                      "the check's own output stream to \"Sonivel_Null_48000\" is at volume 70 "
                      "%, not 100 % (--fix-volume sets it for the run)",
                      "the check's own input stream from \"Monitor of Sonivel_Null_48000\" is at "
                      "volume 70 %, not 100 % (--fix-volume sets it for the run)"};
        EXPECT_EQ(volumes, named) << c.report["warnings"].dump();
        // Most of the run at the volume it was measured at: 70 % as found, 100 % when fixed
        // (the first and last look may catch the streams before the fix or after the restore).
        const std::pair<int, int> during = fix ? std::pair(100, 100) : std::pair(70, 70);
        const auto at = std::count(seen.begin(), seen.end(), during);
        std::printf("%zu looks, %td at %d %% / %d %%\n", seen.size(), at, during.first,
                    during.second);
        EXPECT_GE(seen.size(), 20U);
        std::string looks;
        for (const auto& [output, input] : seen) {
            looks += std::to_string(output) + "/" + std::to_string(input) + " ";
        }
        EXPECT_GE(at + 2, static_cast<std::ptrdiff_t>(seen.size())) << looks;
        // Each volume was put back (the server said so), and the server remembers 70 % for the
        // next playback and recording: the put-back reached module-stream-restore before the
        // streams closed.
        EXPECT_EQ(c.err.find("could not be put back"), std::string::npos) << c.err;
        const std::pair<int, int> after = remembered("true");
        std::printf("remembered after the run: %d %% / %d %%\n", after.first, after.second);
        EXPECT_EQ(after, std::pair(70, 70)) << c.err;
    }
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

// The sample of greatest magnitude on each channel of the null sink's monitor while `wav`
// plays into `sink` (16-bit samples / 32768), recorded by parec.
std::pair<double, double> PeakSamples(const std::string& sink, const std::string& wav,
                                      const testing::TempFolder& folder) {
    const std::string raw = folder / "peaks.raw";
    const std::string command =
        "(timeout -s INT 2 parec --latency-msec=20 -d sonivel_48000.monitor --rate=48000 "
        "--channels=2 --format=s16le --raw > " +
        raw + ") & sleep 0.4; paplay -d " + sink + " " + wav + "; wait";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
    }
    const std::string bytes = testing::ReadBytes(raw);
    std::pair<double, double> peaks{0.0, 0.0};
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        for (const auto& [offset, peak] :
             {std::pair{std::size_t{0}, &peaks.first}, std::pair{std::size_t{2}, &peaks.second}}) {
            const auto low = static_cast<unsigned char>(bytes[at + offset]);
            const auto high = static_cast<unsigned char>(bytes[at + offset + 1]);
            const double sample = static_cast<std::int16_t>(low | (high << 8)) / 32768.0;
            if (std::fabs(sample) > std::fabs(*peak)) {
                *peak = sample;
            }
        }
    }
    return peaks;
}

// One channel inverted by a real server: module-combine-sink splits the stereo stream into two
// mono paths, each a LADSPA sink (swh's inverter on one side, its amplifier at 0 dB on the
// other) on a remap sink that feeds one channel of the null sink. (A LADSPA sink runs its
// plug-in on every channel, so one sink cannot invert only one.) Whether the chain does what it
// should is read from the monitor first: a tone with a positive offset (0 ... 0.8) played on
// each channel in turn peaks at +0.8 on its own channel, -0.8 where inverted, and leaves the
// other channel silent.
TEST_F(CardCheckTest, OneInvertedChannelIsNamedAndTheOtherIsNot) {
    const std::string left = folder / "left.wav";
    const std::string right = folder / "right.wav";
    for (const auto& [wav, remix] : {std::pair{left, "1 0"}, std::pair{right, "0 1"}}) {
        ASSERT_EQ(std::system(("sox -D -n -r 48000 -b 16 -c 2 " + wav +
                               " synth 0.5 sine 1000 vol 0.4 dcshift 0.4 remix " + remix)
                                  .c_str()),
                  0);
    }
    for (const bool rightInverted : {true, false}) {
        const std::string inverted = rightInverted ? "right" : "left";
        SCOPED_TRACE(inverted + " inverted");
        const auto path = [](const std::string& side, bool invert) {
            const std::string channel = "front-" + side;
            return std::pair{
                std::make_unique<Module>("module-remap-sink sink_name=sonivel_fault_" + side +
                                         "_out master=sonivel_48000 channels=1 channel_map=" +
                                         channel + " master_channel_map=" + channel + " remix=no"),
                std::make_unique<Module>("module-ladspa-sink sink_name=sonivel_fault_" + side +
                                         " master=sonivel_fault_" + side +
                                         "_out channels=1 channel_map=" + channel +
                                         (invert ? " plugin=inv_1429 label=inv"
                                                 : " plugin=amp_1181 label=amp control=0"))};
        };
        // Unloaded in reverse: the combining sink, then each side's filter, then its remap.
        const auto leftPath = path("left", !rightInverted);
        const auto rightPath = path("right", rightInverted);
        const Module split("module-combine-sink sink_name=sonivel_fault slaves=sonivel_fault_left,"
                           "sonivel_fault_right adjust_time=0 remix=no channels=2 "
                           "channel_map=front-left,front-right rate=48000");
        ASSERT_TRUE(leftPath.first->Loaded() && leftPath.second->Loaded() &&
                    rightPath.first->Loaded() && rightPath.second->Loaded() && split.Loaded());
        // Each side's filter once on its own: the combining sink then starts both paths with
        // the same delay (without it, one path's first run lagged the other's by about 1 s).
        const std::string quiet = folder / "quiet.wav";
        ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 -c 1 " + quiet + " trim 0 0.3").c_str()), 0);
        for (const char* side : {"left", "right"}) {
            ASSERT_EQ(
                std::system(("paplay -d sonivel_fault_" + std::string(side) + " " + quiet).c_str()),
                0);
        }
        const auto leftPeaks = PeakSamples("sonivel_fault", left, folder);
        const auto rightPeaks = PeakSamples("sonivel_fault", right, folder);
        std::printf("left played: %+.4f %+.4f; right played: %+.4f %+.4f\n", leftPeaks.first,
                    leftPeaks.second, rightPeaks.first, rightPeaks.second);
        EXPECT_NEAR(leftPeaks.first, rightInverted ? 0.8 : -0.8, 0.01);
        EXPECT_NEAR(leftPeaks.second, 0.0, 0.001);
        EXPECT_NEAR(rightPeaks.first, 0.0, 0.001);
        EXPECT_NEAR(rightPeaks.second, rightInverted ? -0.8 : 0.8, 0.01);

        const auto c = Check("sonivel_fault", "sonivel_48000.monitor");
        EXPECT_NE(c.status, 3) << c.err;
        const auto* w = Warning(c.report, "polarity inverted");
        ASSERT_NE(w, nullptr) << c.report["warnings"].dump();
        EXPECT_EQ(w->at("text"), "the " + inverted + " channel comes back with inverted polarity");
        EXPECT_EQ(Warning(c.report, "channels swapped"), nullptr) << c.report["warnings"].dump();
        // The inverted channel reads half a turn off the other, each level as played.
        const auto* phase = Figure(c.report, "phase right - left");
        ASSERT_NE(phase, nullptr);
        EXPECT_NEAR(std::fabs(phase->at("value").get<double>()), 180.0, 1.0);
        const auto* level = Figure(c.report, "level difference left - right");
        ASSERT_NE(level, nullptr);
        EXPECT_NEAR(level->at("value").get<double>(), 0.0, 0.05);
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
