/*
 * Brings up and tears down the capture and playback streams held in an AppState, and keeps capture
 * supplied with blocks while it runs. Opening starts capture with queued blocks, then prepares
 * playback on a silent loop. From then on, a block handed back goes through one of the two cycle
 * functions, which share one sequence: unprepare, let the step read it, queue a new one. Failures
 * come back as an AudioOutcome, while an exception from a step passes through to the caller.
 */
#include "audio/open_streams.hpp"

#include "core/box_texts.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace sonivel {

namespace {

// The number of blocks in circulation: a cycle on a running stream drops one and queues one, so
// the count holds at three unless a cycle fails.
constexpr int kCaptureBlocks = 3;

AudioOutcome MeterFailure(const char* text) {
    return AudioOutcome::Failure(text, kMeterErrorCaption);
}

AudioOutcome OpenCaptureSteps(AppState& state, AudioSystem& audio, BlockPoster post,
                              StreamFailurePoster failed) {
    const WaveFormat format = MakeStreamFormat(state.SampleRate);
    // Only BadFormat ends the attempt here; any other query result goes on to the open call, which
    // then decides.
    if (audio.QueryFormat(Direction::Capture, state.InDeviceIndex, format) ==
        AudioResult::BadFormat) {
        return MeterFailure(box_texts::kCaptureFormatUnsuitable);
    }
    std::shared_ptr<CaptureStream> in;
    const AudioResult opened =
        audio.OpenCapture(state.InDeviceIndex, format, std::move(post), in, std::move(failed));
    // Stored before the result is checked, so that CloseStreams can reach the stream whichever
    // later step fails.
    state.OpenInput = in;
    if (opened != AudioResult::Ok) {
        return MeterFailure(box_texts::kCaptureInUse);
    }
    // The blocks are queued before Start, so capture has somewhere to write from its first frame.
    for (int i = 0; i < kCaptureBlocks; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(state.SampleRate);
        if (in->PrepareBlock(*block) != AudioResult::Ok) {
            return MeterFailure(box_texts::kCapturePrepareFailed);
        }
        if (in->QueueBlock(block) != AudioResult::Ok) {
            return MeterFailure(box_texts::kCaptureQueueFailed);
        }
    }
    if (in->Start() != AudioResult::Ok) {
        return MeterFailure(box_texts::kCaptureStartFailed);
    }
    return {};
}

AudioOutcome OpenPlaybackSteps(AppState& state, AudioSystem& audio, StreamFailurePoster failed) {
    const WaveFormat format = MakeStreamFormat(state.SampleRate);
    if (audio.QueryFormat(Direction::Playback, state.OutDeviceIndex, format) ==
        AudioResult::BadFormat) {
        return AudioOutcome::Failure(box_texts::kError, box_texts::kPlayFormatUnsupported);
    }
    std::shared_ptr<PlaybackStream> out;
    const AudioResult opened =
        audio.OpenPlayback(state.OutDeviceIndex, format, out, std::move(failed));
    state.OpenOutput = out;
    if (opened != AudioResult::Ok) {
        return AudioOutcome::Failure(box_texts::kError, box_texts::kPlayHandleFailed);
    }
    auto buffer = std::make_shared<LoopBufferArea>(); // silence
    ToneLoop loop;
    loop.frames = buffer->data();
    // The loop covers only the bytes that LoopBytes gives for this rate, counted from the start of
    // the buffer.
    loop.byteLength = static_cast<std::uint32_t>(LoopBytes(state.SampleRate));
    loop.repeats = true;
    loop.plays = kLoopPlays;
    state.LoopBuffer = buffer;
    state.Loop = loop;
    // The loop holds a raw pointer into the buffer, so the stream is handed a share of its
    // ownership as well as the one kept in the state.
    if (out->PrepareLoop(loop, std::move(buffer)) != AudioResult::Ok) {
        return AudioOutcome::Failure(box_texts::kPlaybackPrepareFailed, box_texts::kLowerError);
    }
    return {};
}

} // namespace

