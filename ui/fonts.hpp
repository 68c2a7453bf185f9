#pragma once
// The window's two type faces. "Arial" is Liberation Sans (the same metrics); the dialog
// face "MS Sans Serif" becomes the closest sans installed, also Liberation Sans when present.
// Sizes are pixel heights, independent of the screen resolution.

#include <QFont>

namespace sonivel {

enum class Face { Arial, SansSerif };

QFont UiFont(Face face, int pixelHeight, bool bold = false);

} // namespace sonivel
