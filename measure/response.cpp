#include "measure/response.hpp"

#include "core/geometry.hpp"
#include "measure/tone_analysis.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace sonivel {

namespace {

// A block's peak rises above the floor when it is more than twice the floor plus 4
// calibrated steps: 6 dB above a noisy floor, a few steps above a silent one.
bool AboveFloor(std::int32_t peak, std::int32_t floor) {
    return peak > 2 * floor + 4;
}

std::string HzText(double frequency) {
    std::string text = FloatToStrFixed(static_cast<long double>(frequency), 1);
    const char separator = DecimalSeparator();
    if (text.size() >= 2 && text[text.size() - 2] == separator && text.back() == '0') {
        text.resize(text.size() - 2);
    }
    return text;
}

// A level as shown: rounded to 0.01 dB, halves away from zero.
double Shown(double db) {
    return static_cast<double>(StrToFloat(FloatToStrFixed(static_cast<long double>(db), 2)));
}

double LevelOf(const ResponsePoint& point, LevelKind kind, bool left) {
    if (kind == LevelKind::Peak) {
        return left ? point.PeakLeftDb : point.PeakRightDb;
    }
    // A point without the tone analysis (a sweep's, or one read from an older CSV file) has
    // no selective level of its own: its RMS level stands for it, never the floor the field
    // keeps.
    if (kind == LevelKind::Selective && point.Analysed) {
        return left ? point.SelectiveLeftDb : point.SelectiveRightDb;
    }
    return left ? point.RmsLeftDb : point.RmsRightDb;
}

} // namespace

std::int32_t PlayedFrequency(double nominal) {
    if (!(nominal > 0.0) || nominal > 2147483647.0) {
        return 0;
    }
    return static_cast<std::int32_t>(Round(static_cast<long double>(nominal)));
}

ResponsePlan MakeResponsePlan(std::vector<double> frequencies, double level, std::int32_t dwellMs,
                              std::int32_t sampleRate) {
    ResponsePlan plan;
    plan.Frequencies = std::move(frequencies);
    plan.Level = level;
    plan.DwellMs = dwellMs;
    plan.SampleRate = sampleRate;
    plan.BlockFrames = FramesPerBlock(sampleRate);
    return plan;
}

ResponseRun::ResponseRun(ResponsePlan plan)
    : plan_(std::move(plan)) {
    plan_.DwellMs = std::clamp(plan_.DwellMs, kMinDwellMs, kMaxDwellMs);
    plan_.SampleRate = std::max(plan_.SampleRate, 1);
    plan_.BlockFrames = std::max(plan_.BlockFrames, 1);
    dwellFrames_ = std::max<std::int64_t>(MsToFrames(plan_.DwellMs), 1);
    for (const double nominal : plan_.Frequencies) {
        const std::int32_t played = PlayedFrequency(nominal);
        if (played <= 0) {
            notes_.push_back("Skipped " + HzText(nominal) + " Hz: not a frequency above 0 Hz");
        } else if (static_cast<std::int64_t>(played) * 2 >= plan_.SampleRate) {
            notes_.push_back("Skipped " + HzText(nominal) +
                             " Hz: at or above half the sample rate (" +
                             IntToStr(plan_.SampleRate) + " Hz)");
        } else {
            nominals_.push_back(nominal);
            played_.push_back(played);
        }
    }
}

std::int64_t ResponseRun::MsToFrames(std::int32_t ms) const {
    // Rounded up: the dwell is at least as long as asked.
    return (static_cast<std::int64_t>(ms) * plan_.SampleRate + 999) / 1000;
}

namespace {

// How far the RMS of a sine over `frames` samples can stray, relative to its power, with
// the phase: the sum of sin^2 over N samples is N/2 less a sum of cosines bounded by
// |sin(N theta)| / (2 |sin theta|), theta = 2 pi f / rate.
long double WindowRipple(std::int64_t frames, std::int32_t frequency, std::int32_t rate) {
    const long double theta = 2.0L * std::numbers::pi_v<long double> * frequency / rate;
    const long double n = static_cast<long double>(frames);
    const long double denominator = n * std::fabs(std::sin(theta));
    if (!(denominator > 0.0L)) {
        return 1.0L;
    }
    return std::min(std::fabs(std::sin(n * theta)) / denominator, 0.5L);
}

constexpr long double kRippleGoal = 0.01L; // 0.09 dB between two windows
// The RMS of a dwell within 0.002 dB of the sine's whatever its phase.
constexpr long double kDwellRmsGoal = 0.00046L;

} // namespace

