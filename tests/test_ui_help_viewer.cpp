// The help page: where the program finds it, and its own help window when the desktop
// cannot show it.

#include "dialog_window_fixture.hpp"
#include "temp_folder.hpp"

#include "ui/help_viewer.hpp"
#include "ui/prompts.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QTextBrowser>

#include <cstdlib>
#include <filesystem>

namespace sonivel::testing {
namespace {

constexpr const char* kPage =
    "<html><head><title>Sonivel Help</title></head><body>"
    "<p><a href=\"#settings\">Settings</a> <a href=\"other.html\">Other page</a></p>"
    "<h2 id=\"settings\">Settings files</h2><p>Default.ini</p></body></html>";

TEST(HelpPagePath, BesideTheProgramOrInstalled) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "build/Sonivel Help");
    std::filesystem::create_directories(folder / "usr/bin");
    std::filesystem::create_directories(folder / "usr/share/sonivel/help");
    std::filesystem::create_directories(folder / "portable");
    std::filesystem::create_directories(folder / "opt/bin");
    WriteBytes(folder / "build/Sonivel Help/index.html", kPage);
    WriteBytes(folder / "usr/share/sonivel/help/index.html", kPage);

    struct Case {
        std::string programFolder;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {folder / "build", folder / "build/Sonivel Help/index.html"},
        {folder / "usr/bin", folder / "usr/share/sonivel/help/index.html"},
        {folder / "portable", folder / "portable/Sonivel Help/index.html"}, // missing: beside
        {folder / "opt/bin", folder / "opt/share/sonivel/help/index.html"}, // missing: installed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programFolder);
        EXPECT_EQ(HelpPagePath(c.programFolder), c.expected);
    }
    // Both present: the page beside the program wins (a build folder named bin).
    std::filesystem::create_directories(folder / "usr/bin/Sonivel Help");
    WriteBytes(folder / "usr/bin/Sonivel Help/index.html", kPage);
    EXPECT_EQ(HelpPagePath(folder / "usr/bin"), folder / "usr/bin/Sonivel Help/index.html");
}

// The page the build puts beside the program answers a user's first questions.
TEST(HelpPage, SaysWhereSettingsLiveAndHowToTroubleshoot) {
    const char* binary = std::getenv("SONIVEL_BINARY_DIR");
    if (binary == nullptr) {
        GTEST_SKIP() << "SONIVEL_BINARY_DIR is not set (run through ctest)";
    }
    const std::string page = ReadBytes(std::string(binary) + "/Sonivel Help/index.html");
    ASSERT_FALSE(page.empty());
    for (const char* topic :
         {"~/.config/sonivel/Default.ini", "XDG_CONFIG_HOME", "--settings FILE",
          "is not in the list", "SONIVEL_AUDIO=pulse", "SONIVEL_AUDIO=alsa",
          "SONIVEL_AUDIO=loopback", "PipeWire", "Troubleshooting", "no display"}) {
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
    }
}

TEST(HelpViewer, ShowsThePageAndFollowsItsLinks) {
    TempFolder folder;
    WriteBytes(folder / "index.html", kPage);
    WriteBytes(folder / "other.html", "<html><body><p>The other page</p></body></html>");
    QWidget parent;
    HelpViewer* viewer = ShowHelpWindow(&parent, folder / "index.html");
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_GE(viewer->width(), 400);
    EXPECT_GE(viewer->height(), 300);
    QTextBrowser* browser = viewer->Browser();
    EXPECT_TRUE(browser->toPlainText().contains("Settings files"));
    EXPECT_EQ(browser->documentTitle(), "Sonivel Help");

    // A link to another page of the help opens it in the same window.
    browser->setSource(browser->source().resolved(QUrl("other.html")));
    EXPECT_TRUE(browser->toPlainText().contains("The other page"));
    browser->backward();
    EXPECT_TRUE(browser->toPlainText().contains("Settings files"));

    // Asked again, the same window shows the page.
    EXPECT_EQ(ShowHelpWindow(&parent, folder / "index.html"), viewer);
    EXPECT_EQ(parent.findChildren<HelpViewer*>().size(), 1);
    EXPECT_EQ(ShowHelpWindow(&parent, folder / "gone.html"), nullptr);
}

// The desktop's launcher: none installed, or one that fails, as on a machine with no browser.
class DesktopLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        WriteBytes(folder / "index.html", kPage);
        std::filesystem::create_directory(folder / "bin");
    }
    void TearDown() override { qputenv("PATH", savedPath_.c_str()); }

    // PATH holds only our bin folder, with the given xdg-open script (none when empty).
    void UseLauncher(const std::string& script) {
        if (!script.empty()) {
            WriteBytes(folder / "bin/xdg-open", script);
            std::filesystem::permissions(folder / "bin/xdg-open",
                                         std::filesystem::perms::owner_all);
        }
        qputenv("PATH", (folder / "bin").c_str());
    }

    TempFolder folder;
    std::string savedPath_;
};

TEST_F(DesktopLauncherTest, NoLauncherLetsTheCommandShowTheHelpWindow) {
    UseLauncher("");
    QWidget parent;
    // Qt's offscreen platform has no desktop services either.
    EXPECT_FALSE(OpenInDesktopViewer(folder / "index.html", &parent));
    RecordingPrompts prompts;
    prompts.viewerStarts = false; // as the Qt prompts answer here
    OpenHelp(&parent, folder / "index.html", prompts);
    EXPECT_EQ(prompts.opened, std::vector<std::string>{folder / "index.html"});
    auto* viewer = parent.findChild<HelpViewer*>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("Settings files"));
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(DesktopLauncherTest, ALauncherThatFailsLeadsToTheHelpWindow) {
    UseLauncher("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    QWidget parent;
    EXPECT_TRUE(OpenInDesktopViewer(folder / "index.html", &parent));
    EXPECT_TRUE(QTest::qWaitFor([&] { return parent.findChild<HelpViewer*>() != nullptr; }, 10000));
    auto* viewer = parent.findChild<HelpViewer*>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
}

TEST_F(DesktopLauncherTest, ALauncherThatSucceedsOpensNoWindowOfOurs) {
    // PATH holds only the launcher's folder: the script uses shell built-ins alone.
    UseLauncher("#!/bin/sh\necho \"$1\" > '" + (folder / "bin/opened") + "'\nexit 0\n");
    QWidget parent;
    EXPECT_TRUE(OpenInDesktopViewer(folder / "index.html", &parent));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::filesystem::exists(folder / "bin/opened"); }, 10000));
    EXPECT_EQ(ReadBytes(folder / "bin/opened"), (folder / "index.html") + "\n");
    // Let the launcher's end be handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return parent.findChildren<QObject*>().isEmpty(); }, 10000));
    EXPECT_EQ(parent.findChild<HelpViewer*>(), nullptr);
}

TEST_F(DesktopLauncherTest, AMissingPageIsReportedWithItsPath) {
    UseLauncher("");
    QWidget parent;
    RecordingPrompts prompts;
    OpenHelp(&parent, folder / "nothere.html", prompts);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Help not found - " + (folder / "nothere.html"));
    EXPECT_EQ(parent.findChild<HelpViewer*>(), nullptr);
}

} // namespace
} // namespace sonivel::testing
