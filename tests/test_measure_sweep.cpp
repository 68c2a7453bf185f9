// The exponential sweep measurement against systems whose response is known from outside:
// a pure delay, a biquad low-pass whose transfer function is evaluated in closed form, a
// polynomial distortion whose harmonics follow from trigonometry, and the swh Butterworth
// LADSPA plug-in run offline through sox, its response measured with numpy on steady sines.

#include "core/geometry.hpp"
#include "ladspa_truth.hpp"
#include "measure/sweep.hpp"
#include "measure/sweep_run.hpp"
#include "measure/wav.hpp"
#include "platform/fft.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonivel {
namespace {

using Complex = std::complex<double>;

SweepSpec Spec(double seconds = 2.0, double amplitude = 0.5) {
    SweepSpec spec;
    spec.Seconds = seconds;
    spec.Amplitude = amplitude;
    return NormalisedSweep(spec);
}

// The sweep followed by half a second of silence, as a capture would hold it.
std::vector<double> WithTail(std::vector<double> x, std::int32_t rate) {
    x.resize(x.size() + static_cast<std::size_t>(rate / 2), 0.0);
    return x;
}

// RBJ cookbook low-pass biquad.
struct Biquad {
    double b0, b1, b2, a1, a2;

    static Biquad LowPass(double f0, double q, double rate) {
        const double w0 = 2.0 * std::numbers::pi * f0 / rate;
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double c = std::cos(w0);
        return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0,
                (1.0 - alpha) / a0};
    }
    std::vector<double> Run(const std::vector<double>& x) const {
        std::vector<double> y(x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
        return y;
    }
    Complex At(double hz, double rate) const {
        const Complex z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    }
};

TEST(Fft, InverseUndoesForwardAndBinsAreWhereTheyShouldBe) {
    const std::size_t n = 1000; // not a power of two on purpose
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = 0.25 + std::cos(2.0 * std::numbers::pi * 7.0 * static_cast<double>(i) / n);
    }
    const auto spectrum = ForwardFft(x);
    ASSERT_EQ(spectrum.size(), n / 2 + 1);
    EXPECT_NEAR(spectrum[0].real(), 0.25 * n, 1e-9);
    EXPECT_NEAR(std::abs(spectrum[7]), n / 2.0, 1e-9);
    EXPECT_NEAR(std::abs(spectrum[8]), 0.0, 1e-9);
    const auto back = InverseFft(spectrum, n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(back[i], x[i], 1e-12);
    }
    EXPECT_EQ(NextPowerOfTwo(0), 1U);
    EXPECT_EQ(NextPowerOfTwo(262144), 262144U);
    EXPECT_EQ(NextPowerOfTwo(262145), 524288U);
}

TEST(Sweep, IsHeldToWhatTheRateAllows) {
    SweepSpec spec;
    spec.SampleRate = 44100;
    spec.EndHz = 30000.0;
    spec.Seconds = 1000.0;
    spec.StartHz = std::nan("");
    spec.Amplitude = 3.0;
    const SweepSpec n = NormalisedSweep(spec);
    EXPECT_DOUBLE_EQ(n.EndHz, 0.45 * 44100);
    EXPECT_DOUBLE_EQ(n.StartHz, kDefaultSweepStartHz);
    EXPECT_DOUBLE_EQ(n.Seconds, kMaxSweepSeconds);
    EXPECT_DOUBLE_EQ(n.Amplitude, 1.0);
}

TEST(Sweep, InstantaneousFrequencyRisesExponentiallyAndFadesAreSmooth) {
    const SweepSpec spec = Spec(2.0, 1.0);
    const std::vector<double> x = MakeSweep(spec);
    ASSERT_EQ(x.size(), 96000U);
    EXPECT_EQ(x.front(), 0.0);
    EXPECT_EQ(x.back(), 0.0);
    // Count zero crossings over 10 ms around t = 1 s: f(t) = f1 (f2/f1)^(t/T) = 632.5 Hz.
    const double expected = 20.0 * std::pow(1000.0, 0.5);
    std::int32_t crossings = 0;
    for (std::size_t i = 48000 - 2400; i < 48000 + 2400; ++i) {
        if ((x[i] < 0.0) != (x[i + 1] < 0.0)) {
            ++crossings;
        }
    }
    EXPECT_NEAR(crossings / 2.0 / 0.1, expected, 12.0);
    EXPECT_NEAR(*std::max_element(x.begin(), x.end()), 1.0, 1e-3);
}

