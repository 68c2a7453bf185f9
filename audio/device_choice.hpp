#pragma once
// Choosing the capture and playback devices: by saved name at start-up, and the lists the
// set-up dialog shows. GUI thread only.

#include "audio/audio_system.hpp"
#include "core/app_state.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonivel {

// Shows a modal message box with one OK button and returns when the user has closed it.
class MessageBoxShower {
public:
    virtual ~MessageBoxShower() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

// The box shown when a saved device name matches no device; `direction` is "Input" or
// "Output".
std::string DeviceNotFoundText(const std::string& direction, const std::string& name);
inline constexpr const char* kDeviceNotFoundCaption = " Sonivel Error";

// The device number for a saved name among `names`: 0 for an empty name, otherwise the
// highest number whose name matches exactly, or −1 when none does.
std::int32_t FindDeviceByName(const std::vector<std::string>& names, const std::string& name);

// Start-up: sets InDeviceIndex, then OutDeviceIndex, from InDeviceName and OutDeviceName.
// A name that matches no device shows the not-found box (input first) and gives device 0.
// The names are left as they are.
void ChooseDevicesAtStartUp(AppState& state, AudioSystem& audio, MessageBoxShower& box);

// What the set-up dialog's two device lists show: the names in device order and the entry to
// select (−1: none).
struct SetupDeviceLists {
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::int32_t inputSelection = -1;
    std::int32_t outputSelection = -1;
};

// Reads the device names afresh for the set-up dialog. With fewer than two devices in a
// direction the device number of that direction becomes 0 first. The selection is the
// device number when a list has that entry, else −1.
SetupDeviceLists FillDeviceLists(AppState& state, AudioSystem& audio);

} // namespace sonivel
