/*
 * Runs an input and an output stream side by side at one rate for a measurement, and turns their
 * failures into exceptions. Audio threads post blocks and failures into the mailbox; Pump takes
 * one block at a time, hands it with the caller's step to the capture session, and then checks for
 * a stop, a failure or a stall. The output session plays either a tone loop or a finished signal,
 * and binds the stream anew when it changes between them. The play-and-capture at the end builds
 * on these: it plays a signal and cuts the recording to line up with the play's start.
 */
#include "audio/measure_session.hpp"

#include "core/box_texts.hpp"
#include "generator/generate_wave.hpp"
#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace sonivel {

namespace {

// While one block is being handled, up to two others are with the stream to be filled.
constexpr int kCaptureBlocks = 3;

// The audio layer's failure text as a DeviceError naming the device.
[[noreturn]] void ThrowDeviceError(const std::string& label, const std::string& text) {
    throw DeviceError(label + ": " + text);
}

} // namespace

// Capture and the name Mic give: input device "Mic". The same label opens the messages thrown here
// and those the mailbox's failure poster builds.
std::string DeviceLabel(Direction direction, const std::string& name) {
    return (direction == Direction::Capture ? "input device \"" : "output device \"") + name + "\"";
}

std::string ResultText(AudioResult result, std::int32_t rate) {
    switch (result) {
    case AudioResult::BadDevice:
        return "no such device";
    case AudioResult::NotEnabled:
        return "no sound server or driver answers";
    case AudioResult::Allocated:
        return "the device is busy or cannot be opened";
    case AudioResult::BadFormat:
        return "the device cannot take 16-bit stereo at " + std::to_string(rate) + " Hz";
    default:
        return "the stream cannot be opened (error " + std::to_string(static_cast<int>(result)) +
               ")";
    }
}

CaptureSession::CaptureSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                               Mailbox& mailbox, SampleFormat sample)
    : deviceName_(DeviceLabel(Direction::Capture, device.name))
    , mailbox_(mailbox)
    , sample_(sample) {
    const WaveFormat format = MakeStreamFormat(rate, sample);
    if (const AudioResult query = audio.QueryFormat(Direction::Capture, device.index, format);
        query != AudioResult::Ok) {
        throw DeviceError(deviceName_ + ": " + ResultText(query, rate));
    }
    std::shared_ptr<CaptureStream> stream;
    if (const AudioResult opened = audio.OpenCapture(device.index, format, mailbox.Poster(), stream,
                                                     mailbox.FailurePoster(deviceName_));
        opened != AudioResult::Ok || !stream) {
        throw DeviceError(deviceName_ + ": " + ResultText(opened, rate));
    }
    // Stored before the blocks are queued, because Close reaches the stream only through this
    // member.
    stream_ = stream;
    for (int i = 0; i < kCaptureBlocks; ++i) {
        std::unique_ptr<CaptureBlock> block = NewCaptureBlock(rate, sample);
        if (stream_->PrepareBlock(*block) != AudioResult::Ok ||
            stream_->QueueBlock(block) != AudioResult::Ok) {
            // The destructor does not run for a constructor that throws, so blocks already queued
            // are taken back here; a failure at the third leaves two of them.
            Close();
            throw DeviceError(deviceName_ + ": cannot queue a capture block");
        }
    }
    if (const AudioResult started = stream_->Start(); started != AudioResult::Ok) {
        Close();
        throw DeviceError(deviceName_ + ": cannot start capture (" + ResultText(started, rate) +
                          ")");
    }
}

CaptureSession::~CaptureSession() {
    Close();
}

void CaptureSession::Handle(std::unique_ptr<CaptureBlock> block, const MeterStep& step) {
    ThrowOnFailure(CycleCaptureBlock(std::move(block), step));
}

void CaptureSession::HandleMeasure(std::unique_ptr<CaptureBlock> block, const MeasureStep& step) {
    ThrowOnFailure(CycleMeasureBlock(std::move(block), step));
}

