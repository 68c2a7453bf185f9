#include "ui/app_icon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace sonivel {

namespace {
constexpr double kGrid = 48.0; // the size the drawing is designed at
} // namespace

void DrawAppIcon(QPainter& painter, double size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kGrid, size / kGrid);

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
    painter.restore();
}

QImage AppIconImage(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    DrawAppIcon(painter, size);
    painter.end();
    return icon;
}

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    }
    return icon;
}

} // namespace sonivel