std::int64_t ResponseRun::DwellFramesFor(std::int32_t frequency) const {
    // Whole blocks are measured, so the dwell ends on a block's end. The point's reading, the
    // selective level, takes whole periods of the tone from the dwell's samples by itself;
    // the RMS beside it is exact only over whole periods: over a stretch that is not, it is
    // off by up to WindowRipple of its power (0.23 dB for 2.1 periods at 20 Hz). So when the
    // first count of blocks that reaches the dwell leaves the RMS further off than
    // kDwellRmsGoal, the blocks are chosen, among that count and up to half as many more, as
    // the count that comes nearest to whole periods relative to the periods spanned (the
    // first count on ties).
    const std::int64_t block = plan_.BlockFrames;
    const std::int64_t first = (dwellFrames_ + block - 1) / block;
    if (WindowRipple(first * block, frequency, plan_.SampleRate) <= kDwellRmsGoal) {
        return first * block;
    }
    const long double perBlock = static_cast<long double>(block) * frequency / plan_.SampleRate;
    std::int64_t best = first;
    long double bestError = 2.0L;
    for (std::int64_t n = first; n <= first + first / 2; ++n) {
        const long double periods = perBlock * static_cast<long double>(n);
        const long double error =
            std::fabs(periods - std::nearbyint(periods)) / std::max(periods, 1.0L);
        if (error < bestError) {
            bestError = error;
            best = n;
        }
    }
    return best * block;
}

std::int32_t ResponseRun::WindowBlocksFor(std::int32_t frequency) const {
    const std::int64_t block = plan_.BlockFrames;
    const std::int64_t f = std::max(frequency, 1);
    // Blocks that hold one period at least: ceil(rate / f / block).
    const std::int64_t first =
        std::max<std::int64_t>((plan_.SampleRate + f * block - 1) / (f * block), 1);
    std::int64_t best = first;
    long double bestRipple = 2.0L;
    for (std::int64_t n = first; n <= 4 * first; ++n) {
        const long double ripple = WindowRipple(n * block, frequency, plan_.SampleRate);
        if (ripple < bestRipple) {
            bestRipple = ripple;
            best = n;
        }
        if (ripple <= kRippleGoal) {
            break;
        }
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(best, 1 << 20));
}

std::int32_t ResponseRun::SelectiveWindowBlocksFor(std::int32_t frequency) const {
    const std::int64_t block = plan_.BlockFrames;
    const std::int64_t f = std::max(frequency, 1);
    const std::int64_t blocks =
        std::max<std::int64_t>((plan_.SampleRate + f * block - 1) / (f * block), 1);
    return static_cast<std::int32_t>(std::min<std::int64_t>(blocks, 1 << 20));
}

double ResponseRun::WindowRippleDb(std::int32_t frequency) const {
    const long double r =
        WindowRipple(static_cast<std::int64_t>(WindowBlocksFor(frequency)) * plan_.BlockFrames,
                     frequency, plan_.SampleRate);
    return static_cast<double>(10.0L * Log10((1.0L + r) / (1.0L - r)));
}

std::int64_t ResponseRun::SettleFrames() const {
    return roundTrip_ + 2 * static_cast<std::int64_t>(plan_.BlockFrames);
}

ResponseAction ResponseRun::Start() {
    if (phase_ != ResponsePhase::Idle) {
        return {};
    }
    if (played_.empty()) {
        phase_ = ResponsePhase::Finished;
        return {ResponseCommand::Finished};
    }
    phase_ = ResponsePhase::Quiet;
    sinceAction_ = 0;
    quietBlocks_ = 0;
    quietLevels_ = StereoLevels{};
    return {ResponseCommand::Silence};
}

