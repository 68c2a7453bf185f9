#pragma once
// What the measuring commands need from the main window: the open streams' rate, the
// generator as it is, its frequency lists, and its devices handed over for a response run
// (ResponseDevice, which measures on the run's worker thread). The main window implements
// it; the controllers (ResponseController, LogController) use nothing else of it.
//
// GUI thread only, but for what a ResponseDevice says of itself.

#include "measure/readout_log.hpp"
#include "measure/result_source.hpp"

#include "audio/response_runner.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sonivel {

// The devices of a response run, handed over by the host: runs the measuring engine's run to
// its end over them (ResponseRunner over the real streams).
class ResponseDevice {
public:
    virtual ~ResponseDevice() = default;
    // The worker thread: as ResponseRunner's (throws DeviceError when a device cannot be
    // opened, ConvertError for an output calibration that is not a number).
    virtual ResponseRunEnd RunStepped(ResponseRun& run,
                                      const std::function<void(const ResponseRun&)>& progress) = 0;
    virtual ResponseRunEnd RunSweep(SweepRun& run,
                                    const std::function<void(const SweepRun&)>& progress) = 0;
    // Any thread: the run ends at its next block, stopped.
    virtual void Stop() = 0;
    // The input calibrations' factors the run measures with (a sample of this value reads
    // full scale).
    virtual std::int32_t CalFactorLeft() const = 0;
    virtual std::int32_t CalFactorRight() const = 0;
};

// The sound system's ResponseDevice: a ResponseRunner on `setup`'s devices.
class RunnerDevice final : public ResponseDevice {
public:
    RunnerDevice(AudioSystem& audio, const ResponseRunSetup& setup)
        : runner_(audio, setup)
        , left_(setup.calFactorLeft)
        , right_(setup.calFactorRight) {}
    ResponseRunEnd RunStepped(ResponseRun& run,
                              const std::function<void(const ResponseRun&)>& progress) override {
        return runner_.RunStepped(run, progress);
    }
    ResponseRunEnd RunSweep(SweepRun& run,
                            const std::function<void(const SweepRun&)>& progress) override {
        return runner_.RunSweep(run, progress);
    }
    void Stop() override { runner_.Stop(); }
    std::int32_t CalFactorLeft() const override { return left_; }
    std::int32_t CalFactorRight() const override { return right_; }

private:
    ResponseRunner runner_;
    std::int32_t left_;
    std::int32_t right_;
};

class MeasureHost {
public:
    virtual ~MeasureHost() = default;

    // The rate the streams are open at; 0 while none is open.
    virtual std::int32_t StreamRate() const = 0;
    // The generator as it plays now (off, or its frequency and level).
    virtual GeneratorReading Generator() const = 0;
    // The frequencies of the window's list, in its order (entries that are not whole
    // numbers of hertz are left out).
    virtual std::vector<double> CurrentListFrequencies() const = 0;
    // The generator's standard list, in its order.
    virtual std::vector<double> StandardListFrequencies() const = 0;

    // A response run starts: the host remembers its generator's whole state (on/off,
    // frequency, list selection and text, level, a running Freq Run), stops whatever would
    // change the tone by itself (Freq Run's steps) and hands its devices over: its own streams
    // close (a device is never opened twice) and the answer measures on them from the run's
    // worker thread. Null when there is nothing to measure on (the host then keeps its state).
    virtual std::unique_ptr<ResponseDevice> BeginMeasuring() = 0;
    // The output calibration in dB, as the generator's tone applies it.
    virtual double OutputCalibrationDb() const = 0;
    // The run is over and its device let go: the host's streams open again as after a Set-up
    // change, and the generator state remembered by BeginMeasuring comes back exactly, and
    // with it the tone (or silence) it played.
    virtual void EndMeasuring() = 0;
    // Where a measurement made now comes from: the open devices, the sound system, the
    // stream format, the program (level, dwell and date are the run's). Empty by default.
    virtual ResultSource MeasureSource() const { return {}; }
};

} // namespace sonivel
