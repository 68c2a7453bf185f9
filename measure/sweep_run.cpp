/*
 * Builds the samples to play, then steps a run from Idle through PreRoll and Capturing to an end
 * phase as captured blocks arrive, each step answering with a command for the driver. The
 * constructor fixes the samples and the frame counts, and Start() must come before OnBlock(),
 * which ignores blocks until then. The block that completes the capture also runs the whole
 * analysis, through Finish(). Both timed phases count in seen_, which restarts between them. The
 * free functions turn a finished run's impulse responses into table rows.
 */
#include "measure/sweep_run.hpp"

#include "core/geometry.hpp"
#include "generator/tone.hpp"
#include "measure/levels.hpp"
#include "measure/round_trip.hpp"
#include "meter/analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sonivel {

namespace {

// The input's RMS before the sweep, above which the run notes it was not quiet (dB re a
// full-scale sine): the stepped run's quiet mark.
constexpr double kQuietRmsDb = -40.0;
// The impulse's peak must stand this far above the noise of the deconvolution to count as
// the sweep come back.
constexpr double kArrivalMarginDb = 30.0;

double PowerDb(long double power, std::int64_t frames) {
    // The negated test also catches NaN. A full-scale sine has a mean square of 0.5, so 2 x 0.5 =
    // 1 reads 0 dB.
    if (frames <= 0 || !(power > 0.0L)) {
        return -200.0;
    }
    // RMS re a full-scale sine: 10 log10(2 x mean square).
    return static_cast<double>(10.0L * std::log10(2.0L * power / static_cast<long double>(frames)));
}

// One decimal and "." whatever the locale.
std::string DbText1(double db) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, db, std::chars_format::fixed, 1);
    // to_chars writes no terminator, so the string must end at result.ptr.
    return {text, result.ptr};
}

} // namespace

std::vector<ResponsePoint> SweepResponsePoints(const SweepRun& run,
                                               const std::vector<double>& nominals,
                                               std::int32_t smoothing) {
    const auto left = LinearResponseAt(run.Left().Impulse, nominals, smoothing);
    const auto right = LinearResponseAt(run.Right().Impulse, nominals, smoothing);
    const double wire = run.WireReadingDb();
    std::vector<ResponsePoint> points;
    points.reserve(nominals.size());
    for (std::size_t i = 0; i < nominals.size(); ++i) {
        ResponsePoint p;
        p.Nominal = nominals[i];
        p.Frequency = PlayedFrequency(nominals[i]);
        // Peak and RMS share one value because RMS is referred to a full-scale sine, so a sine
        // reads the same on both scales: a wire reading of -10 dB and a magnitude of -3 dB give
        // -13 dB in each.
        p.PeakLeftDb = p.RmsLeftDb = wire + left[i].MagnitudeDb;
        p.PeakRightDb = p.RmsRightDb = wire + right[i].MagnitudeDb;
        points.push_back(p);
    }
    return points;
}

std::vector<PointCurves> SweepPointCurves(const SweepRun& run, const std::vector<double>& nominals,
                                          std::int32_t smoothing) {
    const auto atLeft = LinearResponseAt(run.Left().Impulse, nominals, smoothing);
    const auto atRight = LinearResponseAt(run.Right().Impulse, nominals, smoothing);
    const auto harmonicsLeft = HarmonicResponseAt(run.Left().Impulse, nominals);
    const auto harmonicsRight = HarmonicResponseAt(run.Right().Impulse, nominals);
    std::vector<PointCurves> curves(nominals.size());
    for (std::size_t i = 0; i < curves.size(); ++i) {
        // Where either channel has no entry for a point, both keep the defaults of PointCurves.
        if (i < atLeft.size() && i < atRight.size()) {
            curves[i].PhaseLeftDeg = atLeft[i].PhaseDeg;
            curves[i].PhaseRightDeg = atRight[i].PhaseDeg;
        }
        if (i < harmonicsLeft.size() && i < harmonicsRight.size()) {
            // The argument order matters: std::max returns its first argument when the comparison
            // fails, as it does with NaN. Swapped, a missing THD would read as the floor.
            curves[i].ThdLeftDb = std::max(harmonicsLeft[i].ThdDb, kThdFloorDb); // NaN stays NaN
            curves[i].ThdRightDb = std::max(harmonicsRight[i].ThdDb, kThdFloorDb);
        }
    }
    return curves;
}

