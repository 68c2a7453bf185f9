// The meter's state and its frames: what one block makes each side show (bar, marker,
// lamp, read-out), block after block, with the "Peaks" button up or down.

#include "meter/analysis.hpp"
#include "meter/meter_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {
namespace {

ChannelReading Reading(std::int32_t calPeak) {
    return ReadingFromRawPeak(calPeak, 32768);
}

struct Block {
    std::int32_t left;
    std::int32_t right;
    bool peakHold;
    // What the frame shows afterwards: left then right.
    std::int32_t barL, barR;
    std::int32_t markerL, markerR;
    bool overL, overR;
    const char* readoutL;
    const char* readoutR;
};

TEST(MeterState, FramesBlockByBlock) {
    const std::vector<Block> blocks{
        // Silence from rest: dark lamps, no bars, no markers, the read-outs as at start.
        {0, 0, true, 0, 0, kNoMarker, kNoMarker, false, false, "0.0", "0.0"},
        // A loud left side: a new held peak rewrites both read-outs although "Peaks" is down.
        {32767, 16384, true, 255, 181, 255, 181, true, false, "  0.0", " -6.0"},
        // Quieter: bars fall by 5, markers stay, read-outs stay (no new peak).
        {3277, 0, true, 250, 176, 255, 181, false, false, "  0.0", " -6.0"},
        // "Peaks" up: read-outs follow every block.
        {3277, 0, false, 245, 171, 255, 181, false, false, "-20.0", "-89.0"},
        // A rise above the held right peak: new marker, read-outs rewritten.
        {3277, 32000, true, 240, 252, 255, 252, false, false, "-20.0", " -0.2"},
    };
    MeterState state;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const MeterFrame frame = state.Step(Reading(b.left), Reading(b.right), b.peakHold);
        const MeterSideFrame& l = frame.Side(MeterSide::Left);
        const MeterSideFrame& r = frame.Side(MeterSide::Right);
        EXPECT_EQ(l.barHeight, b.barL) << i;
        EXPECT_EQ(r.barHeight, b.barR) << i;
        EXPECT_EQ(l.markerHeight, b.markerL) << i;
        EXPECT_EQ(r.markerHeight, b.markerR) << i;
        EXPECT_EQ(l.overLamp, b.overL) << i;
        EXPECT_EQ(r.overLamp, b.overR) << i;
        EXPECT_EQ(l.readout, b.readoutL) << i;
        EXPECT_EQ(r.readout, b.readoutR) << i;
    }
}

TEST(MeterState, MarkerGoesAfter75BlocksAndResetClearsEverything) {
    MeterState state;
    MeterFrame frame = state.Step(Reading(16384), Reading(0), true);
    EXPECT_TRUE(frame.Side(MeterSide::Left).newPeak);
    for (int i = 1; i < 75; ++i) {
        frame = state.Step(Reading(16384), Reading(0), true);
        ASSERT_EQ(frame.Side(MeterSide::Left).markerHeight, 181) << i;
        ASSERT_FALSE(frame.Side(MeterSide::Left).newPeak) << i;
    }
    // The 76th block: the hold ran out, the same level is a new peak again.
    frame = state.Step(Reading(16384), Reading(0), true);
    EXPECT_TRUE(frame.Side(MeterSide::Left).newPeak);

    state.Reset();
    EXPECT_EQ(state.Channel(MeterSide::Left).BarHeight, 0);
    EXPECT_EQ(state.Channel(MeterSide::Left).HeldPeak, 0);
    EXPECT_EQ(state.Channel(MeterSide::Left).HoldCount, 0);
    frame = state.Step(Reading(0), Reading(0), true);
    EXPECT_EQ(frame.Side(MeterSide::Left).barHeight, 0);
    EXPECT_EQ(frame.Side(MeterSide::Left).markerHeight, kNoMarker);
}

TEST(MeterState, ForgottenHeldPeakLeavesTheMarkerAtTheZeroLineWhileTheCountRuns) {
    MeterState state;
    state.Step(Reading(16384), Reading(0), true);
    state.ForgetHeldPeaks();
    // The bar falls to 176, above the forgotten peak: a new peak at 176.
    MeterFrame frame = state.Step(Reading(0), Reading(0), true);
    EXPECT_EQ(frame.Side(MeterSide::Left).markerHeight, 176);
    // With the bar at rest the forgotten peak's marker lies on the zero line.
    MeterState rest;
    rest.Step(Reading(0), Reading(0), true);
    rest.Channel(MeterSide::Right).HoldCount = 3;
    frame = rest.Step(Reading(0), Reading(0), true);
    EXPECT_EQ(frame.Side(MeterSide::Right).markerHeight, 0);
}

TEST(MeterState, LostInputShowsNothingLiveUntilTheNextBlock) {
    for (const bool peakHold : {true, false}) {
        MeterState state;
        state.Step(Reading(32767), Reading(16384), peakHold);
        const MeterFrame lost = state.LoseInput("USB Audio CODEC");
        EXPECT_EQ(lost.status, "no input: USB Audio CODEC lost");
        EXPECT_TRUE(state.InputLost());
        for (const MeterSide side : {MeterSide::Left, MeterSide::Right}) {
            const MeterSideFrame& frame = lost.Side(side);
            EXPECT_EQ(frame.barHeight, 0);
            EXPECT_EQ(frame.markerHeight, kNoMarker);
            EXPECT_FALSE(frame.overLamp);
            EXPECT_EQ(frame.readout, "  ---");
            EXPECT_EQ(state.Channel(side).HeldPeak, 0);
            EXPECT_EQ(state.Channel(side).HoldCount, 0);
        }
        // The next block is live: no status, and both read-outs written even for silence
        // with "Peaks" down (no new held peak would write them otherwise).
        const MeterFrame live = state.Step(Reading(0), Reading(0), peakHold);
        EXPECT_EQ(live.status, "");
        EXPECT_FALSE(state.InputLost());
        EXPECT_NE(live.Side(MeterSide::Left).readout, "  ---");
        EXPECT_NE(live.Side(MeterSide::Right).readout, "  ---");
        // And from then on the usual rules: with "Peaks" down a quiet block keeps them.
        const MeterFrame next = state.Step(Reading(100), Reading(100), peakHold);
        EXPECT_EQ(next.status, "");
    }
}

} // namespace
} // namespace sonivel
