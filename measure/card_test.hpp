#pragma once
// The sound-card test: one run of fixed steps that first checks the set-up (where the
// channels arrive and with which polarity, the level that comes back, DC, hum, clipping) and
// then measures the chain: latency, noise, THD and THD+N, dynamic range (AES17), SMPTE and
// CCIF intermodulation, crosstalk both ways, inter-channel level and phase, and the
// frequency response from one exponential sweep.
//
// The run is driven by one plain function that plays a stereo signal once and answers what
// the input recorded from the moment it was asked to play, so the command line and the
// window share it, and a simulated chain can stand in for a sound card.
//
// Samples are in full-scale units: 1.0 is a full-scale sine's peak.

#include "measure/card_analysis.hpp"
#include "measure/sweep.hpp"
#include "measure/tone_analysis.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonivel {

struct StereoSignal {
    std::vector<double> Left;
    std::vector<double> Right;
    std::int64_t Frames() const { return static_cast<std::int64_t>(Left.size()); }
};

// Plays `signal` once from its first frame and answers at least `captureFrames` frames of
// the input, beginning CardPreRollFrames() frames before the frame the input took when the
// play's first frame went out, as the sound system tells it; where it cannot, before the
// capture's own frame count when the playing was asked for (a virtual device such as a null
// sink's monitor may then hand the played signal back within frames counted before it).
// Throws (any std::exception) when a device fails; the run passes the exception on.
using PlayAndCapture =
    std::function<StereoSignal(const StereoSignal& signal, std::int64_t captureFrames)>;

// Before each step: its name and the run's progress (0 ... 1). Answers false to cancel.
using CardProgress = std::function<bool(const std::string& step, double progress)>;

// The input recorded before each play that the capture begins with.
inline constexpr double kCardPreRollSeconds = 0.25;
std::int64_t CardPreRollFrames(std::int32_t rate);
// The longest round trip the run waits for, in seconds.
inline constexpr double kCardMaxLatencySeconds = 1.0;
// A test signal that comes back weaker than this (dB re what was played) is too weak for
// valid figures: the run stops.
inline constexpr double kCardLowestGainDb = -40.0;
// The input's DC offset that is warned of (re full scale).
inline constexpr double kCardDcWarning = 0.001;

struct CardTestPlan {
    std::int32_t Rate = 48000;
    double ToneHz = 1000.0;
    double LevelDb = -1.0; // the THD tone's and the two-tone signals' peak, dB re full scale
};

// A set-up check's finding: `Name` is the check's name ("channels swapped", "polarity
// inverted", "level too low", "DC offset", "hum", "clipping", "resampling", "volume",
// "no signal"), `Text` says what was found.
struct CardFinding {
    std::string Name;
    std::string Text;
};

// One point of a plotted curve.
struct CurvePoint {
    double Hz = 0.0;
    double Db = 0.0;
};

struct CardChannel {
    NoiseLevel Noise;
    bool DigitalSilence = false; // the input read exact zeros with nothing played
    InputHealth Health;          // of the noise step
    ToneChannel Tone;            // the THD step's analysis
    DynamicRange Range;
    std::optional<Intermodulation> Smpte;
    std::optional<Intermodulation> Ccif; // none when 20 kHz lies above half the rate
    // Crosstalk from this channel into the other at 100 Hz, 1 kHz, 10 kHz; none where none
    // is measurable.
    std::vector<std::optional<double>> CrosstalkDb;
    // The response re its level at 1 kHz, and its points: none where the response stays
    // within the bound over the whole measured band.
    std::vector<CurvePoint> Response;
    std::optional<double> Low05Hz, High05Hz, Low3Hz, High3Hz;
    double RippleDb = 0.0;                 // max - min in 40 Hz ... 15 kHz
    std::vector<CurvePoint> NoiseSpectrum; // dB re full scale, per line
    std::vector<CurvePoint> ToneSpectrum;
};

struct CardResult {
    std::vector<CardFinding> Warnings;
    std::optional<CardFinding> Stop; // the check that stopped the run
    bool Cancelled = false;
    bool Complete = false; // every step ran
    std::int32_t Rate = 48000;
    CardTestPlan Plan;
    bool Swapped = false; // the channels arrive swapped (the figures are per output channel)
    // The round trip (RoundTripLatency) of the left output's chirp, from the moment its play
    // was handed over, in the capture's frame count. Negative where the sound system places its
    // capture ahead of the play's own start (a virtual device's monitor): no round trip can be read
    // from such a count, and the latency figure is then "not measurable".
    std::int64_t LatencyFrames = 0;
    double LevelDifferenceDb = 0.0; // left minus right, at the THD tone
    double PhaseDeg = 0.0;          // right minus left
    double ResponseStartHz = 20.0;  // the band the response figures are read in
    double ResponseEndHz = 20000.0;
    CardChannel Left;
    CardChannel Right;
};

// The frequencies crosstalk is measured at.
inline constexpr double kCrosstalkHz[] = {100.0, 1000.0, 10000.0};

// Runs every step through `playCapture`. Set-up findings that make figures worthless stop the
// run (Stop set); the others are warnings and the run goes on.
CardResult RunCardTest(const CardTestPlan& plan, const PlayAndCapture& playCapture,
                       const CardProgress& progress = {});

// ---- grading -------------------------------------------------------------------------------

enum class BoundKind { Max, Min, AbsMax };

// One graded figure of a result: `Key` is its limit's name, `Label` what the report calls it.
// `Value` none: not measurable (`NoneText` says why); such a figure holds its limit.
struct CardFigure {
    std::string Key;
    std::string Label;
    std::string Unit;
    std::optional<double> Value;
    std::string NoneText;
    BoundKind Kind = BoundKind::Max;
    std::optional<double> Limit;
    bool Pass = true;
};

// The limit names, each with its kind and default bound (a good 16-bit card).
struct CardLimitSpec {
    const char* Key;
    BoundKind Kind;
    double Default;
    const char* Unit;
};
const std::vector<CardLimitSpec>& CardLimitSpecs();

using CardLimits = std::map<std::string, double>;
// Every limit at its default.
CardLimits DefaultCardLimits();

// The result's figures graded by `limits` (missing keys take no bound).
std::vector<CardFigure> GradeCard(const CardResult& result, const CardLimits& limits);

} // namespace sonivel
