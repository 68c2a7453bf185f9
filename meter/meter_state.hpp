#pragma once
// The meter's state between blocks and what one block makes of it: a plain frame saying what
// both sides show (bar, peak-hold marker, OVER lamp, read-out). The window draws the frame;
// nothing here knows about widgets or pixels on screen.

#include "meter/analysis.hpp"
#include "meter/ballistics.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace sonivel {

// A marker height meaning "no marker in this column".
inline constexpr std::int32_t kNoMarker = -1;
// What a read-out shows before the first block.
inline constexpr const char* kReadoutAtStart = "0.0";
// What a read-out shows while the meter has no input.
inline constexpr const char* kReadoutNoInput = "  ---";

// The status text while the meter has no input: "no input: DEVICE lost".
std::string NoInputStatus(const std::string& device);

// What one side of the meter shows after a step.
struct MeterSideFrame {
    std::int32_t barHeight = 0;            // 0..255 above the zero line
    std::int32_t markerHeight = kNoMarker; // the peak-hold marker's height, or kNoMarker
    bool overLamp = false;
    std::string readout = kReadoutAtStart;
    bool newPeak = false; // this block set a new held peak (which rewrites both read-outs)

    bool operator==(const MeterSideFrame&) const = default;
};

struct MeterFrame {
    std::array<MeterSideFrame, 2> sides; // MeterSide::Left, MeterSide::Right
    // Empty while the meter is live; otherwise the meter has no input and this says why
    // (bars dark, no markers, lamps dark, read-outs kReadoutNoInput).
    std::string status;

    const MeterSideFrame& Side(MeterSide side) const {
        return sides[side == MeterSide::Left ? 0 : 1];
    }
    bool operator==(const MeterFrame&) const = default;
};

// The step itself over both channels' state: `frame` comes in with the read-outs shown so
// far and leaves with everything this block shows.
void StepChannels(const ChannelReading& left, const ChannelReading& right, MeterChannel& meterL,
                  MeterChannel& meterR, bool peakHold, MeterFrame& frame);

class MeterState {
public:
    // One block's readings: lamps, read-outs (every block, or only on a new held peak while
    // `peakHold` is set), bars with their fall, then the left and right peak hold.
    MeterFrame Step(const ChannelReading& left, const ChannelReading& right, bool peakHold);

    // The input is gone: no bar, no held peak, read-outs kReadoutNoInput, lamps dark and
    // the status NoInputStatus(device). The next Step is live again and writes both
    // read-outs whatever `peakHold` says (a dash must never stay over a live input).
    MeterFrame LoseInput(const std::string& device);
    // True between LoseInput and the next Step.
    bool InputLost() const { return lost_; }

    // Back to the start: no bar, no held peak, no count.
    void Reset();
    // A repaint of the panel forgets the held peaks; the countdowns go on.
    void ForgetHeldPeaks();

    MeterChannel& Channel(MeterSide side) { return channels_[side == MeterSide::Left ? 0 : 1]; }
    const MeterChannel& Channel(MeterSide side) const {
        return channels_[side == MeterSide::Left ? 0 : 1];
    }

private:
    std::array<MeterChannel, 2> channels_{};
    std::array<std::string, 2> readouts_{kReadoutAtStart, kReadoutAtStart};
    bool lost_ = false;
};

} // namespace sonivel
