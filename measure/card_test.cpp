/*
 * Plays a fixed series of test signals through a callback, measures what is captured, and grades
 * the figures against limits. The channel check must come first: it works out the round trip and
 * whether the inputs are crossed, and the later steps use both to cut their captures to the signal
 * and put them in output order. Findings and figures gather in one result, which is returned
 * early, without being marked complete, when the callback cancels or a check stops the run.
 * Grading is a separate pass over a finished result, tied to the limits by text keys.
 */
#include "measure/card_test.hpp"

#include "generator/sweep_signal.hpp"
#include "measure/round_trip.hpp"
#include "platform/fft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <stdexcept>

namespace sonivel {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Steady signals: the settling allowed before the measured second, and a short tail.
constexpr double kSettleSeconds = 0.15;
constexpr double kTailSeconds = 0.05;
// Room for the round trip to wander between plays.
constexpr double kMarginSeconds = 0.1;
// The channel check's chirps: their length and the silence around them.
constexpr double kChirpSeconds = 0.1;
// One output gets the chirp rising between these two frequencies and the other gets it falling, so
// both cover the same band and are told apart by direction.
constexpr double kChirpLowHz = 200.0;
constexpr double kChirpHighHz = 10000.0;
constexpr double kChirpGapSeconds = 0.2;
constexpr double kChirpAmplitude = 0.5;
// Below this (dB re what was played) nothing came back at all.
constexpr double kNothingDb = -60.0;
// The dynamic range's tone.
constexpr double kRangeToneDb = -60.0;
// The sweep: its length, level, and the silence after it.
constexpr double kSweepSecondsCard = 2.0;
constexpr double kSweepLevelDb = -6.0;
constexpr double kSweepTailCard = 0.4;
// An octave below 20 Hz, where the response is first read, so the sweep's start lies outside the
// reported band.
constexpr double kSweepStartCard = 10.0;
// About 0.99976, a little under 1.0, so samples that stop just short of full scale still count as
// clipped.
constexpr double kClipValue = 32760.0 / 32768.0;

// Rounds to the nearest frame: 0.15 s at 48000 is 7200.
std::int64_t FramesOf(double seconds, std::int32_t rate) {
    return static_cast<std::int64_t>(std::llround(seconds * rate));
}

// An amplitude ratio in dB: 0.5 gives -6.02. Zero gives the analysis floor instead of minus
// infinity, but a tiny positive ratio can still fall below that floor, so SpectrumCurve clamps
// once more.
double DbOf(double ratio) {
    return ratio > 0.0 ? 20.0 * std::log10(ratio) : kAnalysisFloorDb;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A logarithmic chirp with raised-cosine edges of 5 ms.
std::vector<double> Chirp(double fromHz, double toHz, std::int32_t rate) {
    // The phase is the integral of a frequency that moves exponentially from fromHz to toHz, so
    // equal times cover equal ratios: 200 to 10000 Hz passes 1414 Hz halfway. A falling chirp
    // makes k negative and the same formula holds; equal frequencies would make k zero and divide
    // by it.
    const std::int64_t n = FramesOf(kChirpSeconds, rate);
    const double t = kChirpSeconds;
    const double k = std::log(toHz / fromHz);
    const std::int64_t edge = FramesOf(0.005, rate);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / rate;
        const double phase = kTwoPi * fromHz * t / k * (std::exp(s * k / t) - 1.0);
        double w = 1.0;
        const std::int64_t fromEnd = n - 1 - i;
        // Distance to the closer end, so one formula shapes both edges: the weight is 0 on the
        // first and last sample and reaches 1 after 240 samples at 48000.
        const std::int64_t near = std::min(i, fromEnd);
        if (near < edge) {
            w = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(near) /
                                     static_cast<double>(edge));
        }
        x[static_cast<std::size_t>(i)] = kChirpAmplitude * w * std::sin(phase);
    }
    return x;
}

// Sums the tones, each starting at phase zero. Their peaks can coincide, so the output may reach
// the sum of the amplitudes, and the caller has to keep that sum within full scale.
std::vector<double> Sines(const std::vector<std::pair<double, double>>& tones, std::int64_t frames,
                          std::int32_t rate) {
    std::vector<double> x(static_cast<std::size_t>(frames), 0.0);
    for (std::int64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (const auto& [hz, amplitude] : tones) {
            v += amplitude * std::sin(kTwoPi * hz * static_cast<double>(i) / rate);
        }
        x[static_cast<std::size_t>(i)] = v;
    }
    return x;
}