void CaptureSession::ThrowOnFailure(const AudioOutcome& cycled) const {
    if (!cycled.Failed()) {
        return;
    }
    // A stream whose device went away takes no new block; its failure, with the reason the
    // backend gave, is in the mailbox (or arrives there at once) and ends the run.
    if (stream_ && stream_->Failed()) {
        return;
    }
    ThrowDeviceError(deviceName_, cycled.text);
}

// Joins the two streams' clocks: the output names the moment its play began, and the input turns
// that moment into one of its own frame numbers. Empty when the input is closed or either side
// cannot tell.
std::optional<std::int64_t> CaptureSession::FrameOfPlayStart(ToneSession& output) {
    if (!stream_) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> moment = output.PlayMoment();
    return moment ? stream_->FrameAtMoment(*moment) : std::nullopt;
}

void CaptureSession::Close() {
    if (!stream_) {
        return;
    }
    // The reset hands every queued block back through the mailbox; they are dropped there.
    stream_->Reset();
    stream_.reset();
    // Only blocks are dropped: a stop request or a failure already recorded stays readable after
    // the close.
    mailbox_.Clear();
}

// Opens the output and binds a silent loop to it, but plays nothing yet. Play later writes new
// samples into this same buffer, so the loop's address and length stay fixed for the life of the
// session.
ToneSession::ToneSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                         Mailbox& mailbox, SampleFormat sample)
    : label_(DeviceLabel(Direction::Playback, device.name))
    , sample_(sample) {
    const WaveFormat format = MakeStreamFormat(rate, sample);
    if (const AudioResult query = audio.QueryFormat(Direction::Playback, device.index, format);
        query != AudioResult::Ok) {
        throw DeviceError(label_ + ": " + ResultText(query, rate));
    }
    std::shared_ptr<PlaybackStream> out;
    if (const AudioResult opened =
            audio.OpenPlayback(device.index, format, out, mailbox.FailurePoster(label_));
        opened != AudioResult::Ok || !out) {
        throw DeviceError(label_ + ": " + ResultText(opened, rate));
    }
    auto buffer = std::make_shared<LoopBufferArea>(); // silence
    ToneLoop loop;
    loop.frames = buffer->data();
    // A loop of 4800 frames takes 19200 bytes as 16-bit stereo and 38400 as float stereo.
    loop.byteLength = static_cast<std::uint32_t>(LoopFrames(rate)) *
                      static_cast<std::uint32_t>(FrameBytes(sample));
    loop.repeats = true;
    loop.plays = kLoopPlays;
    if (out->PrepareLoop(loop, buffer) != AudioResult::Ok) {
        throw DeviceError(label_ + ": cannot prepare the tone's loop");
    }
    state_.SampleRate = rate;
    state_.StreamRate = rate;
    // The state and out_ hold the same stream: the tone path goes through the state, finished
    // signals through out_. Close has to release both, or the stream stays open.
    state_.OpenOutput = out;
    out_ = out;
    state_.LoopBuffer = std::move(buffer);
    state_.Loop = loop;
}

ToneSession::ToneSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                         Mailbox& mailbox, const Tone& tone)
    : ToneSession(audio, device, rate, mailbox) {
    // The delegated constructor has finished by now, so if this throws the destructor still runs
    // and closes the stream.
    Play(tone);
}

void ToneSession::Play(const Tone& tone) {
    if (!state_.OpenOutput) {
        return;
    }
    // After a finished signal the stream is still bound to that signal, and the tone's loop would
    // be refused. The reset comes first because nothing can be bound while plays are left.
    if (onceBound_) {
        state_.OpenOutput->Reset();
        if (out_->PrepareLoop(state_.Loop, state_.LoopBuffer) != AudioResult::Ok) {
            ThrowDeviceError(label_, "cannot prepare the tone's loop");
        }
        // Cleared only once the loop is bound, so a failed attempt is made again by the next Play.
        onceBound_ = false;
    }
    state_.Frequency = tone.frequency;
    state_.GenLevel = tone.level;
    state_.OPcal = tone.calibrationText;
    state_.GeneratorOn = true;
    AudioResult written = AudioResult::Ok;
    try {
        written = sample_ == SampleFormat::Float32 ? PlayFloat(tone) : GenerateWave(state_, tone);
    } catch (...) {
        Silence();
        throw;
    }
    if (written != AudioResult::Ok) {
        Silence();
        ThrowDeviceError(label_, box_texts::kToneWriteFailed);
    }
}