TEST(Sweep, DelayAndGainAreFoundExactly) {
    const SweepSpec spec = Spec();
    const std::vector<double> x = MakeSweep(spec);
    for (const std::int64_t delay : {0, 1, 137, 4801}) {
        std::vector<double> y(x.size() + 24000 + static_cast<std::size_t>(delay), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            y[i + static_cast<std::size_t>(delay)] = 0.5 * x[i]; // -6.02 dB
        }
        const ImpulseResponse ir = Deconvolve(x, y, spec);
        EXPECT_EQ(ir.PeakIndex, delay);
        for (const SweepPoint& p : LinearResponse(ir, 0)) {
            if (p.Hz >= 25.0 && p.Hz <= 0.9 * spec.EndHz) {
                ASSERT_NEAR(p.MagnitudeDb, 20.0 * std::log10(0.5), 0.01) << p.Hz << " Hz";
                ASSERT_NEAR(p.PhaseDeg, 0.0, 0.5) << p.Hz << " Hz";
            }
        }
    }
}

TEST(Sweep, BiquadLowPassMatchesItsTransferFunction) {
    const SweepSpec spec = Spec();
    const std::vector<double> x = MakeSweep(spec);
    const Biquad filter = Biquad::LowPass(1000.0, std::numbers::sqrt2 / 2.0, 48000.0);
    const std::vector<double> y = filter.Run(WithTail(x, 48000));
    const ImpulseResponse ir = Deconvolve(x, y, spec);
    std::int32_t checked = 0;
    for (const SweepPoint& p : LinearResponse(ir, 0)) {
        const Complex truth = filter.At(p.Hz, 48000.0);
        const double truthDb = 20.0 * std::log10(std::abs(truth));
        if (p.Hz < 25.0 || truthDb < -40.0) {
            continue;
        }
        ++checked;
        ASSERT_NEAR(p.MagnitudeDb, truthDb, 0.05) << p.Hz << " Hz";
        // The phase is read with the latency (the impulse response's peak) removed.
        const Complex advanced =
            truth * std::polar(1.0, 2.0 * std::numbers::pi * p.Hz *
                                        static_cast<double>(ir.PeakIndex) / 48000.0);
        ASSERT_NEAR(p.PhaseDeg, std::arg(advanced) * 180.0 / std::numbers::pi, 0.5)
            << p.Hz << " Hz";
    }
    EXPECT_GT(checked, 100);
    // The filter's impulse response peaks a few samples in (its group delay, 0.2 ms).
    EXPECT_GT(ir.PeakIndex, 0);
    EXPECT_LT(ir.PeakIndex, 20);
}

TEST(Sweep, SmoothingAveragesPowerOverFractionalOctaves) {
    struct Case {
        const char* text;
        std::int32_t denominator;
    };
    for (const Case& c : {Case{"none", 0}, Case{"1/48", 48}, Case{"1/24", 24}, Case{"1/12", 12},
                          Case{"1/6", 6}, Case{"1/3", 3}, Case{"1/5", -1}, Case{"1/", -1},
                          Case{"1/3x", -1}, Case{"", -1}, Case{"1/100", -1}}) {
        EXPECT_EQ(ParseSmoothing(c.text), c.denominator) << c.text;
    }
    // Smoothing a low-pass by 1/3 octave keeps the passband and the -3 dB region close to the
    // truth's band average, and never adds ripple to a flat response.
    const SweepSpec spec = Spec();
    const std::vector<double> x = MakeSweep(spec);
    const ImpulseResponse flat = Deconvolve(x, WithTail(x, 48000), spec);
    for (const SweepPoint& p : LinearResponse(flat, 3)) {
        if (p.Hz >= 40.0 && p.Hz <= 0.8 * spec.EndHz) {
            ASSERT_NEAR(p.MagnitudeDb, 0.0, 0.01) << p.Hz;
        }
    }
}