// The gain of `reference` found in `captured` at `lag` (least squares, signed).
double GainAt(const std::vector<double>& reference, const std::vector<double>& captured,
              std::int64_t lag) {
    // Projects the capture onto the reference: a copy at half level gives 0.5, an inverted one
    // -0.5. The lag must not be negative, since it becomes an unsigned index.
    double cross = 0.0;
    double energy = 0.0;
    for (std::size_t j = 0; j < reference.size(); ++j) {
        const auto at = static_cast<std::size_t>(lag) + j;
        // Reference samples that fall past the capture's end still add to the energy below, so an
        // arrival that is cut off reads as a lower gain.
        if (at < captured.size()) {
            cross += reference[j] * captured[at];
        }
        energy += reference[j] * reference[j];
    }
    return energy > 0.0 ? cross / energy : 0.0;
}

struct Arrival {
    // -1 means not found. The gain then stays 0, so this arrival loses any comparison with one
    // that was found.
    std::int64_t Lag = -1;
    double Gain = 0.0;
};

Arrival FindIn(const std::vector<double>& reference, const std::vector<double>& captured) {
    Arrival a;
    a.Lag = DelayByCorrelation(reference, captured);
    if (a.Lag >= 0) {
        a.Gain = GainAt(reference, captured, a.Lag);
    }
    return a;
}

// The Hann-windowed spectrum as line levels in dB re a full-scale sine, reduced to the
// loudest line in each of about 300 log-spaced bands from 10 Hz to half the rate.
std::vector<CurvePoint> SpectrumCurve(std::span<const double> x, std::int32_t rate) {
    // Gives an empty curve for fewer than 16 samples. Bands that hold no spectrum line are left
    // out, so the curve can have fewer points than there are bands.
    std::vector<CurvePoint> curve;
    const std::size_t n = x.size();
    if (n < 16) {
        return curve;
    }
    std::vector<double> windowed(n);
    double sum = 0.0;
    double mean = 0.0;
    for (const double v : x) {
        mean += v;
    }
    // The mean is taken out before windowing; otherwise a DC offset would spread through the
    // window into the neighbouring low lines.
    mean /= static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        windowed[i] = (x[i] - mean) * w;
        sum += w;
    }
    const auto spectrum = ForwardFft(windowed);
    const double binHz = rate / static_cast<double>(n);
    const double low = 10.0;
    const double high = rate / 2.0;
    const int bands = 300;
    const double step = std::log(high / low) / bands;
    // First line at or above 10 Hz. The index is carried on from band to band, so a line is
    // counted in one band and the whole spectrum is walked once.
    std::size_t k = static_cast<std::size_t>(std::ceil(low / binHz));
    for (int b = 0; b < bands; ++b) {
        const double edge = low * std::exp(step * (b + 1));
        // Stays negative when no line falls in the band. With 1 Hz lines at 48000 the first band,
        // 10 to 10.26 Hz, holds the 10 Hz line, while the second, up to 10.53 Hz, holds none and
        // is skipped.
        double peak = -1.0;
        double peakHz = 0.0;
        for (; k < spectrum.size() && static_cast<double>(k) * binHz < edge; ++k) {
            // Dividing by the window's sum undoes its loss, and the 2 brings back the half of a
            // sine that lies at negative frequencies: a full-scale sine on a line gives 1.0, or 0
            // dB.
            const double amplitude = 2.0 * std::abs(spectrum[k]) / sum;
            if (amplitude > peak) {
                peak = amplitude;
                peakHz = static_cast<double>(k) * binHz;
            }
        }
        if (peak >= 0.0) {
            curve.push_back({peakHz, std::max(kAnalysisFloorDb, DbOf(peak))});
        }
    }
    return curve;
}

// Where the response (re 1 kHz) first falls `dropDb` below it, going down (`downward`) or up
// from 1 kHz; interpolated on a log frequency scale. None when it never does in the band.
std::optional<double> EdgePoint(const std::vector<CurvePoint>& curve, double dropDb,
                                bool downward) {
    if (curve.empty()) {
        return std::nullopt;
    }
    // The search starts at the point closest to 1 kHz by ratio, not by difference in Hz, as the
    // points are spread logarithmically.
    std::size_t centre = 0;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        if (std::fabs(std::log(curve[i].Hz / 1000.0)) <
            std::fabs(std::log(curve[centre].Hz / 1000.0))) {
            centre = i;
        }
    }
    const auto within = [&](std::size_t i) { return curve[i].Db >= -dropDb; };
    std::size_t previous = centre;
    // Walks outwards one point at a time and leaves by a return: at the end of the curve with no
    // value, or at the first point below the limit. A dip that recovers further out therefore
    // still sets the edge.
    for (std::size_t step = 1;; ++step) {
        if (downward ? step > centre : centre + step >= curve.size()) {
            return std::nullopt;
        }
        const std::size_t i = downward ? centre - step : centre + step;
        if (!within(i)) {
            const CurvePoint& a = curve[previous];
            const CurvePoint& b = curve[i];
            // How far the crossing lies between the last point inside and the first one outside.
            // With a drop of 0.5, points at -0.2 and -0.7 dB give 0.3 / 0.5 = 0.6 of the way,
            // measured on log frequency.
            const double f = (a.Db + dropDb) / (a.Db - b.Db);
            return std::exp(std::log(a.Hz) + f * (std::log(b.Hz) - std::log(a.Hz)));
        }
        previous = i;
    }
}