double MaxSweepSecondsAt(std::int32_t rate) {
    // A stereo frame takes two values of the buffer. If it held 480000 frames and the lead were
    // 4800, a rate of 48000 would leave 9.9 s.
    const double frames = static_cast<double>(kLoopBufferValues / 2);
    const auto lead = static_cast<double>(RoundTripLeadFrames(rate));
    return (frames - lead) / std::max<std::int32_t>(rate, 1);
}

SweepRun::SweepRun(SweepRunPlan plan)
    : plan_(std::move(plan)) {
    // Normalising comes first because the rate read next, and every frame count derived from it,
    // must be the normalised one.
    plan_.Sweep = NormalisedSweep(plan_.Sweep);
    const std::int32_t rate = plan_.Sweep.SampleRate;
    plan_.Sweep.Seconds = std::min(plan_.Sweep.Seconds, MaxSweepSecondsAt(rate));
    // The sweep at the tone's own peak for the level: the generator's scale and rounding.
    const std::int16_t peak = TonePeak(plan_.Level, plan_.OutputCalibration);
    plan_.Sweep.Amplitude = static_cast<double>(peak) / kCalPeakMax;
    // The shape is made at amplitude 1 and scaled by the integer peak below, so the level is
    // applied once: a value of 0.5 with a peak of 10000 is stored as 5000.
    SweepSpec unit = plan_.Sweep;
    unit.Amplitude = 1.0;
    const std::vector<double> shape = MakeSweep(unit);
    const auto lead = static_cast<std::size_t>(RoundTripLeadFrames(rate));
    samples_.assign(lead + shape.size(), 0);
    played_.assign(lead + shape.size(), 0.0);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        samples_[lead + i] = static_cast<std::int16_t>(std::lrint(shape[i] * peak));
        // Taken from the rounded sample, not from the shape, so the reference for the
        // deconvolution carries the same rounding as what was played.
        played_[lead + i] = samples_[lead + i] / static_cast<double>(kFullScale);
    }
    // At 48000 Hz the pre-roll is 12000 frames and the tail 36000. The capture length includes the
    // lead, since samples_ does.
    preRollFrames_ = std::llround(kSweepPreRollSeconds * rate);
    captureFrames_ =
        static_cast<std::int64_t>(samples_.size()) + std::llround(kSweepTailSeconds * rate);
}

SweepCommand SweepRun::Start() {
    // A run is used once: after it has left Idle, a further call changes nothing.
    if (phase_ != SweepPhase::Idle) {
        return SweepCommand::None;
    }
    if (samples_.empty() || plan_.Sweep.Amplitude <= 0.0) {
        return Fail("the sweep's level is too low to play");
    }
    phase_ = SweepPhase::PreRoll;
    seen_ = 0;
    return SweepCommand::Silence;
}

bool SweepRun::Done() const {
    return phase_ == SweepPhase::Finished || phase_ == SweepPhase::Cancelled ||
           phase_ == SweepPhase::Failed;
}

double SweepRun::Progress() const {
    if (phase_ == SweepPhase::Finished) {
        return 1.0;
    }
    // During the pre-roll seen_ counts other frames, so progress stays 0 until the capture begins.
    if (phase_ != SweepPhase::Capturing || captureFrames_ == 0) {
        return 0.0;
    }
    return static_cast<double>(seen_) / static_cast<double>(captureFrames_);
}

