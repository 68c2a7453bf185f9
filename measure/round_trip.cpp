/*
 * Measures the delay of a played buffer inside a capture. WithRoundTripLead builds the buffer, and
 * RoundTripLatency expects that same buffer, lead included, to locate it by correlation and accept
 * the match only if the signal stands out from the lead.
 */
#include "measure/round_trip.hpp"

#include "measure/tone_analysis.hpp"

#include <algorithm>
#include <cmath>

namespace sonivel {

namespace {

// The matched signal's power over the matched lead's, at least (10 dB).
constexpr double kArrivalPowerRatio = 10.0;

double MeanSquare(std::span<const double> x) {
    if (x.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const double v : x) {
        sum += v * v;
    }
    return sum / static_cast<double>(x.size());
}

} // namespace

std::int64_t RoundTripLeadFrames(std::int32_t rate) {
    // 48000 Hz gives 4800 frames; a rate of zero or below is taken as 1 and rounds to no lead at
    // all.
    return std::llround(kRoundTripLeadSeconds * std::max<std::int32_t>(rate, 1));
}

std::vector<double> WithRoundTripLead(std::span<const double> signal, std::int32_t rate) {
    std::vector<double> played(static_cast<std::size_t>(RoundTripLeadFrames(rate)), 0.0);
    played.insert(played.end(), signal.begin(), signal.end());
    return played;
}

std::optional<std::int64_t> RoundTripLatency(std::span<const double> played,
                                             std::span<const double> captured, std::int64_t zero) {
    const std::int64_t lag = DelayByCorrelation(played, captured);
    if (lag < 0) {
        return std::nullopt;
    }
    // The played signal from its first non-silent frame to its last, and where it stands in
    // the capture.
    const auto audible = [](double v) { return v != 0.0; };
    const auto first = static_cast<std::size_t>(
        std::find_if(played.begin(), played.end(), audible) - played.begin());
    // One past the last non-zero frame. For played 0, 0, 3, 0, 5, 0, first is 2 and end is 5:
    // silence within the signal is kept, trailing silence is not.
    const auto end = static_cast<std::size_t>(
        played.rend() - std::find_if(played.rbegin(), played.rend(), audible));
    const auto at = static_cast<std::size_t>(lag);
    const std::span<const double> signal = captured.subspan(at + first, end - first);
    const double signalPower = MeanSquare(signal);
    const double leadPower = MeanSquare(captured.subspan(at, first));
    // The negated test also rejects NaN. A lead power of 0.001 needs a signal power above 0.01.
    if (!(signalPower > 0.0) || signalPower <= kArrivalPowerRatio * leadPower) {
        return std::nullopt;
    }
    // With zero at 480, a lag of 1440 gives 960 frames and a lag of 400 gives -80.
    return lag - zero;
}

} // namespace sonivel
