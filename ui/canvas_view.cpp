#include "ui/canvas_view.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace sonivel {

CanvasView::CanvasView(Canvas& canvas, QWidget* parent)
    : QWidget(parent)
    , canvas_(canvas) {
    setFixedSize(canvas.Width(), canvas.Height());
    // The image covers every pixel: nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasView::MarkDecoration(QWidget* widget) {
    decorations_.push_back(widget);
}

void CanvasView::Refresh() {
    const QRect changed = canvas_.TakeChangedRect();
    if (changed.isEmpty()) {
        return;
    }
    ownPending_ += changed;
    update(changed);
}

void CanvasView::Refresh(const QRegion& area) {
    const QRegion changed = area & canvas_.TakeChangedRect();
    if (changed.isEmpty()) {
        return;
    }
    ownPending_ += changed;
    update(changed);
}

void CanvasView::DiscardChanges(const QRegion& area) {
    // The changed rectangle bounds what was drawn, so it may span the gaps between the
    // parts of `area`: only what lies beyond the area's bounds is refreshed.
    const QRegion rest = QRegion(canvas_.TakeChangedRect()) - area.boundingRect();
    if (!rest.isEmpty()) {
        ownPending_ += rest;
        update(rest);
    }
}

void CanvasView::RequestSystemPaint() {
    // Not recorded as our own: the next paint covers the whole area and runs the handler.
    update();
}

void CanvasView::hideEvent(QHideEvent* event) {
    ownPending_ = QRegion();
    QWidget::hideEvent(event);
}

void CanvasView::paintEvent(QPaintEvent* event) {
    QRegion requested = event->region() - ownPending_;
    // A control that repaints itself makes its parent paint the area beneath it: that is
    // the control's own business, not a paint of the window.
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && widget->isVisible() &&
            std::find(decorations_.begin(), decorations_.end(), widget) == decorations_.end()) {
            requested -= widget->geometry();
        }
    }
    // Refreshes of our own not yet painted stay pending: Qt may paint them later, apart.
    ownPending_ -= event->region();
    if (!requested.isEmpty() && paintHandler_) {
        paintHandler_();
        // What the handler drew outside this paint's area is shown by a refresh of our own.
        const QRegion outside = QRegion(canvas_.TakeChangedRect()) - event->region();
        if (!outside.isEmpty()) {
            ownPending_ += outside;
            update(outside);
        }
    }
    QPainter painter(this);
    for (const QRect& rect : event->region()) {
        painter.drawImage(rect, canvas_.Image(), rect);
    }
}

} // namespace sonivel
