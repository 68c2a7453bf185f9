// Where the settings live: beside the executable, in the user's configuration folder, the
// shipped defaults, the "--settings" file; and the making of the user's folder.

#include "settings/settings_location.hpp"

#include "settings/ini_file.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace sonivel {
namespace {

using sonivel::testing::ReadBytes;
using sonivel::testing::TempFolder;
using sonivel::testing::WriteBytes;

// One row of the table below: the facts handed to LocateSettings, then the two paths and the flag
// expected back. The fields are filled by position, so a new field must be added to every row in
// the same place.
struct LocationCase {
    const char* name;
    const char* executableFolder;
    bool writable;
    const char* xdg;    // "" when unset
    const char* home;   // "" when unset
    const char* option; // nullptr when "--settings" is not given
    // The only files that count as present in the row; the table never touches the disk.
    std::set<std::string> existing;
    const char* read;
    const char* write;
    // True when the expected write path lies in the user's configuration folder; false beside the
    // executable and for a "--settings" file.
    bool perUser;
};

// The rows fix an order of choice. A "--settings" path is taken as given for both reading and
// writing, even if the file is missing. Otherwise a writable executable folder keeps both beside
// the program. Otherwise writing goes to the XDG folder if that is an absolute path, else to
// .config under HOME, and reading takes the user's file, then the shipped one, then the user's
// path again. With neither folder known, both paths fall back to the executable's folder.
TEST(SettingsLocation, DecidesFromTheFacts) {
    const LocationCase cases[] = {
        {"build folder",
         "/home/u/sonivel/build",
         true,
         "",
         "/home/u",
         nullptr,
         {},
         "/home/u/sonivel/build/Default.ini",
         "/home/u/sonivel/build/Default.ini",
         false},
        {"portable copy with a file beside it",
         "/media/stick",
         true,
         "/x",
         "/home/u",
         nullptr,
         {"/media/stick/Default.ini", "/x/sonivel/Default.ini"},
         "/media/stick/Default.ini",
         "/media/stick/Default.ini",
         false},
        {"installed, first run",
         "/usr/bin",
         false,
         "",
         "/home/u",
         nullptr,
         {},
         "/home/u/.config/sonivel/Default.ini",
         "/home/u/.config/sonivel/Default.ini",
         true},
        {"installed, the user's file exists",
         "/usr/bin",
         false,
         "",
         "/home/u",
         nullptr,
         {"/home/u/.config/sonivel/Default.ini", "/usr/bin/Default.ini"},
         "/home/u/.config/sonivel/Default.ini",
         "/home/u/.config/sonivel/Default.ini",
         true},
        {"installed with shipped defaults, none of the user's",
         "/usr/bin",
         false,
         "",
         "/home/u",
         nullptr,
         {"/usr/bin/Default.ini"},
         "/usr/bin/Default.ini",
         "/home/u/.config/sonivel/Default.ini",
         true},
        {"XDG_CONFIG_HOME set",
         "/usr/bin",
         false,
         "/srv/cfg",
         "/home/u",
         nullptr,
         {"/usr/bin/Default.ini"},
         "/usr/bin/Default.ini",
         "/srv/cfg/sonivel/Default.ini",
         true},
        {"XDG_CONFIG_HOME with a final slash",
         "/usr/bin",
         false,
         "/srv/cfg/",
         "/home/u",
         nullptr,
         {"/srv/cfg/sonivel/Default.ini"},
         "/srv/cfg/sonivel/Default.ini",
         "/srv/cfg/sonivel/Default.ini",
         true},
        {"relative XDG_CONFIG_HOME ignored",
         "/usr/bin",
         false,
         "cfg",
         "/home/u",
         nullptr,
         {},
         "/home/u/.config/sonivel/Default.ini",
         "/home/u/.config/sonivel/Default.ini",
         true},
        {"HOME with a final slash",
         "/opt/sonivel",
         false,
         "",
         "/root/",
         nullptr,
         {},
         "/root/.config/sonivel/Default.ini",
         "/root/.config/sonivel/Default.ini",
         true},
        {"no user folder at all",
         "/usr/bin",
         false,
         "",
         "",
         nullptr,
         {},
         "/usr/bin/Default.ini",
         "/usr/bin/Default.ini",
         false},
        {"--settings beside a writable executable",
         "/home/u/build",
         true,
         "",
         "/home/u",
         "/home/u/bench2.ini",
         {"/home/u/build/Default.ini"},
         "/home/u/bench2.ini",
         "/home/u/bench2.ini",
         false},
        {"--settings when installed",
         "/usr/bin",
         false,
         "",
         "/home/u",
         "lab.cfg",
         {"/home/u/.config/sonivel/Default.ini"},
         "lab.cfg",
         "lab.cfg",
         false},
        {"--settings naming a missing file",
         "/usr/bin",
         false,
         "/x",
         "/home/u",
         "/tmp/new.ini",
         {"/usr/bin/Default.ini"},
         "/tmp/new.ini",
         "/tmp/new.ini",
         false},
        {"executable folder is the root",
         "/",
         false,
         "",
         "/home/u",
         nullptr,
         {"/Default.ini"},
         "/Default.ini",
         "/home/u/.config/sonivel/Default.ini",
         true},
    };
    for (const auto& c : cases) {
        SettingsFacts facts;
        facts.executableFolder = c.executableFolder;
        facts.executableFolderWritable = c.writable;
        facts.xdgConfigHome = c.xdg;
        facts.home = c.home;
        // A null option leaves settingsOption at its default, which is how a row says that no file
        // was named.
        if (c.option != nullptr) {
            facts.settingsOption = c.option;
        }
        std::set<std::string> asked;
        // Paths are matched as exact text, so a badly joined one counts as missing. With the root
        // as executable folder, asking for "//Default.ini" would miss "/Default.ini" and the read
        // path would turn into the one under /home/u.
        facts.fileExists = [&](const std::string& path) {
            asked.insert(path);
            return c.existing.count(path) != 0;
        };
        const SettingsLocation location = LocateSettings(facts);
        EXPECT_EQ(location.readPath, c.read) << c.name;
        EXPECT_EQ(location.writePath, c.write) << c.name;
        EXPECT_EQ(location.perUser, c.perUser) << c.name;
    }
}

// Here fileExists is left unset on purpose. LocateSettings must still answer, and as on a first
// run: no shipped or user file is found, so the read path is the user's own.
TEST(SettingsLocation, WithoutAFileTestNothingCountsAsThere) {
    SettingsFacts facts;
    facts.executableFolder = "/usr/bin";
    facts.executableFolderWritable = false;
    facts.home = "/home/u";
    EXPECT_EQ(LocateSettings(facts).readPath, "/home/u/.config/sonivel/Default.ini");
}

// The real system: an executable folder made read-only (when the test can make one), the
// environment, and the files there.
TEST(SettingsLocation, SystemFactsAndTheFirstWrite) {
    TempFolder folder;
    const std::string exe = folder / "bin";
    ASSERT_EQ(::mkdir(exe.c_str(), 0755), 0);
    // The value 5 marks the shipped file; the user's copy gets 7 further down, so the number read
    // shows which file was used.
    WriteBytes(exe + "/Default.ini", "[Form]\r\nleft=5\r\n");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    // The facts are gathered after the variable is set, because the XDG folder is expected to come
    // from the environment.
    SettingsFacts writable = SystemSettingsFacts(exe, std::nullopt);
    EXPECT_TRUE(writable.executableFolderWritable);
    EXPECT_EQ(writable.xdgConfigHome, folder / "config");
    EXPECT_TRUE(writable.fileExists(exe + "/Default.ini"));
    EXPECT_FALSE(writable.fileExists(exe)) << "a folder is no settings file";
    EXPECT_FALSE(writable.fileExists(exe + "/none.ini"));
    // The executable folder wins although an XDG folder is set: it is writable, and no
    // share/sonivel folder stands next to bin to mark an install.
    EXPECT_EQ(LocateSettings(writable).writePath, exe + "/Default.ini");

    // As the lead wires it for an installed program: read the shipped file, make the
    // user's folder, write there.
    SettingsFacts installed = writable;
    // Only the flag changes, in a copy of the facts; the folder on disk keeps its mode. That the
    // shipped file stays unchanged below therefore rests on the chosen path, not on a refused
    // write.
    installed.executableFolderWritable = false;
    const SettingsLocation first = LocateSettings(installed);
    EXPECT_EQ(first.readPath, exe + "/Default.ini");
    EXPECT_EQ(IniFile(first.readPath).ReadInteger("Form", "left", 0), 5);
    const std::string own = folder / "config/sonivel/Default.ini";
    // This stops the test on a wrong path, since the next steps create folders and write a file
    // there.
    ASSERT_EQ(first.writePath, own);
    ASSERT_TRUE(first.perUser);
    ASSERT_TRUE(CreateSettingsFolder(first.writePath));
    struct stat info {};
    ASSERT_EQ(::stat((folder / "config").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. Neither config nor
    // config/sonivel existed before, so one call has to make both levels, each open to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat((folder / "config/sonivel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    IniFile(first.writePath).WriteInteger("Form", "left", 7);
    // The new file holds just the key written: nothing is copied over from the shipped defaults.
    EXPECT_EQ(ReadBytes(own), "[Form]\r\nleft=7\r\n");
    EXPECT_EQ(ReadBytes(exe + "/Default.ini"), "[Form]\r\nleft=5\r\n");

    // The next run reads the user's own file.
    EXPECT_EQ(LocateSettings(installed).readPath, own);

    // An existing folder keeps its mode; a path through a file cannot be made.
    ASSERT_EQ(::chmod((folder / "config").c_str(), 0755), 0);
    EXPECT_TRUE(CreateSettingsFolder(own));
    ASSERT_EQ(::stat((folder / "config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755U);
    EXPECT_FALSE(CreateSettingsFolder(own + "/below/Default.ini"));
    // A bare file name has no folder part, so there is nothing to make and the call succeeds.
    EXPECT_TRUE(CreateSettingsFolder("Default.ini"));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsLocation, AnInstalledCopyNeverWritesBesideItselfEvenWhenItCould) {
    // Root (or an owner of the prefix) can write the program's folder; the layout, not the
    // permission, tells an installed copy from a copy in a folder of its own.
    struct Case {
        const char* name;
        bool writable;
        // Rows one and three differ in this fact alone, so it must be what moves the write path
        // from /opt/sonivel to the folder under /root.
        bool installed;
        const char* write;
        bool perUser;
    };
    const Case cases[] = {
        {"installed, run by root", true, true, "/root/.config/sonivel/Default.ini", true},
        {"installed, run by a user", false, true, "/root/.config/sonivel/Default.ini", true},
        {"a portable copy in a folder of its own", true, false, "/opt/sonivel/Default.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFacts facts;
        facts.executableFolder = "/opt/sonivel";
        facts.executableFolderWritable = c.writable;
        facts.installedLayout = c.installed;
        facts.home = "/root";
        // With no file anywhere the read path falls back to the write path, which is why one
        // expected value serves for both.
        facts.fileExists = [](const std::string&) { return false; };
        const SettingsLocation location = LocateSettings(facts);
        EXPECT_EQ(location.writePath, c.write);
        EXPECT_EQ(location.readPath, c.write);
        EXPECT_EQ(location.perUser, c.perUser);
    }
}

// An install is told by a folder share/sonivel next to bin. The test builds it up step by step:
// bin alone, then a plain file of that name, then the folder.
TEST(SettingsLocation, TheLayoutOfAnInstallIsRecognised) {
    TempFolder prefix;
    ASSERT_EQ(::mkdir((prefix / "bin").c_str(), 0755), 0);
    EXPECT_FALSE(SystemSettingsFacts(prefix / "bin", std::nullopt).installedLayout);
    ASSERT_EQ(::mkdir((prefix / "share").c_str(), 0755), 0);
    WriteBytes(prefix / "share/sonivel", ""); // a file of that name is no install
    EXPECT_FALSE(SystemSettingsFacts(prefix / "bin", std::nullopt).installedLayout);
    // The file has to go first, because mkdir fails on a name already taken.
    ASSERT_EQ(::unlink((prefix / "share/sonivel").c_str()), 0);
    ASSERT_EQ(::mkdir((prefix / "share/sonivel").c_str(), 0755), 0);
    const SettingsFacts facts = SystemSettingsFacts(prefix / "bin", std::nullopt);
    EXPECT_TRUE(facts.installedLayout);
    // Both facts hold at once, as in the row "installed, run by root" above: being installed does
    // not make the folder count as read-only.
    EXPECT_TRUE(facts.executableFolderWritable);
}

} // namespace
} // namespace sonivel
