/*
 * Decides which settings file a run reads and which it writes, and makes the folder for the
 * written one. SystemSettingsFacts collects the environment and file-system facts, LocateSettings
 * turns them into two paths, and CreateSettingsFolder prepares the write path. The two paths
 * differ in one case only: shipped defaults exist while the user's file does not.
 */
#include "settings/settings_location.hpp"

#include "settings/settings_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sonivel {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The user's configuration folder, or nothing when the environment names none.
std::optional<std::string> ConfigHome(const SettingsFacts& facts) {
    if (!facts.xdgConfigHome.empty() && facts.xdgConfigHome.front() == '/') {
        return facts.xdgConfigHome;
    }
    if (!facts.home.empty()) {
        return Join(facts.home, ".config");
    }
    return std::nullopt;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

SettingsLocation LocateSettings(const SettingsFacts& facts) {
    SettingsLocation location;
    if (facts.settingsOption) {
        location.readPath = location.writePath = *facts.settingsOption;
        return location;
    }
    const std::string beside = DefaultSettingsPath(facts.executableFolder);
    const std::optional<std::string> configHome = ConfigHome(facts);
    // A missing user folder outweighs both flags: even an unwritable or installed folder is used
    // then.
    if ((facts.executableFolderWritable && !facts.installedLayout) || !configHome) {
        location.readPath = location.writePath = beside;
        return location;
    }
    const std::string own = Join(Join(*configHome, "sonivel"), "Default.ini");
    const auto exists = [&](const std::string& path) {
        return facts.fileExists && facts.fileExists(path);
    };
    location.writePath = own;
    location.perUser = true;
    // With only the executable folder's file present, this run reads that one but writes the
    // user's; once that exists, later runs read it instead.
    location.readPath = !exists(own) && exists(beside) ? beside : own;
    return location;
}

SettingsFacts SystemSettingsFacts(const std::string& executableFolder,
                                  std::optional<std::string> settingsOption) {
    SettingsFacts facts;
    facts.executableFolder = executableFolder;
    const std::string folder = executableFolder.empty() ? "." : executableFolder;
    // Making a file in a folder needs both write and search permission. An empty folder is tested
    // as ".", matching the bare "Default.ini" that DefaultSettingsPath gives for it.
    facts.executableFolderWritable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    struct stat shared {};
    facts.installedLayout =
        ::stat((folder + "/../share/sonivel").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode);
    facts.xdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
    facts.home = EnvironmentValue("HOME");
    facts.settingsOption = std::move(settingsOption);
    facts.fileExists = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    return facts;
}

bool CreateSettingsFolder(const std::string& settingsFile) {
    const std::size_t slash = settingsFile.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return true; // the current folder or the root
    }
    const std::string folder = settingsFile.substr(0, slash);
    // Each missing folder from the top down; an existing one is left as it is.
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        // For "/home/u/.config/sonivel/Default.ini" the parts are "/home", "/home/u",
        // "/home/u/.config" and then the whole folder. The search starts at position 1 because the
        // leading slash would give an empty part.
        const std::string part = end == std::string::npos ? folder : folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    // mkdir also gives EEXIST for a plain file of that name, so the result is checked to be a
    // folder.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace sonivel
