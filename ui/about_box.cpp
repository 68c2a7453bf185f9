#include "ui/about_box.hpp"
#include "ui/placement.hpp"

#include "ui/app_icon.hpp"
#include "ui/fonts.hpp"

#include "platform/version.hpp"

#include <QPixmap>

namespace sonivel {

std::string VersionLine() {
    return std::string("Sonivel Version ") + kVersion;
}

namespace {
constexpr int kIconSize = 48;
} // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("About Sonivel");
    setFixedSize(351, 148);

    icon = new QLabel(this);
    icon->setGeometry(20, 24, kIconSize, kIconSize);
    icon->setPixmap(QPixmap::fromImage(DrawIcon()));

    productLine = new QLabel(QString::fromStdString(VersionLine()), this);
    productLine->setFont(UiFont(Face::Arial, 16, true));
    productLine->setGeometry(88, 24, 250, 22);
    authorLine = new QLabel("Sonivel developers, 2026", this);
    authorLine->setFont(UiFont(Face::Arial, 12));
    authorLine->setGeometry(88, 62, 250, 18);
    contactLine = new QLabel("Questions and reports: the Sonivel project's issue tracker", this);
    contactLine->setFont(UiFont(Face::Arial, 12));
    contactLine->setGeometry(88, 86, 250, 36);
    contactLine->setWordWrap(true);
}

QImage AboutBox::DrawIcon() {
    return AppIconImage(kIconSize);
}

void AboutBox::showEvent(QShowEvent* event) {
    // Centred on the screen.
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

} // namespace sonivel
