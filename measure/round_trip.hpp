#pragma once
// The round-trip latency, one definition for every measurement that reports it (analyse, the
// sweep, the sound-card test):
//
//   the frames from the moment the played buffer's first frame goes out of the output to
//   its arrival in the capture.
//
// One play hands the stream a lead of silence and then the signal, from one buffer, at one
// moment. The zero is the capture's frame that the input took when the play's first frame
// went out of the output, as the sound system tells it for both streams (the audio layer's
// CaptureSession::FrameOfPlayStart: to the frame on the Loopback); where it cannot tell, the
// capture's frame count when the play was handed over (whole blocks, so separate runs may
// then read a block apart). The played frames are found
// in the capture by correlation against exactly what was played (sample-exact; the
// normalised cross-correlation of DelayByCorrelation), so the frames of the lead are counted
// like the signal's and the answer is the lag of the buffer's first frame: the delay of
// what lies between the output and the input, 0 for a wire. A sound server may lose the
// first frames of a playback that starts (PulseAudio's null-sink monitor loses about 20 ms);
// the lead of silence takes that loss, so the lost start is not counted. A capture placed
// ahead of the zero (a pre-roll) lets a signal handed back early be seen, as a negative
// latency.
//
// Pure arithmetic on sample vectors; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonivel {

// The silence each latency-measuring play begins with: longer than any lost start.
inline constexpr double kRoundTripLeadSeconds = 0.1;
std::int64_t RoundTripLeadFrames(std::int32_t rate);

// `signal` after the lead of silence: the buffer to hand to the playback stream in one play.
std::vector<double> WithRoundTripLead(std::span<const double> signal, std::int32_t rate);

// The latency of one play. `played`: every frame handed to the stream in that play, from its
// first (the lead of silence, then the signal). `captured`: the input, where captured[zero]
// is the frame the capture had counted when the play was handed over (frames before it are
// a pre-roll, which lets a negative latency be seen). None when the played signal is not in
// the capture: nothing to correlate, or the matched stretch does not stand 10 dB above the
// capture's stretch that matched the lead (noise, or a channel that carries nothing).
std::optional<std::int64_t> RoundTripLatency(std::span<const double> played,
                                             std::span<const double> captured,
                                             std::int64_t zero = 0);

} // namespace sonivel
