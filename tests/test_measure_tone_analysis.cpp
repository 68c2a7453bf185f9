// The tone analysis against analytic signals (known amplitudes, phases, harmonics, noise and
// delays), against the analysis's own floor in float and at 16 bits, and against Debian's
// LADSPA plugins run offline through sox and measured with numpy (tests/common/tone_truth.py).

#include "measure/tone_analysis.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace sonivel {
namespace {

constexpr double kPi = std::numbers::pi;

struct Component {
    std::int32_t harmonic = 1;
    double amplitude = 0.0;
    double phase = 0.0; // radians, of a cosine
};

std::vector<double> Signal(std::size_t frames, double rate, double frequency, double dc,
                           const std::vector<Component>& components) {
    std::vector<double> x(frames, dc);
    for (std::size_t n = 0; n < frames; ++n) {
        for (const Component& c : components) {
            x[n] += c.amplitude *
                    std::cos(2.0 * kPi * c.harmonic * frequency * static_cast<double>(n) / rate +
                             c.phase);
        }
    }
    return x;
}

struct AnalyticCase {
    const char* name;
    double rate;
    double frequency;
    std::size_t frames;
    double dc;
    std::vector<Component> components; // the first is the fundamental
};

TEST(ToneAnalysis, AmplitudePhaseAndHarmonicsOfAnalyticSignals) {
    const std::vector<AnalyticCase> cases = {
        {"clean 1 kHz", 48000, 1000, 48000, 0.0, {{1, 0.5, 0.3}}},
        {"25 Hz over 100 ms, 2.5 periods", 48000, 25, 4800, 0.01, {{1, 0.3, -1.0}}},
        {"40 Hz over 10 ms, less than a period", 48000, 40, 1000, 0.0, {{1, 0.7, 2.0}}},
        {"1 kHz with 2nd, 3rd, 5th",
         48000,
         1000,
         9600,
         0.05,
         {{1, 0.8, 0.1}, {2, 0.008, 1.0}, {3, 0.004, -2.0}, {5, 0.0008, 0.5}}},
        {"5 kHz: 4th harmonic at 20 kHz, the 5th above half the rate dropped",
         44100,
         5000,
         44100,
         0.0,
         {{1, 0.5, 0.0}, {4, 0.05, 0.0}}},
        {"997 Hz, -60 dB with 10th harmonic",
         96000,
         997,
         96000,
         0.0,
         {{1, 0.001, 1.5}, {10, 0.0001, 0.0}}},
    };
    for (const AnalyticCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x = Signal(c.frames, c.rate, c.frequency, c.dc, c.components);
        const ToneChannel r = AnalyseChannel(x, c.rate, c.frequency);
        const Component& f = c.components.front();
        EXPECT_NEAR(r.Amplitude, f.amplitude, 1e-9 * f.amplitude);
        EXPECT_NEAR(r.LevelDb, 20.0 * std::log10(f.amplitude), 1e-6);
        EXPECT_NEAR(std::remainder(r.Phase - f.phase, 2.0 * kPi), 0.0, 1e-8);
        EXPECT_NEAR(r.Dc, c.dc, 1e-9);
        double harmonicPower = 0.0;
        for (std::size_t i = 1; i < c.components.size(); ++i) {
            const Component& h = c.components[i];
            if (h.harmonic * c.frequency < c.rate / 2) {
                harmonicPower += h.amplitude * h.amplitude;
                ASSERT_GE(r.Harmonics.size(), static_cast<std::size_t>(h.harmonic - 1));
                EXPECT_NEAR(r.Harmonics[static_cast<std::size_t>(h.harmonic - 2)], h.amplitude,
                            1e-9);
            }
        }
        const double thd = std::sqrt(harmonicPower) / f.amplitude;
        EXPECT_NEAR(r.Thd, thd, 1e-9);
        EXPECT_NEAR(r.ThdPercent, 100.0 * thd, 1e-7);
        if (thd > 0.0) {
            EXPECT_NEAR(r.ThdDb, 20.0 * std::log10(thd), 1e-6);
            // Nothing but harmonics: THD+N is the harmonics in the band. The 20 kHz harmonic
            // of the 5 kHz case lies at the band's edge and counts.
            EXPECT_NEAR(r.ThdnDb, r.ThdDb, 0.01);
        } else {
            EXPECT_LT(r.ThdnDb, -150.0); // exact samples: nothing but rounding
        }
    }
}

TEST(ToneAnalysis, HarmonicsAboveHalfTheRateAreNotFitted) {
    // 9 kHz at 48 kHz: only the 2nd (18 kHz) lies below 24 kHz.
    const std::vector<double> x = Signal(4800, 48000, 9000, 0.0, {{1, 0.5, 0.0}});
    const ToneChannel r = AnalyseChannel(x, 48000, 9000);
    EXPECT_EQ(r.Harmonics.size(), 1u);
}

TEST(ToneAnalysis, WhiteNoiseReadsItsBandPowerAndLeavesTheToneAlone) {
    // Gaussian noise of RMS sigma added to a 1 kHz tone at 48 kHz over 1 s: the fundamental
    // stays within the fit's standard error, and the noise reads the band's share of sigma^2
    // (19980 Hz of the 24000 Hz spectrum), as the sine convention's 2 sigma^2.
    const double sigma = 0.001;
    std::mt19937_64 generator(22);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<double> x = Signal(48000, 48000, 1000, 0.0, {{1, 0.5, 0.0}});
    for (double& v : x) {
        v += gauss(generator);
    }
    const ToneChannel r = AnalyseChannel(x, 48000, 1000);
    EXPECT_NEAR(r.LevelDb, 20.0 * std::log10(0.5), 0.001);
    const double band = (20000.0 - 20.0) / 24000.0;
    const double expected = 10.0 * std::log10(2.0 * sigma * sigma * band);
    EXPECT_NEAR(r.NoiseDb, expected, 0.1);
    // THD+N: the noise relative to the fundamental's RMS.
    EXPECT_NEAR(r.ThdnDb, expected - 20.0 * std::log10(0.5), 0.1);
    // No harmonics: THD is the fit's noise, far below THD+N.
    EXPECT_LT(r.ThdDb, r.ThdnDb - 10.0);
}

TEST(ToneAnalysis, NoiseOutsideTheBandIsLeftOut) {
    // A 10 Hz hum and a 22 kHz whistle around a 1 kHz tone: neither is in 20 Hz .. 20 kHz.
    std::vector<double> x = Signal(48000, 48000, 1000, 0.0, {{1, 0.5, 0.0}});
    const std::vector<double> hum = Signal(48000, 48000, 10, 0.0, {{1, 0.1, 0.0}});
    const std::vector<double> whistle = Signal(48000, 48000, 22000, 0.0, {{1, 0.1, 0.0}});
    for (std::size_t n = 0; n < x.size(); ++n) {
        x[n] += hum[n] + whistle[n];
    }
    const ToneChannel r = AnalyseChannel(x, 48000, 1000);
    EXPECT_NEAR(r.LevelDb, 20.0 * std::log10(0.5), 1e-6);
    EXPECT_LT(r.ThdnDb, -100.0);
    // The broadband RMS sees all three.
    EXPECT_NEAR(r.RmsDb, 10.0 * std::log10(0.25 + 0.01 + 0.01), 1e-3);
}

TEST(ToneAnalysis, PhaseBetweenChannelsAndPolarity) {
    struct Case {
        double rightPhase; // the left's is 0.4 rad
        double degrees;    // right minus left
        bool inverted;
    };
    const std::vector<Case> cases = {
        {0.4, 0.0, false},
        {0.4 + kPi, 180.0, true},
        {0.4 - kPi / 2, -90.0, false},
        {0.4 + 2.0 * kPi / 3, 120.0, true},
        {0.4 - 0.1, -0.1 * 180.0 / kPi, false},
    };
    for (const Case& c : cases) {
        const std::vector<double> left = Signal(4800, 48000, 440, 0.0, {{1, 0.5, 0.4}});
        const std::vector<double> right = Signal(4800, 48000, 440, 0.0, {{1, 0.25, c.rightPhase}});
        const ToneAnalysis r = AnalyseTone(left, right, 48000, 440);
        EXPECT_NEAR(std::fabs(r.PhaseDeg) == 180.0 ? 180.0 : r.PhaseDeg, c.degrees, 1e-6);
        EXPECT_GT(r.PhaseDeg, -180.0);
        EXPECT_EQ(r.Inverted, c.inverted);
        EXPECT_NEAR(r.Right.LevelDb - r.Left.LevelDb, 20.0 * std::log10(0.5), 1e-6);
    }
}

TEST(ToneAnalysis, WholePeriods) {
    // 25 Hz at 48 kHz: 1920 frames a period.
    EXPECT_EQ(WholePeriodFrames(4800, 48000, 25), 3840);
    EXPECT_EQ(WholePeriodFrames(1000, 48000, 40), 1000); // less than one period: all
    // 997 Hz at 44.1 kHz: 44.233 frames a period; 100 periods are 4423.27 frames.
    EXPECT_EQ(WholePeriodFrames(4430, 44100, 997), 4423);
    const ToneAnalysis r =
        AnalyseTone(std::vector<double>(4800, 0.0), std::vector<double>(4800, 0.0), 48000, 25);
    EXPECT_EQ(r.Frames, 3840);
    EXPECT_DOUBLE_EQ(r.Periods, 2.0);
    EXPECT_EQ(r.Left.LevelDb, kAnalysisFloorDb); // digital silence
}

// The analysis's own floor: a clean tone at -1 dBFS, rounded to float and to 16 bits.
TEST(ToneAnalysis, FloorInFloatAndAtSixteenBits) {
    const double amplitude = std::pow(10.0, -1.0 / 20.0);
    struct Floor {
        double asFloat;
        double asShort;
    };
    const auto floorAt = [&](double frequency) {
        const std::vector<double> exact =
            Signal(48000, 48000, frequency, 0.0, {{1, amplitude, 0.0}});
        std::vector<double> asFloat(exact.size());
        std::vector<double> asShort(exact.size());
        for (std::size_t n = 0; n < exact.size(); ++n) {
            asFloat[n] = static_cast<double>(static_cast<float>(exact[n]));
            asShort[n] = std::nearbyint(exact[n] * 32768.0) / 32768.0;
        }
        return Floor{AnalyseChannel(asFloat, 48000, frequency).ThdnDb,
                     AnalyseChannel(asShort, 48000, frequency).ThdnDb};
    };
    const Floor kilo = floorAt(1000);
    const Floor odd = floorAt(997);
    // Rounding to 16 bits adds 1/12 LSB^2 spread evenly up to half the rate when the tone
    // does not repeat in a few samples (997 Hz); THD+N counts the band's share of it
    // (19980 of 24000 Hz) against the fundamental's RMS: -97.9 dB.
    const double sixteenBit =
        10.0 * std::log10((1.0 / 12.0) / (32768.0 * 32768.0) * (19980.0 / 24000.0)) -
        20.0 * std::log10(amplitude / std::sqrt(2.0));
    std::printf("THD+N at -1 dBFS: 1 kHz float %.1f dB, 16-bit %.2f dB; 997 Hz float %.1f dB, "
                "16-bit %.2f dB (rounding noise in the band: %.2f dB)\n",
                kilo.asFloat, kilo.asShort, odd.asFloat, odd.asShort, sixteenBit);
    EXPECT_LE(kilo.asFloat, -130.0);
    EXPECT_LE(odd.asFloat, -130.0);
    EXPECT_NEAR(odd.asShort, sixteenBit, 0.3);
    EXPECT_NEAR(sixteenBit, -97.9, 0.05);
    // 1 kHz repeats every 48 samples at 48 kHz: its rounding error is 48 fixed values, all
    // at harmonics of the tone, about 1 dB more than the noise-like case.
    EXPECT_LT(kilo.asShort, -95.0);
    EXPECT_GT(kilo.asShort, -99.0);
}

TEST(ToneAnalysis, DelayByCorrelationIsSampleExact) {
    // A gated sine (silence, then the tone from its first frame, as the generator starts it)
    // delayed by a known number of frames, with noise; and a burst of white noise.
    std::mt19937_64 generator(7);
    std::normal_distribution<double> gauss(0.0, 1e-3);
    const std::vector<double> tone = Signal(2400, 48000, 1000, 0.0, {{1, 0.5, -kPi / 2}});
    for (const std::int64_t delay : {0, 1, 47, 48, 1234, 5000}) {
        SCOPED_TRACE(delay);
        std::vector<double> reference(1200, 0.0);
        reference.insert(reference.end(), tone.begin(), tone.end());
        std::vector<double> captured(static_cast<std::size_t>(delay), 0.0);
        captured.insert(captured.end(), reference.begin(), reference.end());
        // The tone goes on after the reference ends, as a looping tone does.
        captured.insert(captured.end(), tone.begin(), tone.end());
        for (double& v : captured) {
            v = 0.7 * v + gauss(generator);
        }
        EXPECT_EQ(DelayByCorrelation(reference, captured), delay);
    }
    std::vector<double> burst(4096);
    for (double& v : burst) {
        v = gauss(generator) * 100.0;
    }
    std::vector<double> captured(777, 0.0);
    for (const double v : burst) {
        captured.push_back(-0.5 * v); // inverted: either polarity
    }
    captured.resize(captured.size() + 3000, 0.0);
    EXPECT_EQ(DelayByCorrelation(burst, captured), 777);
    EXPECT_EQ(DelayByCorrelation(burst, std::vector<double>(100, 0.0)), -1);
    EXPECT_EQ(DelayByCorrelation(std::vector<double>(10, 0.0), captured), -1);
}

// --- LADSPA plugins run offline through sox, measured with numpy ---------------------------

std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        if (::pclose(pipe) != 0) {
            return "";
        }
    }
    return output;
}