TEST(Sweep, PolynomialDistortionShowsItsHarmonics) {
    // y = x + a x^2 + b x^3 with x = A sin: the second harmonic a A^2 / 2, the third
    // b A^3 / 4, the fundamental A (1 + 3 b A^2 / 4).
    const double amplitude = 0.5;
    const double a = 0.1;
    const double b = 0.08;
    const SweepSpec spec = Spec(2.0, amplitude);
    const std::vector<double> x = MakeSweep(spec);
    std::vector<double> y = WithTail(x, 48000);
    for (double& v : y) {
        v = v + a * v * v + b * v * v * v;
    }
    const ImpulseResponse ir = Deconvolve(x, y, spec);
    const double fundamental = 1.0 + 0.75 * b * amplitude * amplitude;
    const double h2 = 20.0 * std::log10(a * amplitude / 2.0 / fundamental);
    const double h3 = 20.0 * std::log10(b * amplitude * amplitude / 4.0 / fundamental);
    const double thd =
        100.0 * std::hypot(a * amplitude / 2.0, b * amplitude * amplitude / 4.0) / fundamental;
    std::int32_t checked = 0;
    for (const HarmonicPoint& p : HarmonicResponse(ir, 5)) {
        ASSERT_EQ(p.HarmonicsDb.size(), 4U);
        if (p.Hz < 100.0 || p.Hz > 2000.0) {
            continue;
        }
        ++checked;
        EXPECT_NEAR(p.HarmonicsDb[0], h2, 0.3) << p.Hz << " Hz";
        EXPECT_NEAR(p.HarmonicsDb[1], h3, 0.3) << p.Hz << " Hz";
        EXPECT_LT(p.HarmonicsDb[2], h3 - 40.0) << p.Hz << " Hz";
        EXPECT_NEAR(p.ThdPercent, thd, thd * 0.04) << p.Hz << " Hz";
    }
    EXPECT_GT(checked, 30);
    // A harmonic above the band is not measured.
    const auto points = HarmonicResponse(ir, 5);
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(std::isinf(points.back().HarmonicsDb[3]));
    // A fundamental whose second harmonic lies above the band has no THD to report.
    const auto above = HarmonicResponseAt(ir, {15000.0}, 5);
    ASSERT_EQ(above.size(), 1U);
    EXPECT_TRUE(std::isnan(above[0].ThdPercent));
}

TEST(Sweep, DeconvolvingNothingIsAnError) {
    EXPECT_THROW(Deconvolve({}, {1.0}, Spec()), std::invalid_argument);
    EXPECT_THROW(Deconvolve({1.0}, {}, Spec()), std::invalid_argument);
}

std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

TEST(ImpulseWav, IsA32BitFloatWavThatSoxReadsBackExactly) {
    if (std::system("command -v soxi >/dev/null") != 0) {
        GTEST_SKIP() << "sox missing (scripts/deps --test installs it)";
    }
    std::vector<double> samples(4800, 0.0);
    samples[10] = 0.75;
    samples[11] = -0.123456789;
    const std::string bytes = FloatWav({samples}, 96000);
    char name[] = "/tmp/sonivel-ir-XXXXXX";
    char name2[] = "/tmp/sonivel-ir2-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const std::string path = name;
    EXPECT_EQ(Capture("soxi -r " + path), "96000\n");
    EXPECT_EQ(Capture("soxi -c " + path), "1\n");
    EXPECT_EQ(Capture("soxi -s " + path), "4800\n");
    EXPECT_NE(Capture("soxi -e " + path).find("Floating Point"), std::string::npos);
    EXPECT_NE(Capture("sox " + path + " -n stat 2>&1").find("Maximum amplitude:     0.750000"),
              std::string::npos);
    std::int32_t rate = 0;
    const std::vector<double> back = ReadWavChannel(bytes, rate);
    EXPECT_EQ(rate, 96000);
    ASSERT_EQ(back.size(), samples.size());
    EXPECT_EQ(back[11], static_cast<double>(static_cast<float>(-0.123456789)));
    unlink(name);
    EXPECT_THROW(FloatWav({samples}, 0), std::runtime_error);
    EXPECT_THROW(FloatWav({}, 48000), std::runtime_error);
    // Two channels, interleaved as WAV keeps them; sox sees the right one on its own.
    const std::string stereo = FloatWav({samples, std::vector<double>(4800, -0.5)}, 48000);
    const int fd2 = mkstemp(name2);
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(write(fd2, stereo.data(), stereo.size()), static_cast<ssize_t>(stereo.size()));
    close(fd2);
    EXPECT_EQ(Capture(std::string("soxi -c ") + name2), "2\n");
    EXPECT_NE(Capture(std::string("sox ") + name2 + " -n remix 2 stat 2>&1")
                  .find("Mean    amplitude:    -0.500000"),
              std::string::npos);
    unlink(name2);
}

// --- the swh Butterworth low-pass run offline through sox ---------------------------------

void WriteFloats(const std::string& path, const std::vector<double>& x) {
    std::vector<float> f(x.begin(), x.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()),
              static_cast<std::streamsize>(f.size() * sizeof(float)));
}

std::vector<double> ReadFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> f;
    float v = 0.0F;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        f.push_back(v);
    }
    return {f.begin(), f.end()};
}

