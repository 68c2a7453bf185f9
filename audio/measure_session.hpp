#pragma once
// One measuring run's streams, for the window's measuring runs and sonivel-cli alike: a
// capture stream whose blocks, and failure, go to one mailbox, and a playback stream that
// plays the generator's tone, or a finished signal once or looped. Opening and closing answer
// plain outcomes: a failure is a DeviceError whose message names the device and what failed.
// Closing is bounded: the sound server's calls time out, so nothing hangs on a server that
// stopped answering.
//
// MeasureSession holds both streams of a run; CardPlayAndCapture makes the sound-card test's
// play-and-capture function over one.
//
// Threads: a session, its streams and the functions made from it are used on one thread, any
// thread (sonivel-cli's main thread, a window's worker thread); the audio threads only post
// to the mailbox. MeasureSession::Stop is the one call from another thread.

#include "audio/audio_system.hpp"
#include "audio/capture_stream.hpp"
#include "audio/mailbox.hpp"
#include "audio/open_streams.hpp"
#include "audio/playback_stream.hpp"
#include "generator/generate_wave.hpp"
#include "measure/card_test.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel {

// A device or stream error: the message says which device and what failed.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a stop request (MeasureSession::Stop, a signal) ends a play-and-capture with.
class MeasureStopped : public std::runtime_error {
public:
    MeasureStopped()
        : std::runtime_error("the measurement was stopped") {}
};

// A device a session opens: its number in the audio system's lists, and its name as listed
// (for messages).
struct SessionDevice {
    std::int32_t index = 0;
    std::string name;
};

// "input device "X"" / "output device "X"": how messages name a device.
std::string DeviceLabel(Direction direction, const std::string& name);

// The text of an audio layer result code ("the device is busy or cannot be opened").
std::string ResultText(AudioResult result, std::int32_t rate);

class ToneSession;

// An open, running capture stream whose blocks, and failure, go to the mailbox.
class CaptureSession {
public:
    // `sample`: 16-bit (the meter), or float for a measuring run (MeasuringSampleFormat).
    // Throws DeviceError.
    CaptureSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                   Mailbox& mailbox, SampleFormat sample = SampleFormat::S16);
    // Stops capture and closes the stream.
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Runs the block cycle for one block handed back: `step` sees its frames, then the block
    // is replaced on the stream. Throws DeviceError when the cycle fails.
    void Handle(std::unique_ptr<CaptureBlock> block, const MeterStep& step);
    // The same for a measuring run: `step` sees the frames as floats, full scale 1.0, in
    // either sample format.
    void HandleMeasure(std::unique_ptr<CaptureBlock> block, const MeasureStep& step);
    SampleFormat Sample() const { return sample_; }
    // "input device "X"".
    const std::string& Label() const { return deviceName_; }
    // The frame, counted from the first this session's capture handed over (0 up), that the
    // input took at the moment `output`'s latest play put its first frame out, by the sound
    // system's own account of both streams: the round trip's zero (RoundTripLatency), to the
    // frame on the Loopback. None where the sound system cannot tell, or not yet: ask on the
    // blocks that follow the play, while it sounds (the caller then keeps the capture's own
    // count at the play as the zero).
    std::optional<std::int64_t> FrameOfPlayStart(ToneSession& output);

    // Stops capture at once and closes the stream (idempotent).
    void Close();

private:
    // Throws DeviceError for a failed block cycle, unless the stream's own failure explains it.
    void ThrowOnFailure(const AudioOutcome& cycled) const;
    std::string deviceName_;
    Mailbox& mailbox_;
    SampleFormat sample_;
    std::shared_ptr<CaptureStream> stream_;
};

// An open playback stream playing the generator's tone, filled exactly as the window fills it,
// or a finished signal; its failure goes to the mailbox.
class ToneSession {
public:
    // What to play: frequency, level, the output calibration as the settings hold it, mutes.
    using Tone = ToneInputs;