// Carries one run and its shared state. It keeps references to the plan and callbacks, which must
// outlive it, and Done moves the result out, so an instance serves for a single Run.
class Runner {
public:
    Runner(const CardTestPlan& plan, const PlayAndCapture& playCapture,
           const CardProgress& progress)
        : plan_(plan)
        , playCapture_(playCapture)
        , progress_(progress) {
        result_.Plan = plan;
        result_.Rate = plan.Rate;
    }

    // Each stage first reports through Step, then plays and measures. A false from either one ends
    // the run with what has been gathered so far.
    CardResult Run() {
        const std::int32_t rate = plan_.Rate;
        if (rate < 8000) {
            throw std::invalid_argument("sound-card test: the rate is too low");
        }
        // The || keeps the check from playing anything once Step has been cancelled; the next two
        // stages rely on the same order.
        if (!Step("channels and latency", 0.0) || !CheckChannels()) {
            return Done();
        }
        if (!Step("noise", 0.08) || !Noise()) {
            return Done();
        }
        if (!Step("THD", 0.2) || !Thd()) {
            return Done();
        }
        if (!Step("dynamic range", 0.3)) {
            return Done();
        }
        {
            // The amplitude is 10^(-60/20) = 0.001. This level is fixed and does not follow the
            // plan's LevelDb, which the tones of the steps below do.
            const StereoSignal got = Steady(Both(Sines(
                {{plan_.ToneHz, std::pow(10.0, kRangeToneDb / 20.0)}}, SteadyFrames(), rate)));
            result_.Left.Range = MeasureDynamicRange(Measured(got.Left), rate, plan_.ToneHz);
            result_.Right.Range = MeasureDynamicRange(Measured(got.Right), rate, plan_.ToneHz);
        }
        const double amplitude = std::pow(10.0, plan_.LevelDb / 20.0);
        if (!Step("SMPTE IMD", 0.4)) {
            return Done();
        }
        {
            // A 4:1 pair whose amplitudes add up to the plan's level, so the mix peaks no higher
            // than the single THD tone.
            const StereoSignal got = Steady(Both(
                Sines({{60.0, 0.8 * amplitude}, {7000.0, 0.2 * amplitude}}, SteadyFrames(), rate)));
            result_.Left.Smpte = SmpteImd(Measured(got.Left), rate);
            result_.Right.Smpte = SmpteImd(Measured(got.Right), rate);
        }
        // The 20 kHz tone needs room below half the rate: 44100 gives 21168 and passes, 32000
        // gives 15360 and skips the step. Ccif then stays empty and GradeCard reports it as not
        // measured.
        if (20000.0 < 0.48 * rate) {
            if (!Step("CCIF IMD", 0.5)) {
                return Done();
            }
            const StereoSignal got = Steady(Both(Sines(
                {{19000.0, 0.5 * amplitude}, {20000.0, 0.5 * amplitude}}, SteadyFrames(), rate)));
            result_.Left.Ccif = CcifImd(Measured(got.Left), rate);
            result_.Right.Ccif = CcifImd(Measured(got.Right), rate);
        }
        // One output is driven while the other plays silence, then the roles change. The result is
        // stored under the driven channel, so Left holds left to right.
        for (const bool fromLeft : {true, false}) {
            if (!Step(fromLeft ? "crosstalk left to right" : "crosstalk right to left",
                      fromLeft ? 0.6 : 0.7)) {
                return Done();
            }
            std::vector<std::pair<double, double>> tones;
            for (const double hz : kCrosstalkHz) {
                tones.emplace_back(hz, amplitude / 3.0);
            }
            StereoSignal played;
            played.Left = Sines(tones, SteadyFrames(), rate);
            played.Right.assign(played.Left.size(), 0.0);
            if (!fromLeft) {
                std::swap(played.Left, played.Right);
            }
            const StereoSignal got = Steady(played);
            const auto driven = Measured(fromLeft ? got.Left : got.Right);
            const auto undriven = Measured(fromLeft ? got.Right : got.Left);
            CardChannel& channel = fromLeft ? result_.Left : result_.Right;
            for (const double hz : kCrosstalkHz) {
                // A tone at or above half the rate still takes a slot, an empty one, because
                // GradeCard pairs these entries with kCrosstalkHz by index.
                channel.CrosstalkDb.push_back(
                    hz < rate / 2.0 ? CrosstalkDb(driven, undriven, rate, hz) : std::nullopt);
            }
        }
        if (!Step("frequency response", 0.8)) {
            return Done();
        }
        Response();
        // This last report can still cancel: a false from the callback sets Cancelled, and the run
        // is then not complete although its measurements are done.
        Step("done", 1.0);
        result_.Complete = !result_.Stop && !result_.Cancelled;
        return Done();
    }

private:
    // Stores the name before calling out, as PlayCapture puts it in its clipping warning.
    // Cancelling is looked at here, between steps, and without a callback the run is never
    // cancelled.
    bool Step(const std::string& name, double progress) {
        step_ = name;
        if (progress_ && !progress_(name, progress)) {
            result_.Cancelled = true;
            return false;
        }
        return true;
    }

