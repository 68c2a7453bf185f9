#include "ui/about_box.hpp"
#include "ui/placement.hpp"

#include "ui/fonts.hpp"

#include "platform/version.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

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
    QImage icon(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);

    // A rounded sky-blue tile.
    painter.setPen(QPen(QColor(31, 60, 96), 1.5));
    painter.setBrush(QColor(166, 202, 240));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 45, 45), 7, 7);

    // The meter bar on the left: black column, green below, yellow, red at the top.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRect(QRectF(7, 7, 10, 34));
    painter.setBrush(QColor(0, 255, 64));
    painter.drawRect(QRectF(9, 21, 6, 18));
    painter.setBrush(QColor(255, 255, 0));
    painter.drawRect(QRectF(9, 15, 6, 5));
    painter.setBrush(QColor(255, 0, 0));
    painter.drawRect(QRectF(9, 9, 6, 5));

    // One and a half periods of a sine on the right.
    QPainterPath wave;
    constexpr double left = 20.0;
    constexpr double width = 23.0;
    constexpr double middle = 24.0;
    constexpr double amplitude = 11.0;
    for (int i = 0; i <= 46; ++i) {
        const double x = left + width * i / 46.0;
        const double y = middle - amplitude * std::sin(3.0 * std::numbers::pi * i / 46.0);
        if (i == 0) {
            wave.moveTo(x, y);
        } else {
            wave.lineTo(x, y);
        }
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(31, 60, 96), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(wave);
    painter.end();
    return icon;
}

void AboutBox::showEvent(QShowEvent* event) {
    // Centred on the screen.
    CentreOnScreen(*this);
    QDialog::showEvent(event);
}

} // namespace sonivel
