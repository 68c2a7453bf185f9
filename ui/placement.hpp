#pragma once
// Window placement shared by the windows.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace sonivel {

// Moves a top-level window so that its frame is centred on the primary screen's free area.
void CentreOnScreen(QWidget& window);

// How much of a title bar must lie on one screen's free area for the user to grab it.
inline constexpr int kGrabWidth = 40;

// The position for a window whose frame (`frameSize`, title bar `titleHeight` high at its top)
// was saved at `saved`, given the screens' available areas. A title bar that lies on some
// area far enough to be grabbed (its whole height, and kGrabWidth pixels or the frame's
// width) keeps its place; otherwise the window goes onto the nearest area, as far inside it
// as it fits (its top-left corner inside when the frame is larger). No areas: unchanged.
QPoint ReachablePosition(QPoint saved, QSize frameSize, int titleHeight,
                         const QList<QRect>& availableAreas);

// ReachablePosition for a window on this desktop's screens, with the frame the window will
// have (an estimate of the title bar before the window is first shown).
QPoint ReachablePosition(const QWidget& window, QPoint saved);

} // namespace sonivel
