// The "  Help  " menu: the about box with its version line and icon, the main window
// stepping aside for it when kept on top, and the help page or its not-found box.

#include "dialog_window_fixture.hpp"
#include "find_control.hpp"

#include "ui/about_box.hpp"
#include "ui/help_viewer.hpp"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <cstdlib>
#include <filesystem>

namespace sonivel::testing {
namespace {

TEST(AboutBox, FrameLabelsAndIcon) {
    AboutBox box;
    EXPECT_EQ(box.windowTitle(), "About Sonivel");
    // Below the texts: a line naming the settings file, the licence and a Close button.
    EXPECT_EQ(box.size(), QSize(351, 232));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_TRUE(box.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(testing::FindControl<QLabel>(box, "productLine")->text(), "Sonivel Version 1.25");
    EXPECT_TRUE(testing::FindControl<QLabel>(box, "productLine")->font().bold());
    EXPECT_FALSE(testing::FindControl<QLabel>(box, "authorLine")->text().isEmpty());
    EXPECT_FALSE(testing::FindControl<QLabel>(box, "contactLine")->text().isEmpty());
    // The lines of the box keep their places.
    EXPECT_EQ(testing::FindControl<QLabel>(box, "productLine")->geometry(), QRect(88, 24, 250, 22));
    EXPECT_EQ(testing::FindControl<QLabel>(box, "authorLine")->geometry(), QRect(88, 62, 250, 18));
    const QString licence = testing::FindControl<QLabel>(box, "licenceLine")->text();
    EXPECT_TRUE(licence.contains("GPL-3.0-or-later")) << licence.toStdString();
    EXPECT_TRUE(licence.contains("no warranty")) << licence.toStdString();
    EXPECT_EQ(box.findChildren<QPushButton*>().size(), 1); // Close
    EXPECT_EQ(testing::FindControl<QPushButton>(box, "closeButton")->text(), "&Close");
    const QImage icon = testing::FindControl<QLabel>(box, "icon")->pixmap().toImage();
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(testing::FindControl<QLabel>(box, "icon")->size(), QSize(48, 48));
}

TEST(AboutBox, TheIconShowsAMeterBarBesideASine) {
    const QImage icon = AboutBox::DrawIcon();
    ASSERT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);                 // rounded corner left clear
    EXPECT_EQ(icon.pixelColor(12, 30), QColor(0, 255, 64)); // green of the bar
    EXPECT_EQ(icon.pixelColor(12, 11), QColor(255, 0, 0));  // red at its top
    EXPECT_EQ(icon.pixelColor(8, 40).rgb(), qRgb(0, 0, 0)); // the black column
    // The sine crosses the middle line at the start of the wave.
    EXPECT_NE(icon.pixelColor(20, 24), QColor(166, 202, 240));
}

class HelpMenuTest : public DialogWindowTest {
protected:
    // The about box, the main window's child as at start-up.
    AboutBox& Box() {
        auto* box = form->findChild<AboutBox*>();
        return box != nullptr ? *box : *new AboutBox(form.get());
    }

