/*
 * Turns each block's readings into what both sides display, carrying bar heights, held peaks and
 * read-out text over to the next block. Step seeds a fresh frame with the last read-outs,
 * StepChannels moves the bars and then the held peaks, and the resulting texts are stored back.
 * LoseInput clears the channels and raises lost_, which makes the next Step rewrite both
 * read-outs.
 */
#include "meter/meter_state.hpp"

#include <algorithm>

namespace sonivel {

namespace {

void SetNewTarget(MeterChannel& meter, std::int32_t target) {
    if (target < meter.BarHeight) {
        // A fixed fall, even below the target; the next block raises it to the target.
        meter.BarHeight -= kBarFallStep;
    } else {
        meter.BarHeight = target;
    }
    meter.BarHeight = std::clamp(meter.BarHeight, 0, kBarMaxHeight);
}

// A new held peak is marked in the block that sets it and in the 74 after it.
void HoldPeak(MeterChannel& meter, MeterSideFrame& side) {
    // Strictly above: a bar that only equals the held peak neither restarts the countdown nor
    // counts as new.
    if (meter.BarHeight > meter.HeldPeak) {
        meter.HeldPeak = meter.BarHeight;
        meter.HoldCount = kHoldBlocks;
        side.newPeak = true;
    }
    if (meter.HoldCount > 0) {
        side.markerHeight = meter.HeldPeak;
        --meter.HoldCount;
        if (meter.HoldCount == 0) {
            // With the peak back at 0, any bar above the zero line becomes a new peak in the next
            // block.
            meter.HeldPeak = 0;
        }
    }
}

} // namespace

std::string NoInputStatus(const std::string& device) {
    return "no input: " + device + " lost";
}

void StepChannels(const ChannelReading& left, const ChannelReading& right, MeterChannel& meterL,
                  MeterChannel& meterR, bool peakHold, MeterFrame& frame) {
    MeterSideFrame& l = frame.sides[0];
    MeterSideFrame& r = frame.sides[1];
    l.overLamp = left.Over;
    r.overLamp = right.Over;
    SetNewTarget(meterL, BarTarget(left.CalPeak));
    SetNewTarget(meterR, BarTarget(right.CalPeak));
    l.barHeight = meterL.BarHeight;
    r.barHeight = meterR.BarHeight;
    // HoldPeak writes the marker and the flag only when it has something to show, so both are
    // cleared first.
    l.markerHeight = kNoMarker;
    r.markerHeight = kNoMarker;
    l.newPeak = false;
    r.newPeak = false;
    HoldPeak(meterL, l);
    HoldPeak(meterR, r);
    // A new held peak rewrites both read-outs, whatever the "Peaks" button says.
    if (!peakHold || l.newPeak || r.newPeak) {
        l.readout = ReadoutText(left.Level);
        r.readout = ReadoutText(right.Level);
    }
}

MeterFrame MeterState::Step(const ChannelReading& left, const ChannelReading& right,
                            bool peakHold) {
    MeterFrame frame;
    frame.sides[0].readout = readouts_[0];
    frame.sides[1].readout = readouts_[1];
    // After a lost input, hold is overridden for one block so that the dashes are replaced.
    StepChannels(left, right, channels_[0], channels_[1], peakHold && !lost_, frame);
    lost_ = false;
    readouts_[0] = frame.sides[0].readout;
    readouts_[1] = frame.sides[1].readout;
    return frame;
}

MeterFrame MeterState::LoseInput(const std::string& device) {
    channels_ = {};
    lost_ = true;
    readouts_ = {kReadoutNoInput, kReadoutNoInput};
    MeterFrame frame;
    for (std::size_t side = 0; side < 2; ++side) {
        frame.sides[side].readout = readouts_[side];
    }
    frame.status = NoInputStatus(device);
    return frame;
}

void MeterState::Reset() {
    // The stored read-outs and lost_ are left as they are.
    channels_ = {};
}

void MeterState::ForgetHeldPeaks() {
    // HoldCount stays, so a marker may sit at height 0 until a bar rises or the count ends.
    channels_[0].HeldPeak = 0;
    channels_[1].HeldPeak = 0;
}

} // namespace sonivel