    // Moves the result out, so result_ must not be used after this.
    CardResult Done() { return std::move(result_); }

    // Returns false in every case, so a check can record its finding and end the run in one return
    // statement.
    bool StopWith(const std::string& name, const std::string& text) {
        result_.Stop = CardFinding{name, text};
        return false;
    }

    // Unlike StopWith, this lets the run go on; warnings pile up in the order they arise.
    void Warn(const std::string& name, const std::string& text) {
        result_.Warnings.push_back({name, text});
    }

    // 0.15 + 1.0 + 0.05 s, or 57600 frames at 48000. If the signal arrives up to 50 ms early, the
    // tail still fills the measured second; a late arrival uses up settling time instead.
    std::int64_t SteadyFrames() const {
        return FramesOf(kSettleSeconds + 1.0 + kTailSeconds, plan_.Rate);
    }

    static StereoSignal Both(std::vector<double> x) {
        StereoSignal s;
        // The copy has to come before the move, which leaves x without its samples.
        s.Right = x;
        s.Left = std::move(x);
        return s;
    }

    // The measured second of a steady capture.
    std::span<const double> Measured(const std::vector<double>& x) const {
        // At 48000 this takes frames 7200 to 55199. A whole second holds whole cycles of any tone
        // at a whole number of Hz. A short vector gives a shorter or empty span, not an error, and
        // the span points into x, which must stay alive while it is used.
        const auto from = static_cast<std::size_t>(FramesOf(kSettleSeconds, plan_.Rate));
        const auto count = static_cast<std::size_t>(plan_.Rate);
        return std::span<const double>(x).subspan(
            std::min(from, x.size()), std::min(count, x.size() - std::min(from, x.size())));
    }

    // Plays and captures; the capture is checked for clipping and put in the output's
    // channel order.
    StereoSignal PlayCapture(const StereoSignal& signal, std::int64_t frames) {
        StereoSignal got = playCapture_(signal, frames);
        const auto need = static_cast<std::size_t>(frames);
        // Pads a short capture with silence to the length asked for, as Steady and Response erase
        // frames from its front without checking. A longer capture is kept whole.
        got.Left.resize(std::max(got.Left.size(), need), 0.0);
        got.Right.resize(std::max(got.Right.size(), need), 0.0);
        // CheckChannels sets the flag after its own capture, so it sees the inputs in their raw
        // order and later steps see them in output order.
        if (result_.Swapped) {
            std::swap(got.Left, got.Right);
        }
        // Counts both channels and both polarities together, and gives at most one warning per
        // play.
        std::int64_t clipped = 0;
        for (const auto* channel : {&got.Left, &got.Right}) {
            for (const double v : *channel) {
                clipped += std::fabs(v) >= kClipValue ? 1 : 0;
            }
        }
        if (clipped > 0) {
            Warn("clipping", "the input clipped during the " + step_ + " step (" +
                                 std::to_string(clipped) + " samples at full scale)");
        }
        return got;
    }

    // A steady signal played; the capture from the signal's first frame as it arrives.
    StereoSignal Steady(const StereoSignal& signal) {
        // The pre-roll and the round trip: where the signal's first frame lies in the capture.
        const std::int64_t at =
            std::max<std::int64_t>(CardPreRollFrames(plan_.Rate) + result_.LatencyFrames, 0);
        // Asks for the frames to be skipped on top of the signal and the margin, so the whole
        // signal is left after the cut even if it arrives up to 0.1 s late.
        StereoSignal got =
            PlayCapture(signal, signal.Frames() + at + FramesOf(kMarginSeconds, plan_.Rate));
        const auto skip = static_cast<std::ptrdiff_t>(at);
        got.Left.erase(got.Left.begin(), got.Left.begin() + skip);
        got.Right.erase(got.Right.begin(), got.Right.begin() + skip);
        return got;
    }

