#pragma once
// sonivel-cli's view of the audio layer: the sound system chosen with --audio, and its device
// lists with ids and the default mark. The streams the commands use are the audio layer's
// measuring sessions (audio/measure_session.hpp).
//
// Threads: every function is called on the main thread.

#include "audio/audio_system.hpp"
#include "audio/mailbox.hpp"
#include "audio/measure_session.hpp"
#include "cli/options.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonivel::cli {

// A device as sonivel-cli lists it: its number and name as the window lists them
// (SessionDevice, what a session opens), and more. A DeviceError (audio/measure_session.hpp)
// names a device that is not found or fails (exit status 3).
struct DeviceEntry : SessionDevice {
    std::string id; // the sound system's stable id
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

} // namespace sonivel::cli
