// MainWindow's "  Help  " menu: the about box and the help page.

#include "ui/about_box.hpp"
#include "ui/main_window.hpp"

#include <filesystem>

namespace sonivel {

namespace {
constexpr const char* kHelpErrorCaption = " Sonivel Error";
} // namespace

void MainWindow::OnAbout() {
    // The about box is the main window's child, made at start-up; made here if it is not.
    auto* box = findChild<AboutBox*>(QString(), Qt::FindDirectChildrenOnly);
    if (box == nullptr) {
        box = new AboutBox(this);
    }
    // Kept on top, the main window would cover the box: it steps aside while the box shows.
    if (state_.OnTop) {
        showMinimized();
    }
    box->productLine->setText(QString::fromStdString(VersionLine()));
    box->exec();
    if (state_.OnTop) {
        showNormal();
    }
}

void MainWindow::OnHelp() {
    const std::string path = services_.settingsFolder + "/Sonivel Help/index.html";
    std::error_code ignored;
    const bool present = std::filesystem::is_regular_file(path, ignored);
    if (present && Dialogs().OpenDocument(path)) {
        return;
    }
    if (services_.messages != nullptr) {
        services_.messages->ShowMessage("Help not found - " + path, kHelpErrorCaption);
    }
}

} // namespace sonivel