SweepCommand SweepRun::OnBlock(const std::int16_t* frames, std::int32_t count) {
    if (frames == nullptr || count <= 0 || Done() || phase_ == SweepPhase::Idle) {
        return SweepCommand::None;
    }
    // Multiplying by the reciprocal brings raw samples to calibrated scale: with a factor of
    // 32768, a sample of 16384 becomes 0.5. The lower bound limits the gain a tiny factor could
    // cause.
    const double left = 1.0 / std::max(plan_.CalFactorLeft, kCalFactorMin);
    const double right = 1.0 / std::max(plan_.CalFactorRight, kCalFactorMin);
    if (phase_ == SweepPhase::PreRoll) {
        for (std::int32_t i = 0; i < count; ++i) {
            const long double l = frames[2 * i] * left;
            const long double r = frames[2 * i + 1] * right;
            preRollPowerLeft_ += l * l;
            preRollPowerRight_ += r * r;
            preRollTail_.push_back(static_cast<double>(l));
            preRollTail_.push_back(static_cast<double>(r));
        }
        // Counted in values, two per frame. An even count keeps the left sample first after the
        // erase, which Finish() relies on when it separates the channels.
        const auto keep = static_cast<std::size_t>(2 * RoundTripLeadFrames(plan_.Sweep.SampleRate));
        if (preRollTail_.size() > keep) {
            preRollTail_.erase(preRollTail_.begin(),
                               preRollTail_.end() - static_cast<std::ptrdiff_t>(keep));
        }
        seen_ += count;
        // The block that crosses the limit belongs wholly to the pre-roll. With 12000 frames
        // wanted and blocks of 1024, the twelfth reaches 12288 and the capture starts with the
        // thirteenth; the level is therefore averaged over seen_, not preRollFrames_.
        if (seen_ < preRollFrames_) {
            return SweepCommand::None;
        }
        preRollLeftDb_ = PowerDb(preRollPowerLeft_, seen_);
        preRollRightDb_ = PowerDb(preRollPowerRight_, seen_);
        if (std::max(preRollLeftDb_, preRollRightDb_) > kQuietRmsDb) {
            notes_.push_back("input not quiet before the sweep: " +
                             DbText1(std::max(preRollLeftDb_, preRollRightDb_)) + " dB RMS");
        }
        phase_ = SweepPhase::Capturing;
        seen_ = 0;
        capturedLeft_.reserve(static_cast<std::size_t>(captureFrames_));
        capturedRight_.reserve(static_cast<std::size_t>(captureFrames_));
        return SweepCommand::Play;
    }
    bool clipped = false;
    // Frames beyond the capture length are dropped, so both channels end with exactly
    // captureFrames_ values.
    for (std::int32_t i = 0; i < count && seen_ < captureFrames_; ++i, ++seen_) {
        const std::int16_t l = frames[2 * i];
        const std::int16_t r = frames[2 * i + 1];
        // Clipping is judged on the raw samples, before calibration. They are promoted to int, so
        // the absolute value of -32768 does not overflow.
        clipped = clipped || std::abs(l) > kOverThreshold || std::abs(r) > kOverThreshold;
        capturedLeft_.push_back(l * left);
        capturedRight_.push_back(r * right);
    }
    // The search keeps the note single however many blocks clip.
    if (clipped &&
        std::find(notes_.begin(), notes_.end(), "input clipped during the sweep") == notes_.end()) {
        notes_.emplace_back("input clipped during the sweep");
    }
    if (seen_ < captureFrames_) {
        return SweepCommand::None;
    }
    return Finish();
}

