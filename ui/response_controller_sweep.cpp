// The sweep method of "Measure Response": one exponential sweep played through the run's
// devices on its worker thread (16-bit streams), deconvolved once the sweep and its tail are
// in, and read at the run's frequencies.

#include "ui/response_controller.hpp"

#include "measure/csv.hpp"
#include "platform/conversions.hpp"
#include "ui/error_guard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sonivel {

namespace {

// Rounds to the nearest whole hertz for text, halves away from zero: 22.4 reads as 22 and 22.5 as
// 23.
std::string WholeHz(double hz) {
    return IntToStr(static_cast<std::int64_t>(std::llround(hz)));
}

} // namespace

// Refuses an empty list before any member is touched, so a rejected start leaves the earlier
// sweep's state as it was. After a true return, RunMessage and SweepResult go by the members set
// here.
bool ResponseController::PrepareSweep(const std::vector<double>& frequencies) {
    if (frequencies.empty()) {
        boxes_.ShowMessage("The frequency list is empty.", kMeasureCaption);
        return false;
    }
    sweeping_ = true;
    sweep_.reset();
    sweepFrequencies_ = frequencies;
    // A fresh plan first, so fields not set below return to their defaults instead of keeping an
    // earlier sweep's values.
    sweepPlan_ = SweepRunPlan();
    sweepPlan_.Sweep.Seconds = request_.SweepSeconds;
    sweepPlan_.Sweep.SampleRate = rate_;
    sweepPlan_.Level = request_.Level;
    sweepPlan_.OutputCalibration = host_.OutputCalibrationDb();
    return true;
}

void ResponseController::ShowSweepProgress(SweepPhase phase, double fraction) {
    if (!progress_) {
        return;
    }
    // The fallback text also covers Capturing while sweep_ is still empty, because the band's
    // limits can only be read from an existing sweep.
    std::string text = "Waiting for the input";
    if (phase == SweepPhase::PreRoll) {
        text = "Silence before the sweep";
    } else if (phase == SweepPhase::Capturing && sweep_) {
        text = "Measuring the sweep, " + WholeHz(sweep_->Sweep().StartHz) + " Hz to " +
               WholeHz(sweep_->Sweep().EndHz) + " Hz";
    }
    progress_->ShowSweep(text, fraction);
}

const std::string& ResponseController::RunMessage() const {
    // A failure text wins. A sweep, or no stepped run at all, also answers with failure_, even
    // when it is empty, so run_ is dereferenced only when it is set.
    return !failure_.empty() || sweeping_ || !run_ ? failure_ : run_->Message();
}

ResponseResult ResponseController::SweepResult() const {
    // Needs a sweep in sweep_, which is dereferenced untested. The dwell is added afterwards
    // because SweepResponseResult sees the sweep but not the request.
    ResponseResult result = SweepResponseResult(*sweep_, sweepFrequencies_, request_.Smoothing);
    result.DwellMs = request_.DwellMs;
    return result;
}

namespace {

// The impulse response shown: from 2 ms before the earlier channel's peak to 20 ms after the
// later one's, inside the positive times.
constexpr double kImpulseBeforeSeconds = 0.002;
constexpr double kImpulseAfterSeconds = 0.02;

std::vector<ChannelPoint> ImpulseCurve(const ImpulseResponse& left, const ImpulseResponse& right) {
    std::vector<ChannelPoint> curve;
    const std::size_t size = std::min(left.Samples.size(), right.Samples.size());
    // A rate of zero would divide by zero in the time axis, so it yields an empty curve, as
    // missing samples do.
    if (size == 0 || left.SampleRate <= 0) {
        return curve;
    }
    const double rate = static_cast<double>(left.SampleRate);
    const auto before = static_cast<std::int64_t>(std::llround(kImpulseBeforeSeconds * rate));
    const auto after = static_cast<std::int64_t>(std::llround(kImpulseAfterSeconds * rate));
    const std::int64_t half = static_cast<std::int64_t>(size / 2);
    const std::int64_t first =
        std::max<std::int64_t>(0, std::min(left.PeakIndex, right.PeakIndex) - before);
    // At 48000 Hz the margins are 96 and 960 samples: peaks at 500 and 510 give first = 404 and
    // last = 1470, if half is at least that. The last index is excluded, and the curve is empty
    // when first reaches it.
    const std::int64_t last = std::min(half, std::max(left.PeakIndex, right.PeakIndex) + after);
    for (std::int64_t i = first; i < last; ++i) {
        const auto at = static_cast<std::size_t>(i);
        curve.push_back(
            {1000.0 * static_cast<double>(i) / rate, left.Samples[at], right.Samples[at]});
    }
    return curve;
}

} // namespace