ResponseAction ResponseRun::PlayCurrent() {
    sinceAction_ = 0;
    levels_ = StereoLevels{};
    window_ = WindowBlocksFor(played_[step_]);
    selectiveWindow_ = SelectiveWindowBlocksFor(played_[step_]);
    // A dwell too short to hold two RMS windows is watched by the selective level instead.
    selectiveGuard_ =
        DwellFramesFor(played_[step_]) < static_cast<std::int64_t>(window_ + 1) * plan_.BlockFrames;
    rippleDb_ = WindowRippleDb(played_[step_]);
    recent_.clear();
    retries_ = 0;
    unsteady_ = false;
    unsteadyDb_ = 0.0;
    StartDwell();
    return {ResponseCommand::Play, played_[step_], plan_.Level};
}

ResponseAction ResponseRun::Fail(std::string message) {
    phase_ = ResponsePhase::Failed;
    message_ = std::move(message);
    return {ResponseCommand::Failed};
}

ResponseAction ResponseRun::OnBlock(const BlockMeasure& block) {
    if (Done() || phase_ == ResponsePhase::Idle) {
        return {};
    }
    sinceAction_ += block.Power.Frames;
    const std::int32_t left = block.Readings.Left.CalPeak;
    const std::int32_t right = block.Readings.Right.CalPeak;
    switch (phase_) {
    case ResponsePhase::Quiet: {
        quietBlocks_ = left <= kQuietPeak && right <= kQuietPeak ? quietBlocks_ + 1 : 0;
        quietLevels_.Add(block);
        const bool timedOut = sinceAction_ >= MsToFrames(kQuietTimeoutMs);
        const bool ready = quietBlocks_ >= 2 || timedOut;
        if (ready) {
            // The floor: the highest peak of this block and the one before.
            floorLeft_ = std::max(previousLeft_, left);
            floorRight_ = std::max(previousRight_, right);
        }
        if (ready && quietBlocks_ < 2) {
            // Given up: something else plays into the input, and may be in every reading.
            notQuiet_ = true;
            noiseLeftDb_ = quietLevels_.Left.RmsDb();
            noiseRightDb_ = quietLevels_.Right.RmsDb();
            notes_.push_back("Input not quiet before the first tone: " +
                             FloatToStrFixed(static_cast<long double>(noiseLeftDb_), 2) +
                             " dB left, " +
                             FloatToStrFixed(static_cast<long double>(noiseRightDb_), 2) +
                             " dB right (RMS) for " + IntToStr(kQuietTimeoutMs / 1000) +
                             " s; another signal may be in every reading");
        }
        previousLeft_ = left;
        previousRight_ = right;
        if (!ready) {
            return {};
        }
        phase_ = ResponsePhase::Onset;
        return PlayCurrent();
    }
    case ResponsePhase::Onset:
        if (AboveFloor(left, floorLeft_) || AboveFloor(right, floorRight_)) {
            roundTrip_ = sinceAction_;
            phase_ = ResponsePhase::Settling;
        } else if (sinceAction_ >= MsToFrames(kOnsetTimeoutMs)) {
            return Fail("No tone came back on the input within " +
                        IntToStr(kOnsetTimeoutMs / 1000) +
                        " s: check the input and output devices and their connection");
        }
        return {};
    case ResponsePhase::Settling: {
        // A block that ends within the settling time is discarded whole; after it, the
        // dwell starts with the first block that ends two steady windows.
        WindowBlock window = WindowOf(block);
        window.Measure = block;
        window.Measure.Samples = nullptr;
        window.Measure.FloatSamples = nullptr;
        window.Start = sinceAction_ - block.Power.Frames;
        recent_.push_back(window);
        const std::size_t keep = 2 * static_cast<std::size_t>(window_);
        if (recent_.size() > keep) {
            recent_.erase(recent_.begin(),
                          recent_.begin() + static_cast<std::ptrdiff_t>(recent_.size() - keep));
        }
        if (OpenDwellWithSteadyBlocks()) {
            break;
        }
        if (sinceAction_ > SettleFrames() &&
            (ArrivalSteady() || ArrivalSteadySelective() ||
             sinceAction_ > SettleFrames() + MsToFrames(kArrivalTimeoutMs))) {
            phase_ = ResponsePhase::Dwelling;
            recent_.clear();
            DwellBlock(block, window);
            break;
        }
        return {};
    }
    case ResponsePhase::Dwelling:
        if (!DwellBlock(block, WindowOf(block))) {
            return {};
        }
        break;
    default:
        return {};
    }
    // Dwelling.
    if (levels_.Left.Frames() < DwellFramesFor(played_[step_])) {
        return {};
    }
    return FinishPoint();
}