AudioResult ToneSession::PlayFloat(const Tone& tone) {
    // The buffer about to be overwritten is the one the audio thread reads, so the stream is
    // stopped before any sample changes.
    state_.OpenOutput->Reset();
    const double calibration = NarrowToDouble(StrToFloat(tone.calibrationText));
    std::vector<float> frames(2 * static_cast<std::size_t>(LoopFrames(state_.StreamRate)));
    FillToneLoopFloat(tone.frequency, tone.level, calibration, tone.muteLeft, tone.muteRight,
                      state_.StreamRate, frames.data());
    // The copy is two floats a frame, just the byteLength set for a float stream in the
    // constructor, so the prepared loop can be written again unchanged.
    std::memcpy(state_.LoopBuffer->data(), frames.data(), frames.size() * sizeof(float));
    return state_.OpenOutput->Write(state_.Loop);
}

void ToneSession::PlayOnce(const std::vector<std::int16_t>& frames) {
    // Each value goes to both channels: the frames a, b become a, a, b, b.
    std::vector<std::int16_t> interleaved(2 * frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        interleaved[2 * i] = frames[i];
        interleaved[2 * i + 1] = frames[i];
    }
    PlayOnceStereo(interleaved);
}

void ToneSession::PlayStereo(const std::vector<std::int16_t>& interleaved, std::uint32_t plays) {
    // The bytes are handed on without conversion, so 16-bit values on a float stream would be read
    // as floats of quite another size.
    if (sample_ != SampleFormat::S16) {
        ThrowDeviceError(label_, "a 16-bit signal cannot be played on a float stream");
    }
    // The integer division drops a last sample without a partner: 5 values give 8 bytes, two whole
    // frames.
    std::vector<std::byte> bytes(interleaved.size() / 2 * 2 * sizeof(std::int16_t));
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    PlaySignal(std::move(bytes), plays);
}

void ToneSession::PlayStereo(const std::vector<float>& interleaved, std::uint32_t plays) {
    if (sample_ == SampleFormat::S16) {
        std::vector<std::int16_t> values(interleaved.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The clamp keeps the value inside 16 bits before the cast. 0.5 becomes 16383.5 and
            // rounds to 16384, 1.5 becomes 32767, and -1.0 becomes -32767, so -32768 never occurs.
            values[i] = static_cast<std::int16_t>(
                std::lround(std::clamp(static_cast<double>(interleaved[i]), -1.0, 1.0) * 32767.0));
        }
        PlayStereo(values, plays);
        return;
    }
    // On a float stream the values go out as they are, without a clamp; a caller that needs the
    // range limited does it beforehand.
    std::vector<std::byte> bytes(interleaved.size() / 2 * 2 * sizeof(float));
    std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    PlaySignal(std::move(bytes), plays);
}

void ToneSession::PlaySignal(std::vector<std::byte> bytes, std::uint32_t plays) {
    if (!state_.OpenOutput) {
        return;
    }
    if (bytes.empty()) {
        ThrowDeviceError(label_, "the signal to play is empty");
    }
    state_.OpenOutput->Reset();
    // Set before the binding is tried: whatever comes of it, the next Play binds the tone's loop
    // again.
    onceBound_ = true;
    // The stream shares ownership of the bytes, so they outlast this call while the audio thread
    // reads them.
    if (out_->PrepareSignal(std::make_shared<const std::vector<std::byte>>(std::move(bytes))) !=
            AudioResult::Ok ||
        out_->PlaySignal(plays) != AudioResult::Ok) {
        ThrowDeviceError(label_, box_texts::kToneWriteFailed);
    }
}