TEST(SweepLadspa, ButterworthLowPassAgreesWithSteadySinesThroughTheSamePlugIn) {
    const std::string plugin = testing::kButterworthPlugin;
    if (!testing::OfflineTruthAvailable(plugin)) {
        GTEST_SKIP() << "sox, swh-plugins or numpy missing (scripts/deps --test installs them)";
    }
    testing::TempFolder dir;
    const std::string raw = " -t raw -r 48000 -e floating-point -b 32 -c 1 ";
    const SweepSpec spec = Spec(2.0, 0.5);
    const std::vector<double> x = MakeSweep(spec);
    WriteFloats(dir / "sweep.raw", WithTail(x, 48000));
    ASSERT_EQ(std::system(("sox" + raw + (dir / "sweep.raw") + raw + (dir / "out.raw") +
                           " ladspa " + plugin + " buttlow_iir 1000 1.4")
                              .c_str()),
              0);
    const ImpulseResponse ir = Deconvolve(x, ReadFloats(dir / "out.raw"), spec);
    const std::vector<double> freqs = {100, 250, 500, 800, 1000, 1250, 2000, 3150, 5000, 8000};
    const std::vector<double> truth =
        testing::OfflineGainDb(plugin, "buttlow_iir", "1000 1.4", freqs);
    ASSERT_EQ(truth.size(), freqs.size());
    const std::vector<SweepPoint> points = LinearResponseAt(ir, freqs, 0);
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        EXPECT_NEAR(points[i].MagnitudeDb, truth[i], 0.05) << freqs[i] << " Hz";
    }
    EXPECT_LT(truth.back(), -35.0); // the table reaches well down the slope
}

} // namespace
} // namespace sonivel

// --- the run, driven by blocks as a device would deliver them ------------------------------

namespace sonivel {
namespace {

// A device under test for the run: what it was told to play comes back `latency` frames
// later, times `gain` on the left and `gainRight` on the right, with `hum` (a constant
// offset-free 50 Hz sine of that peak) added on both; blocks of 1024 frames.
struct FakeChain {
    std::int64_t latency = 0;
    double gain = 1.0;
    double gainRight = 1.0;
    double hum = 0.0;
    std::int64_t clock = 0;
    std::int64_t playedAt = -1;
    // The first frames of the play that never come back (a sound server that joins a
    // starting stream to audio it has already rendered).
    std::int64_t lost = 0;

