// The generator's noises and sweep: the pink noise's spectrum against the ideal slope (equal
// power in every third octave), the white noise's (power in proportion to the band's width),
// their RMS against the sine's at the same level as sox measures it, and the loop's seam.

#include "core/geometry.hpp"
#include "generator/signal.hpp"
#include "generator/tone.hpp"
#include "platform/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonivel {
namespace {

std::vector<std::int16_t> Fill(Signal signal, double level, std::int32_t rate, bool muteR = false) {
    std::vector<std::int16_t> out(ToneLoopValues(rate));
    FillSignalLoop(signal, 1000, level, 0.0, false, muteR, rate, out.data());
    return out;
}

// The power of the left channel's loop in the band lowHz ... highHz (bins of 1 Hz).
double BandPower(const std::vector<std::complex<double>>& spectrum, double lowHz, double highHz) {
    double sum = 0.0;
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        const auto hz = static_cast<double>(k);
        if (hz >= lowHz && hz < highHz) {
            sum += std::norm(spectrum[k]);
        }
    }
    return sum;
}

std::vector<std::complex<double>> LeftSpectrum(const std::vector<std::int16_t>& loop,
                                               std::int32_t rate) {
    std::vector<double> left(static_cast<std::size_t>(LoopFrames(rate)));
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = loop[2 * i];
    }
    return ForwardFft(left);
}

// The nominal third-octave centres 25 Hz ... 16 kHz, exact: 1000 x 2^(n/3).
std::vector<double> Centres() {
    std::vector<double> centres;
    for (int n = -16; n <= 12; ++n) {
        centres.push_back(1000.0 * std::pow(2.0, n / 3.0));
    }
    return centres;
}

TEST(GeneratorSignal, PinkNoiseHasEqualPowerInEveryThirdOctave) {
    for (const std::int32_t rate : {44100, 48000, 96000}) {
        const auto spectrum = LeftSpectrum(Fill(Signal::PinkNoise, -10.0, rate), rate);
        const double edge = std::pow(2.0, 1.0 / 6.0);
        const double reference = BandPower(spectrum, 1000.0 / edge, 1000.0 * edge);
        for (const double centre : Centres()) {
            if (centre < 30.0) {
                continue; // the 25 Hz band holds five 1 Hz bins of the one-second loop
            }
            const double db =
                10.0 * std::log10(BandPower(spectrum, centre / edge, centre * edge) / reference);
            EXPECT_NEAR(db, 0.0, 0.5) << centre << " Hz at " << rate;
        }
        // Below the band and above 20 kHz only the 16-bit rounding's noise.
        EXPECT_LT(BandPower(spectrum, 1.0, 19.0), reference * 1e-6);
        EXPECT_LT(BandPower(spectrum, 20500.0, rate / 2.0), reference * 1e-4) << rate;
    }
}

TEST(GeneratorSignal, WhiteNoisePowerFollowsTheBandwidth) {
    const std::int32_t rate = 48000;
    const auto spectrum = LeftSpectrum(Fill(Signal::WhiteNoise, -20.0, rate), rate);
    const double edge = std::pow(2.0, 1.0 / 6.0);
    const double perHz =
        BandPower(spectrum, 1000.0 / edge, 1000.0 * edge) / (1000.0 * edge - 1000.0 / edge);
    for (const double centre : Centres()) {
        if (centre < 100.0) {
            continue; // a handful of bins: their count, not the noise, sets the power
        }
        const double width = centre * edge - centre / edge;
        const double db =
            10.0 * std::log10(BandPower(spectrum, centre / edge, centre * edge) / (perHz * width));
        EXPECT_NEAR(db, 0.0, 0.5) << centre << " Hz";
    }
}

