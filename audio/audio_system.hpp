#pragma once
// The program's audio devices: one main backend (PulseAudio when a server answers,
// otherwise ALSA) followed by the loopback pair. Devices are numbered across the backends in
// that order, so "Loopback" is the last entry of both lists; device −1 is the main backend's
// default device.
//
// Threads: every method is called on the GUI thread.

#include "audio/audio_choice.hpp"
#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"
#include "audio/playback_stream.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonivel {

// A device's name as older versions saved it: up to the first NUL, at most 31 bytes, cut on
// a UTF-8 character boundary. Used to recognise such saved names.
std::string CutDeviceName(std::string_view name);

// Makes a fresh main backend after the old one lost its sound system; null when none answers.
using BackendMaker = std::function<std::unique_ptr<Backend>()>;

// Where a program's sound system came from, and whether it is the one that was asked for.
struct AudioOrigin {
    AudioChoice asked = AudioChoice::Automatic; // what --audio or SONIVEL_AUDIO asked for
    std::string askedBy;                        // "--audio", "SONIVEL_AUDIO", or empty
    // True when the main backend is not what was asked for: ALSA because no sound server
    // answered (nothing asked, or PulseAudio asked).
    bool fallback = false;
    std::string reason;  // why, for people: "no sound server answered"; empty without fallback
    std::string warning; // an unknown SONIVEL_AUDIO, named; empty when none
};

class AudioSystem {
public:
    // `remakeMain` (may be empty) makes a new first backend when the first one is no longer
    // Alive (Reconnect). `note` follows the sound system's name in SoundSystemLine.
    explicit AudioSystem(std::vector<std::unique_ptr<Backend>> backends,
                         BackendMaker remakeMain = {}, std::string note = {},
                         AudioOrigin origin = {});

    // How the sound system was chosen (ChooseAudioSystem); a system made directly reports
    // nothing asked and no fallback.
    const AudioOrigin& Origin() const { return origin_; }

    // The short name of the main backend ("PulseAudio", "ALSA", "Loopback"; empty without one).
    std::string MainName() const;

    // For each device of Devices(direction), in the same order, the short name of the backend
    // it belongs to ("PulseAudio", "ALSA", "Loopback").
    std::vector<std::string> DeviceSystems(Direction direction);

    // Does the device run on something nobody asked for? True on a fallback main backend, and
    // for a device of the built-in Loopback unless Loopback was asked for.
    bool IsFallbackDevice(Direction direction, std::int32_t device);

    // The devices 0 … n−1 in device order: full names, a name that an earlier device already
    // has followed by " (2)", " (3)" …, and each device's stable identity.
    std::vector<DeviceInfo> Devices(Direction direction);

    // The names of Devices(direction).
    std::vector<std::string> DeviceNames(Direction direction);

    // Can the device handle the format (16-bit or float)? AudioResult::Ok,
    // AudioResult::BadFormat (32) when it cannot, or another failure (no such device, the
    // device cannot be asked). Nothing stays open.
    AudioResult QueryFormat(Direction direction, std::int32_t device, const WaveFormat& format);
    // The device's own rate, volume and mute, and setting them (Backend::Condition).
    std::optional<DeviceCondition> Condition(Direction direction, std::int32_t device);
    bool SetCondition(Direction direction, std::int32_t device, const DeviceCondition& condition);
    // The volume and mute of this program's own open streams on the device, and setting one of
    // them (Backend::StreamConditions).
    std::vector<StreamCondition> StreamConditions(Direction direction, std::int32_t device);
    bool SetStreamCondition(Direction direction, std::int32_t device, std::uint32_t stream,
                            const DeviceCondition& condition);

    // Opens a capture stream on the device in the format's sample format (16-bit for the
    // meter; float for measuring, its blocks then FramesPerBlock float frames); its filled
    // blocks go to `post`, its failure (the device or the server lost) to `failed`. 0 and the
    // stream, or a failure code and null. The stream delivers nothing before Start.
    AudioResult OpenCapture(std::int32_t device, const WaveFormat& format, BlockPoster post,
                            std::shared_ptr<CaptureStream>& stream,
                            StreamFailurePoster failed = {});