bool HaveOfflineTools() {
    return std::system("command -v sox >/dev/null 2>&1") == 0 &&
           std::ifstream("/usr/lib/ladspa/butterworth_1902.so").good() &&
           std::ifstream("/usr/lib/ladspa/foverdrive_1196.so").good() &&
           std::ifstream("/usr/bin/python3").good() && std::getenv("SONIVEL_SOURCE_DIR");
}

struct Truth {
    double levelDb = 0.0;
    double thd = 0.0;
    double thdn = 0.0;
    double noiseDb = 0.0;
};

struct OfflineCase {
    const char* effect; // sox's ladspa arguments
    double frequency;
    double amplitude;
};

// Plays the tone through the plugin offline; answers the output's samples from `start`.
std::vector<double> Offline(const testing::TempFolder& folder, const OfflineCase& c,
                            std::size_t start, std::size_t frames, Truth& truth) {
    const double rate = 48000;
    const std::size_t total = start + frames;
    std::vector<float> in(total);
    for (std::size_t n = 0; n < total; ++n) {
        in[n] = static_cast<float>(
            c.amplitude * std::sin(2.0 * kPi * c.frequency * static_cast<double>(n) / rate));
    }
    const std::string inPath = folder / "in.raw";
    const std::string outPath = folder / "out.raw";
    std::ofstream(inPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()),
               static_cast<std::streamsize>(in.size() * sizeof(float)));
    const std::string raw = "-r 48000 -c 1 -e floating-point -b 32 -t raw ";
    if (std::system(
            ("sox -D " + raw + inPath + " " + raw + outPath + " ladspa " + c.effect).c_str()) !=
        0) {
        ADD_FAILURE() << "sox failed";
        return {};
    }
    const std::string script =
        std::string(std::getenv("SONIVEL_SOURCE_DIR")) + "/tests/common/tone_truth.py";
    std::istringstream line(Run("/usr/bin/python3 " + script + " " + outPath + " 48000 " +
                                std::to_string(c.frequency) + " " + std::to_string(start) + " " +
                                std::to_string(frames)));
    double phase = 0.0;
    if (!(line >> truth.levelDb >> truth.thd >> truth.thdn >> truth.noiseDb >> phase)) {
        ADD_FAILURE() << "no truth from numpy";
    }
    std::vector<float> out(total);
    std::ifstream(outPath, std::ios::binary)
        .read(reinterpret_cast<char*>(out.data()),
              static_cast<std::streamsize>(out.size() * sizeof(float)));
    return {out.begin() + static_cast<std::ptrdiff_t>(start), out.end()};
}