AudioOutcome OpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                         StreamFailurePoster failed) {
    // The previous streams (reset by the caller) are closed before the new ones open: a
    // device that takes one client at a time (an ALSA hw device) is free again. Their blocks
    // still waiting to be handled keep their own stream's queue alive until then.
    state.OpenInput.reset();
    state.OpenOutput.reset();
    state.LoopBuffer.reset();
    state.Loop = ToneLoop{};
    state.StreamRate = state.SampleRate;
    // `failed` is copied here because the playback stream needs it too. If playback then fails,
    // capture is left running, which TryOpenStreams cleans up.
    AudioOutcome capture = OpenCaptureSteps(state, audio, std::move(post), failed);
    if (capture.Failed()) {
        return capture;
    }
    return OpenPlaybackSteps(state, audio, std::move(failed));
}

void ResetStreams(AppState& state) {
    if (state.OpenInput) {
        state.OpenInput->Reset();
    }
    if (state.OpenOutput) {
        state.OpenOutput->Reset();
    }
}

// Resets before letting go, because other holders of the shared pointers could keep a stream
// alive. A second call finds both pointers empty and does nothing.
void CloseStreams(AppState& state) {
    ResetStreams(state);
    state.OpenInput.reset();
    state.OpenOutput.reset();
}

AudioOutcome TryOpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                            StreamFailurePoster failed) {
    AudioOutcome outcome = OpenStreams(state, audio, std::move(post), std::move(failed));
    if (outcome.Failed()) {
        CloseStreams(state);
    }
    return outcome;
}

namespace {

// The cycle of CycleCaptureBlock, with `step` given the block and its stream.
template <typename Step>
AudioOutcome CycleBlock(std::unique_ptr<CaptureBlock> block, Step step) {
    if (!block || !block->owner) {
        return {}; // not a block of any stream: nothing to hand back
    }
    // A copy, not a reference: the block's own pointer goes away with block.reset() below, and the
    // stream is still needed after that.
    const std::shared_ptr<CaptureQueue> stream = block->owner;
    if (stream->Unprepare(*block) != AudioResult::Ok) {
        return MeterFailure(box_texts::kCaptureUnprepareFailed);
    }
    // An exception from the step is held until the replacement is queued, so a throwing step
    // doesn't cost the stream a block. If requeuing fails, that failure is returned and the
    // exception is dropped.
    std::exception_ptr stepError;
    try {
        step(*block, *stream);
    } catch (...) {
        stepError = std::current_exception();
    }
    block.reset();
    // A stream that has stopped gets no replacement, so its blocks run out.
    if (stream->Running()) {
        std::unique_ptr<CaptureBlock> fresh = NewCaptureBlock(stream->Rate(), stream->Sample());
        if (stream->Prepare(*fresh) != AudioResult::Ok) {
            return MeterFailure(box_texts::kCaptureRequeuePrepareFailed);
        }
        if (stream->Queue(fresh) != AudioResult::Ok) {
            return AudioOutcome::Failure(box_texts::kCaptureRequeueFailed, box_texts::kLowerError);
        }
    }
    if (stepError) {
        std::rethrow_exception(stepError);
    }
    return {};
}

} // namespace

AudioOutcome CycleCaptureBlock(std::unique_ptr<CaptureBlock> block, const MeterStep& meterStep) {
    return CycleBlock(std::move(block),
                      [&](const CaptureBlock& filled, const CaptureQueue& stream) {
                          meterStep(filled.Frames(), FramesPerBlock(stream.Rate()));
                      });
}

AudioOutcome CycleMeasureBlock(std::unique_ptr<CaptureBlock> block, const MeasureStep& step) {
    return CycleBlock(std::move(block),
                      [&](const CaptureBlock& filled, const CaptureQueue& stream) {
                          const std::int32_t frames = FramesPerBlock(stream.Rate());
                          // Two floats per frame, left and right: 100 frames would take 200. The
                          // buffer lives only for this call, so the step must copy what it wants
                          // to keep.
                          std::vector<float> samples(2 * static_cast<std::size_t>(frames));
                          filled.FramesAsFloat(stream.Sample(), frames, samples.data());
                          step(samples.data(), frames);
                      });
}

} // namespace sonivel
