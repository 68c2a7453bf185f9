#pragma once
// Opening both streams, and the capture block cycle.
//
// How the main window uses this (all on the GUI thread):
//  - OpenStreams(state, SystemAudio(), post) at start-up and after a device change or
//    a settings load (those reset both streams first). `post` is a thread-safe function that
//    hands a filled block to the GUI thread (for instance by posting an event that owns it);
//    it is called on audio threads.
//  - For every posted block, in the order posted: CycleCaptureBlock(std::move(block), meterStep),
//    where meterStep runs the meter over the block's frames.
//  - A failed outcome carries the box that tells the user which step failed; the window
//    shows it and ends the program (or, when a lost stream explains it, treats it as a loss).

#include "audio/audio_system.hpp"

#include "audio/capture_stream.hpp"
#include "core/app_state.hpp"
#include "core/box_texts.hpp"
#include "core/streams.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace sonivel {

// The captions and texts of the fatal audio boxes.
inline constexpr const char* kMeterErrorCaption = box_texts::kMeterErrorCaption;

enum class AudioStatus { Done, Failed };

// What a step of the stream work answers: done, or failed with the text and caption of the
// box that tells the user which step failed.
struct AudioOutcome {
    AudioStatus status = AudioStatus::Done;
    std::string text;
    std::string caption;

    static AudioOutcome Failure(std::string text, std::string caption) {
        return {AudioStatus::Failed, std::move(text), std::move(caption)};
    }
    bool Failed() const { return status == AudioStatus::Failed; }
};

// The meter's work on one block: `frames` points at `frameCount` stereo frames (left, right,
// signed 16-bit) that stay valid and unchanged until it returns. May throw.
using MeterStep = std::function<void(const std::int16_t* frames, std::int32_t frameCount)>;

// GUI thread. Opens the capture stream on state.InDeviceIndex and the playback stream on
// state.OutDeviceIndex, both at state.SampleRate: queries the format, opens, queues three
// blocks and starts capture, then queries and opens playback, creates LoopBuffer and
// Loop and prepares the loop on the stream. Stores OpenInput, OpenOutput, Loop and
// LoopBuffer in `state` (the previous streams, reset by the caller, are closed first) and
// the rate in state.StreamRate. Done with both streams open and capture running, or Failed
// with the box of the step that failed, at once (the steps after it are not tried; what
// was opened until then stays in `state`).
// `failed` (may be empty) hears, once per stream, that an open stream was lost.
[[nodiscard]] AudioOutcome OpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                                       StreamFailurePoster failed = {});

// GUI thread. Stops both streams at once (either may be missing); they stay open.
void ResetStreams(AppState& state);
// GUI thread. Stops both streams and closes them (state.OpenInput and OpenOutput are null).
void CloseStreams(AppState& state);

// GUI thread. The retry after a loss: OpenStreams, and on failure both streams are closed
// again (state.OpenInput and OpenOutput are null); the outcome says which step failed
// and the caller tries again later.
[[nodiscard]] AudioOutcome TryOpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                                          StreamFailurePoster failed = {});

// GUI thread. The block cycle for one block handed back by a capture stream: unprepare it on
// its stream, run the meter step over FramesPerBlock(rate the stream was opened with) frames,
// release it, and, when its stream is still running, create, prepare and queue a fresh block
// there (so a running stream keeps three). A block handed back by a reset is metered and
// released but not replaced. If the meter step throws, the block is still released and
// replaced, then the exception goes on to the caller. A failing step ends the cycle at once
// with its box (Failed); the meter step's exception is then dropped. A stream its backend
// reported as failed takes no fresh block: the cycle of a block it filled before then fails
// at the queueing step, which the caller reads as that stream's loss.
[[nodiscard]] AudioOutcome CycleCaptureBlock(std::unique_ptr<CaptureBlock> block,
                                             const MeterStep& meterStep);

// A measuring run's work on one block: `frames` points at `frameCount` stereo frames (left,
// right) as floats, full scale 1.0, whatever the stream's sample format (a 16-bit sample is
// divided by 32768, exactly). Valid until it returns. May throw.
using MeasureStep = std::function<void(const float* frames, std::int32_t frameCount)>;

// GUI thread. The block cycle of CycleCaptureBlock for a measuring run's stream, 16-bit or
// float: the step sees the block's frames as floats.
[[nodiscard]] AudioOutcome CycleMeasureBlock(std::unique_ptr<CaptureBlock> block,
                                             const MeasureStep& step);

} // namespace sonivel