std::optional<std::int64_t> ToneSession::PlayMoment() {
    return out_ ? out_->PlayMoment() : std::nullopt;
}

// Stops the sound but keeps the stream open, so another tone or signal can follow. After Close it
// does nothing.
void ToneSession::Silence() {
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
    }
}

ToneSession::~ToneSession() {
    Close();
}

void ToneSession::Close() {
    if (state_.OpenOutput) {
        state_.OpenOutput->Reset();
        state_.OpenOutput.reset();
        out_.reset();
    }
}

MeasureSession::MeasureSession(AudioSystem& audio, const SessionDevice& input,
                               const SessionDevice& output, std::int32_t rate, SampleFormat sample,
                               Mailbox& mailbox)
    : mailbox_(&mailbox)
    , rate_(rate) {
    capture_ = std::make_unique<CaptureSession>(audio, input, rate, *mailbox_, sample);
    // A failure here closes the capture stream again (its destructor).
    output_ = std::make_unique<ToneSession>(audio, output, rate, *mailbox_, sample);
    output_->Silence();
    // Taken when both streams are open. The settling time counts from here, and so does the stall
    // limit, so an input that never delivers a block is reported too.
    opened_ = Mailbox::Clock::now();
    lastBlock_ = opened_;
}

MeasureSession::MeasureSession(AudioSystem& audio, const SessionDevice& input,
                               const SessionDevice& output, std::int32_t rate, SampleFormat sample)
    : ownMailbox_(std::make_unique<Mailbox>())
    , mailbox_(ownMailbox_.get())
    , rate_(rate) {
    capture_ = std::make_unique<CaptureSession>(audio, input, rate, *mailbox_, sample);
    output_ = std::make_unique<ToneSession>(audio, output, rate, *mailbox_, sample);
    output_->Silence();
    opened_ = Mailbox::Clock::now();
    lastBlock_ = opened_;
}

MeasureSession::~MeasureSession() {
    Close();
}

// Can be called from another thread, as the mailbox locks. It only leaves the request; the thread
// in Pump wakes and throws MeasureStopped. Nothing takes the request back, so later calls of Pump
// throw as well.
void MeasureSession::Stop() {
    mailbox_->RequestStop(Mailbox::kCancel);
}

// Waits for one block and returns whether one came. The wait ends at the deadline or three seconds
// after the last block, whichever is earlier: with a last block at 10 s, a deadline of 11 s
// returns false at 11 s, while one of 20 s throws at 13 s.
bool MeasureSession::Pump(Mailbox::Clock::time_point deadline, const MeasureStep& step) {
    bool came = false;
    if (std::unique_ptr<CaptureBlock> block =
            mailbox_->Wait(std::min(deadline, lastBlock_ + kStallTimeout))) {
        capture_->HandleMeasure(std::move(block), step);
        // Read after the step has run, so a slow step does not count towards the stall limit.
        lastBlock_ = Mailbox::Clock::now();
        came = true;
    }
    // Checked even when a block was just handled, and before the failure: when both are there, the
    // run ends as stopped and not as a device error.
    if (mailbox_->StopSignal() != 0) {
        throw MeasureStopped();
    }
    if (std::optional<std::string> failure = mailbox_->Failure()) {
        throw DeviceError(*failure);
    }
    if (Mailbox::Clock::now() - lastBlock_ >= kStallTimeout) {
        throw DeviceError(capture_->Label() + ": no audio arrives");
    }
    return came;
}

void MeasureSession::Close() {
    // The output first: nothing is played into a chain whose input no longer listens.
    if (output_) {
        output_->Close();
    }
    if (capture_) {
        capture_->Close();
    }
}