SweepCommand SweepRun::Finish() {
    const SweepSpec& spec = plan_.Sweep;
    // The frames of silence after the sweep, which are also the limit on an acceptable delay: an
    // impulse peak at or beyond this index does not count as arrived.
    const auto tail =
        static_cast<std::int64_t>(captureFrames_ - static_cast<std::int64_t>(samples_.size()));
    bool arrived[2] = {false, false};
    SweepChannel* channels[2] = {&left_, &right_};
    const std::vector<double>* captured[2] = {&capturedLeft_, &capturedRight_};
    for (int c = 0; c < 2; ++c) {
        SweepChannel& ch = *channels[c];
        ch.Impulse = Deconvolve(played_, *captured[c], spec);
        // The round trip as every measurement reads it, over the pre-roll's last frames and
        // the capture; the impulse's peak where the sweep is not found in the capture (the
        // channel then has its note).
        std::vector<double> withPreRoll;
        withPreRoll.reserve(preRollTail_.size() / 2 + captured[c]->size());
        for (std::size_t i = static_cast<std::size_t>(c); i < preRollTail_.size(); i += 2) {
            withPreRoll.push_back(preRollTail_[i]);
        }
        const auto before = static_cast<std::int64_t>(withPreRoll.size());
        withPreRoll.insert(withPreRoll.end(), captured[c]->begin(), captured[c]->end());
        // The zero is the Play's first frame as an index into the joined signal: with 4800 frames
        // before the capture and playBegan_ at -200 it is 4600. The fallback peak counts from the
        // capture's start, so a peak at 300 gives 500. PlayBegan() must be called before the last
        // block to have an effect here.
        ch.LatencyFrames = RoundTripLatency(played_, withPreRoll, before + playBegan_)
                               .value_or(ch.Impulse.PeakIndex - playBegan_);
        const std::vector<double>& h = ch.Impulse.Samples;
        const double peak = std::abs(h[static_cast<std::size_t>(ch.Impulse.PeakIndex)]);
        ch.PeakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -400.0;
        // The deconvolution's noise: a quarter of the response, well after the linear part
        // and before the harmonics' (which lie at the end).
        const std::size_t n = h.size();
        // Indices wrap round the end of the response. With n = 65536 and the peak at 1000, the
        // noise is read from 17384 up to 33767.
        const std::size_t from = (static_cast<std::size_t>(ch.Impulse.PeakIndex) + n / 4) % n;
        long double power = 0.0L;
        for (std::size_t i = 0; i < n / 4; ++i) {
            const double v = h[(from + i) % n];
            power += static_cast<long double>(v) * v;
        }
        const double noise =
            std::sqrt(static_cast<double>(power / static_cast<long double>(n / 4)));
        // The margin is a ratio of about 31.6 in amplitude. The test for a positive peak is needed
        // because in pure silence peak and noise are both 0 and the comparison alone would pass.
        arrived[c] = peak > 0.0 && peak >= noise * std::pow(10.0, kArrivalMarginDb / 20.0) &&
                     ch.Impulse.PeakIndex < tail;
    }
    capturedLeft_ = {};
    capturedRight_ = {};
    preRollTail_ = {};
    // The run fails only when both channels are missing; with one present it finishes and the
    // other gets a note.
    if (!arrived[0] && !arrived[1]) {
        return Fail("no sweep came back from the output within " + DbText1(kSweepTailSeconds) +
                    " s");
    }
    for (int c = 0; c < 2; ++c) {
        if (!arrived[c]) {
            notes_.push_back(std::string(c == 0 ? "left" : "right") +
                             " channel: no sweep came back (its readings are noise)");
        }
    }
    phase_ = SweepPhase::Finished;
    return SweepCommand::Finished;
}

SweepCommand SweepRun::Cancel() {
    // An ended run keeps its phase and results. Otherwise the new phase makes OnBlock() ignore
    // blocks still on their way.
    if (Done()) {
        return SweepCommand::None;
    }
    phase_ = SweepPhase::Cancelled;
    capturedLeft_ = {};
    capturedRight_ = {};
    return SweepCommand::Cancelled;
}

SweepCommand SweepRun::Fail(std::string message) {
    phase_ = SweepPhase::Failed;
    message_ = std::move(message);
    return SweepCommand::Failed;
}

double SweepRun::WireReadingDb() const {
    // Uses the same rounded peak as the constructor, so the reading follows what was really played
    // rather than the requested level: a peak of 3277 against a full scale of 32767 reads about
    // -20 dB.
    const std::int16_t peak = TonePeak(plan_.Level, plan_.OutputCalibration);
    return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak) / kFullScale) : -400.0;
}

} // namespace sonivel