    // "About" from the menu; `whileShown` runs while the box is up, then it is closed.
    void RunAbout(const std::function<void(AboutBox&)>& whileShown) {
        AboutBox& box = Box();
        bool ran = false;
        WhenModal(box, [&] {
            ran = true;
            whileShown(box);
            box.close();
        });
        Ui().aboutAction->trigger();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(form->findChildren<AboutBox*>().size(), 1); // the one box, kept
    }
};

TEST_F(HelpMenuTest, TheVersionLineIsRewrittenOnEveryShowing) {
    for (int i = 0; i < 2; ++i) {
        testing::FindControl<QLabel>(Box(), "productLine")->setText("old text");
        RunAbout([](AboutBox& box) {
            EXPECT_EQ(testing::FindControl<QLabel>(box, "productLine")->text(),
                      "Sonivel Version 1.25");
            EXPECT_TRUE(box.isModal());
        });
    }
}

TEST_F(HelpMenuTest, TheBoxSaysWhereTheSettingsAreKept) {
    RunAbout([&](AboutBox& box) {
        EXPECT_EQ(testing::FindControl<QLabel>(box, "settingsLine")->text().toStdString(),
                  "Settings: " + SettingsFile());
        EXPECT_EQ(testing::FindControl<QLabel>(box, "settingsLine")->toolTip().toStdString(),
                  "Settings are written to " + SettingsFile());
        EXPECT_TRUE(testing::FindControl<QLabel>(box, "settingsLine")->isVisible());
        // The texts above keep their places; the line lies below them, inside the box.
        EXPECT_EQ(testing::FindControl<QLabel>(box, "contactLine")->geometry(),
                  QRect(88, 86, 250, 36));
        EXPECT_GE(testing::FindControl<QLabel>(box, "settingsLine")->y(),
                  testing::FindControl<QLabel>(box, "contactLine")->geometry().bottom());
        EXPECT_TRUE(
            box.rect().contains(testing::FindControl<QLabel>(box, "settingsLine")->geometry()));
    });
}

// The Close button, Escape and the close box each end the modal showing; the licence and the
// button lie inside the box, below the settings line, and the licence is not cut.
TEST_F(HelpMenuTest, CloseButtonEscapeAndTheLicenceLine) {
    for (const int way : {0, 1}) {
        AboutBox& box = Box();
        bool ran = false;
        WhenModal(box, [&] {
            ran = true;
            auto* close = testing::FindControl<QPushButton>(box, "closeButton");
            auto* licence = testing::FindControl<QLabel>(box, "licenceLine");
            EXPECT_TRUE(close->isVisible());
            EXPECT_TRUE(box.rect().contains(close->geometry()));
            EXPECT_TRUE(box.rect().contains(licence->geometry()));
            EXPECT_GT(licence->y(),
                      testing::FindControl<QLabel>(box, "settingsLine")->geometry().bottom());
            EXPECT_LE(licence->heightForWidth(licence->width()), licence->height());
            if (way == 0) {
                QTest::mouseClick(close, Qt::LeftButton);
            } else {
                QTest::keyClick(&box, Qt::Key_Escape);
            }
        });
        Ui().aboutAction->trigger();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST_F(HelpMenuTest, KeptOnTopTheMainWindowStepsAsideWhileTheBoxShows) {
    for (const bool onTop : {true, false}) {
        SCOPED_TRACE(onTop ? "on top" : "not on top");
        state.OnTop = onTop;
        RunAbout([&](AboutBox&) { EXPECT_EQ(form->isMinimized(), onTop); });
        EXPECT_FALSE(form->isMinimized());
        EXPECT_TRUE(form->isVisible());
    }
}

TEST_F(HelpMenuTest, AMissingHelpPageIsReported) {
    Ui().helpAction->trigger();
    const std::string page = folder / "Sonivel Help/index.html";
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Help not found - " + page);
    EXPECT_TRUE(prompts.opened.empty());
}

TEST_F(HelpMenuTest, ThePageOpensInTheViewerOrInTheProgramsOwnWindowWhenNoneStarts) {
    std::filesystem::create_directory(folder / "Sonivel Help");
    WriteBytes(folder / "Sonivel Help/index.html",
               "<html><body><h1>Sonivel</h1><p>The meter</p></body></html>");
    const std::string page = folder / "Sonivel Help/index.html";
    Ui().helpAction->trigger();
    EXPECT_EQ(prompts.opened, std::vector<std::string>{page});
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(form->findChild<HelpViewer*>(), nullptr);

    prompts.viewerStarts = false;
    Ui().helpAction->trigger();
    EXPECT_TRUE(prompts.messages.empty());
    auto* viewer = form->findChild<HelpViewer*>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("The meter"));
}

// The page the build installs beside the program.
TEST(HelpPage, IsInstalledBesideTheProgramAndCoversTheCommands) {
    const char* binary = std::getenv("SONIVEL_BINARY_DIR");
    if (binary == nullptr) {
        GTEST_SKIP() << "SONIVEL_BINARY_DIR is not set (run through ctest)";
    }
    const std::string page = ReadBytes(std::string(binary) + "/Sonivel Help/index.html");
    ASSERT_FALSE(page.empty());
    for (const char* topic :
         {"Set-up", "Save Settings", "Load Settings", "Default.ini", "Peaks", "Freq Run",
          "Sample Rate", "Calibrat", "Loopback", "About", "Measure Response", "Log Read-outs"}) {
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
    }
}

} // namespace
} // namespace sonivel::testing
