/*
 * Finds the saved sound devices among those present now and builds the name lists for choosing
 * them. FindDevice does the matching, by identity, then full name, then shortened name, and the
 * start-up choice and the lists for a lost sound system both go through it. The start-up choice
 * writes the indexes into the application state, and FillDeviceLists later reads them while the
 * sound system is alive. An index of -1 means no match or no selection.
 */
#include "audio/device_choice.hpp"

#include "core/box_texts.hpp"

namespace sonivel {

std::string DeviceNotFoundText(const std::string& direction, const std::string& name) {
    return direction + box_texts::kDeviceNotFoundMiddle + name + box_texts::kDeviceNotFoundEnd;
}

// Returns the device's index, or -1 if nothing fits. An empty saved name yields 0 even when the
// device list is empty, so callers must check the index before using it.
std::int32_t FindDevice(const std::vector<DeviceInfo>& devices, const std::string& savedId,
                        const std::string& savedName) {
    // An identity counts only beside a saved name: with the name empty no device was chosen,
    // and device 0 (the system's default, whichever it is now) is meant.
    if (!savedId.empty() && !savedName.empty()) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // The name is not compared here, so a device that was renamed is still found by its
            // identity.
            if (devices[i].id == savedId) {
                return static_cast<std::int32_t>(i);
            }
        }
    }
    if (savedName.empty()) {
        return 0;
    }
    // The scan runs to the end, so of several devices with the same name the last counts: for A,
    // B, A and a saved A the result is 2.
    std::int32_t found = -1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == savedName) {
            found = static_cast<std::int32_t>(i);
        }
    }
    if (found >= 0) {
        return found;
    }
    std::int32_t cutMatch = -1;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A saved name may be the shortened form of a longer one, so each longer device name is
        // cut the same way and compared. Names of equal length were settled by the exact search
        // above.
        if (devices[i].name.size() > savedName.size() &&
            CutDeviceName(devices[i].name) == savedName) {
            if (cutMatch >= 0) {
                return -1; // more than one device fits the cut name: none is meant for sure
            }
            cutMatch = static_cast<std::int32_t>(i);
        }
    }
    return cutMatch;
}

// Wraps bare names as devices without an identity, so the search goes by name alone under the same
// rules.
std::int32_t FindDeviceByName(const std::vector<std::string>& names, const std::string& name) {
    std::vector<DeviceInfo> devices;
    devices.reserve(names.size());
    for (const std::string& each : names) {
        devices.push_back({each, {}});
    }
    return FindDevice(devices, {}, name);
}

std::string DeviceIdOf(AudioSystem& audio, Direction direction, std::int32_t index) {
    const std::vector<DeviceInfo> devices = audio.Devices(direction);
    // The sign is tested before the cast, which would turn a negative index into a huge number. An
    // index outside the list gives an empty identity.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        return {};
    }
    return devices[static_cast<std::size_t>(index)].id;
}

namespace {

// Writes the index in both cases: the match, or 0 as the fallback together with a text naming the
// missing device.
DeviceChoice ChooseOne(const std::vector<DeviceInfo>& devices, const std::string& id,
                       const std::string& name, const char* direction, std::int32_t& index) {
    const std::int32_t found = FindDevice(devices, id, name);
    if (found >= 0) {
        index = found;
        return {};
    }
    index = 0;
    return {DeviceMatch::NotFound, DeviceNotFoundText(direction, name)};
}

// Turns an index outside the list into -1, for instance 0 with an empty list.
std::int32_t Selection(const std::vector<std::string>& names, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? index : -1;
}

} // namespace

// The identities come in as parameters and the names from the state. Just the two indexes in the
// state change; a saved name stays even if its device is missing.
StartUpDeviceChoice ChooseDevicesAtStartUp(AppState& state, AudioSystem& audio,
                                           const std::string& inDeviceId,
                                           const std::string& outDeviceId) {
    StartUpDeviceChoice choice;
    choice.input = ChooseOne(audio.Devices(Direction::Capture), inDeviceId, state.InDeviceName,
                             box_texts::kInputDevice, state.InDeviceIndex);
    choice.output = ChooseOne(audio.Devices(Direction::Playback), outDeviceId, state.OutDeviceName,
                              box_texts::kOutputDevice, state.OutDeviceIndex);
    return choice;
}

std::string UnavailableDeviceText(const std::string& savedName) {
    return (savedName.empty() ? std::string("Default device") : savedName) + " (unavailable)";
}

namespace {

// One direction's list while the sound system is lost. An empty name meant the system's
// default device, which is gone with it.
void FillKeepingSaved(const std::vector<DeviceInfo>& devices, const std::string& id,
                      const std::string& name, std::vector<std::string>& names,
                      std::int32_t& selection, std::int32_t& kept) {
    for (const DeviceInfo& device : devices) {
        names.push_back(device.name);
    }
    // FindDevice answers 0 for an empty name, which would select whatever device is first;
    // skipping it leads to the unavailable entry instead.
    const std::int32_t found = name.empty() ? -1 : FindDevice(devices, id, name);
    if (found >= 0) {
        selection = found;
        return;
    }
    names.push_back(UnavailableDeviceText(name));
    // The added entry is the last one: after two real devices it has index 2, and both kept and
    // selection become 2. If the device was found, kept stays as the caller set it.
    kept = static_cast<std::int32_t>(names.size()) - 1;
    selection = kept;
}

} // namespace

SetupDeviceLists FillDeviceLists(AppState& state, AudioSystem& audio, bool streamsLost) {
    SetupDeviceLists lists;
    const std::vector<DeviceInfo> inputs = audio.Devices(Direction::Capture);
    const std::vector<DeviceInfo> outputs = audio.Devices(Direction::Playback);
    // With the sound system lost, the selection follows the saved identity and name, and the
    // indexes in the state stay untouched.
    if (streamsLost || !audio.MainAlive()) {
        FillKeepingSaved(inputs, state.InDeviceId, state.InDeviceName, lists.inputNames,
                         lists.inputSelection, lists.inputKept);
        FillKeepingSaved(outputs, state.OutDeviceId, state.OutDeviceName, lists.outputNames,
                         lists.outputSelection, lists.outputKept);
        return lists;
    }
    for (const DeviceInfo& device : inputs) {
        lists.inputNames.push_back(device.name);
    }
    // With one device or none there is nothing to choose, so a stale index goes back to 0.
    // Selection then gives 0 for one device and -1 for an empty list.
    if (lists.inputNames.size() < 2) {
        state.InDeviceIndex = 0;
    }
    lists.inputSelection = Selection(lists.inputNames, state.InDeviceIndex);
    for (const DeviceInfo& device : outputs) {
        lists.outputNames.push_back(device.name);
    }
    // The output side follows the same rule, independently of how many inputs there are.
    if (lists.outputNames.size() < 2) {
        state.OutDeviceIndex = 0;
    }
    lists.outputSelection = Selection(lists.outputNames, state.OutDeviceIndex);
    return lists;
}

} // namespace sonivel
