#include "cli/settings_source.hpp"

#include "core/app_state.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_location.hpp"

#include <climits>
#include <unistd.h>

namespace sonivel::cli {

namespace {

std::string ExecutableFolder() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(length));
    const std::size_t slash = buffer.rfind('/');
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

} // namespace

std::string SettingsReadPath(const std::optional<std::string>& option) {
    return LocateSettings(SystemSettingsFacts(ExecutableFolder(), option)).readPath;
}

CliSettings LoadSettings(const std::string& path) {
    AppState state;
    ControlSettings controls;
    ReadSettings(path, state, controls);
    CliSettings settings;
    settings.path = path;
    settings.inputDeviceId = state.InDeviceId;
    settings.outputDeviceId = state.OutDeviceId;
    settings.inputDeviceName = state.InDeviceName;
    settings.outputDeviceName = state.OutDeviceName;
    settings.sampleRate = state.SampleRate;
    settings.inputCalLeft = state.IPcalL;
    settings.inputCalRight = state.IPcalR;
    settings.outputCal = state.OPcal;
    settings.frequency = state.Frequency;
    // As the window starts: the level read, not yet held to -50 ... 0 dB.
    settings.level = state.GenLevel;
    return settings;
}

} // namespace sonivel::cli
