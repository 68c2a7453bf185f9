// TForm1's "  Help  " menu: the about box and the help page.

#include "ui/gen_meter.hpp"
#include "ui/unit3.hpp"

#include <filesystem>

namespace sonivel {

namespace {
constexpr const char* kHelpErrorCaption = " Sonivel Error";
} // namespace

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
