#pragma once
// Shared by the tests that run against the private PulseAudio of scripts/test-services.sh
// (null sinks sonivel_RATE at each supported rate; sonivel_48000 is the default sink and its
// monitor the default source): a round trip from a sink to its monitor, checked frame for
// frame.

#include "audio/open_streams.hpp"
#include "audio_round_trip.hpp"
#include "audio_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sonivel::testing {

inline bool PulseServerConfigured() {
    const char* server = std::getenv("PULSE_SERVER");
    return server != nullptr && *server != '\0';
}

inline constexpr const char* kNoServerMessage =
    "PULSE_SERVER is not set: run `source scripts/test-services.sh; start_private_pulse` first "
    "(scripts/test does)";

// Plays a constant, resets playback while capture runs and rewrites the buffer at once (as
// the generator does): the sink falls silent and the new buffer never sounds.
inline void ExpectResetSilencesAtOnce(AudioSystem& audio, std::int32_t in, std::int32_t out) {
    using namespace std::chrono_literals;
    AppState state;
    BlockInbox inbox;
    RecordingFatal fatal;
    Collector collector(inbox, fatal);
    state.SampleRate = 48000;
    state.InDeviceIndex = in;
    state.OutDeviceIndex = out;
    OpenStreams(state, audio, inbox.Poster(), fatal);
    std::fill(state.LoopBuffer->begin(), state.LoopBuffer->end(), std::int16_t{5000});
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    while (std::count(collector.samples.begin(), collector.samples.end(), 5000) == 0) {
        ASSERT_TRUE(collector.HandleOne(5s)) << "the tone never arrived";
    }
    state.OpenOutput->Reset();
    std::fill(state.LoopBuffer->begin(), state.LoopBuffer->end(), std::int16_t{-7});
    const std::size_t stopped = collector.samples.size();
    ASSERT_TRUE(collector.CollectFrames(stopped / 2 + 48000 / 2)); // half a second more
    // What was still on its way may arrive; the last 200 ms are silent.
    const auto tail = collector.samples.end() - 2 * 9600;
    EXPECT_TRUE(std::all_of(tail, collector.samples.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(std::count(collector.samples.begin(), collector.samples.end(), -7), 0);
    state.OpenInput->Reset();
    while (collector.HandleOne(0ms)) {
    }
    EXPECT_EQ(fatal.calls, 0);
}

inline std::int32_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<std::int32_t>(it - names.begin());
}

} // namespace sonivel::testing
