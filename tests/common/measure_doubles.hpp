#pragma once
// Stand-ins for the measuring commands' surroundings: a host whose devices are a synthetic
// device under test (the run's worker reads its blocks), the
// prompts and dialogs answered from a script, a message recorder, and hand-made points.

#include "synthetic_blocks.hpp"

#include "measure/response.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/measure_host.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::testing {

// The generator as a plain value, with what a run did to it, and the devices it hands a
// response run: a synthetic device under test whose blocks the run's worker thread reads one
// after another, as fast as it goes (a run pauses where a test asks it to).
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
    std::unique_ptr<ResponseDevice> BeginMeasuring() override {
        Note('B');
        saved = generator;
        paused_ = false;
        return std::make_unique<Device>(*this);
    }
    double OutputCalibrationDb() const override { return outputCalibration; }
    void EndMeasuring() override {
        Note('E');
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

    // Any thread: how many tones the run played; whether it waits at pauseAtPlays/Blocks.
    std::size_t Plays() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return played.size();
    }
    bool Paused() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return paused_;
    }
    // Any thread: where the run waits next (0, 0: nowhere; a waiting run goes on).
    void PauseAt(std::size_t plays, std::size_t blocks = 0) {
        const std::lock_guard<std::mutex> guard(lock_);
        pauseAtPlays = plays;
        pauseAtBlocks = blocks;
        wake_.notify_all();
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
    // After this many tones the input gives nothing more: the run ends with the failure the
    // measuring session reports for it; 0: never.
    std::size_t stallAtPlays = 0;
    SampleFormat sample = SampleFormat::Float32; // the format the run says it measured in

private:
    class Device final : public ResponseDevice {
    public:
        explicit Device(DeviceHost& host)
            : host_(host) {}
        ResponseRunEnd
        RunStepped(ResponseRun& run,
                   const std::function<void(const ResponseRun&)>& progress) override {
            const auto apply = [&](const ResponseAction& action) {
                switch (action.Command) {
                case ResponseCommand::Play:
                    host_.Play(action.Frequency, action.Level);
                    break;
                case ResponseCommand::Silence:
                    host_.Silence(true);
                    break;
                case ResponseCommand::Finished:
                case ResponseCommand::Cancelled:
                case ResponseCommand::Failed:
                    host_.Silence(false);
                    break;
                case ResponseCommand::None:
                    break;
                }
            };
            return Drive(run, apply, [&] {
                apply(run.OnBlock(host_.NextBlock()));
                if (progress) {
                    progress(run);
                }
            });
        }
        ResponseRunEnd RunSweep(SweepRun& run,
                                const std::function<void(const SweepRun&)>& progress) override {
            ResponseRunEnd end;
            const auto apply = [&](SweepCommand command) {
                switch (command) {
                case SweepCommand::Play:
                    if (!host_.PlaySignal(run.Samples())) {
                        // As the session answers a signal the output cannot take.
                        throw DeviceError("the output cannot play the sweep");
                    }
                    break;
                case SweepCommand::Silence:
                    host_.Silence(true);
                    break;
                case SweepCommand::Finished:
                case SweepCommand::Cancelled:
                case SweepCommand::Failed:
                    host_.Silence(false);
                    break;
                case SweepCommand::None:
                    break;
                }
            };
            try {
                end = Drive(run, apply, [&] {
                    const BlockMeasure block = host_.NextBlock();
                    apply(
                        run.OnBlock(block.Samples, static_cast<std::int32_t>(block.Power.Frames)));
                    if (progress) {
                        progress(run);
                    }
                });
            } catch (const DeviceError& error) {
                apply(run.Cancel());
                end.failure = error.what();
            }
            end.sample = SampleFormat::S16;
            return end;
        }
        void Stop() override {
            const std::lock_guard<std::mutex> guard(host_.lock_);
            host_.stopped_ = true;
            host_.wake_.notify_all();
        }
        std::int32_t CalFactorLeft() const override { return 32768; }
        std::int32_t CalFactorRight() const override { return 32768; }

    private:
        template <class Run, class Apply, class Feed>
        ResponseRunEnd Drive(Run& run, const Apply& apply, const Feed& feed) {
            ResponseRunEnd end;
            end.sample = host_.sample;
            apply(run.Start());
            std::size_t blocks = 0;
            std::size_t blocksAfterPlays = 0;
            while (!run.Done()) {
                {
                    std::unique_lock<std::mutex> guard(host_.lock_);
                    const std::size_t plays = host_.played.size();
                    blocksAfterPlays = host_.pauseAtPlays != 0 && plays >= host_.pauseAtPlays
                                           ? blocksAfterPlays + 1
                                           : 0;
                    if (blocksAfterPlays > 1 ||
                        (host_.pauseAtBlocks != 0 && blocks >= host_.pauseAtBlocks)) {
                        host_.paused_ = true;
                        host_.wake_.wait(guard, [&] {
                            return host_.stopped_ ||
                                   (host_.pauseAtPlays == 0 && host_.pauseAtBlocks == 0);
                        });
                        host_.paused_ = false;
                        blocksAfterPlays = 0;
                    }
                    if (host_.stopped_) {
                        guard.unlock();
                        apply(run.Cancel());
                        end.stopped = true;
                        return end;
                    }
                    if (host_.stallAtPlays != 0 && plays >= host_.stallAtPlays) {
                        guard.unlock();
                        apply(run.Cancel());
                        end.failure = "input device \"Test Card\": no audio arrives";
                        return end;
                    }
                }
                feed();
                ++blocks;
            }
            return end;
        }

        DeviceHost& host_;
    };

    void Note(char what) {
        const std::lock_guard<std::mutex> guard(lock_);
        log += what;
        stopped_ = false;
    }
    void Play(std::int32_t frequency, double level) {
        const std::lock_guard<std::mutex> guard(lock_);
        log += 'P';
        played.push_back(frequency);
        generator = {true, frequency, level};
        device.Play(frequency, level);
    }
    void Silence(bool logged) {
        const std::lock_guard<std::mutex> guard(lock_);
        if (logged) {
            log += 'S';
        }
        generator.On = false;
        device.Silence();
    }
    bool PlaySignal(const std::vector<std::int16_t>& samples) {
        const std::lock_guard<std::mutex> guard(lock_);
        log += 'W';
        if (!signalPlays) {
            return false;
        }
        generator.On = true;
        device.PlayOnce(samples);
        return true;
    }

    mutable std::mutex lock_;
    std::condition_variable wake_;
    // The run waits once it has played this many tones (and been given the block after the
    // last), or been given this many blocks, until it is stopped or PauseAt moves on; 0: never.
    std::size_t pauseAtPlays = 0;
    std::size_t pauseAtBlocks = 0;
    bool stopped_ = false;
    bool paused_ = false;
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