    // Finds which input each output reaches, with what gain and sign, and how late. The left
    // output plays the rising chirp, the right one the falling chirp 0.3 s after the first began,
    // and both inputs are searched for both.
    bool CheckChannels() {
        const std::int32_t rate = plan_.Rate;
        // Each chirp after the lead of silence that makes the latency not count a lost start.
        const auto lead = static_cast<std::size_t>(RoundTripLeadFrames(rate));
        const auto gap = static_cast<std::size_t>(FramesOf(kChirpGapSeconds, rate));
        const std::vector<double> up = Chirp(kChirpLowHz, kChirpHighHz, rate);
        const std::vector<double> down = Chirp(kChirpHighHz, kChirpLowHz, rate);
        const std::size_t total = lead + up.size() + gap + down.size() + lead;
        StereoSignal played;
        played.Left.assign(total, 0.0);
        played.Right.assign(total, 0.0);
        std::copy(up.begin(), up.end(), played.Left.begin() + static_cast<std::ptrdiff_t>(lead));
        std::copy(down.begin(), down.end(),
                  played.Right.begin() + static_cast<std::ptrdiff_t>(lead + up.size() + gap));
        const std::int64_t preRoll = CardPreRollFrames(rate);
        // Long enough for the last chirp to arrive with the largest latency allowed.
        const StereoSignal got =
            PlayCapture(played, preRoll + played.Frames() + FramesOf(kCardMaxLatencySeconds, rate));
        // Where each output channel's chirp arrived, and with which sign.
        const Arrival leftOnLeft = FindIn(played.Left, got.Left);
        const Arrival leftOnRight = FindIn(played.Left, got.Right);
        const Arrival rightOnLeft = FindIn(played.Right, got.Left);
        const Arrival rightOnRight = FindIn(played.Right, got.Right);
        // Compares magnitudes, since an inverted channel has a negative gain and would otherwise
        // lose to faint leakage.
        const bool leftCrossed = std::fabs(leftOnRight.Gain) > std::fabs(leftOnLeft.Gain);
        const bool rightCrossed = std::fabs(rightOnLeft.Gain) > std::fabs(rightOnRight.Gain);
        const Arrival left = leftCrossed ? leftOnRight : leftOnLeft;
        const Arrival right = rightCrossed ? rightOnLeft : rightOnRight;
        const double leftDb = DbOf(std::fabs(left.Gain));
        const double rightDb = DbOf(std::fabs(right.Gain));
        // Ends here when both outputs are below -60 dB, a gain of 0.001. If just one is, the loop
        // below stops the run and names that channel.
        if (leftDb < kNothingDb && rightDb < kNothingDb) {
            return StopWith("no signal", "nothing played came back on the input within " +
                                             Fixed(kCardMaxLatencySeconds, 0) +
                                             " s: check the devices and their connection");
        }
        for (const auto& [db, name] : {std::pair{leftDb, "left"}, std::pair{rightDb, "right"}}) {
            if (db < kCardLowestGainDb) {
                return StopWith("level too low",
                                std::string("the ") + name + " output comes back at " +
                                    Fixed(db, 1) + " dB re what was played (at least " +
                                    Fixed(kCardLowestGainDb, 0) +
                                    " dB is needed): raise the input or output level");
            }
        }
        // Past the level checks both arrivals are real, so differing flags mean a shared input:
        // left crossed and right not puts both on the right input.
        if (leftCrossed != rightCrossed) {
            return StopWith("channels", std::string("both output channels arrive on the ") +
                                            (leftCrossed ? "right" : "left") +
                                            " input: the other input gets neither");
        }
        // The two flags are equal from here on, so leftCrossed speaks for both outputs.
        if (leftCrossed) {
            result_.Swapped = true;
            Warn("channels swapped", "the left output arrives on the right input and the right "
                                     "output on the left input; the figures are given per output "
                                     "channel");
        }
        // A negative gain is the mark of inversion. It is a warning only, and the captures are not
        // flipped back.
        if (left.Gain < 0.0 || right.Gain < 0.0) {
            const std::string which = left.Gain < 0.0 && right.Gain < 0.0 ? "both channels"
                                      : left.Gain < 0.0                   ? "the left channel"
                                                                          : "the right channel";
            Warn("polarity inverted", which + " comes back with inverted polarity");
        }
        // This capture was taken before Swapped was set and is still in input order, so the
        // crossed input is picked by hand.
        const std::optional<std::int64_t> latency =
            RoundTripLatency(played.Left, leftCrossed ? got.Right : got.Left, preRoll);
        const std::optional<std::int64_t> latencyRight =
            RoundTripLatency(played.Right, rightCrossed ? got.Left : got.Right, preRoll);
        if (!latency || !latencyRight) {
            return StopWith("no signal", std::string("the ") + (latency ? "right" : "left") +
                                             " output's test signal is not found in the input");
        }
        // The left channel's round trip places the cut for both channels in every later step. With
        // 480 frames left and 482 right, the right signal starts 2 frames into its cut, which the
        // settling time absorbs.
        result_.LatencyFrames = *latency;
        if (*latency != *latencyRight) {
            Warn("latency", "the channels' round trips differ: left " + std::to_string(*latency) +
                                " frames, right " + std::to_string(*latencyRight) + " frames");
        }
        return true;
    }

