#pragma once
// The frequency-response run: for each frequency the driver plays the tone, the run waits
// until the change has come back through the device under test and settled, then measures
// both channels for the dwell. Driven by captured blocks only: the run keeps its clock as
// the count of frames it has been given, and tells the driver what to play by returning an
// action. The same run serves the window and the command line.
//
// Sequence:
//   Start()            -> Silence: the driver silences the output (generator off).
//   quiet blocks       until two blocks in a row have both calibrated peaks at or below
//                      kQuietPeak (-40 dB), or kQuietTimeoutMs passed: the floor is the
//                      highest peak of those last two blocks.
//                      -> Play(first frequency)
//   onset              the round trip is the frames given from the Play action up to and
//                      including the first block whose peak on either channel rises above
//                      the floor (twice the floor plus 4, i.e. 6 dB and a few steps above
//                      it). No such block within kOnsetTimeoutMs fails the run.
//   each frequency     after its Play, blocks are discarded until the frames given since
//                      the action reach round trip + 2 blocks, and further until the
//                      input is steady: the two windows (WindowBlocksFor) that end with
//                      the block read the same RMS on each channel within kArrivalToleranceDb
//                      plus the window's own ripple (WindowRippleDb), a channel at its
//                      floor counting as steady as long as the other carries the tone.
//                      Sooner when the tone is seen by its selective level: as soon as
//                      the two shorter windows (SelectiveWindowBlocksFor, one period at
//                      least) ending with the block all began at or after the
//                      round trip and read the same selective level (as below), the dwell
//                      opens with the later window's blocks (no settling margin to wait
//                      out; the earlier window vouches that the tone had come back).
//                      A tone that comes back later than the measured round trip is so
//                      waited for, at most kArrivalTimeoutMs past the settling (both
//                      channels muted, or never steady: the dwell guard then judges). Then whole
//                      blocks are measured for the dwell (DwellFramesFor), watched window by window
//                      (sliding by one block): when a channel that carries the tone has a
//                      window more than kDropoutToleranceDb plus the ripple below another
//                      of the same dwell (a dropout, or a tone still arriving), the dwell
//                      is discarded and starts again with the next block, at most
//                      kDwellRetries times; the last try is kept whole and the point gets
//                      a note. Then the next Play, or Finished after the last. A dwell too
//                      short to hold two of those windows (low tones at the default dwell)
//                      is watched the same way by the selective level over the shorter
//                      windows, the tolerance widened by three standard errors of each.
//                      The point's selective level, THD, THD+N, noise and phase come from
//                      the tone analysis of the dwell's samples. A tone too faint for the
//                      peaks to rise above the floor is seen to arrive by its selective
//                      level: steady within kArrivalToleranceDb (plus the fit's own
//                      uncertainty) over the two windows.
//   Cancel()           at any time -> Cancelled; the driver restores its generator (it
//                      does so after Finished and Failed too).

#include "measure/levels.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

inline constexpr std::int32_t kDefaultDwellMs = 100;
inline constexpr std::int32_t kMinDwellMs = 10;
inline constexpr std::int32_t kMaxDwellMs = 60000;
inline constexpr std::int16_t kQuietPeak = 328; // calibrated peak of -40 dB re full scale
inline constexpr std::int32_t kQuietTimeoutMs = 2000;
inline constexpr std::int32_t kOnsetTimeoutMs = 3000;
inline constexpr double kArrivalToleranceDb = 0.1;
inline constexpr double kDropoutToleranceDb = 0.3;
inline constexpr std::int32_t kDwellRetries = 3;
inline constexpr std::int32_t kArrivalTimeoutMs = 1000;

// The frequency the generator plays for a nominal one: the generator's frequency is a
// whole number of hertz, so a nominal value is rounded to the nearest (halves to even:
// 31.5 Hz plays 32 Hz, 12.5 Hz would play 12 Hz). The result point reports both.
std::int32_t PlayedFrequency(double nominal);

struct ResponsePlan {
    std::vector<double> Frequencies; // nominal values in Hz, in the order to play them
    double Level = 0.0;              // generator level in dB, passed back in each Play
    std::int32_t DwellMs = kDefaultDwellMs;
    std::int32_t SampleRate = 48000; // the open streams' rate
    std::int32_t BlockFrames = 1024; // frames per captured block (FramesPerBlock(rate))
};

