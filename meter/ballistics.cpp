#include "meter/ballistics.hpp"

#include "platform/conversions.hpp"

#include <algorithm>

namespace sonivel {

namespace {

constexpr long double kBarScale = 181.0193L; // close to sqrt(32768)
constexpr std::int64_t kBarDivisor = 128;

void SetNewTarget(MeterChannel& meter, std::int32_t target) {
    if (target < meter.BarHeight) {
        // A fixed fall, even below the target; the next block raises it to the target.
        meter.BarHeight -= kBarFallStep;
    } else {
        meter.BarHeight = target;
    }
}

void Clamp(MeterChannel& meter) {
    meter.BarHeight = std::clamp(meter.BarHeight, 0, kBarMaxHeight);
}

// A new held peak rewrites both read-outs, whatever the "Peaks" button says; the marker is
// drawn in the block that sets the peak and in the 74 after it.
void HoldPeak(MeterChannel& meter, std::int32_t x, std::int32_t meterBaseY,
              const ChannelReading& left, const ChannelReading& right, MeterView& view) {
    if (meter.BarHeight > meter.HeldPeak) {
        meter.HeldPeak = meter.BarHeight;
        meter.HoldCount = kHoldBlocks;
        ShowReadouts(left.Level, right.Level, view);
    }
    if (meter.HoldCount > 0) {
        view.DrawMarker(x, x + kBarWidth, meterBaseY - meter.HeldPeak);
        --meter.HoldCount;
        if (meter.HoldCount == 0) {
            meter.HeldPeak = 0;
        }
    }
}

} // namespace

std::int32_t BarTarget(std::int16_t calPeak) {
    if (calPeak <= 0) {
        return 0;
    }
    const std::int64_t product = Round(Power(calPeak, 0.5L) * kBarScale);
    return static_cast<std::int32_t>(product / kBarDivisor);
}

std::string ReadoutText(double level) {
    const std::string text = "  " + FloatToStrFixed(static_cast<long double>(level) + 10.0L, 1);
    return text.size() > 5 ? text.substr(text.size() - 5) : text;
}

void ShowReadouts(double leftLevel, double rightLevel, MeterView& view) {
    view.SetReadout(MeterSide::Left, ReadoutText(leftLevel));
    view.SetReadout(MeterSide::Right, ReadoutText(rightLevel));
}

void UpdateMeter(const ChannelReading& left, const ChannelReading& right, MeterChannel& meterL,
                 MeterChannel& meterR, std::int32_t meterBaseY, MeterView& view) {
    view.SetOverLamp(MeterSide::Left, left.Over);
    view.SetOverLamp(MeterSide::Right, right.Over);

    if (!view.PeakHoldDown()) {
        ShowReadouts(left.Level, right.Level, view);
    }

    SetNewTarget(meterL, BarTarget(left.CalPeak));
    SetNewTarget(meterR, BarTarget(right.CalPeak));
    Clamp(meterL);
    Clamp(meterR);

    view.DrawBar(meterL.BarHeight, kLeftBarX);
    view.DrawBar(meterR.BarHeight, kRightBarX);

    HoldPeak(meterL, kLeftBarX, meterBaseY, left, right, view);
    HoldPeak(meterR, kRightBarX, meterBaseY, left, right, view);
}

} // namespace sonivel