    // Plays silence rather than nothing, so the figures include the noise of the running output,
    // and uses the same cut and measured second as the tone steps.
    bool Noise() {
        const StereoSignal got =
            Steady(Both(std::vector<double>(static_cast<std::size_t>(SteadyFrames()), 0.0)));
        for (const auto& [captured, channel, name] :
             {std::tuple{&got.Left, &result_.Left, "left"},
              std::tuple{&got.Right, &result_.Right, "right"}}) {
            const auto x = Measured(*captured);
            channel->Noise = MeasureNoise(x, plan_.Rate);
            // True only if every measured sample is exactly zero; GradeCard then gives no noise
            // value instead of grading one.
            channel->DigitalSilence =
                std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
            channel->Health = CheckInput(x, plan_.Rate);
            channel->NoiseSpectrum = SpectrumCurve(x, plan_.Rate);
            // The offset is a fraction of full scale and may have either sign: 0.0012 is written
            // as 0.120 %.
            if (std::fabs(channel->Health.DcOffset) > kCardDcWarning) {
                Warn("DC offset", std::string("the ") + name + " input has a DC offset of " +
                                      Fixed(100.0 * channel->Health.DcOffset, 3) +
                                      " % of full scale");
            }
            if (channel->Health.HumHz) {
                Warn("hum", std::string("the ") + name + " input hums: " +
                                Fixed(*channel->Health.HumHz, 0) + " Hz mains at " +
                                Fixed(channel->Health.HumDb, 1) + " dBFS in the noise");
            }
        }
        return true;
    }

    bool Thd() {
        const double amplitude = std::pow(10.0, plan_.LevelDb / 20.0);
        const StereoSignal got =
            Steady(Both(Sines({{plan_.ToneHz, amplitude}}, SteadyFrames(), plan_.Rate)));
        const auto l = Measured(got.Left);
        const auto r = Measured(got.Right);
        // Both channels are analysed in one call because the phase between them is one of the
        // results.
        const ToneAnalysis a = AnalyseTone(l, r, plan_.Rate, plan_.ToneHz);
        result_.Left.Tone = a.Left;
        result_.Right.Tone = a.Right;
        result_.Left.ToneSpectrum = SpectrumCurve(l, plan_.Rate);
        result_.Right.ToneSpectrum = SpectrumCurve(r, plan_.Rate);
        result_.LevelDifferenceDb = a.Left.LevelDb - a.Right.LevelDb;
        result_.PhaseDeg = a.PhaseDeg;
        for (const auto& [tone, name] :
             {std::pair{&a.Left, "left"}, std::pair{&a.Right, "right"}}) {
            // Compares the tone's level with the level it was played at, so this is the loop's
            // gain at the test tone; the channel check judged it on chirps. The figures stored
            // above stay in the result when this stops the run.
            if (tone->LevelDb - plan_.LevelDb < kCardLowestGainDb) {
                return StopWith("level too low", std::string("the ") + name +
                                                     " channel's test tone comes back at " +
                                                     Fixed(tone->LevelDb, 1) + " dBFS");
            }
        }
        return true;
    }