// A plan for the open streams' rate with its block length.
ResponsePlan MakeResponsePlan(std::vector<double> frequencies, double level, std::int32_t dwellMs,
                              std::int32_t sampleRate);

enum class ResponseCommand {
    None,      // carry on: feed the next block
    Silence,   // silence the output
    Play,      // play Frequency at Level now (the generator's exact tone)
    Finished,  // every point measured: restore the generator
    Cancelled, // cancelled: restore the generator
    Failed,    // the run cannot go on (Message says why): restore the generator
};

struct ResponseAction {
    ResponseCommand Command = ResponseCommand::None;
    std::int32_t Frequency = 0; // Play only
    double Level = 0.0;         // Play only
};

// One measured point. Peaks are the highest calibrated peak of the dwell's blocks as the
// read-outs compute it; RMS levels over the whole periods of the tone that the dwell holds
// (over all of its frames when the blocks carried no samples).
struct ResponsePoint {
    double Nominal = 0.0;       // as asked, e.g. 31.5
    std::int32_t Frequency = 0; // as played, e.g. 32
    double PeakLeftDb = 0.0;
    double PeakRightDb = 0.0;
    double RmsLeftDb = 0.0;
    double RmsRightDb = 0.0;
    std::int32_t OverBlocksLeft = 0;
    std::int32_t OverBlocksRight = 0;
    // The tone itself, from the tone analysis over the dwell's samples (whole periods of the
    // played frequency), calibrated like the RMS levels; Analysed is false when the blocks
    // carried no samples, and the fields then keep these values.
    bool Analysed = false;
    double SelectiveLeftDb = kRmsFloorDb; // the played frequency's own level
    double SelectiveRightDb = kRmsFloorDb;
    double ThdLeftPercent = 0.0; // harmonics 2..10 below half the rate
    double ThdRightPercent = 0.0;
    double ThdnLeftDb = kRmsFloorDb; // all but the tone within 20 Hz .. 20 kHz, re the tone
    double ThdnRightDb = kRmsFloorDb;
    double NoiseLeftDb = kRmsFloorDb; // all but the tone and its harmonics, in the band
    double NoiseRightDb = kRmsFloorDb;
    double PhaseDeg = 0.0; // right minus left, in (-180, 180]
    bool Inverted = false; // the channels are of opposite polarity
};

enum class ResponsePhase { Idle, Quiet, Onset, Settling, Dwelling, Finished, Cancelled, Failed };

struct ResponseProgress {
    ResponsePhase Phase = ResponsePhase::Idle;
    std::int32_t Step = 0;      // 0-based index of the frequency playing (among those played)
    std::int32_t Steps = 0;     // frequencies to play (skipped ones excluded)
    std::int32_t Frequency = 0; // the one playing, 0 when none
};

class ResponseRun {
public:
    // Frequencies that cannot be played (not above 0 Hz, or at or above half the rate)
    // are left out now, each with a note. Bad dwell, rate or block lengths are held to
    // their ranges.
    explicit ResponseRun(ResponsePlan plan);

    // The first action: Silence (or Finished at once when no frequency is left).
    ResponseAction Start();
    // One captured block, in capture order. Returns the action to take now.
    ResponseAction OnBlock(const BlockMeasure& block);
    // Stops at once: no further action is asked for and OnBlock does nothing more.
    ResponseAction Cancel();

