#include "ui/placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace sonivel {

namespace {

// A title bar's height when the window manager has not said yet (before the first show).
constexpr int kTitleBarGuess = 30;

// The squared distance between two rectangles (0 when they touch or overlap), in 64 bits:
// a hand-edited position may be near the int limits.
long long DistanceSquared(const QRect& a, const QRect& b) {
    const auto gap = [](long long lowA, long long highA, long long lowB, long long highB) {
        return std::max({0LL, lowB - highA, lowA - highB});
    };
    const long long dx = gap(a.left(), a.left() + a.width(), b.left(), b.left() + b.width());
    const long long dy = gap(a.top(), a.top() + a.height(), b.top(), b.top() + b.height());
    return dx * dx + dy * dy;
}

// `start` moved so that a span of `length` lies in [low, low + room), or starts at `low`
// when it is longer than the room.
int ClampSpan(long long start, int length, int low, int room) {
    const long long highest = static_cast<long long>(low) + std::max(0, room - length);
    return static_cast<int>(std::clamp(start, static_cast<long long>(low), highest));
}

} // namespace

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize frame = window.frameGeometry().size();
        window.move(area.x() + (area.width() - frame.width()) / 2,
                    area.y() + (area.height() - frame.height()) / 2);
    }
}

QPoint ReachablePosition(QPoint saved, QSize frameSize, int titleHeight,
                         const QList<QRect>& availableAreas) {
    if (availableAreas.isEmpty()) {
        return saved;
    }
    const int width = std::max(1, frameSize.width());
    const int height = std::max(1, titleHeight);
    const long long left = saved.x();
    const long long top = saved.y();
    const long long grab = std::min(kGrabWidth, width);
    for (const QRect& area : availableAreas) {
        const long long overlapLeft = std::max(left, static_cast<long long>(area.left()));
        const long long overlapRight =
            std::min(left + width, static_cast<long long>(area.left()) + area.width());
        const bool wholeHeight = top >= area.top() && top + height <= area.top() + area.height();
        if (wholeHeight && overlapRight - overlapLeft >= grab) {
            return saved;
        }
    }
    // The title bar as a rectangle, kept within int range for the distance.
    const auto limit = [](long long v) {
        return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min() / 2,
                                                      std::numeric_limits<int>::max() / 2));
    };
    const QRect titleBar(limit(left), limit(top), width, height);
    const QRect* nearest = &availableAreas.front();
    long long best = std::numeric_limits<long long>::max();
    for (const QRect& area : availableAreas) {
        const long long distance = DistanceSquared(titleBar, area);
        if (distance < best) {
            best = distance;
            nearest = &area;
        }
    }
    return {
        ClampSpan(left, width, nearest->left(), nearest->width()),
        ClampSpan(top, std::max(height, frameSize.height()), nearest->top(), nearest->height())};
}

QPoint ReachablePosition(const QWidget& window, QPoint saved) {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.push_back(screen->availableGeometry());
    }
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    int title = client.top() - frame.top();
    QSize size = frame.size();
    if (title <= 0 || !window.testAttribute(Qt::WA_WState_Created) || !window.isVisible()) {
        title = kTitleBarGuess;
        size = window.sizeHint().expandedTo(window.size()) + QSize(0, kTitleBarGuess);
    }
    return ReachablePosition(saved, size, title, areas);
}

} // namespace sonivel
