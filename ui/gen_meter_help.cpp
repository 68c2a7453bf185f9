// TForm1's "  Help  " menu: the about box and the help page.

#include "ui/gen_meter.hpp"
#include "ui/help_viewer.hpp"
#include "ui/unit3.hpp"

namespace sonivel {

void TForm1::About1Click() {
    // The about box is the main window's child, made at start-up; made here if it is not.
    auto* box = findChild<TForm3*>(QString(), Qt::FindDirectChildrenOnly);
    if (box == nullptr) {
        box = new TForm3(this);
    }
    // Kept on top, the main window would cover the box: it steps aside while the box shows.
    if (state_.OnTop) {
        showMinimized();
    }
    box->Label1->setText(kVersionLine);
    box->exec();
    if (state_.OnTop) {
        showNormal();
    }
}

void TForm1::Help2Click() {
    // The page beside the program or the installed one; the program's own help window when
    // the desktop cannot show it.
    OpenHelp(this, HelpPagePath(services_.settingsFolder), Dialogs(), services_.messages);
}

} // namespace sonivel