std::string SoxStat(const std::vector<std::int16_t>& loop, std::int32_t rate, const char* key) {
    char name[] = "/tmp/sonivel-signal-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return "";
    }
    const auto bytes = static_cast<ssize_t>(LoopFrames(rate) * 4);
    const bool written = write(fd, loop.data(), static_cast<std::size_t>(bytes)) == bytes;
    close(fd);
    std::string result;
    if (written) {
        const std::string command = "sox -t raw -r " + std::to_string(rate) +
                                    " -e signed -b 16 -c 2 " + name + " -n remix 1 stats 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char line[256];
        while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            if (std::string(line).rfind(key, 0) == 0) {
                result = line;
            }
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
    }
    unlink(name);
    return result;
}

TEST(GeneratorSignal, EveryNoiseHasTheRmsOfTheSineAtItsLevelAsSoxMeasuresIt) {
    if (std::system("command -v sox >/dev/null") != 0) {
        GTEST_SKIP() << "sox missing (scripts/deps --test installs it)";
    }
    for (const double level : {-10.0, -30.0}) {
        const std::string sine = SoxStat(Fill(Signal::Sine, level, 48000), 48000, "RMS lev dB");
        ASSERT_FALSE(sine.empty());
        // 20 log10(peak / sqrt(2) / 32768) for the sine's own peak.
        const double expected = 20.0 * std::log10(TonePeak(level, 0.0) / std::sqrt(2.0) / 32768.0);
        EXPECT_NEAR(std::stod(sine.substr(10)), expected, 0.01) << sine;
        for (const Signal signal : {Signal::PinkNoise, Signal::WhiteNoise}) {
            const std::string noise = SoxStat(Fill(signal, level, 48000), 48000, "RMS lev dB");
            ASSERT_FALSE(noise.empty());
            EXPECT_NEAR(std::stod(noise.substr(10)), expected, 0.01) << noise;
        }
    }
}

TEST(GeneratorSignal, LoopsJoinMutesHoldAndTheSineIsTheTonesOwn) {
    const std::int32_t rate = 48000;
    const auto frames = static_cast<std::size_t>(LoopFrames(rate));
    for (const Signal signal : {Signal::PinkNoise, Signal::WhiteNoise, Signal::Sweep}) {
        const auto loop = Fill(signal, -10.0, rate, true);
        EXPECT_EQ(loop[2 * frames], loop[0]) << static_cast<int>(signal); // frame L is frame 0
        bool rightSilent = true;
        bool leftSounds = false;
        for (std::size_t k = 0; k < frames; ++k) {
            rightSilent = rightSilent && loop[2 * k + 1] == 0;
            leftSounds = leftSounds || loop[2 * k] != 0;
        }
        EXPECT_TRUE(rightSilent);
        EXPECT_TRUE(leftSounds);
        EXPECT_EQ(Fill(signal, -10.0, rate, true), loop); // the same loop on every fill
    }
    std::vector<std::int16_t> tone(ToneLoopValues(rate));
    FillToneLoop(1000, -10.0, 0.0, false, false, rate, tone.data());
    EXPECT_EQ(Fill(Signal::Sine, -10.0, rate), tone);
    // The sweep's peak is the sine's.
    const auto sweep = Fill(Signal::Sweep, -10.0, rate);
    std::int16_t highest = 0;
    for (const std::int16_t v : sweep) {
        highest = std::max<std::int16_t>(highest, static_cast<std::int16_t>(std::abs(v)));
    }
    EXPECT_NEAR(highest, TonePeak(-10.0, 0.0), 2);
}

TEST(GeneratorSignal, KeysRoundTripAndUnknownWordsAreNone) {
    for (const Signal s : {Signal::Sine, Signal::PinkNoise, Signal::WhiteNoise, Signal::Sweep}) {
        EXPECT_EQ(SignalFromKey(SignalKey(s)), s);
    }
    EXPECT_EQ(SignalFromKey("Pink"), std::nullopt);
    EXPECT_EQ(SignalFromKey(""), std::nullopt);
}

} // namespace
} // namespace sonivel
