#include "cli/audio_adapter.hpp"

#include "audio/device_choice.hpp"
#include "audio/open_streams.hpp"
#include "core/box_texts.hpp"
#include "generator/generate_wave.hpp"
#include "generator/tone.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace sonivel::cli {

namespace {

// The device marked as the default: the one used when none is chosen, which is the first of
// the list (PulseAudio lists the server's default first).
bool IsDefaultDevice(std::int32_t index) {
    return index == 0;
}

} // namespace

CliAudio::CliAudio(AudioChoice option, std::FILE* err) {
    system_ = ChooseAudioSystem(
        option == AudioChoice::Automatic ? std::nullopt : std::optional<AudioChoice>(option),
        std::getenv("SONIVEL_AUDIO"), kServerConnectTimeout);
    const AudioOrigin& origin = system_->Origin();
    if (!origin.warning.empty()) {
        std::fprintf(err, "sonivel-cli: %s\n", origin.warning.c_str());
    }
    if (origin.fallback && origin.asked == AudioChoice::Pulse) {
        throw DeviceError("PulseAudio: no sound server answers");
    }
}

void CliAudio::RequireAsked() const {
    const AudioOrigin& origin = system_->Origin();
    if (origin.fallback) {
        throw DeviceError(origin.reason +
                          "; give --audio alsa to use ALSA directly, or --audio loopback for the "
                          "built-in Loopback");
    }
}

// The audio system is left to the end of the process, like the window's.
CliAudio::~CliAudio() = default;

std::vector<DeviceEntry> CliAudio::List(Direction direction) {
    // The names and ids as the window lists them; the backend of each from the backends'
    // own counts, in the same order.
    const std::vector<DeviceInfo> devices = system_->Devices(direction);
    const std::vector<std::string> systems = system_->DeviceSystems(direction);
    std::vector<DeviceEntry> entries;
    for (std::size_t next = 0; next < devices.size() && next < systems.size(); ++next) {
        DeviceEntry entry;
        entry.index = static_cast<std::int32_t>(next);
        entry.name = devices[next].name;
        // A backend without ids (the loopback pair) is known by its name.
        entry.id = devices[next].id.empty() ? devices[next].name : devices[next].id;
        entry.isDefault = IsDefaultDevice(entry.index);
        entry.system = systems[next];
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<DeviceInfo> CliAudio::Infos(const std::vector<DeviceEntry>& entries) {
    std::vector<DeviceInfo> infos;
    for (const DeviceEntry& entry : entries) {
        infos.push_back({entry.name, entry.id});
    }
    return infos;
}

DeviceLists CliAudio::Devices() {
    DeviceLists lists;
    lists.system = system_->Description();
    lists.statusLine = system_->SoundSystemLine();
    lists.fallback = system_->Origin().fallback;
    lists.inputs = List(Direction::Capture);
    lists.outputs = List(Direction::Playback);
    return lists;
}

DeviceEntry CliAudio::Find(Direction direction, const std::string& nameOrId) {
    const std::vector<DeviceEntry> entries = List(direction);
    // An id names one device; a listed name may repeat, and then (as in the window) the last
    // device of that name is the one. An empty text names nothing here.
    const std::int32_t found =
        nameOrId.empty() ? -1 : FindDevice(Infos(entries), nameOrId, nameOrId);
    if (found < 0 || static_cast<std::size_t>(found) >= entries.size()) {
        throw DeviceError(DeviceLabel(direction, nameOrId) + ": not found");
    }
    return entries[static_cast<std::size_t>(found)];
}

DeviceEntry CliAudio::FromSaved(Direction direction, const std::string& id,
                                const std::string& name) {
    const std::vector<DeviceEntry> entries = List(direction);
    const std::int32_t found = FindDevice(Infos(entries), id, name);
    if (found < 0 || static_cast<std::size_t>(found) >= entries.size()) {
        DeviceEntry none;
        none.index = -1;
        none.name = name;
        return none;
    }
    return entries[static_cast<std::size_t>(found)];
}

void CliAudio::RefuseUnasked(const DeviceEntry& entry, const std::string& label) const {
    if (entry.system == "Loopback" && system_->Origin().asked != AudioChoice::Loopback) {
        throw DeviceError(label + ": the built-in Loopback is used only with --audio loopback");
    }
}

DeviceEntry CliAudio::Choose(Direction direction, const std::optional<std::string>& given,
                             const std::string& savedId, const std::string& savedName,
                             const std::string& settingsPath) {
    if (given) {
        DeviceEntry entry = Find(direction, *given);
        RefuseUnasked(entry, DeviceLabel(direction, *given));
        return entry;
    }
    const char* kind = direction == Direction::Capture ? "input" : "output";
    if (system_->Origin().asked == AudioChoice::Loopback) {
        // The saved devices belong to another sound system: Loopback is the one asked for.
        DeviceEntry entry = FromSaved(direction, "", "");
        if (entry.index < 0) {
            throw DeviceError(std::string(kind) + ": the sound system lists no device");
        }
        return entry;
    }
    if (!savedName.empty() || !savedId.empty()) {
        DeviceEntry entry = FromSaved(direction, savedId, savedName);
        const std::string label =
            DeviceLabel(direction, savedName.empty() ? savedId : savedName) + " of " + settingsPath;
        if (entry.index < 0) {
            throw DeviceError(label + ": not found");
        }
        RefuseUnasked(entry, label);
        return entry;
    }
    // Nothing chosen: the main sound system's default (its first device).
    DeviceEntry entry = FromSaved(direction, "", "");
    if (entry.index < 0 || entry.system != system_->MainName()) {
        throw DeviceError(std::string(kind) + ": " + system_->MainName() + " lists no " + kind +
                          " device");
    }
    return entry;
}

} // namespace sonivel::cli
