/*
 * Builds a fixed-size dialog whose labels and button are placed by pixel coordinates, with no
 * layout to move them. The constructor creates the widgets once as children of the dialog, so Qt
 * deletes them with it. Later calls only replace text: one refreshes the product line, the other
 * fills the settings line, which stays empty until then. Each show event positions the box again.
 */
#include "ui/about_box.hpp"
#include "ui/placement.hpp"

#include "ui/app_icon.hpp"
#include "ui/fonts.hpp"

#include "platform/version.hpp"

#include <QFontMetrics>
#include <QPixmap>
#include <QPushButton>

namespace sonivel {

std::string VersionLine() {
    return std::string("Sonivel Version ") + kVersion;
}

namespace {
// Sizes both the drawn image and its label, so the pixmap fits unscaled. The icon spans x 20 to
// 68, leaving 20 pixels before the text at 88.
constexpr int kIconSize = 48;
constexpr const char* kSettingsPrefix = "Settings: ";
} // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("About Sonivel");
    // The right edges line up at 338 (88 + 250, 20 + 318, 258 + 80), leaving a 13-pixel margin; a
    // new width means changing those too.
    setFixedSize(351, 232);

    icon_ = new QLabel(this);
    icon_->setGeometry(20, 24, kIconSize, kIconSize);
    icon_->setPixmap(QPixmap::fromImage(DrawIcon()));

    productLine_ = new QLabel(QString::fromStdString(VersionLine()), this);
    productLine_->setFont(UiFont(Face::Arial, 16, true));
    productLine_->setGeometry(88, 24, 250, 22);
    authorLine_ = new QLabel("Sonivel developers, 2026", this);
    authorLine_->setFont(UiFont(Face::Arial, 12));
    authorLine_->setGeometry(88, 62, 250, 18);
    contactLine_ = new QLabel("Questions and reports: the Sonivel project's issue tracker", this);
    contactLine_->setFont(UiFont(Face::Arial, 12));
    contactLine_->setGeometry(88, 86, 250, 36);
    contactLine_->setWordWrap(true);
    settingsLine_ = new QLabel(this);
    settingsLine_->setFont(UiFont(Face::Arial, 11));
    settingsLine_->setGeometry(20, 128, 318, 18);
    settingsLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    licenceLine_ = new QLabel("Free software under the GNU General Public License, version 3 or "
                              "later (GPL-3.0-or-later). It comes with no warranty.",
                              this);
    licenceLine_->setFont(UiFont(Face::Arial, 11));
    licenceLine_->setGeometry(20, 152, 318, 36);
    licenceLine_->setWordWrap(true);
    licenceLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    closeButton_ = new QPushButton("&Close", this);
    closeButton_->setGeometry(258, 196, 80, 26);
    closeButton_->setDefault(true);
    // Accepting hides the dialog without deleting it, so the same object can be shown again.
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

    licenceLine_->setObjectName("licenceLine");
    closeButton_->setObjectName("closeButton");
    productLine_->setObjectName("productLine");
    authorLine_->setObjectName("authorLine");
    contactLine_->setObjectName("contactLine");
    icon_->setObjectName("icon");
    settingsLine_->setObjectName("settingsLine");
}

void AboutBox::ShowVersionLine() {
    productLine_->setText(QString::fromStdString(VersionLine()));
}

void AboutBox::ShowSettingsPlace(const std::string& writePath, const std::string& readPath) {
    // The prefix is measured together with the path, in the label's own font, so the whole text
    // fits the label's 318 pixels.
    const QString path = QString::fromStdString(writePath);
    // A long path loses its middle on the line; the tool tip holds all of it.
    const QString shown =
        QFontMetrics(settingsLine_->font())
            .elidedText(kSettingsPrefix + path, Qt::ElideMiddle, settingsLine_->width());
    settingsLine_->setText(shown);
    QString tip = "Settings are written to " + path;
    // The paths are compared as plain text, so two spellings of one file count as different and
    // add the second line.
    if (readPath != writePath) {
        tip += "\nand were read at start-up from " + QString::fromStdString(readPath);
    }
    settingsLine_->setToolTip(tip);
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
