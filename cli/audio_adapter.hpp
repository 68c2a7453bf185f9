#pragma once
// sonivel-cli's view of the audio layer: the sound system chosen with --audio, its device
// lists with ids and the default mark, and the two streams the commands use. Everything that
// depends on the audio layer's interface is here, so that the commands do not.
//
// Threads: every function is called on the main thread.

#include "audio/audio_system.hpp"
#include "audio/capture_stream.hpp"
#include "audio/open_streams.hpp"
#include "audio/playback_stream.hpp"
#include "cli/mailbox.hpp"
#include "cli/options.hpp"
#include "generator/generate_wave.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel::cli {

// A device or stream error: the message says which device and what failed (exit status 3).
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeviceEntry {
    std::int32_t index = 0;
    std::string name; // as the window lists it
    std::string id;   // the sound system's stable id
    bool isDefault = false;
    std::string system; // the backend's name: "PulseAudio", "ALSA", "Loopback"
};

struct DeviceLists {
    std::string system;     // "PulseAudio + Loopback"
    std::string statusLine; // the window's Set-up line: "Sound system: PulseAudio 16.1 ..."
    bool fallback = false;  // the main backend is not the one asked for (AudioOrigin)
    std::vector<DeviceEntry> inputs;
    std::vector<DeviceEntry> outputs;
};

// The text of an audio layer result code ("the device is busy or cannot be opened").
std::string ResultText(AudioResult result, std::int32_t rate);

class CliAudio {
public:
    // The sound system as the window chooses it (ChooseAudioSystem): `choice` is --audio
    // (Automatic: not given), else SONIVEL_AUDIO; an unknown SONIVEL_AUDIO is named on `err`.
    // Throws DeviceError when PulseAudio is asked for and no server answers.
    CliAudio(AudioChoice choice, std::FILE* err);
    ~CliAudio();
    CliAudio(const CliAudio&) = delete;
    CliAudio& operator=(const CliAudio&) = delete;

    // For a command that measures or plays: throws DeviceError when the sound system is a
    // fallback nobody asked for (no sound server answered).
    void RequireAsked() const;

    // The device a command uses in one direction: the one given (--input/--output), else the
    // saved one (its id, then its name), else the main sound system's default. With Loopback
    // asked for and nothing given, the Loopback device. Throws DeviceError, naming the device,
    // when it is not found, when it is the built-in Loopback and Loopback was not asked for,
    // or when the sound system lists no device of the direction. `settingsPath` names the file
    // a saved device came from.
    DeviceEntry Choose(Direction direction, const std::optional<std::string>& given,
                       const std::string& savedId, const std::string& savedName,
                       const std::string& settingsPath);

    DeviceLists Devices();

    // The device a --input / --output text names: the stable id of a device, or a name as
    // listed (FindDevice). Throws DeviceError when none does.
    DeviceEntry Find(Direction direction, const std::string& nameOrId);
    // The device the window would use for a saved id and name (FindDevice): the device with
    // that id, else the last one listed under that name, the first device for an empty name;
    // none (-1 in index) when nothing matches.
    DeviceEntry FromSaved(Direction direction, const std::string& id, const std::string& name);

    AudioSystem& System() { return *system_; }

private:
    std::vector<DeviceEntry> List(Direction direction);
    static std::vector<DeviceInfo> Infos(const std::vector<DeviceEntry>& entries);
    // Throws DeviceError when `entry` is the built-in Loopback and Loopback was not asked for.
    void RefuseUnasked(const DeviceEntry& entry, const std::string& label) const;

    // Destroyed last, after every stream of the command is closed; the sound server's calls
    // are bounded, so closing never hangs on a server that stopped answering.
    std::unique_ptr<AudioSystem> system_;
};

// An open, running capture stream whose blocks, and failure, go to the mailbox.
class CaptureSession {
public:
    // `sample`: 16-bit (the meter), or float for a measuring run (MeasuringSampleFormat).
    CaptureSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate,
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

    // Stops capture at once and closes the stream (idempotent).
    void Close();

private:
    std::string deviceName_;
    Mailbox& mailbox_;
    SampleFormat sample_;
    std::shared_ptr<CaptureStream> stream_;
};

// An open playback stream playing the generator's tone, filled exactly as the window fills it;
// its failure goes to the mailbox.
class ToneSession {
public:
    // What to play: frequency, level, the output calibration as the settings hold it, mutes.
    using Tone = ToneInputs;

    // Opens the device, silent, in `sample` (float for a measuring run: the tone is then
    // FillToneLoopFloat's, at the same level). Throws DeviceError.
    ToneSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate, Mailbox& mailbox,
                SampleFormat sample = SampleFormat::S16);
    // Opens the device and starts the tone. Throws DeviceError (stream) or ConvertError (a
    // calibration text that is not a number).
    ToneSession(AudioSystem& audio, const DeviceEntry& device, std::int32_t rate, Mailbox& mailbox,
                const Tone& tone);
    // Silences and closes the stream.
    ~ToneSession();
    ToneSession(const ToneSession&) = delete;
    ToneSession& operator=(const ToneSession&) = delete;

    // Plays `tone` from its first frame (the window's rebuild). Throws DeviceError or
    // ConvertError (the output then stays silent).
    void Play(const Tone& tone);
    // Plays `frames` (the same sample on both channels) once from its first frame, then falls
    // silent. At most the loop buffer's frames. A 16-bit stream only. Throws DeviceError.
    void PlayOnce(const std::vector<std::int16_t>& frames);
    // The same with each channel its own: `interleaved` holds left and right in turn.
    void PlayOnceStereo(const std::vector<std::int16_t>& interleaved);
    // The same in full-scale units (1.0) on a stream of either format: a 16-bit stream gets
    // each value times 32767, rounded.
    void PlayOnceStereo(const std::vector<float>& interleaved);
    // Silences the output at once; the stream stays open.
    void Silence();
    // Silences the output at once and closes the stream (idempotent).
    void Close();

    // The loop the stream plays (the fill), for checks.
    const LoopBufferArea& Loop() const { return *state_.LoopBuffer; }

private:
    // Play's fill for a float stream.
    AudioResult PlayFloat(const Tone& tone);

    std::string label_;
    SampleFormat sample_ = SampleFormat::S16;
    AppState state_;
    std::shared_ptr<PlaybackStream> out_; // the same stream as state_.OpenOutput
    bool onceBound_ = false; // the stream is bound to a played-once signal, not the tone's loop
};

} // namespace sonivel::cli
