// Where the window keeps its settings: beside a program whose folder it may write, in the
// user's configuration folder when that folder is read-only (made private to the user, the
// defaults shipped beside the program read while the user has none), or in the file
// "--settings FILE" names; the file dialogs, the about box and the help page found from
// the right folders.

#include "dialog_window_fixture.hpp"
#include "find_control.hpp"

#include "settings/settings_location.hpp"
#include "ui/about_box.hpp"

#include <QCoreApplication>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sonivel::testing {
namespace {

mode_t FolderMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

class SettingsPlaceTest : public DialogWindowTest {
protected:
    // Each test builds its window once it has laid out its files.
    void SetUp() override {
        MainWindowTest::SetUp();
        std::filesystem::create_directory(programDir);
    }

    // The facts of an installed program: its folder read-only for the user (the test runs
    // as any user, root too, so the folder's writability is given, not probed), the user's
    // configuration folder under the test's folder (not made yet).
    SettingsFacts Installed(std::optional<std::string> option = std::nullopt) const {
        SettingsFacts facts = SystemSettingsFacts(programDir, std::move(option));
        facts.executableFolderWritable = false;
        facts.xdgConfigHome = configHome;
        facts.home = folder / "home";
        return facts;
    }

    void BuildFrom(const SettingsFacts& facts) {
        settingsLocation = LocateSettings(facts);
        programFolder = programDir;
        Build();
    }

    // Where the settings are written, as the About box tells it (its settings line's tool
    // tip); empty when the box does not say.
    std::string SettingsWrittenTo() {
        auto* box = form->findChild<AboutBox*>();
        if (box == nullptr) {
            box = new AboutBox(form.get());
        }
        std::string written;
        WhenModal(*box, [&] {
            const std::string tip =
                testing::FindControl<QLabel>(*box, "settingsLine")->toolTip().toStdString();
            const std::string prefix = "Settings are written to ";
            if (tip.rfind(prefix, 0) == 0) {
                written = tip.substr(prefix.size(), tip.find('\n') - prefix.size());
            }
            box->close();
        });
        Ui().aboutAction->trigger();
        return written;
    }

    void CloseWindow() {
        form->close();
        QCoreApplication::processEvents();
    }

