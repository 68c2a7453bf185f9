#pragma once
// The sweep response run: the driver silences the output, the run lets a pre-roll of blocks
// pass (and reads the input's level over it), then asks for the sweep to be played once and
// keeps every captured frame from that moment until the sweep and a tail of silence have
// come back. Then it deconvolves each channel and answers the impulse responses, the
// readings at each frequency and the latency. Driven by captured blocks only, like the
// stepped run: the same run serves the window and the command line.

#include "measure/csv.hpp"
#include "measure/response.hpp"
#include "measure/sweep.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

inline constexpr double kSweepPreRollSeconds = 0.25;
// Silence is played before the sweep, in the same play (kRoundTripLeadSeconds): a sound
// server may lose the first frames of a stream that starts (PulseAudio's null-sink monitor
// loses about 20 ms: the part already rendered when the stream joins); they are then
// silence, not the sweep's start.
inline constexpr double kSweepTailSeconds = 0.75;
// Below this the impulse response's peak is no sweep that came back but noise (dB re a
// straight wire).
inline constexpr double kSweepArrivalFloorDb = -60.0;

struct SweepRunPlan {
    SweepSpec Sweep;                    // normalised by the run; Amplitude is set from Level
    double Level = -10.0;               // generator level in dB (peak re full scale)
    double OutputCalibration = 0.0;     // dB, added to the level as the tone does
    std::int32_t CalFactorLeft = 32768; // the input calibrations' factors
    std::int32_t CalFactorRight = 32768;
};

enum class SweepCommand {
    None,     // carry on
    Silence,  // silence the output
    Play,     // play Samples() once from its first frame, on both channels
    Finished, // done: read the results
    Cancelled,
    Failed, // Message() says why
};

enum class SweepPhase { Idle, PreRoll, Capturing, Finished, Cancelled, Failed };

// One channel's result.
struct SweepChannel {
    ImpulseResponse Impulse;
    // The round trip (RoundTripLatency, from the Play): for a straight wire or a pure delay
    // the impulse's peak.
    std::int64_t LatencyFrames = 0;
    double PeakDb = 0.0; // the impulse's peak re a straight wire
};

class SweepRun {
public:
    explicit SweepRun(SweepRunPlan plan);

    // What to play, as 16-bit samples (the generator's scale: full scale 32767): the lead
    // of silence, then the sweep; the analysis deconvolves by exactly these and finds them in
    // the capture, so the latency counts from the first of them.
    const std::vector<std::int16_t>& Samples() const { return samples_; }
    const SweepSpec& Sweep() const { return plan_.Sweep; }
    // The frames a capture must hold after the Play: the sweep and its tail.
    std::int64_t CaptureFrames() const { return captureFrames_; }

    SweepCommand Start();
    // Frames of 16-bit stereo, in capture order.
    SweepCommand OnBlock(const std::int16_t* frames, std::int32_t count);
    SweepCommand Cancel();
    // Where the Play's first frame went out, as the sound system tells it: the frame, counted
    // from the first the run captures after the Play (the first of the block after the one
    // that asked for it; negative before it), that the input took at that moment. The round
    // trip (SweepChannel::LatencyFrames) counts from it; without it, from that first frame.
    void PlayBegan(std::int64_t frame) { playBegan_ = frame; }

    SweepPhase Phase() const { return phase_; }
    bool Done() const;
    // 0 ... 1 of the capture.
    double Progress() const;
    const std::string& Message() const { return message_; }
    const std::vector<std::string>& Notes() const { return notes_; }

    // After Finished.
    const SweepChannel& Left() const { return left_; }
    const SweepChannel& Right() const { return right_; }
    // What a sine at the generator's level reads (peak, dB re full scale) through a straight
    // wire: the readings of the response are this plus its magnitude.
    double WireReadingDb() const;
    // The input's RMS over the pre-roll, per channel, in dB re a full-scale sine.
    double PreRollLeftDb() const { return preRollLeftDb_; }
    double PreRollRightDb() const { return preRollRightDb_; }

private:
    SweepCommand Fail(std::string message);
    SweepCommand Finish();

    SweepRunPlan plan_;
    std::vector<std::int16_t> samples_;
    std::vector<double> played_;
    std::int64_t preRollFrames_ = 0;
    std::int64_t captureFrames_ = 0;
    std::int64_t seen_ = 0;
    long double preRollPowerLeft_ = 0.0L;
    long double preRollPowerRight_ = 0.0L;
    double preRollLeftDb_ = -200.0;
    double preRollRightDb_ = -200.0;
    std::vector<double> capturedLeft_;
    std::vector<double> capturedRight_;
    // The pre-roll's last frames, left and right in turn: the capture before the Play, where a
    // signal handed back ahead of the zero stands.
    std::vector<double> preRollTail_;
    std::int64_t playBegan_ = 0;
    SweepPhase phase_ = SweepPhase::Idle;
    std::string message_;
    std::vector<std::string> notes_;
    SweepChannel left_;
    SweepChannel right_;
};

// A finished run's readings at `nominals` (each inside its band) as response points: the
// level a sine at each would read (the run's wire reading plus the channel's magnitude,
// smoothed as asked), at the frequency a stepped run would play for it.
std::vector<ResponsePoint> SweepResponsePoints(const SweepRun& run,
                                               const std::vector<double>& nominals,
                                               std::int32_t smoothing);

// The THD a point reads where no harmonic stands above nothing at all (dB).
inline constexpr double kThdFloorDb = -160.0;

// A finished run's phase (the latency removed, smoothed as asked) and THD (H2 ... H5, no lower
// than kThdFloorDb; NaN where no harmonic lies inside the band) per channel at `nominals`, in
// their order: the columns a sweep run adds to its response table.
std::vector<PointCurves> SweepPointCurves(const SweepRun& run, const std::vector<double>& nominals,
                                          std::int32_t smoothing);

// The longest sweep the output's loop buffer holds at `rate` after the lead, in seconds.
double MaxSweepSecondsAt(std::int32_t rate);

} // namespace sonivel