    // Takes the response from one sweep played on both outputs, deconvolved per channel, and then
    // derives the edge points and the ripple from that curve.
    void Response() {
        const std::int32_t rate = plan_.Rate;
        SweepSpec spec;
        spec.StartHz = kSweepStartCard;
        spec.EndHz = rate / 2.0;
        spec.Seconds = kSweepSecondsCard;
        spec.SampleRate = rate;
        spec.Amplitude = std::pow(10.0, kSweepLevelDb / 20.0);
        // From here on the normalised spec is the one to use: the sweep, its deconvolution and the
        // band's upper end must all come from the same values.
        spec = NormalisedSweep(spec);
        const std::vector<double> sweep = MakeSweep(spec);
        StereoSignal played = Both(sweep);
        // 50 ms of silence after the sweep on both outputs. The deconvolution still gets the bare
        // sweep as its reference.
        played.Left.resize(sweep.size() + static_cast<std::size_t>(FramesOf(0.05, rate)), 0.0);
        played.Right.resize(played.Left.size(), 0.0);
        // The capture from a little before the sweep's arrival: the deconvolution then finds
        // it a few milliseconds in.
        const std::int64_t at = std::max<std::int64_t>(
            CardPreRollFrames(rate) + result_.LatencyFrames - FramesOf(0.02, rate), 0);
        StereoSignal got =
            PlayCapture(played, at + played.Frames() + FramesOf(kSweepTailCard, rate));
        // PlayCapture has padded the capture to more than this many frames, so the cut stays
        // within it.
        got.Left.erase(got.Left.begin(), got.Left.begin() + static_cast<std::ptrdiff_t>(at));
        got.Right.erase(got.Right.begin(), got.Right.begin() + static_cast<std::ptrdiff_t>(at));
        result_.ResponseStartHz = 20.0;
        // At a low rate the band ends at the sweep's end instead of 20 kHz. GradeCard quotes both
        // ends when an edge point is not reached.
        result_.ResponseEndHz = std::min(20000.0, spec.EndHz);
        for (const auto& [captured, channel] :
             {std::pair{&got.Left, &result_.Left}, std::pair{&got.Right, &result_.Right}}) {
            const ImpulseResponse ir = Deconvolve(sweep, *captured, spec);
            // Subtracting the level at 1 kHz puts the curve at 0 dB there, so the loop's overall
            // gain drops out and EdgePoint can compare with a plain drop.
            const double reference = LinearResponseAt(ir, {1000.0}, 24)[0].MagnitudeDb;
            channel->Response.clear();
            for (const SweepPoint& p : LinearResponse(ir, 24, 24)) {
                // The 0.1 % of slack, 19.98 to 20020 Hz for the full band, keeps end points that
                // rounding puts just outside.
                if (p.Hz >= result_.ResponseStartHz * 0.999 &&
                    p.Hz <= result_.ResponseEndHz * 1.001) {
                    channel->Response.push_back({p.Hz, p.MagnitudeDb - reference});
                }
            }
            channel->Low05Hz = EdgePoint(channel->Response, 0.5, true);
            channel->High05Hz = EdgePoint(channel->Response, 0.5, false);
            channel->Low3Hz = EdgePoint(channel->Response, 3.0, true);
            channel->High3Hz = EdgePoint(channel->Response, 3.0, false);
            // Start values the wrong way round: if no point lies between 40 Hz and 15 kHz, highest
            // stays below lowest and the ripple is 0. Otherwise +0.2 and -0.3 dB give 0.5.
            double lowest = 1e9;
            double highest = -1e9;
            for (const CurvePoint& p : channel->Response) {
                if (p.Hz >= 40.0 && p.Hz <= 15000.0) {
                    lowest = std::min(lowest, p.Db);
                    highest = std::max(highest, p.Db);
                }
            }
            channel->RippleDb = highest >= lowest ? highest - lowest : 0.0;
        }
    }

    const CardTestPlan& plan_;
    const PlayAndCapture& playCapture_;
    const CardProgress& progress_;
    CardResult result_;
    std::string step_;
};

} // namespace

// The channel check, Steady and Response all count from this offset, and the latency is worked out
// relative to it, so they have to use the same value.
std::int64_t CardPreRollFrames(std::int32_t rate) {
    return FramesOf(kCardPreRollSeconds, rate);
}

CardResult RunCardTest(const CardTestPlan& plan, const PlayAndCapture& playCapture,
                       const CardProgress& progress) {
    Runner runner(plan, playCapture, progress);
    return runner.Run();
}

// The one table of keys, bound kinds, defaults and units. A key given to add in GradeCard must
// have an entry here, since the entry found is used at once. It is built on first use and lives as
// long as the program, so the reference can be kept.
const std::vector<CardLimitSpec>& CardLimitSpecs() {
    static const std::vector<CardLimitSpec> specs = {
        {"response_low_3db_hz", BoundKind::Max, 20.0, "Hz"},
        {"response_high_3db_hz", BoundKind::Min, 18000.0, "Hz"},
        {"response_low_05db_hz", BoundKind::Max, 40.0, "Hz"},
        {"response_high_05db_hz", BoundKind::Min, 15000.0, "Hz"},
        {"response_ripple_db", BoundKind::Max, 1.0, "dB"},
        {"noise_db", BoundKind::Max, -85.0, "dBFS"},
        {"noise_a_db", BoundKind::Max, -88.0, "dBFS"},
        {"dynamic_range_db", BoundKind::Min, 90.0, "dB"},
        {"dynamic_range_a_db", BoundKind::Min, 90.0, "dB"},
        {"thd_db", BoundKind::Max, -80.0, "dB"},
        {"thdn_db", BoundKind::Max, -80.0, "dB"},
        {"smpte_imd_db", BoundKind::Max, -70.0, "dB"},
        {"ccif_imd_db", BoundKind::Max, -70.0, "dB"},
        {"crosstalk_db", BoundKind::Max, -70.0, "dB"},
        {"latency_ms", BoundKind::Max, 500.0, "ms"},
        {"level_difference_db", BoundKind::AbsMax, 0.5, "dB"},
        {"phase_deg", BoundKind::AbsMax, 5.0, "deg"},
    };
    return specs;
}

CardLimits DefaultCardLimits() {
    CardLimits limits;
    for (const CardLimitSpec& spec : CardLimitSpecs()) {
        limits[spec.Key] = spec.Default;
    }
    return limits;
}

