/*
 * Builds a QFont from an ordered list of families, of which Qt takes the first one installed, with
 * a sans-serif hint in case none of them is.
 */
#include "ui/fonts.hpp"

#include <QStringList>

namespace sonivel {

QFont UiFont(Face face, int pixelHeight, bool bold) {
    QFont font;
    if (face == Face::Arial) {
        font.setFamilies({"Liberation Sans", "Arial", "Arimo", "Nimbus Sans", "DejaVu Sans"});
    } else {
        font.setFamilies({"Liberation Sans", "MS Sans Serif", "Microsoft Sans Serif", "Nimbus Sans",
                          "DejaVu Sans"});
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace sonivel
