#include "cli/settings_source.hpp"

#include "core/app_state.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_location.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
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

// The settings file's bytes are text: tabs, line ends and printable bytes (UTF-8 included).
// A control byte such as NUL marks a file that is no settings file.
bool LooksBinary(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' &&
            byte != '\v') {
            return true;
        }
    }
    return false;
}

// Refuses a path that names no settings file; an absent path is the defaults. Reads the
// file without blocking (a FIFO is refused before it is opened).
void CheckSettingsPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return;
        }
        throw SettingsFileError(path + ": cannot read the settings file: " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        throw SettingsFileError(path + ": a folder, not a settings file");
    }
    if (!S_ISREG(info.st_mode)) {
        throw SettingsFileError(path + ": not a regular file (a FIFO, socket or device), "
                                       "not a settings file");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw SettingsFileError(path + ": cannot read the settings file: " + std::strerror(errno));
    }
    // The first 64 KiB tell a binary file; a settings file is far shorter.
    std::string bytes(65536, '\0');
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    const int readErrno = errno;
    ::close(fd);
    if (got < 0) {
        throw SettingsFileError(path +
                                ": cannot read the settings file: " + std::strerror(readErrno));
    }
    bytes.resize(static_cast<std::size_t>(got));
    if (LooksBinary(bytes)) {
        throw SettingsFileError(path + ": a binary file, not a settings file");
    }
}

} // namespace

std::string SettingsReadPath(const std::optional<std::string>& option) {
    return LocateSettings(SystemSettingsFacts(ExecutableFolder(), option)).readPath;
}

CliSettings LoadSettings(const std::string& path) {
    CheckSettingsPath(path);
    AppState state;
    ControlSettings controls;
    ReadSettings(path, state, controls);
    if (!IsOfferedRate(state.SampleRate)) {
        throw SettingsFileError(path + ": [Form] SampleRate=" + std::to_string(state.SampleRate) +
                                " is not a rate sonivel-cli offers (44100, 48000, 96000, "
                                "192000)");
    }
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