ResponseResult SweepResponseResult(const SweepRun& run, const std::vector<double>& frequencies,
                                   std::int32_t smoothing) {
    ResponseResult result;
    const SweepSpec& band = run.Sweep();
    std::vector<double> nominals;
    for (const double hz : frequencies) {
        // Both band limits count as inside. A frequency beyond them becomes a note, not a point,
        // so Points can be shorter than the requested list.
        if (hz >= band.StartHz && hz <= band.EndHz) {
            nominals.push_back(hz);
        } else {
            result.Notes.push_back(CsvHz(hz) + " Hz: outside the sweep's " + WholeHz(band.StartHz) +
                                   " Hz to " + WholeHz(band.EndHz) + " Hz, not measured");
        }
    }
    result.Points = SweepResponsePoints(run, nominals, smoothing);
    // One empty note per point keeps PointNotes parallel to Points, which the window reads by the
    // same index.
    result.PointNotes.assign(result.Points.size(), std::string());
    result.Notes.insert(result.Notes.end(), run.Notes().begin(), run.Notes().end());
    if (run.Left().LatencyFrames != run.Right().LatencyFrames) {
        result.Notes.push_back("the channels' latencies differ: left " +
                               std::to_string(run.Left().LatencyFrames) + ", right " +
                               std::to_string(run.Right().LatencyFrames) + " frames");
    }
    // The round trip is the left channel's latency; a differing right one shows up only in the
    // note above.
    result.RoundTripFrames = run.Left().LatencyFrames;

    const auto phaseLeft = LinearResponse(run.Left().Impulse, smoothing);
    const auto phaseRight = LinearResponse(run.Right().Impulse, smoothing);
    // Left and right are paired by index and take the left's frequency, so both curves must lie on
    // the same frequency grid. The shorter one sets the length.
    for (std::size_t i = 0; i < std::min(phaseLeft.size(), phaseRight.size()); ++i) {
        result.Phase.push_back({phaseLeft[i].Hz, phaseLeft[i].PhaseDeg, phaseRight[i].PhaseDeg});
    }
    result.Impulse = ImpulseCurve(run.Left().Impulse, run.Right().Impulse);
    result.ImpulseLeft = LinearImpulse(run.Left().Impulse);
    result.ImpulseRight = LinearImpulse(run.Right().Impulse);
    result.SampleRate = run.Left().Impulse.SampleRate;
    const auto thdLeft = HarmonicResponse(run.Left().Impulse);
    const auto thdRight = HarmonicResponse(run.Right().Impulse);
    for (std::size_t i = 0; i < std::min(thdLeft.size(), thdRight.size()); ++i) {
        // No harmonic at all reads as the THD view's floor; none measurable leaves the point out.
        if (!std::isnan(thdLeft[i].ThdDb) && !std::isnan(thdRight[i].ThdDb)) {
            result.ThdCurve.push_back({thdLeft[i].Hz, std::max(thdLeft[i].ThdDb, kThdFloorDb),
                                       std::max(thdRight[i].ThdDb, kThdFloorDb)});
        }
    }
    // The phase and THD at the run's own frequencies, for its CSV.
    result.CurvesAtPoints = SweepPointCurves(run, nominals, smoothing);
    return result;
}

} // namespace sonivel
