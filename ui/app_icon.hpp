#pragma once
// The program's icon: a little meter bar beside a sine wave on a rounded sky-blue tile. One
// drawing serves the about box, every window's icon and the desktop's icon files (the SVG and
// PNG that the build makes with this same function).

#include <QIcon>
#include <QImage>

class QPainter;

namespace sonivel {

// Draws the icon into the square (0, 0, size, size) of the painter's current coordinates.
// The drawing is designed on a 48 x 48 grid and scaled to `size`.
void DrawAppIcon(QPainter& painter, double size);

// The icon as an image of size x size pixels, transparent outside the tile.
QImage AppIconImage(int size);

// The icon at the sizes desktops ask for (16 to 256 pixels), for window icons.
QIcon AppIcon();

} // namespace sonivel