    ResponseProgress Progress() const;
    bool Done() const;
    const std::vector<ResponsePoint>& Points() const { return points_; }
    const std::vector<std::string>& Notes() const { return notes_; }
    // For each point of Points(), why its reading may be wrong ("1000 Hz: level unsteady,
    // ..."; also among Notes()); empty when nothing is known against it. A point with a note
    // cannot pass a tolerance.
    const std::vector<std::string>& PointNotes() const { return pointNotes_; }
    const std::string& Message() const { return message_; } // why the run failed
    // The measured round trip in frames (0 until the onset was seen).
    std::int64_t RoundTripFrames() const { return roundTrip_; }
    // The dwell asked for, in frames (rounded up).
    std::int64_t DwellFrames() const { return dwellFrames_; }
    // The frames a point at `frequency` is measured over: whole blocks, at least the
    // dwell, and, where those leave the RMS more than 0.002 dB off with the tone's phase, up
    // to half as many blocks more to come near whole periods of the tone (for an exact RMS
    // of low tones; the selective level takes whole periods by itself).
    std::int64_t DwellFramesFor(std::int32_t frequency) const;
    std::int64_t SettleFrames() const;
    // The blocks of one steadiness window at `frequency`: at least one block and one
    // period of the tone, lengthened (up to four times) towards whole periods so that a
    // steady tone reads nearly the same RMS in every window whatever its phase.
    std::int32_t WindowBlocksFor(std::int32_t frequency) const;
    // The blocks of one window of the selective steadiness check at `frequency`: at least
    // one block and one period of the tone (the selective level needs no more: it reads
    // whole periods whatever their phase).
    std::int32_t SelectiveWindowBlocksFor(std::int32_t frequency) const;
    // The most two windows of that length can differ in RMS on a steady sine, in dB.
    double WindowRippleDb(std::int32_t frequency) const;
    // Dwells started again at the current (or last) point because the level was unsteady.
    std::int32_t DwellRetries() const { return retries_; }
    // The input was not quiet before the first tone (the quiet wait gave up): another signal
    // may be in every reading. Its RMS level per channel over the wait, in dB re full scale
    // (calibrated); the notes say so too.
    bool InputNotQuiet() const { return notQuiet_; }
    double NoiseLeftDb() const { return noiseLeftDb_; }
    double NoiseRightDb() const { return noiseRightDb_; }

private:
    // One block's share of a window: calibrated power (sum of squares / factor^2) and
    // the peak, per channel.
    struct WindowBlock {
        long double PowerLeft = 0.0L;
        long double PowerRight = 0.0L;
        std::int64_t Frames = 0;
        std::int32_t PeakLeft = 0;
        std::int32_t PeakRight = 0;
        std::vector<double> Left; // the calibrated samples (full scale 1.0), when given
        std::vector<double> Right;
        // While settling: the block's readings (without its samples) and where it began,
        // in frames since the Play, so that a steady stretch can open the dwell.
        BlockMeasure Measure;
        std::int64_t Start = 0;
    };
    struct WindowLevel {
        double Left = 0.0; // RMS in dB, relative
        double Right = 0.0;
        bool ToneLeft = false; // the channel rises above its floor in the window
        bool ToneRight = false;
        double Slack = 0.0; // selective windows: three standard errors of the reading, in dB
    };
    WindowLevel LevelOfWindow(const std::vector<WindowBlock>& blocks, std::size_t end,
                              std::size_t count) const;
    // The same by the selective level of each channel (20 log10 of the amplitude), the tone
    // present when it stands clear of the residual.
    WindowLevel SelectiveLevelOfWindow(const std::vector<WindowBlock>& blocks, std::size_t end,
                                       std::size_t count) const;
    static WindowBlock WindowOf(const BlockMeasure& block);
    bool ArrivalSteady() const;
    // The same by the selective level of each channel (for a tone too faint for the peaks).
    bool ArrivalSteadySelective() const;
    // Adds the block to the dwell; false when the dwell turned unsteady and was restarted.
    bool DwellBlock(const BlockMeasure& block, const WindowBlock& window);
    // When the two windows just seen all began at or after the round trip and read the same
    // selective level, the later window's blocks carry only the new tone (the earlier one
    // vouches for them), so the dwell opens with them instead of waiting for the settling
    // margin. False (nothing done) otherwise.
    bool OpenDwellWithSteadyBlocks();
    void StartDwell();
    ResponseAction FinishPoint();
    ResponseAction PlayCurrent();
    ResponseAction Fail(std::string message);
    std::int64_t MsToFrames(std::int32_t ms) const;