namespace {

// The play-and-capture's state between calls.
struct CardCapture {
    // Not owned: the session has to outlive every copy of the function that uses this state.
    MeasureSession* session = nullptr;
    // Steps of a 16-bit sample per unit of the result. At 32768 the recording holds the stream's
    // float values unchanged.
    double factorLeft = 32768.0;
    double factorRight = 32768.0;
    // Kept between calls, so only the first play waits for the input to settle.
    bool settled = false;
    StereoSignal recorded;   // everything recorded since the last play's pre-roll began
    // Counts on when recorded is trimmed, so that it can be compared with the frame numbers the
    // input stream gives.
    std::int64_t frames = 0; // recorded since the session opened
};

// Silences the output when a play-and-capture leaves, also by an exception.
class SilenceOnExit {
public:
    explicit SilenceOnExit(ToneSession& output)
        : output_(output) {}
    ~SilenceOnExit() {
        // A destructor that lets an exception out ends the program, above all while another
        // exception is already on its way.
        try {
            output_.Silence();
        } catch (...) {
        }
    }
    SilenceOnExit(const SilenceOnExit&) = delete;
    SilenceOnExit& operator=(const SilenceOnExit&) = delete;

private:
    ToneSession& output_;
};

// Plays the signal once and returns captureFrames frames per channel, starting one pre-roll before
// the play's start. The recording is first cut to a known length, then grows block by block; where
// the start is found decides which part is returned.
StereoSignal PlayAndRecord(CardCapture& state, const StereoSignal& signal,
                           std::int64_t captureFrames) {
    MeasureSession& session = *state.session;
    using Clock = Mailbox::Clock;
    // A float sample of 1.0 is 32768 steps of the calibration factor (for a 16-bit stream
    // exactly the sample divided by the factor).
    const MeasureStep record = [&state](const float* data, std::int32_t count) {
        state.frames += count;
        for (std::int32_t k = 0; k < count; ++k) {
            // With a factor of 16384, a float of 0.5 becomes 0.5 * 32768 / 16384 = 1.0.
            state.recorded.Left.push_back(static_cast<double>(data[2 * k]) * 32768.0 /
                                          state.factorLeft);
            state.recorded.Right.push_back(static_cast<double>(data[2 * k + 1]) * 32768.0 /
                                           state.factorRight);
        }
    };
    if (!state.settled) {
        // The input settles on silence first.
        const Clock::time_point settled = session.Opened() + kCardSettleTime;
        // Pump also returns as soon as a block arrives, so the time is checked again after each
        // one.
        while (Clock::now() < settled) {
            session.Pump(settled, record);
        }
        state.settled = true;
    }
    // What the input holds already was recorded before the play; the play is handed over on
    // the next block's arrival, as analyse and the sweep hand theirs over (the count at the
    // play is the zero where the sound system cannot place the play's start).
    while (session.Pump(Clock::now(), record)) {
    }
    // The queue has just been emptied, so this waits for a fresh block. The deadline is open, but
    // Pump still throws after three seconds without one.
    while (!session.Pump(Clock::time_point::max(), record)) {
    }
    // The pre-roll, and as much again before it: the sound system may place the play's start
    // ahead of the frames counted at the play.
    const auto preRoll = static_cast<std::size_t>(CardPreRollFrames(session.Rate()));
    const std::size_t kept = 2 * preRoll;
    for (auto* channel : {&state.recorded.Left, &state.recorded.Right}) {
        // Either way exactly kept frames remain and the next one recorded gets index kept. With
        // kept at 9600, a recording of 12000 loses its first 2400 and one of 6000 gets 3600 zeros
        // in front.
        if (channel->size() >= kept) {
            channel->erase(channel->begin(), channel->end() - static_cast<std::ptrdiff_t>(kept));
        } else {
            channel->insert(channel->begin(), kept - channel->size(), 0.0);
        }
    }
    // Read just before the play is handed over, with no Pump in between, so it is the number of
    // the next frame to be recorded.
    const std::int64_t playedAt = state.frames;
    ToneSession& output = session.Output();
    const SilenceOnExit silence(output);
    // The shorter channel sets the length; the rest of the longer one is not played.
    const std::size_t frames = std::min(signal.Left.size(), signal.Right.size());
    if (output.Sample() == SampleFormat::Float32) {
        std::vector<float> interleaved(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // Clamped here because the float path of the output passes its values on unchanged.
            interleaved[2 * i] = static_cast<float>(std::clamp(signal.Left[i], -1.0, 1.0));
            interleaved[2 * i + 1] = static_cast<float>(std::clamp(signal.Right[i], -1.0, 1.0));
        }
        output.PlayOnceStereo(interleaved);
    } else {
        std::vector<std::int16_t> interleaved(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = static_cast<std::int16_t>(
                std::lround(std::clamp(signal.Left[i], -1.0, 1.0) * 32767.0));
            interleaved[2 * i + 1] = static_cast<std::int16_t>(
                std::lround(std::clamp(signal.Right[i], -1.0, 1.0) * 32767.0));
        }
        output.PlayOnceStereo(interleaved);
    }
    // The frames recorded from the play's start on, by the sound system's account where it
    // gives one, else by the count at the play.
    std::int64_t shift = 0; // where the sound system put the play's start, less the count
    bool placed = false;
    // A value no real frame number has. It is ruled out before the subtraction below, which could
    // overflow with it.
    constexpr std::int64_t kUnplaced = std::numeric_limits<std::int64_t>::min();
    // The shift is part of the goal, so a start placed later than the count makes the recording go
    // on for that many more frames.
    while (static_cast<std::int64_t>(state.recorded.Left.size()) <
           static_cast<std::int64_t>(preRoll) + shift + captureFrames) {
        session.Pump(Clock::time_point::max(), record);
        // Asked after each block until an answer is accepted, as a backend may know the start only
        // once it has handed out the first frames. Then the shift stays fixed.
        if (!placed) {
            const std::int64_t start =
                session.Capture().FrameOfPlayStart(output).value_or(kUnplaced);
            // Further from the count at the play than the pre-roll reaches (a chain of virtual
            // sinks that does not report its own delay): the count holds.
            if (start != kUnplaced &&
                std::abs(start - playedAt) <= static_cast<std::int64_t>(preRoll)) {
                // With a pre-roll of 4800 and a count of 50000, recorded begins at frame 40400. A
                // start at 50300 gives a shift of 300 and a cut at index 5100, which is frame
                // 45500: one pre-roll before the start. As the shift is at most one pre-roll
                // either way, the cut lies between 0 and 9600 and never before the recording.
                shift = start - playedAt;
                placed = true;
            }
        }
    }
    // recorded[preRoll] is the frame at the zero.
    const auto drop = static_cast<std::ptrdiff_t>(static_cast<std::int64_t>(preRoll) + shift);
    StereoSignal answer;
    for (const auto& [from, to] : {std::pair{&state.recorded.Left, &answer.Left},
                                   std::pair{&state.recorded.Right, &answer.Right}}) {
        // Copied, not moved: the end of this recording serves as the lead-in of the next play.
        to->assign(from->begin() + drop, from->begin() + drop + captureFrames);
    }
    return answer;
}

} // namespace

// The state is shared by all copies of the returned function, so they settle once and go on with
// one frame count.
PlayAndCapture CardPlayAndCapture(MeasureSession& session, double calFactorLeft,
                                  double calFactorRight) {
    auto state = std::make_shared<CardCapture>();
    state->session = &session;
    // A factor below 1, zero included, is raised to 1, which keeps the division in the recording
    // step from dividing by zero.
    state->factorLeft = std::max(calFactorLeft, 1.0);
    state->factorRight = std::max(calFactorRight, 1.0);
    return [state](const StereoSignal& signal, std::int64_t captureFrames) {
        return PlayAndRecord(*state, signal, captureFrames);
    };
}

} // namespace sonivel
