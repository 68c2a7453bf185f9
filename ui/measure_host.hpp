#pragma once
// What the measuring commands need from the main window: the open streams' rate, the
// generator as it is, its frequency lists, and the generator's own tone path for the
// frequencies of a response run. The main window implements it; the controllers
// (ResponseController, LogController) use nothing else of it.
//
// GUI thread only.

#include "measure/readout_log.hpp"
#include "measure/result_source.hpp"

#include <cstdint>
#include <vector>

namespace sonivel {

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
    // frequency, list selection and text, level, a running Freq Run) and stops whatever
    // would change the tone by itself (Freq Run's steps).
    virtual void BeginMeasuring() = 0;
    // Plays `frequency` at `level` dB through the generator's own path: the same fill,
    // output calibration and mutes as the window's tone, the lamps as for any tone.
    virtual void PlayMeasuringTone(std::int32_t frequency, double level) = 0;
    // Silences the output (the generator off).
    virtual void SilenceMeasuringTone() = 0;
    // Plays `samples` (16-bit, the generator's scale) once from the first, on both channels
    // but a muted one, through the generator's output; then the output falls silent. False
    // when the output cannot play them (no stream, too long, a failed device).
    virtual bool PlayMeasuringSignal(const std::vector<std::int16_t>& samples) = 0;
    // The output calibration in dB, as the generator's tone applies it.
    virtual double OutputCalibrationDb() const = 0;
    // The run is over: the generator state remembered by BeginMeasuring comes back
    // exactly, and with it the tone (or silence) it played.
    virtual void EndMeasuring() = 0;
    // Where a measurement made now comes from: the open devices, the sound system, the
    // stream format, the program (level, dwell and date are the run's). Empty by default.
    virtual ResultSource MeasureSource() const { return {}; }
};

} // namespace sonivel
