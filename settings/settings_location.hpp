#pragma once
// Where the settings file lives: beside the executable when its folder is writable (a build
// folder, a portable copy on a stick), otherwise in the user's configuration folder
// ($XDG_CONFIG_HOME/sonivel/Default.ini, normally ~/.config/sonivel/Default.ini). A
// Default.ini beside an installed executable (defaults an administrator ships) is read
// while the user has no file of their own. "--settings FILE" names the file for one run,
// read at start and written on close.
//
// LocateSettings is pure: it decides from the facts it is given. SystemSettingsFacts
// gathers those facts from the running system.

#include <functional>
#include <optional>
#include <string>

namespace sonivel {

struct SettingsFacts {
    std::string executableFolder;         // the folder that holds the executable
    bool executableFolderWritable = true; // files can be made there
    // The executable is an installed copy: "../share/sonivel" lies beside its folder (as
    // cmake --install and the package lay it out). Such a folder is never written to, not
    // even by root, who could.
    bool installedLayout = false;
    std::string xdgConfigHome;                 // $XDG_CONFIG_HOME; empty when unset
    std::string home;                          // $HOME; empty when unset
    std::optional<std::string> settingsOption; // the FILE of "--settings FILE"
    // Whether a settings file is at the path; nothing counts as no file.
    std::function<bool(const std::string& path)> fileExists;
};

struct SettingsLocation {
    std::string readPath;  // the file read at start
    std::string writePath; // the file written on close
    // writePath lies in the user's configuration folder, which is made (CreateSettingsFolder)
    // before the first write.
    bool perUser = false;
};

// The settings files for a run:
//  - "--settings FILE": that file, read and written.
//  - A writable executable folder that is no installed copy (a build folder, a portable copy
//    in a folder of its own): its Default.ini, read and written.
//  - Otherwise (an installed copy, whoever runs it, or a folder that cannot be written) the
//    user's file, $XDG_CONFIG_HOME/sonivel/Default.ini (a relative or empty
//    $XDG_CONFIG_HOME is ignored, as the XDG rules ask) or $HOME/.config/sonivel/Default.ini,
//    is written; it is read when it exists, else the executable folder's Default.ini when
//    that exists (the shipped defaults), else the user's file (reading as all defaults).
//  - With neither a usable $XDG_CONFIG_HOME nor $HOME there is no user folder: the
//    executable folder's Default.ini, read and written (a write then reports "Unable to
//    write to PATH").
SettingsLocation LocateSettings(const SettingsFacts& facts);

// The facts of the running system for an executable in `executableFolder`: the folder
// writable for this process, whether ../share/sonivel is a folder beside it, the two environment
// variables, files that exist as regular files (or links to them).
SettingsFacts SystemSettingsFacts(const std::string& executableFolder,
                                  std::optional<std::string> settingsOption);

// Makes the folders above `settingsFile` that do not exist yet, each with mode 0700 (the
// user's configuration stays theirs). True when the file's folder exists afterwards; false
// when it cannot be made (the write that follows then reports "Unable to write to PATH").
bool CreateSettingsFolder(const std::string& settingsFile);

} // namespace sonivel
