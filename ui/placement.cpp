#include "ui/placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace sonivel {

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize frame = window.frameGeometry().size();
        window.move(area.x() + (area.width() - frame.width()) / 2,
                    area.y() + (area.height() - frame.height()) / 2);
    }
}

} // namespace sonivel
