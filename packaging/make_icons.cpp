// Build-time tool: writes the desktop's icon files from the program's own icon drawing.
//   make_icons SVG_FILE PNG_FILE PNG_SIZE

#include "ui/app_icon.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: make_icons SVG_FILE PNG_FILE PNG_SIZE\n", stderr);
        return 2;
    }
    // Painting needs no window: the offscreen platform works on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pngSize = std::atoi(argv[3]);
    if (pngSize <= 0 || pngSize > 1024) {
        std::fprintf(stderr, "make_icons: bad PNG size %s\n", argv[3]);
        return 2;
    }

    constexpr int svgSize = 48;
    QSvgGenerator svg;
    svg.setFileName(QString::fromLocal8Bit(argv[1]));
    svg.setSize(QSize(svgSize, svgSize));
    svg.setViewBox(QRect(0, 0, svgSize, svgSize));
    svg.setTitle("Sonivel");
    svg.setDescription("A meter bar beside a sine wave");
    QPainter painter;
    if (!painter.begin(&svg)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", argv[1]);
        return 1;
    }
    sonivel::DrawAppIcon(painter, svgSize);
    painter.end();

    if (!sonivel::AppIconImage(pngSize).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