    // Opens a silent playback stream on the device in the format's sample format (the loop
    // it is given then holds frames of that format); its failure goes to `failed`. 0 and the
    // stream, or a failure code.
    AudioResult OpenPlayback(std::int32_t device, const WaveFormat& format,
                             std::shared_ptr<PlaybackStream>& stream,
                             StreamFailurePoster failed = {});

    // The backends' names, joined with " + " (for reports).
    std::string Description() const;

    // One line for people: "Sound system: PulseAudio 16.1 on PipeWire 0.3.65",
    // "Sound system: ALSA (no sound server answered)", "Sound system: Loopback".
    std::string SoundSystemLine() const;

    // False once the first backend lost its sound system (a server that died or stopped
    // answering); every call then fails at once instead of waiting.
    bool MainAlive() const;

    // Called about once a second after a loss, before reopening the streams. When the first
    // backend is lost, tries to make a new one (a new server connection, bounded by a short
    // wait); true when the first backend is alive afterwards. The device numbers may change:
    // look the saved devices up again (FindDevice) before reopening.
    bool Reconnect();

private:
    struct Target {
        Backend* backend = nullptr;
        std::int32_t device = -1;
    };
    Target Resolve(Direction direction, std::int32_t device);

    std::vector<std::unique_ptr<Backend>> backends_;
    BackendMaker remakeMain_;
    std::string note_;
    AudioOrigin origin_;
};

// The audio system for a choice: PulseAudio when a server answers within `connectTimeout`
// (with Automatic or Pulse), otherwise ALSA (Automatic, Pulse, Alsa), then the loopback pair;
// Loopback alone for Loopback.
std::unique_ptr<AudioSystem> MakeAudioSystem(AudioChoice choice,
                                             std::chrono::milliseconds connectTimeout);

// The one choice of the sound system, for the window and sonivel-cli alike: `option` (the
// command line's --audio; none when not given) wins over `environment` (the value of
// SONIVEL_AUDIO; null when unset). An unknown environment value is named in the origin's
// warning and the usual choice made. Automatic: PulseAudio when a server answers within
// `connectTimeout`, otherwise ALSA, marked as a fallback; then the loopback pair. Pulse: the
// same, ALSA marked as a fallback. Alsa: ALSA, then the loopback pair. Loopback: Loopback
// alone. Never null.
std::unique_ptr<AudioSystem> ChooseAudioSystem(std::optional<AudioChoice> option,
                                               const char* environment,
                                               std::chrono::milliseconds connectTimeout);

// How long a program waits for a sound server at start.
inline constexpr std::chrono::milliseconds kServerConnectTimeout{1500};

// The program's audio system, made on first use and kept for the whole process (it is never
// destroyed, so nothing waits on audio threads when the process ends): PulseAudio if a
// server answers within a short time (no autospawn), otherwise ALSA; then the loopback pair.
// SONIVEL_AUDIO=pulse|alsa|loopback forces a backend; another value is named on stderr and
// the usual choice made (ChooseAudioSystem).
AudioSystem& SystemAudio();

// The sample format of a measuring run's two streams: 32-bit float when the sound system
// offers it for both the input and the output device at `rate` (PulseAudio FLOAT32LE, ALSA
// FLOAT_LE, the Loopback), otherwise 16-bit.
SampleFormat MeasuringSampleFormat(AudioSystem& audio, std::int32_t input, std::int32_t output,
                                   std::int32_t rate);

// Checks a stream format: stereo 16-bit PCM (block align 4) or 32-bit float (block align 8),
// a positive rate, the bytes per second that go with them.
bool IsStreamFormat(const WaveFormat& format);

} // namespace sonivel