ResponseRun::WindowLevel ResponseRun::LevelOfWindow(const std::vector<WindowBlock>& blocks,
                                                    std::size_t end, std::size_t count) const {
    long double left = 0.0L;
    long double right = 0.0L;
    std::int64_t frames = 0;
    WindowLevel level;
    for (std::size_t i = end - count; i < end; ++i) {
        left += blocks[i].PowerLeft;
        right += blocks[i].PowerRight;
        frames += blocks[i].Frames;
        level.ToneLeft = level.ToneLeft || AboveFloor(blocks[i].PeakLeft, floorLeft_);
        level.ToneRight = level.ToneRight || AboveFloor(blocks[i].PeakRight, floorRight_);
    }
    const auto db = [frames](long double power) {
        if (!(power > 0.0L) || frames <= 0) {
            return static_cast<double>(kRmsFloorDb);
        }
        return std::max(static_cast<double>(10.0L * Log10(2.0L * power / frames)), kRmsFloorDb);
    };
    level.Left = db(left);
    level.Right = db(right);
    return level;
}

bool ResponseRun::ArrivalSteady() const {
    const std::size_t n = static_cast<std::size_t>(window_);
    if (recent_.size() < 2 * n) {
        return false;
    }
    const WindowLevel before = LevelOfWindow(recent_, recent_.size() - n, n);
    const WindowLevel last = LevelOfWindow(recent_, recent_.size(), n);
    const double tolerance = kArrivalToleranceDb + rippleDb_;
    // A channel at its floor in both windows (muted, or nothing connected) is steady.
    const bool left =
        !(before.ToneLeft || last.ToneLeft) || std::fabs(before.Left - last.Left) <= tolerance;
    const bool right =
        !(before.ToneRight || last.ToneRight) || std::fabs(before.Right - last.Right) <= tolerance;
    // Silence on both channels is the tone not yet back, not a steady input.
    const bool tone = (before.ToneLeft && last.ToneLeft) || (before.ToneRight && last.ToneRight);
    return tone && left && right;
}