    // Opens the device, silent, in `sample` (float for a measuring run: the tone is then
    // FillToneLoopFloat's, at the same level). Throws DeviceError.
    ToneSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                Mailbox& mailbox, SampleFormat sample = SampleFormat::S16);
    // Opens the device and starts the tone. Throws DeviceError (stream) or ConvertError (a
    // calibration text that is not a number).
    ToneSession(AudioSystem& audio, const SessionDevice& device, std::int32_t rate,
                Mailbox& mailbox, const Tone& tone);
    // Silences and closes the stream.
    ~ToneSession();
    ToneSession(const ToneSession&) = delete;
    ToneSession& operator=(const ToneSession&) = delete;

    // Plays `tone` from its first frame (the window's rebuild). Throws DeviceError or
    // ConvertError (the output then stays silent).
    void Play(const Tone& tone);
    // Plays `frames` (the same sample on both channels) once from its first frame, then falls
    // silent. A 16-bit stream only. Throws DeviceError.
    void PlayOnce(const std::vector<std::int16_t>& frames);
    // Plays a finished stereo signal (`interleaved` holds left and right in turn) from its
    // first frame, `plays` times back to back (1: once; kLoopPlays: looped as the tone is),
    // then falls silent. The 16-bit form on a 16-bit stream; the float form (full scale 1.0)
    // on either (a 16-bit stream gets each value clamped to full scale, times 32767, rounded).
    // Any length. Throws DeviceError.
    void PlayStereo(const std::vector<std::int16_t>& interleaved, std::uint32_t plays);
    void PlayStereo(const std::vector<float>& interleaved, std::uint32_t plays);
    // PlayStereo once.
    void PlayOnceStereo(const std::vector<std::int16_t>& interleaved) {
        PlayStereo(interleaved, 1);
    }
    void PlayOnceStereo(const std::vector<float>& interleaved) { PlayStereo(interleaved, 1); }
    // Silences the output at once; the stream stays open.
    void Silence();
    // Silences the output at once and closes the stream (idempotent).
    void Close();

    SampleFormat Sample() const { return sample_; }
    const std::string& Label() const { return label_; }

    // The loop the stream plays (the fill), for checks.
    const LoopBufferArea& Loop() const { return *state_.LoopBuffer; }

    // The moment the latest play's first frame went out (PlaybackStream::PlayMoment).
    std::optional<std::int64_t> PlayMoment();

private:
    // Play's fill for a float stream.
    AudioResult PlayFloat(const Tone& tone);
    // Plays `bytes` (whole frames of the stream's format) `plays` times.
    void PlaySignal(std::vector<std::byte> bytes, std::uint32_t plays);

    std::string label_;
    SampleFormat sample_ = SampleFormat::S16;
    AppState state_;
    std::shared_ptr<PlaybackStream> out_; // the same stream as state_.OpenOutput
    bool onceBound_ = false; // the stream is bound to a finished signal, not the tone's loop
};

// Both streams of one measuring run, opened on the chosen devices at one rate and sample
// format, the output silent. Its blocks and failures go to one mailbox: the one given
// (sonivel-cli's, which its stop signals also reach), or its own.
class MeasureSession {
public:
    // Throws DeviceError naming the device that cannot be opened (nothing stays open then).
    MeasureSession(AudioSystem& audio, const SessionDevice& input, const SessionDevice& output,
                   std::int32_t rate, SampleFormat sample, Mailbox& mailbox);
    MeasureSession(AudioSystem& audio, const SessionDevice& input, const SessionDevice& output,
                   std::int32_t rate, SampleFormat sample);
    // Closes both streams.
    ~MeasureSession();
    MeasureSession(const MeasureSession&) = delete;
    MeasureSession& operator=(const MeasureSession&) = delete;

    std::int32_t Rate() const { return rate_; }
    SampleFormat Sample() const { return capture_->Sample(); }
    CaptureSession& Capture() { return *capture_; }
    ToneSession& Output() { return *output_; }
    Mailbox& Blocks() { return *mailbox_; }
    // When the streams were opened.
    Mailbox::Clock::time_point Opened() const { return opened_; }

    // Any thread. Asks the run to stop: the wait for the next block returns at once, and a
    // play-and-capture in progress throws MeasureStopped (the output is silenced by the
    // session's own thread as it leaves).
    void Stop();
    // Any thread. True once a stop was asked for (Stop, or a signal posted to the mailbox).
    bool Stopped() const { return mailbox_->StopSignal() != 0; }

    // The next block handed to `step` (as floats, full scale 1.0), waiting at most until
    // `deadline`; true when a block came. Throws MeasureStopped after a stop request,
    // DeviceError when a stream failed or the input handed back nothing for kStallTimeout.
    bool Pump(Mailbox::Clock::time_point deadline, const MeasureStep& step);

    // Silences the output and closes both streams (idempotent).
    void Close();

private:
    std::unique_ptr<Mailbox> ownMailbox_;
    Mailbox* mailbox_;
    std::int32_t rate_;
    std::unique_ptr<CaptureSession> capture_;
    std::unique_ptr<ToneSession> output_;
    Mailbox::Clock::time_point opened_;
    Mailbox::Clock::time_point lastBlock_;
};

// How long the input settles on silence after the streams open, before the first play.
inline constexpr std::chrono::milliseconds kCardSettleTime{300};

// The sound-card test's play-and-capture over `session` (RunCardTest): each call plays the
// signal once in the session's sample format (16-bit: rounded to steps of 1/32767; float: as
// it is, both clamped to full scale) and answers the input from CardPreRollFrames() before the
// play began, each sample divided by the channel's calibration factor (32768: full scale
// reads 1.0). The first call lets the input settle for kCardSettleTime after the streams
// opened. The output is silent again when a call returns or throws. Throws DeviceError when a
// device fails or the input stalls, MeasureStopped after session.Stop(). Call it on the
// session's thread; the session must outlive it.
PlayAndCapture CardPlayAndCapture(MeasureSession& session, double calFactorLeft = 32768.0,
                                  double calFactorRight = 32768.0);

} // namespace sonivel
