/*
 * Builds the fixed-size about box, with the icon on the left and three lines of text beside it,
 * and positions it whenever it is shown. The controls are children of the dialog, which deletes
 * them.
 */
#include "ui/unit3.hpp"
#include "ui/placement.hpp"

#include "ui/app_icon.hpp"
#include "ui/fonts.hpp"

#include <QPixmap>

namespace sonivel {

namespace {
constexpr int kIconSize = 48;
} // namespace

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("About Sonivel");
    setFixedSize(351, 148);

    image1 = new QLabel(this);
    image1->setGeometry(20, 24, kIconSize, kIconSize);
    image1->setPixmap(QPixmap::fromImage(DrawIcon()));

    Label1 = new QLabel(kVersionLine, this);
    Label1->setFont(UiFont(Face::Arial, 16, true));
    Label1->setGeometry(88, 24, 250, 22);
    Label2 = new QLabel("Sonivel developers, 2026", this);
    Label2->setFont(UiFont(Face::Arial, 12));
    Label2->setGeometry(88, 62, 250, 18);
    Label3 = new QLabel("Questions and reports: the Sonivel project's issue tracker", this);
    Label3->setFont(UiFont(Face::Arial, 12));
    // Twice the height of the line above, leaving room for the text to wrap at 250 pixels.
    Label3->setGeometry(88, 86, 250, 36);
    Label3->setWordWrap(true);
}

QImage TForm3::DrawIcon() {
    return AppIconImage(kIconSize);
}

void TForm3::showEvent(QShowEvent* event) {
    // Centred on the screen.
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

} // namespace sonivel
