#include "audio/open_streams.hpp"

#include <exception>
#include <utility>

namespace sonivel {

namespace {

constexpr int kCaptureBlocks = 3;

void OpenCaptureSteps(AppState& state, AudioSystem& audio, BlockPoster post, FatalReporter& fatal,
                      StreamFailurePoster failed) {
    const WaveFormat format = MakeStreamFormat(state.SampleRate);
    if (audio.QueryFormat(Direction::Capture, state.InDeviceIndex, format) == kResultBadFormat) {
        fatal.FatalAudioError("Your soundcard is not suitable for this program, the sampling "
                              "format is not supported.",
                              kMeterErrorCaption);
    }
    std::shared_ptr<CaptureStream> in;
    const int opened =
        audio.OpenCapture(state.InDeviceIndex, format, std::move(post), in, std::move(failed));
    state.WaveInHandle = in;
    if (opened != kResultOk) {
        fatal.FatalAudioError("Soundcard input channel may be in use by another program.",
                              kMeterErrorCaption);
    }
    for (int i = 0; i < kCaptureBlocks; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(state.SampleRate);
        if (in->PrepareHeader(*block) != kResultOk) {
            fatal.FatalAudioError("InPrepare error", kMeterErrorCaption);
        }
        if (in->AddBuffer(block) != kResultOk) {
            fatal.FatalAudioError("Add buffer error", kMeterErrorCaption);
        }
    }
    if (in->Start() != kResultOk) {
        fatal.FatalAudioError("Start error", kMeterErrorCaption);
    }
}

void OpenPlaybackSteps(AppState& state, AudioSystem& audio, FatalReporter& fatal,
                       StreamFailurePoster failed) {
    const WaveFormat format = MakeStreamFormat(state.SampleRate);
    if (audio.QueryFormat(Direction::Playback, state.OutDeviceIndex, format) == kResultBadFormat) {
        fatal.FatalAudioError("Error", "Play format not supported");
    }
    std::shared_ptr<PlaybackStream> out;
    const int opened = audio.OpenPlayback(state.OutDeviceIndex, format, out, std::move(failed));
    state.WaveOutHandle = out;
    if (opened != kResultOk) {
        fatal.FatalAudioError("Error", "Problem creating play handle");
    }
    auto buffer = std::make_shared<LoopBufferArea>(); // silence
    WaveHeader header;
    header.lpData = buffer->data();
    header.dwBufferLength = static_cast<std::uint32_t>(LoopBytes(state.SampleRate));
    header.dwFlags = kLoopHeaderFlags;
    header.dwLoops = kLoopPlays;
    state.LoopBuffer = buffer;
    state.LoopHeader = header;
    if (out->PrepareHeader(header, std::move(buffer)) != kResultOk) {
        fatal.FatalAudioError("Out Prepare error", "error");
    }
}

} // namespace

void OpenStreams(AppState& state, AudioSystem& audio, BlockPoster post, FatalReporter& fatal,
                 StreamFailurePoster failed) {
    // The previous streams (reset by the caller) are closed before the new ones open: a
    // device that takes one client at a time (an ALSA hw device) is free again. Their blocks
    // still waiting to be handled keep their own stream's queue alive until then.
    state.WaveInHandle.reset();
    state.WaveOutHandle.reset();
    state.LoopBuffer.reset();
    state.LoopHeader = WaveHeader{};
    state.StreamRate = state.SampleRate;
    OpenCaptureSteps(state, audio, std::move(post), fatal, failed);
    OpenPlaybackSteps(state, audio, fatal, std::move(failed));
}

namespace {

// Turns the fatal box of a step into a result instead of ending the program.
struct ReopenFailure {
    std::string text;
    std::string caption;
};

class ReopenReporter final : public FatalReporter {
public:
    [[noreturn]] void FatalAudioError(const std::string& text,
                                      const std::string& caption) override {
        throw ReopenFailure{text, caption};
    }
};

} // namespace

ReopenResult TryOpenStreams(AppState& state, AudioSystem& audio, BlockPoster post,
                            StreamFailurePoster failed) {
    ReopenReporter reporter;
    try {
        OpenStreams(state, audio, std::move(post), reporter, std::move(failed));
    } catch (const ReopenFailure& failure) {
        if (state.WaveInHandle) {
            state.WaveInHandle->Reset();
        }
        if (state.WaveOutHandle) {
            state.WaveOutHandle->Reset();
        }
        state.WaveInHandle.reset();
        state.WaveOutHandle.reset();
        return {false, failure.text, failure.caption};
    }
    return {true, {}, {}};
}

void MMWimData(std::unique_ptr<CaptureBlock> block, const MeterStep& meterStep,
               FatalReporter& fatal) {
    if (!block || !block->owner) {
        return; // not a block of any stream: nothing to hand back
    }
    const std::shared_ptr<CaptureQueue> stream = block->owner;
    if (stream->Unprepare(*block) != kResultOk) {
        fatal.FatalAudioError("In-UnPrepare error", kMeterErrorCaption);
    }
    std::exception_ptr meterError;
    try {
        meterStep(block->Frames(), FramesPerBlock(stream->Rate()));
    } catch (...) {
        meterError = std::current_exception();
    }
    block.reset();
    if (stream->Running()) {
        std::unique_ptr<CaptureBlock> fresh = NewCaptureBlock(stream->Rate());
        if (stream->Prepare(*fresh) != kResultOk) {
            fatal.FatalAudioError("In Prepare error 2", kMeterErrorCaption);
        }
        if (stream->Queue(fresh) != kResultOk) {
            fatal.FatalAudioError("Add buffer error 2", "error");
        }
    }
    if (meterError) {
        std::rethrow_exception(meterError);
    }
}

} // namespace sonivel
