#pragma once
// Stand-ins for the measuring commands' surroundings: a host whose generator plays into a
// synthetic device under test (the test feeds the device's blocks to the controller), the
// prompts and dialogs answered from a script, a message recorder, and hand-made points.

#include "synthetic_blocks.hpp"

#include "measure/response.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/measure_host.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::testing {

// The generator as a plain value, with what a run did to it.
class DeviceHost final : public MeasureHost {
public:
    explicit DeviceHost(std::int32_t streamRate, std::int32_t delayFrames = 700,
                        double gainLeft = 1.0, double gainRight = 1.0)
        : rate(streamRate)
        , device(streamRate, delayFrames, gainLeft, gainRight, 0.0) {}

    std::int32_t StreamRate() const override { return rate; }
    GeneratorReading Generator() const override { return generator; }
    std::vector<double> CurrentListFrequencies() const override { return currentList; }
    std::vector<double> StandardListFrequencies() const override { return standardList; }
    void BeginMeasuring() override {
        log += 'B';
        saved = generator;
    }
    void PlayMeasuringTone(std::int32_t frequency, double level) override {
        log += 'P';
        played.push_back(frequency);
        generator = {true, frequency, level};
        device.Play(frequency, level);
    }
    void SilenceMeasuringTone() override {
        log += 'S';
        generator.On = false;
        device.Silence();
    }
    bool PlayMeasuringSignal(const std::vector<std::int16_t>& samples) override {
        log += 'W';
        if (!signalPlays) {
            return false;
        }
        generator.On = true;
        device.PlayOnce(samples);
        return true;
    }
    double OutputCalibrationDb() const override { return outputCalibration; }
    void EndMeasuring() override {
        log += 'E';
        generator = saved;
        if (generator.On) {
            device.Play(generator.Frequency, generator.Level);
        } else {
            device.Silence();
        }
    }

    // The device's next block as the window's block handler measures it (0 dB calibration).
    // Its samples stay valid until the next call.
    BlockMeasure NextBlock(std::int32_t frames = 1024) {
        lastBlock = device.NextBlock(frames);
        return lastBlock.Measure();
    }

    std::int32_t rate;
    SyntheticDevice device;
    testing::StereoBlock lastBlock{0};
    GeneratorReading generator{true, 440, -6.0};
    GeneratorReading saved;
    std::vector<double> currentList{5000, 1000, 100};
    std::vector<double> standardList{20000, 18000, 15000, 12000, 10000, 8000, 7000, 5000, 3000,
                                     2000,  1000,  400,   250,   150,   90,   60,   40,   20};
    std::string log; // B begin, P play, S silence, W a signal played once, E end
    bool signalPlays = true;
    double outputCalibration = 0.0;
    std::vector<std::int32_t> played;
};

class ScriptedMeasurePrompts final : public MeasurePrompts {
public:
    std::optional<ResponseRequest> AskResponseRun(const ResponseRequest& defaults, std::int32_t,
                                                  std::int32_t listSize = -1) override {
        responseDefaults.push_back(defaults);
        listSizes.push_back(listSize);
        return responseAnswer;
    }
    std::optional<LogRequest> AskLogSetup(const LogRequest& defaults) override {
        logDefaults.push_back(defaults);
        return logAnswer;
    }

    std::optional<ResponseRequest> responseAnswer;
    std::optional<LogRequest> logAnswer;
    std::vector<ResponseRequest> responseDefaults;
    std::vector<std::int32_t> listSizes; // beside responseDefaults
    std::vector<LogRequest> logDefaults;
};

// A measured point made by hand: the nominal frequency and its played one, the RMS levels,
// and peaks `peakBelowRms` dB under them (so that a view showing RMS tells them apart).
inline ResponsePoint HandPoint(double nominal, double left, double right, double peakBelowRms) {
    ResponsePoint point;
    point.Nominal = nominal;
    point.Frequency = PlayedFrequency(nominal);
    point.RmsLeftDb = left;
    point.RmsRightDb = right;
    point.PeakLeftDb = left - peakBelowRms;
    point.PeakRightDb = right - peakBelowRms;
    return point;
}

} // namespace sonivel::testing