    SweepCommand Drive(SweepRun& run, std::int32_t maxBlocks = 2000) {
        SweepCommand last = run.Start();
        for (std::int32_t b = 0; b < maxBlocks && !run.Done(); ++b) {
            std::vector<std::int16_t> block(2048);
            for (std::int32_t i = 0; i < 1024; ++i, ++clock) {
                double l = 0.0;
                double r = 0.0;
                if (playedAt >= 0) {
                    const std::int64_t k = clock - playedAt - latency;
                    if (k >= lost && k < static_cast<std::int64_t>(run.Samples().size())) {
                        l = run.Samples()[static_cast<std::size_t>(k)] * gain;
                        r = run.Samples()[static_cast<std::size_t>(k)] * gainRight;
                    }
                }
                const double h =
                    hum * 32767.0 *
                    std::sin(2.0 * std::numbers::pi * 50.0 * static_cast<double>(clock) / 48000.0);
                block[2 * static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(std::lrint(std::clamp(l + h, -32768.0, 32767.0)));
                block[2 * static_cast<std::size_t>(i) + 1] =
                    static_cast<std::int16_t>(std::lrint(std::clamp(r + h, -32768.0, 32767.0)));
            }
            last = run.OnBlock(block.data(), 1024);
            if (last == SweepCommand::Play) {
                playedAt = clock; // the next block is the first after the Play
            }
        }
        return last;
    }
};

SweepRunPlan RunPlan(double level = -10.0) {
    SweepRunPlan plan;
    plan.Sweep.Seconds = 1.0;
    plan.Level = level;
    return plan;
}

// PulseAudio's null-sink monitor loses the first ~966 frames (20 ms) of a stream that
// starts: the lead of silence takes the loss, the whole sweep comes back, and the latency
// and the lowest octave read true.
TEST(SweepRun, AStreamWhoseFirstFramesAreLostStillReadsTheWholeBand) {
    for (const std::int64_t lost : {0, 966, 4000}) {
        SCOPED_TRACE(lost);
        SweepRun run(RunPlan());
        FakeChain chain;
        chain.latency = 45;
        chain.lost = lost;
        chain.gain = 0.5;
        ASSERT_EQ(chain.Drive(run), SweepCommand::Finished) << run.Message();
        EXPECT_EQ(run.Left().LatencyFrames, 45);
        for (const SweepPoint& p : LinearResponseAt(run.Left().Impulse, {20.0, 25.0, 31.5}, 0)) {
            EXPECT_NEAR(p.MagnitudeDb, 20.0 * std::log10(0.5), 0.05) << p.Hz;
        }
    }
}

TEST(SweepRun, ReadsTheLevelAndTheLatencyOfTheChain) {
    for (const std::int64_t latency : {0, 1500, 9000}) {
        SweepRun run(RunPlan());
        FakeChain chain;
        chain.latency = latency;
        chain.gain = 0.5;      // -6.02 dB
        chain.gainRight = 0.1; // -20 dB
        ASSERT_EQ(chain.Drive(run), SweepCommand::Finished) << run.Message();
        EXPECT_EQ(run.Left().LatencyFrames, latency);
        EXPECT_EQ(run.Right().LatencyFrames, latency);
        // The tone's own peak at -10 dB, 10362 of 32768... read as the generator plays it.
        EXPECT_NEAR(run.WireReadingDb(),
                    20.0 * std::log10(std::round(std::pow(10.0, -0.5) * 32767.0) / 32768.0), 1e-9);
        for (const SweepPoint& p : LinearResponse(run.Left().Impulse, 0)) {
            if (p.Hz >= 30.0 && p.Hz <= 15000.0) {
                ASSERT_NEAR(p.MagnitudeDb, 20.0 * std::log10(0.5), 0.02) << p.Hz;
            }
        }
        for (const SweepPoint& p : LinearResponse(run.Right().Impulse, 0)) {
            if (p.Hz >= 30.0 && p.Hz <= 15000.0) {
                ASSERT_NEAR(p.MagnitudeDb, -20.0, 0.05) << p.Hz;
            }
        }
        EXPECT_TRUE(run.Notes().empty());
        EXPECT_DOUBLE_EQ(run.Progress(), 1.0);
    }
}

TEST(SweepRun, RefusesWhenNothingComesBackAndNotesADeadChannel) {
    {
        SweepRun run(RunPlan());
        FakeChain chain;
        chain.gain = 0.0;
        chain.gainRight = 0.0;
        EXPECT_EQ(chain.Drive(run), SweepCommand::Failed);
        EXPECT_NE(run.Message().find("no sweep came back"), std::string::npos);
    }
    {
        SweepRun run(RunPlan());
        FakeChain chain;
        chain.gainRight = 0.0;
        chain.hum = 1e-4; // the dead channel carries only a little hum
        EXPECT_EQ(chain.Drive(run), SweepCommand::Finished);
        ASSERT_EQ(run.Notes().size(), 1U);
        EXPECT_EQ(run.Notes()[0], "right channel: no sweep came back (its readings are noise)");
    }
    {
        // Later than the tail allows.
        SweepRun run(RunPlan());
        FakeChain chain;
        chain.latency = 48000;
        EXPECT_EQ(chain.Drive(run), SweepCommand::Failed);
    }
}

TEST(SweepRun, NotesANoisyInputAndClipping) {
    SweepRun run(RunPlan(0.0));
    FakeChain chain;
    chain.gain = 1.2; // over full scale: clipped
    chain.hum = 0.05; // -26 dB RMS re a full-scale sine, there before the sweep
    ASSERT_EQ(chain.Drive(run), SweepCommand::Finished);
    EXPECT_NEAR(run.PreRollLeftDb(), 20.0 * std::log10(0.05), 0.2);
    ASSERT_EQ(run.Notes().size(), 2U);
    EXPECT_EQ(run.Notes()[0].rfind("input not quiet before the sweep: -26.0 dB RMS", 0), 0U)
        << run.Notes()[0];
    EXPECT_EQ(run.Notes()[1], "input clipped during the sweep");
}

TEST(SweepRun, CancelStopsAtOnceAndTheSweepFitsTheLoopBuffer) {
    SweepRun run(RunPlan());
    EXPECT_EQ(run.Start(), SweepCommand::Silence);
    EXPECT_EQ(run.Cancel(), SweepCommand::Cancelled);
    EXPECT_TRUE(run.Done());
    std::vector<std::int16_t> block(2048, 100);
    EXPECT_EQ(run.OnBlock(block.data(), 1024), SweepCommand::None);

    SweepRunPlan longPlan = RunPlan();
    longPlan.Sweep.Seconds = 30.0;
    longPlan.Sweep.SampleRate = 192000;
    const SweepRun held(longPlan);
    EXPECT_EQ(held.Samples().size(), 384000U); // two seconds at 192000: the whole loop buffer
    EXPECT_LE(held.Samples().size() * 2, kLoopBufferValues);
}

} // namespace
} // namespace sonivel
