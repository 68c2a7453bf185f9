/*
 * Maps calibrated peaks to bar heights and levels to text, and carries one block's results to the
 * window. UpdateMeter has StepChannels advance both channels' state first, then issues lamps,
 * read-outs, bars and markers from the outcome.
 */
#include "meter/ballistics.hpp"

#include "meter/meter_state.hpp"
#include "platform/conversions.hpp"

#include <array>

namespace sonivel {

namespace {

constexpr long double kBarScale = 181.0193L; // close to sqrt(32768)
constexpr std::int64_t kBarDivisor = 128;

} // namespace

std::int32_t BarTarget(std::int16_t calPeak) {
    if (calPeak <= 0) {
        return 0;
    }
    // Rounding comes before the truncating division: a peak of 8192 gives about 16383.997, rounded
    // to 16384, hence 128; truncating first would give 127.
    const std::int64_t product = Round(Power(calPeak, 0.5L) * kBarScale);
    return static_cast<std::int32_t>(product / kBarDivisor);
}

std::string ReadoutText(double level) {
    const std::string text = "  " + FloatToStrFixed(static_cast<long double>(level) + 10.0L, 1);
    // Keeping the last five characters drops surplus blanks: level -16 makes two blanks and
    // "-6.0", cut to one blank.
    return text.size() > 5 ? text.substr(text.size() - 5) : text;
}

void ShowReadouts(double leftLevel, double rightLevel, MeterView& view) {
    view.SetReadout(MeterSide::Left, ReadoutText(leftLevel));
    view.SetReadout(MeterSide::Right, ReadoutText(rightLevel));
}

void UpdateMeter(const ChannelReading& left, const ChannelReading& right, MeterChannel& meterL,
                 MeterChannel& meterR, std::int32_t meterBaseY, MeterView& view) {
    const bool peakHold = view.PeakHoldDown();
    MeterFrame frame;
    StepChannels(left, right, meterL, meterR, peakHold, frame);
    // The step's effects, in the order the window has always seen them.
    view.SetOverLamp(MeterSide::Left, left.Over);
    view.SetOverLamp(MeterSide::Right, right.Over);
    if (!peakHold) {
        ShowReadouts(left.Level, right.Level, view);
    }
    // Both bars go before the markers, since DrawBar repaints the whole column and would erase a
    // marker already there.
    view.DrawBar(meterL.BarHeight, kLeftBarX);
    view.DrawBar(meterR.BarHeight, kRightBarX);
    const std::array<std::int32_t, 2> x{kLeftBarX, kRightBarX};
    for (std::size_t side = 0; side < 2; ++side) {
        const MeterSideFrame& shown = frame.sides[side];
        if (shown.newPeak) {
            // A new peak on either side refreshes both read-outs.
            ShowReadouts(left.Level, right.Level, view);
        }
        if (shown.markerHeight != kNoMarker) {
            view.DrawMarker(x[side], x[side] + kBarWidth, meterBaseY - shown.markerHeight);
        }
    }
}

} // namespace sonivel