// Turns a complete result into a flat list of figures. Left and right share a key, so one limit
// holds for both channels.
std::vector<CardFigure> GradeCard(const CardResult& result, const CardLimits& limits) {
    std::vector<CardFigure> figures;
    const auto add = [&](const std::string& key, const std::string& label,
                         std::optional<double> value, const std::string& noneText) {
        const auto spec = std::find_if(CardLimitSpecs().begin(), CardLimitSpecs().end(),
                                       [&](const CardLimitSpec& s) { return key == s.Key; });
        CardFigure f;
        f.Key = key;
        f.Label = label;
        f.Unit = spec->Unit;
        f.Kind = spec->Kind;
        f.Value = value;
        f.NoneText = noneText;
        // A key absent from the limits leaves the figure without a bound, still listed but not
        // judged.
        if (const auto limit = limits.find(key); limit != limits.end()) {
            f.Limit = limit->second;
        }
        // Pass is set only when there is both a value and a limit, so a reader has to look at
        // those two first. Max with -90 against -85 passes, Min with 88 against 90 does not, and
        // AbsMax takes -0.4 against 0.5 as 0.4 and passes.
        if (f.Value && f.Limit) {
            switch (f.Kind) {
            case BoundKind::Max:
                f.Pass = *f.Value <= *f.Limit;
                break;
            case BoundKind::Min:
                f.Pass = *f.Value >= *f.Limit;
                break;
            case BoundKind::AbsMax:
                f.Pass = std::fabs(*f.Value) <= *f.Limit;
                break;
            }
        }
        figures.push_back(f);
    };
    // A stopped or cancelled run gives an empty list, not a partial one, so an empty list does not
    // mean that the limits were met.
    if (!result.Complete) {
        return figures;
    }
    const std::string start = Fixed(result.ResponseStartHz, 0);
    const std::string end = Fixed(result.ResponseEndHz, 0);
    for (const auto& [c, name] :
         {std::pair{&result.Left, "left"}, std::pair{&result.Right, "right"}}) {
        const std::string n = std::string(" ") + name;
        add("response_low_3db_hz", "-3 dB point, low" + n, c->Low3Hz,
            "not reached above " + start + " Hz");
        add("response_high_3db_hz", "-3 dB point, high" + n, c->High3Hz,
            "not reached below " + end + " Hz");
        add("response_low_05db_hz", "-0.5 dB point, low" + n, c->Low05Hz,
            "not reached above " + start + " Hz");
        add("response_high_05db_hz", "-0.5 dB point, high" + n, c->High05Hz,
            "not reached below " + end + " Hz");
        add("response_ripple_db", "ripple 40 Hz-15 kHz" + n, c->RippleDb, "");
        const bool silent = c->DigitalSilence;
        add("noise_db", "noise, unweighted" + n,
            silent ? std::nullopt : std::optional<double>(c->Noise.UnweightedDb),
            "none measurable (digital silence)");
        add("noise_a_db", "noise, A-weighted" + n,
            silent ? std::nullopt : std::optional<double>(c->Noise.WeightedDb),
            "none measurable (digital silence)");
        add("dynamic_range_db", "dynamic range (AES17)" + n, c->Range.RangeDb, "");
        add("dynamic_range_a_db", "dynamic range (AES17), A-weighted" + n, c->Range.WeightedRangeDb,
            "");
        add("thd_db", "THD" + n, c->Tone.ThdDb, "");
        add("thdn_db", "THD+N" + n, c->Tone.ThdnDb, "");
        add("smpte_imd_db", "IMD SMPTE" + n,
            c->Smpte ? std::optional<double>(c->Smpte->Db) : std::nullopt, "not measured");
        add("ccif_imd_db", "IMD CCIF" + n,
            c->Ccif ? std::optional<double>(c->Ccif->Db) : std::nullopt,
            "not measured: 20 kHz lies above the band");
        // One figure per test frequency, all under the same key and limit; the label tells the
        // direction and frequency apart.
        for (std::size_t i = 0; i < c->CrosstalkDb.size(); ++i) {
            add("crosstalk_db",
                std::string("crosstalk ") + name +
                    (c == &result.Left ? " to right " : " to left ") + Fixed(kCrosstalkHz[i], 0) +
                    " Hz",
                c->CrosstalkDb[i], "none measurable");
        }
    }
    // Frames to milliseconds: 480 at 48000 is 10 ms. A negative round trip gives no value and so
    // is not judged, while 0 is a valid one.
    add("latency_ms", "latency (round trip)",
        result.LatencyFrames < 0
            ? std::nullopt
            : std::optional<double>(1000.0 * static_cast<double>(result.LatencyFrames) /
                                    result.Rate),
        "not measurable: the sound system places the capture ahead of the play");
    // This and the phase compare the channels with each other, so they are added once, outside the
    // loop. The sign is kept in the value; AbsMax ignores it when grading.
    add("level_difference_db", "level difference left - right", result.LevelDifferenceDb, "");
    add("phase_deg", "phase right - left", result.PhaseDeg, "");
    return figures;
}

} // namespace sonivel