TEST(ToneAnalysis, AgreesWithNumpyOnLadspaPluginsRunBySox) {
    if (!HaveOfflineTools()) {
        GTEST_SKIP() << "sox, swh-plugins or python3 missing";
    }
    const std::string lowPass = "/usr/lib/ladspa/butterworth_1902.so buttlow_iir 1000 1.4";
    const std::string overdrive = "/usr/lib/ladspa/foverdrive_1196.so foverdrive 3";
    const std::vector<OfflineCase> cases = {
        {lowPass.c_str(), 100, 0.5},    {lowPass.c_str(), 1000, 0.5},
        {lowPass.c_str(), 5000, 0.5},   {lowPass.c_str(), 20000, 0.5},
        {overdrive.c_str(), 1000, 0.5}, {overdrive.c_str(), 100, 0.3},
    };
    const testing::TempFolder folder;
    for (const OfflineCase& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " at " + std::to_string(c.frequency));
        Truth truth;
        const std::vector<double> out = Offline(folder, c, 9600, 14400, truth);
        const ToneChannel r = AnalyseChannel(out, 48000, c.frequency);
        std::printf("%-60s %6.0f Hz: level %9.4f dB (numpy %9.4f), THD %8.4f %% (numpy %8.4f), "
                    "THD+N %8.2f dB (numpy %8.2f)\n",
                    c.effect, c.frequency, r.LevelDb, truth.levelDb, r.ThdPercent,
                    100.0 * truth.thd, r.ThdnDb, 20.0 * std::log10(truth.thdn));
        EXPECT_NEAR(r.LevelDb, truth.levelDb, 0.001);
        if (truth.thd > 1e-5) {
            EXPECT_NEAR(r.ThdDb, 20.0 * std::log10(truth.thd), 0.01);
        }
        if (truth.thdn > 1e-6) {
            EXPECT_NEAR(r.ThdnDb, 20.0 * std::log10(truth.thdn), 0.05);
        }
    }
}

} // namespace
} // namespace sonivel