    ResponsePlan plan_;
    std::vector<double> nominals_;
    std::vector<std::int32_t> played_;
    std::vector<ResponsePoint> points_;
    std::vector<std::string> notes_;
    std::vector<std::string> pointNotes_;
    std::string message_;
    ResponsePhase phase_ = ResponsePhase::Idle;
    std::size_t step_ = 0;
    std::int64_t dwellFrames_ = 0;
    std::int64_t roundTrip_ = 0;
    std::int64_t sinceAction_ = 0; // frames given since the latest Silence or Play
    std::int32_t quietBlocks_ = 0;
    std::int32_t previousLeft_ = 0; // the peaks of the block before, while quiet
    std::int32_t previousRight_ = 0;
    std::int32_t floorLeft_ = 0;
    std::int32_t floorRight_ = 0;
    StereoLevels levels_;
    std::int32_t window_ = 1;          // WindowBlocksFor the current frequency
    std::int32_t selectiveWindow_ = 1; // SelectiveWindowBlocksFor it
    bool selectiveGuard_ = false;      // the dwell is watched by selective windows
    double guardSlackDb_ = 0.0;        // their largest Slack in the current dwell
    double rippleDb_ = 0.0;            // WindowRippleDb for it
    std::vector<WindowBlock> recent_;  // blocks since the Play, while settling
    std::vector<WindowBlock> dwell_;   // blocks of the current dwell
    double highestLeft_ = 0.0;         // the dwell's highest and lowest window, per channel
    double lowestLeft_ = 0.0;
    double highestRight_ = 0.0;
    double lowestRight_ = 0.0;
    bool windowsSeen_ = false;
    bool toneLeft_ = false; // a window of the dwell had the tone on the channel
    bool toneRight_ = false;
    double unsteadyDb_ = 0.0;         // the largest spread that restarted or marked a dwell
    std::int32_t retries_ = 0;        // at the current point
    bool unsteady_ = false;           // the last try was unsteady too
    std::vector<double> windowsLeft_; // the current dwell's window levels, per channel
    std::vector<double> windowsRight_;
    StereoLevels quietLevels_; // the input while waiting for quiet
    bool notQuiet_ = false;
    double noiseLeftDb_ = 0.0;
    double noiseRightDb_ = 0.0;
};

// Why a run's points stop short of its plan, as its results say it: "5 of 18 frequencies
// measured; " and `why` ("cancelled", the device lost, the run's failure). Empty for a run
// that finished. A run that stopped keeps its points measured so far, and they are shown and
// written with this text.
std::string IncompleteText(const ResponseRun& run, const std::string& why);

// ISO 1/3-octave centres from 20 Hz to 20 kHz: the 31 nominal values.
const std::vector<double>& ThirdOctaveCentres();

// The relative view: every point's levels minus the reference point's (the reference reads
// 0.00). Notes and counts are kept.
std::vector<ResponsePoint> RelativeTo(const std::vector<ResponsePoint>& points,
                                      const ResponsePoint& reference);

// The index of the point measured at `frequency` Hz (its nominal or its played frequency),
// or -1 when there is none.
std::int32_t FindPoint(const std::vector<ResponsePoint>& points, double frequency);

enum class LevelKind { Peak, Rms, Selective };

struct ToleranceResult {
    bool Pass = true;
    // Points off by more than the tolerance, as indices into the points.
    std::vector<std::int32_t> Failing;
    double WorstDeviationDb = 0.0; // the largest |deviation| shown, to 0.01 dB
};

// Go/no-go: a point fails when its left or right level differs from the reference point's
// same channel by more than `toleranceDb`. The deviation is judged as shown: rounded to
// 0.01 dB (halves away from zero), so the verdict agrees with the relative table.
ToleranceResult CheckTolerance(const std::vector<ResponsePoint>& points, std::int32_t reference,
                               double toleranceDb, LevelKind kind = LevelKind::Peak);

// Channel balance: a point fails when its left and right levels, each as shown (to 0.01 dB),
// differ by more than `limitDb`.
struct BalanceResult {
    bool Pass = true;
    std::vector<std::int32_t> Failing; // indices into the points
    double WorstDb = 0.0;              // the largest |left - right| shown
};
BalanceResult CheckBalance(const std::vector<ResponsePoint>& points, double limitDb,
                           LevelKind kind = LevelKind::Rms);

} // namespace sonivel
