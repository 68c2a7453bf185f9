#include "audio/device_choice.hpp"

namespace sonivel {

std::string DeviceNotFoundText(const std::string& direction, const std::string& name) {
    return direction + " device  \"" + name +
           "\"  not found.\n\r\n\rThe default device will be used.";
}

std::int32_t FindDeviceByName(const std::vector<std::string>& names, const std::string& name) {
    if (name.empty()) {
        return 0;
    }
    std::int32_t found = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            found = static_cast<std::int32_t>(i);
        }
    }
    return found;
}

namespace {

std::int32_t ChooseOne(const std::vector<std::string>& names, const std::string& name,
                       const char* direction, MessageBoxShower& box) {
    const std::int32_t found = FindDeviceByName(names, name);
    if (found >= 0) {
        return found;
    }
    box.ShowMessage(DeviceNotFoundText(direction, name), kDeviceNotFoundCaption);
    return 0;
}

std::int32_t Selection(const std::vector<std::string>& names, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? index : -1;
}

} // namespace

void ChooseDevicesAtStartUp(AppState& state, AudioSystem& audio, MessageBoxShower& box) {
    state.InDeviceIndex =
        ChooseOne(audio.DeviceNames(Direction::Capture), state.InDeviceName, "Input", box);
    state.OutDeviceIndex =
        ChooseOne(audio.DeviceNames(Direction::Playback), state.OutDeviceName, "Output", box);
}

SetupDeviceLists FillDeviceLists(AppState& state, AudioSystem& audio) {
    SetupDeviceLists lists;
    lists.inputNames = audio.DeviceNames(Direction::Capture);
    if (lists.inputNames.size() < 2) {
        state.InDeviceIndex = 0;
    }
    lists.inputSelection = Selection(lists.inputNames, state.InDeviceIndex);
    lists.outputNames = audio.DeviceNames(Direction::Playback);
    if (lists.outputNames.size() < 2) {
        state.OutDeviceIndex = 0;
    }
    lists.outputSelection = Selection(lists.outputNames, state.OutDeviceIndex);
    return lists;
}

} // namespace sonivel
