#pragma once
// Choosing the capture and playback devices: by saved name at start-up, and the lists the
// set-up dialog shows. GUI thread only.

#include "audio/audio_system.hpp"

#include "core/app_state.hpp"
#include "core/box_texts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// The box shown when a saved device name matches no device; `direction` is "Input" or
// "Output".
std::string DeviceNotFoundText(const std::string& direction, const std::string& name);
inline constexpr const char* kDeviceNotFoundCaption = box_texts::kSonivelErrorCaption;

// The device number for a saved device among `devices` (AudioSystem::Devices), or −1 when
// none matches:
//  1. a non-empty saved identity that a device has, when the saved name is not empty (an
//     identity without a name chose nothing: the default is followed);
//  2. otherwise the saved name: 0 (the default device) when it is empty, else the device of exactly
//  that name
//     (the highest number if several have it);
//  3. otherwise, for a name saved by an older version that cut names to 31 bytes, the one
//     device whose name, cut the same way, is the saved name (none when several are).
std::int32_t FindDevice(const std::vector<DeviceInfo>& devices, const std::string& savedId,
                        const std::string& savedName);

// FindDevice by name alone, over plain names.
std::int32_t FindDeviceByName(const std::vector<std::string>& names, const std::string& name);

enum class DeviceMatch { Found, NotFound };

// One direction's start-up choice: the saved device found, or not found (device 0 is used)
// with the text of the not-found box (caption kDeviceNotFoundCaption) to show.
struct DeviceChoice {
    DeviceMatch match = DeviceMatch::Found;
    std::string text;
};

struct StartUpDeviceChoice {
    DeviceChoice input;
    DeviceChoice output;
};

// Start-up: sets InDeviceIndex, then OutDeviceIndex, from the saved identities (may be empty)
// and InDeviceName and OutDeviceName (FindDevice). A device that matches nothing gives
// device 0 and a not-found box, which the caller shows (input first). The names are left
// as they are.
StartUpDeviceChoice ChooseDevicesAtStartUp(AppState& state, AudioSystem& audio,
                                           const std::string& inDeviceId = {},
                                           const std::string& outDeviceId = {});

// The stable identity of device `index` of a direction, for saving beside its name (empty
// when the device has none or there is no such device).
std::string DeviceIdOf(AudioSystem& audio, Direction direction, std::int32_t index);

// What the set-up dialog's two device lists show: the names in device order and the entry to
// select (−1: none).
struct SetupDeviceLists {
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::int32_t inputSelection = -1;
    std::int32_t outputSelection = -1;
    // While the sound system is lost: the entry after the devices that stands for the saved
    // device the lists cannot show now (UnavailableDeviceText), selected; −1 when there is
    // none. Closing the dialog with it selected keeps the saved device as it is.
    std::int32_t inputKept = -1;
    std::int32_t outputKept = -1;
};

// The entry standing for a saved device that is not listed while the sound system is lost:
// "NAME (unavailable)", or "Default device (unavailable)" for an empty name.
std::string UnavailableDeviceText(const std::string& savedName);

// Reads the device names afresh for the set-up dialog. With fewer than two devices in a
// direction the device number of that direction becomes 0 first. The selection is the
// device number when a list has that entry, else −1.
//
// While the sound system is lost (`streamsLost`, or the main backend is found gone when the
// lists are read) the saved devices are never replaced by what is left (the Loopback pair):
// a saved device that is listed (by identity, then name) is selected; one that is not gets
// its kept entry, selected; no device number changes.
SetupDeviceLists FillDeviceLists(AppState& state, AudioSystem& audio, bool streamsLost = false);

} // namespace sonivel