    const std::string programDir = folder / "usr-bin";
    const std::string configHome = folder / "config";
    const std::string userFile = configHome + "/sonivel/Default.ini";
    const std::string shippedFile = programDir + "/Default.ini";
};

TEST_F(SettingsPlaceTest, AReadOnlyProgramFolderKeepsTheSettingsInTheUsersOwnFolder) {
    BuildFrom(Installed());
    EXPECT_EQ(SettingsWrittenTo(), userFile);
    EXPECT_EQ(Ui().settingsFileLabel->text(), "Default settings");
    EXPECT_EQ(Ui().settingsFileLabel->toolTip().toStdString(), userFile);
    EXPECT_FALSE(std::filesystem::exists(configHome)); // nothing made before the first write

    state.SampleRate = 96000;
    CloseWindow();
    EXPECT_TRUE(prompts.errorBoxes.empty()) << prompts.errorBoxes.front();
    const std::string written = ReadBytes(userFile);
    EXPECT_NE(written.find("[Form]"), std::string::npos);
    EXPECT_NE(written.find("SampleRate=96000"), std::string::npos);
    // Both folders made, private to the user; nothing beside the program.
    EXPECT_EQ(FolderMode(configHome), 0700u);
    EXPECT_EQ(FolderMode(configHome + "/sonivel"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(shippedFile));
}

TEST_F(SettingsPlaceTest, ExitAndSetupOkWriteTheUsersFileToo) {
    BuildFrom(Installed());
    RunSetup([](SetupDialog&) {}, true);
    EXPECT_TRUE(std::filesystem::exists(userFile));
    std::filesystem::remove(userFile);
    Ui().exitAction->trigger();
    EXPECT_EQ(quitCalls, 1);
    EXPECT_TRUE(std::filesystem::exists(userFile));
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SettingsPlaceTest, ShippedDefaultsAreReadUntilTheUserHasAFileOfTheirOwn) {
    WriteBytes(shippedFile, "[Form]\r\nSampleRate=96000\r\n[Meter]\r\nIPcalR=1.5\r\n");
    const std::string shipped = ReadBytes(shippedFile);
    struct Case {
        const char* name;
        const char* userFileBytes; // null: the user has no file
        std::int32_t rate;
        const char* ipcalR;
    };
    for (const Case& c : {Case{"no user file", nullptr, 96000, "1.5"},
                          Case{"the user's file", "[Form]\r\nSampleRate=44100\r\n", 44100, "0"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(configHome);
        if (c.userFileBytes != nullptr) {
            std::filesystem::create_directories(configHome + "/sonivel");
            WriteBytes(userFile, c.userFileBytes);
        }
        state = AppState();
        BuildFrom(Installed());
        EXPECT_EQ(state.SampleRate, c.rate);
        EXPECT_EQ(state.IPcalR, c.ipcalR);
        CloseWindow();
        form.reset();
        // Written to the user's file; the shipped defaults stay as they were.
        EXPECT_NE(ReadBytes(userFile).find("SampleRate=" + std::to_string(c.rate)),
                  std::string::npos);
        EXPECT_EQ(ReadBytes(shippedFile), shipped);
        EXPECT_TRUE(prompts.errorBoxes.empty());
    }
}

TEST_F(SettingsPlaceTest, TheSettingsOptionsFileIsReadAtStartAndWrittenOnClose) {
    std::filesystem::create_directory(folder / "benches");
    const std::string bench = folder / "benches/bench1.ini";
    WriteBytes(bench, "[Form]\r\nSampleRate=44100\r\n");
    WriteBytes(shippedFile, "[Form]\r\nSampleRate=96000\r\n");
    BuildFrom(Installed(bench));
    EXPECT_EQ(state.SampleRate, 44100);
    EXPECT_EQ(SettingsWrittenTo(), bench);
    EXPECT_EQ(Ui().settingsFileLabel->text(), "bench1.ini");
    EXPECT_EQ(Ui().settingsFileLabel->toolTip().toStdString(), bench);

    state.IPcalL = "2.5";
    CloseWindow();
    const std::string written = ReadBytes(bench);
    EXPECT_NE(written.find("SampleRate=44100"), std::string::npos);
    EXPECT_NE(written.find("IPcalL=2.5"), std::string::npos);
    // No other settings file made or changed.
    EXPECT_FALSE(std::filesystem::exists(configHome));
    EXPECT_EQ(ReadBytes(shippedFile), "[Form]\r\nSampleRate=96000\r\n");
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_F(SettingsPlaceTest, SaveAndLoadDialogsStartInTheFolderWhereTheSettingsLive) {
    std::filesystem::create_directory(folder / "benches");
    struct Case {
        const char* name;
        std::optional<SettingsFacts> facts; // nothing: the fixture's writable folder
        std::string settingsFolder;
    };
    const std::vector<Case> cases{
        {"beside the program", std::nullopt, folder.path()},
        {"the user's folder", Installed(), configHome + "/sonivel"},
        {"--settings", Installed(folder / "benches/bench1.ini"), folder / "benches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.saveRequests.clear();
        prompts.openRequests.clear();
        if (c.facts) {
            BuildFrom(*c.facts);
        } else {
            settingsLocation = {};
            programFolder.clear();
            Build();
        }
        prompts.saveAnswers.push_back(std::nullopt);
        Ui().saveSettingsAction->trigger();
        prompts.openAnswers.push_back(std::nullopt);
        Ui().loadSettingsAction->trigger();
        ASSERT_EQ(prompts.saveRequests.size(), 1u);
        ASSERT_EQ(prompts.openRequests.size(), 1u);
        EXPECT_EQ(prompts.saveRequests[0].startPath, c.settingsFolder + "/config");
        EXPECT_EQ(FolderOf(prompts.openRequests[0].startPath), c.settingsFolder);
        // The dialog opens in a folder that exists (the user's is made for it).
        EXPECT_TRUE(std::filesystem::is_directory(c.settingsFolder));
        EXPECT_TRUE(prompts.errorBoxes.empty());
        form.reset();
    }
}

TEST_F(SettingsPlaceTest, TheAboutBoxSaysWhereTheSettingsAre) {
    WriteBytes(shippedFile, "[Form]\r\nSampleRate=48000\r\n");
    BuildFrom(Installed());
    auto* box = form->findChild<AboutBox*>();
    if (box == nullptr) {
        box = new AboutBox(form.get());
    }
    bool ran = false;
    WhenModal(*box, [&] {
        ran = true;
        EXPECT_EQ(testing::FindControl<QLabel>(*box, "settingsLine")->text().toStdString(),
                  "Settings: " + userFile);
        const std::string tip =
            testing::FindControl<QLabel>(*box, "settingsLine")->toolTip().toStdString();
        EXPECT_NE(tip.find(userFile), std::string::npos) << tip;
        EXPECT_NE(tip.find(shippedFile), std::string::npos) << tip; // read from there
        // Below the other texts, inside the box.
        EXPECT_GE(testing::FindControl<QLabel>(*box, "settingsLine")->y(),
                  testing::FindControl<QLabel>(*box, "contactLine")->geometry().bottom());
        EXPECT_TRUE(
            box->rect().contains(testing::FindControl<QLabel>(*box, "settingsLine")->geometry()));
        box->close();
    });
    Ui().aboutAction->trigger();
    EXPECT_TRUE(ran);
}

TEST_F(SettingsPlaceTest, AVeryLongPathIsShortenedOnTheAboutLineAndWholeInItsTip) {
    AboutBox box;
    const std::string path = "/home/" + std::string(200, 'x') + "/.config/sonivel/Default.ini";
    box.ShowSettingsPlace(path, path);
    const QString shown = testing::FindControl<QLabel>(box, "settingsLine")->text();
    EXPECT_TRUE(shown.startsWith("Settings: /home/"));
    EXPECT_TRUE(shown.endsWith("Default.ini"));
    EXPECT_LE(
        testing::FindControl<QLabel>(box, "settingsLine")->fontMetrics().horizontalAdvance(shown),
        testing::FindControl<QLabel>(box, "settingsLine")->width());
    EXPECT_EQ(testing::FindControl<QLabel>(box, "settingsLine")->toolTip().toStdString(),
              "Settings are written to " + path);
}

TEST_F(SettingsPlaceTest, TheHelpPageIsLookedForBesideTheProgramNotTheSettings) {
    BuildFrom(Installed());
    Ui().helpAction->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text,
              "Help not found - " + programDir + "/Sonivel Help/index.html");

    std::filesystem::create_directory(programDir + "/Sonivel Help");
    WriteBytes(programDir + "/Sonivel Help/index.html", "<html><body>Help</body></html>");
    Ui().helpAction->trigger();
    EXPECT_EQ(prompts.opened, std::vector<std::string>{programDir + "/Sonivel Help/index.html"});
}

} // namespace
} // namespace sonivel::testing
