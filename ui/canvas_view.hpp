#pragma once
// The main window's client area: a widget that shows the canvas image, with the window's
// controls on top of it.
//
// Drawing goes into the image first; Refresh then puts just the changed rectangle on the
// screen. Such refreshes of our own are told apart from the paints the system asks for
// (the window shown, uncovered, restored): only the latter run the paint handler, which
// redraws the panel before the image is shown.
//
// GUI thread only.

#include "ui/meter_drawing.hpp"

#include <QRegion>
#include <QWidget>

#include <functional>
#include <vector>

namespace sonivel {

class CanvasView : public QWidget {
    Q_OBJECT
public:
    CanvasView(Canvas& canvas, QWidget* parent);

    // Called for every paint the system asks for, before the image is shown.
    void SetPaintHandler(std::function<void()> handler) { paintHandler_ = std::move(handler); }

    // Shows on screen what was drawn into the canvas since the last call; runs no handler.
    void Refresh();
    // The same when everything drawn lies within `area`: only that part is refreshed.
    void Refresh(const QRegion& area);

    // Forgets what was drawn within `area` since the last refresh, when it repeats what the
    // screen shows already.
    void DiscardChanges(const QRegion& area);

    // A paint the system asks for: the whole client area, through the paint handler.
    void RequestSystemPaint();

    // Widgets that only decorate the client area (frames): paints under them are the
    // window's own, unlike paints under a control, which the control asks for itself.
    void MarkDecoration(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Canvas& canvas_;
    std::function<void()> paintHandler_;
    QRegion ownPending_;
    std::vector<const QWidget*> decorations_;
};

} // namespace sonivel