namespace {

// The calibrated samples of the blocks [begin, end) of one channel.
template <typename Blocks, typename Pick>
std::vector<double> Joined(const Blocks& blocks, std::size_t begin, std::size_t end, Pick pick) {
    std::vector<double> samples;
    for (std::size_t i = begin; i < end; ++i) {
        const std::vector<double>& part = pick(blocks[i]);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

// A channel's selective reading over one window: the amplitude, and whether it stands
// clear of the residual (eight standard errors of the fit, sigma sqrt(2 / N)).
struct SelectiveWindow {
    double Amplitude = 0.0;
    double Error = 0.0; // the fit's standard error of the amplitude
    bool Tone = false;
};

SelectiveWindow SelectiveOf(const std::vector<double>& samples, double rate, double frequency) {
    SelectiveWindow window;
    if (samples.size() < 8) {
        return window;
    }
    const ToneChannel tone = AnalyseChannel(samples, rate, frequency);
    // THD+N is the residual's RMS against the fundamental's RMS.
    const double sigma = tone.Thdn * tone.Amplitude / std::sqrt(2.0);
    window.Amplitude = tone.Amplitude;
    window.Error = sigma * std::sqrt(2.0 / static_cast<double>(samples.size()));
    window.Tone = tone.Amplitude > 8.0 * window.Error && tone.Amplitude > 1e-7;
    return window;
}

// The RMS level of the first whole periods of `frequency` in the calibrated samples (a
// full-scale sine reads 0 dB), held to the floor.
double WholePeriodRmsDb(const std::vector<double>& samples, double rate, double frequency) {
    const auto frames = static_cast<std::size_t>(
        WholePeriodFrames(static_cast<std::int64_t>(samples.size()), rate, frequency));
    long double power = 0.0L;
    for (std::size_t k = 0; k < frames; ++k) {
        power += static_cast<long double>(samples[k]) * samples[k];
    }
    if (!(power > 0.0L) || frames == 0) {
        return kRmsFloorDb;
    }
    return std::max(static_cast<double>(10.0L * Log10(2.0L * power / frames)), kRmsFloorDb);
}

} // namespace

bool ResponseRun::ArrivalSteadySelective() const {
    const std::size_t n = static_cast<std::size_t>(selectiveWindow_);
    if (recent_.size() < 2 * n || recent_.front().Left.empty()) {
        return false;
    }
    const std::size_t begin = recent_.size() - 2 * n;
    const double rate = plan_.SampleRate;
    const double frequency = played_[step_];
    bool tone = false;
    for (const bool left : {true, false}) {
        const auto pick = [left](const WindowBlock& b) -> const std::vector<double>& {
            return left ? b.Left : b.Right;
        };
        const SelectiveWindow before =
            SelectiveOf(Joined(recent_, begin, begin + n, pick), rate, frequency);
        const SelectiveWindow last =
            SelectiveOf(Joined(recent_, begin + n, begin + 2 * n, pick), rate, frequency);
        if (!before.Tone && !last.Tone) {
            continue; // silent on this channel: steady
        }
        if (!(before.Tone && last.Tone)) {
            return false;
        }
        // The tolerance, widened by three standard errors of each reading.
        const double slack =
            20.0 *
            std::log10(1.0 + 3.0 * (before.Error / before.Amplitude + last.Error / last.Amplitude));
        if (std::fabs(20.0 * std::log10(before.Amplitude / last.Amplitude)) >
            kArrivalToleranceDb + slack) {
            return false;
        }
        tone = true;
    }
    return tone;
}

ResponseRun::WindowBlock ResponseRun::WindowOf(const BlockMeasure& block) {
    const auto power = [](std::uint64_t sumSquares, std::int32_t calFactor) {
        const long double factor = std::max(calFactor, kCalFactorMin);
        return static_cast<long double>(sumSquares) / (factor * factor);
    };
    WindowBlock window;
    window.PowerLeft = power(block.Power.SumSquaresLeft, block.CalFactorLeft);
    window.PowerRight = power(block.Power.SumSquaresRight, block.CalFactorRight);
    window.Frames = block.Power.Frames;
    window.PeakLeft = block.Readings.Left.CalPeak;
    window.PeakRight = block.Readings.Right.CalPeak;
    if (block.FloatSamples != nullptr && block.Power.Frames > 0) {
        // Full scale 1.0 is 32768 steps: a calibration factor of 32768 reads the sample as is.
        const auto frames = static_cast<std::size_t>(block.Power.Frames);
        const double left =
            kFullScale / static_cast<double>(std::max(block.CalFactorLeft, kCalFactorMin));
        const double right =
            kFullScale / static_cast<double>(std::max(block.CalFactorRight, kCalFactorMin));
        window.Left.resize(frames);
        window.Right.resize(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            window.Left[k] = static_cast<double>(block.FloatSamples[2 * k]) * left;
            window.Right[k] = static_cast<double>(block.FloatSamples[2 * k + 1]) * right;
        }
    } else if (block.Samples != nullptr && block.Power.Frames > 0) {
        const auto frames = static_cast<std::size_t>(block.Power.Frames);
        const double left = 1.0 / std::max(block.CalFactorLeft, kCalFactorMin);
        const double right = 1.0 / std::max(block.CalFactorRight, kCalFactorMin);
        window.Left.resize(frames);
        window.Right.resize(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            window.Left[k] = block.Samples[2 * k] * left;
            window.Right[k] = block.Samples[2 * k + 1] * right;
        }
    }
    return window;
}

bool ResponseRun::OpenDwellWithSteadyBlocks() {
    const std::size_t n = static_cast<std::size_t>(selectiveWindow_);
    if (recent_.size() < 2 * n || recent_[recent_.size() - 2 * n].Start < roundTrip_ ||
        !ArrivalSteadySelective()) {
        return false;
    }
    // The later window opens the dwell; the earlier one only vouches for it: a tone that
    // came back late may still share its first block with what played before.
    phase_ = ResponsePhase::Dwelling;
    std::vector<WindowBlock> steady = std::move(recent_);
    recent_.clear();
    for (std::size_t i = steady.size() - n; i < steady.size(); ++i) {
        const BlockMeasure measure = steady[i].Measure;
        DwellBlock(measure, steady[i]);
    }
    return true;
}

void ResponseRun::StartDwell() {
    levels_ = StereoLevels{};
    dwell_.clear();
    windowsSeen_ = false;
    toneLeft_ = false;
    toneRight_ = false;
    windowsLeft_.clear();
    windowsRight_.clear();
    guardSlackDb_ = 0.0;
}

ResponseRun::WindowLevel ResponseRun::SelectiveLevelOfWindow(const std::vector<WindowBlock>& blocks,
                                                             std::size_t end,
                                                             std::size_t count) const {
    WindowLevel level;
    level.Slack = 0.0;
    for (const bool left : {true, false}) {
        const auto pick = [left](const WindowBlock& b) -> const std::vector<double>& {
            return left ? b.Left : b.Right;
        };
        const SelectiveWindow window =
            SelectiveOf(Joined(blocks, end - count, end, pick), plan_.SampleRate, played_[step_]);
        const double db = window.Amplitude > 0.0
                              ? std::max(20.0 * std::log10(window.Amplitude), kRmsFloorDb)
                              : kRmsFloorDb;
        // Three standard errors of the reading.
        const double slack =
            window.Tone ? 20.0 * std::log10(1.0 + 3.0 * window.Error / window.Amplitude) : 0.0;
        (left ? level.Left : level.Right) = db;
        (left ? level.ToneLeft : level.ToneRight) = window.Tone;
        level.Slack = std::max(level.Slack, slack);
    }
    return level;
}

bool ResponseRun::DwellBlock(const BlockMeasure& block, const WindowBlock& window) {
    levels_.Add(block);
    dwell_.push_back(window);
    const bool selective = selectiveGuard_ && !dwell_.front().Left.empty();
    const std::size_t n = static_cast<std::size_t>(selective ? selectiveWindow_ : window_);
    if (dwell_.size() < n) {
        return true;
    }
    const WindowLevel level = selective ? SelectiveLevelOfWindow(dwell_, dwell_.size(), n)
                                        : LevelOfWindow(dwell_, dwell_.size(), n);
    guardSlackDb_ = std::max(guardSlackDb_, level.Slack);
    windowsLeft_.push_back(level.Left);
    windowsRight_.push_back(level.Right);
    if (!windowsSeen_) {
        highestLeft_ = lowestLeft_ = level.Left;
        highestRight_ = lowestRight_ = level.Right;
        windowsSeen_ = true;
    } else {
        highestLeft_ = std::max(highestLeft_, level.Left);
        lowestLeft_ = std::min(lowestLeft_, level.Left);
        highestRight_ = std::max(highestRight_, level.Right);
        lowestRight_ = std::min(lowestRight_, level.Right);
    }
    // A window without the tone on a channel that had it elsewhere in the dwell still
    // counts: its floor reading is far below the others.
    toneLeft_ = toneLeft_ || level.ToneLeft;
    toneRight_ = toneRight_ || level.ToneRight;
    const double spread = std::max(toneLeft_ ? highestLeft_ - lowestLeft_ : 0.0,
                                   toneRight_ ? highestRight_ - lowestRight_ : 0.0);
    // The tolerance widens by the RMS windows' ripple, or by the selective readings' own
    // uncertainty (of the highest and the lowest window).
    const double allowance = selective ? 2.0 * guardSlackDb_ : rippleDb_;
    if (spread <= kDropoutToleranceDb + allowance) {
        return true;
    }
    if (retries_ < kDwellRetries) {
        ++retries_;
        unsteadyDb_ = std::max(unsteadyDb_, spread);
        StartDwell();
        return false;
    }
    // Out of tries: this dwell is kept whole, and the point says so.
    unsteady_ = true;
    unsteadyDb_ = std::max(unsteadyDb_, spread);
    return true;
}

ResponseAction ResponseRun::FinishPoint() {
    ResponsePoint point;
    point.Nominal = nominals_[step_];
    point.Frequency = played_[step_];
    point.PeakLeftDb = levels_.Left.PeakDb();
    point.PeakRightDb = levels_.Right.PeakDb();
    point.RmsLeftDb = levels_.Left.RmsDb();
    point.RmsRightDb = levels_.Right.RmsDb();
    point.OverBlocksLeft = levels_.Left.OverBlocks();
    point.OverBlocksRight = levels_.Right.OverBlocks();
    if (!dwell_.empty() && !dwell_.front().Left.empty()) {
        const auto left = [](const WindowBlock& b) -> const std::vector<double>& { return b.Left; };
        const auto right = [](const WindowBlock& b) -> const std::vector<double>& {
            return b.Right;
        };
        const std::vector<double> leftSamples = Joined(dwell_, 0, dwell_.size(), left);
        const std::vector<double> rightSamples = Joined(dwell_, 0, dwell_.size(), right);
        const ToneAnalysis tone =
            AnalyseTone(leftSamples, rightSamples, plan_.SampleRate, point.Frequency);
        const auto level = [](double db) { return std::max(db, kRmsFloorDb); };
        // The RMS over the whole periods of the tone that the dwell holds, as the selective
        // level is read: over a stretch that is not whole periods a low tone's RMS depends on
        // its phase (up to 0.2 dB at 25 Hz over 100 ms).
        point.RmsLeftDb = WholePeriodRmsDb(leftSamples, plan_.SampleRate, point.Frequency);
        point.RmsRightDb = WholePeriodRmsDb(rightSamples, plan_.SampleRate, point.Frequency);
        point.Analysed = true;
        point.SelectiveLeftDb = level(tone.Left.LevelDb);
        point.SelectiveRightDb = level(tone.Right.LevelDb);
        point.ThdLeftPercent = tone.Left.ThdPercent;
        point.ThdRightPercent = tone.Right.ThdPercent;
        point.ThdnLeftDb = tone.Left.ThdnDb;
        point.ThdnRightDb = tone.Right.ThdnDb;
        point.NoiseLeftDb = level(tone.Left.NoiseDb);
        point.NoiseRightDb = level(tone.Right.NoiseDb);
        point.PhaseDeg = tone.PhaseDeg;
        point.Inverted = tone.Inverted;
    }
    std::string note;
    if (unsteady_) {
        // Which way the reading is off: the channel that varied most, its reading over the
        // whole dwell against its middle window. Short bursts on top of the tone lift the
        // reading above most windows; dropouts or a late tone pull it below.
        const bool useLeft = toneLeft_ && (!toneRight_ || highestLeft_ - lowestLeft_ >=
                                                              highestRight_ - lowestRight_);
        std::vector<double> windows = useLeft ? windowsLeft_ : windowsRight_;
        // Against the levels the windows were read in: selective or RMS.
        const bool selective = selectiveGuard_ && point.Analysed;
        const double reading = selective
                                   ? (useLeft ? point.SelectiveLeftDb : point.SelectiveRightDb)
                                   : (useLeft ? point.RmsLeftDb : point.RmsRightDb);
        bool high = false;
        if (!windows.empty()) {
            const auto middle = windows.begin() + static_cast<std::ptrdiff_t>(windows.size() / 2);
            std::nth_element(windows.begin(), middle, windows.end());
            high = reading > *middle;
        }
        note = HzText(point.Nominal) + " Hz: level unsteady, " + IntToStr(retries_ + 1) +
               (high ? " dwells in a row had a burst above the tone; the reading may be high"
                     : " dwells in a row had a dropout or a late tone; the reading may be "
                       "low") +
               " by up to " + FloatToStrFixed(static_cast<long double>(unsteadyDb_), 2) + " dB";
        notes_.push_back(note);
    }
    points_.push_back(point);
    pointNotes_.push_back(std::move(note));
    ++step_;
    if (step_ == played_.size()) {
        phase_ = ResponsePhase::Finished;
        return {ResponseCommand::Finished};
    }
    phase_ = ResponsePhase::Settling;
    return PlayCurrent();
}

ResponseAction ResponseRun::Cancel() {
    if (Done()) {
        return {};
    }
    phase_ = ResponsePhase::Cancelled;
    return {ResponseCommand::Cancelled};
}

bool ResponseRun::Done() const {
    return phase_ == ResponsePhase::Finished || phase_ == ResponsePhase::Cancelled ||
           phase_ == ResponsePhase::Failed;
}

ResponseProgress ResponseRun::Progress() const {
    ResponseProgress progress;
    progress.Phase = phase_;
    progress.Steps = static_cast<std::int32_t>(played_.size());
    progress.Step = static_cast<std::int32_t>(std::min(step_, played_.size()));
    const bool playing = phase_ == ResponsePhase::Onset || phase_ == ResponsePhase::Settling ||
                         phase_ == ResponsePhase::Dwelling;
    progress.Frequency = playing ? played_[step_] : 0;
    return progress;
}

std::string IncompleteText(const ResponseRun& run, const std::string& why) {
    if (run.Progress().Phase == ResponsePhase::Finished) {
        return {};
    }
    std::string text = std::to_string(run.Points().size()) + " of " +
                       std::to_string(run.Progress().Steps) + " frequencies measured";
    return why.empty() ? text : text + "; " + why;
}

const std::vector<double>& ThirdOctaveCentres() {
    static const std::vector<double> centres{20,   25,   31.5, 40,    50,    63,    80,   100,
                                             125,  160,  200,  250,   315,   400,   500,  630,
                                             800,  1000, 1250, 1600,  2000,  2500,  3150, 4000,
                                             5000, 6300, 8000, 10000, 12500, 16000, 20000};
    return centres;
}

std::vector<ResponsePoint> RelativeTo(const std::vector<ResponsePoint>& points,
                                      const ResponsePoint& reference) {
    std::vector<ResponsePoint> relative = points;
    for (ResponsePoint& point : relative) {
        point.PeakLeftDb -= reference.PeakLeftDb;
        point.PeakRightDb -= reference.PeakRightDb;
        point.RmsLeftDb -= reference.RmsLeftDb;
        point.RmsRightDb -= reference.RmsRightDb;
        point.SelectiveLeftDb -= reference.SelectiveLeftDb;
        point.SelectiveRightDb -= reference.SelectiveRightDb;
    }
    return relative;
}

std::int32_t FindPoint(const std::vector<ResponsePoint>& points, double frequency) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].Nominal == frequency) {
            return static_cast<std::int32_t>(i);
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (static_cast<double>(points[i].Frequency) == frequency) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

ToleranceResult CheckTolerance(const std::vector<ResponsePoint>& points, std::int32_t reference,
                               double toleranceDb, LevelKind kind) {
    ToleranceResult result;
    if (reference < 0 || static_cast<std::size_t>(reference) >= points.size()) {
        result.Pass = false;
        return result;
    }
    const ResponsePoint& ref = points[static_cast<std::size_t>(reference)];
    for (std::size_t i = 0; i < points.size(); ++i) {
        bool failing = false;
        for (const bool left : {true, false}) {
            const double deviation =
                std::fabs(Shown(LevelOf(points[i], kind, left) - LevelOf(ref, kind, left)));
            result.WorstDeviationDb = std::max(result.WorstDeviationDb, deviation);
            failing = failing || deviation > toleranceDb;
        }
        if (failing) {
            result.Pass = false;
            result.Failing.push_back(static_cast<std::int32_t>(i));
        }
    }
    return result;
}

BalanceResult CheckBalance(const std::vector<ResponsePoint>& points, double limitDb,
                           LevelKind kind) {
    BalanceResult result;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double difference = std::fabs(
            Shown(Shown(LevelOf(points[i], kind, true)) - Shown(LevelOf(points[i], kind, false))));
        result.WorstDb = std::max(result.WorstDb, difference);
        if (difference > limitDb) {
            result.Pass = false;
            result.Failing.push_back(static_cast<std::int32_t>(i));
        }
    }
    return result;
}

} // namespace sonivel
