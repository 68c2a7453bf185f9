// MainWindow's "  Help  " menu: the about box and the help page.

#include "ui/about_box.hpp"
#include "ui/help_viewer.hpp"
#include "ui/main_window.hpp"

namespace sonivel {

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
    box->ShowVersionLine();
    box->ShowSettingsPlace(SettingsPath(), SettingsReadPath());
    box->exec();
    if (state_.OnTop) {
        showNormal();
    }
}

void MainWindow::OnHelp() {
    // The page beside the program or the installed one; the program's own help window when
    // the desktop cannot show it.
    OpenHelp(this, HelpPagePath(ProgramFolder()), prompts_);
}

} // namespace sonivel
