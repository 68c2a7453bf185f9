// The program's icon: one drawing for the about box, the window icon and the desktop's icon
// files, which the build writes with the same drawing.

#include "temp_folder.hpp"

#include "ui/app_icon.hpp"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace sonivel::testing {
namespace {

// The largest difference of any channel of any pixel.
int LargestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

TEST(AppIcon, ScalesTheSameDrawing) {
    const QImage small = AppIconImage(48);
    const QImage large = AppIconImage(96);
    ASSERT_EQ(large.size(), QSize(96, 96));
    // The bar's colours sit at the same places, twice as far from the corner.
    EXPECT_EQ(large.pixelColor(24, 60), small.pixelColor(12, 30));
    EXPECT_EQ(large.pixelColor(24, 22), small.pixelColor(12, 11));
    EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);
    const QIcon icon = AppIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
}

TEST(AppIcon, TheDesktopsIconFilesShowTheProgramsIcon) {
    const char* binary = std::getenv("SONIVEL_BINARY_DIR");
    if (binary == nullptr) {
        GTEST_SKIP() << "SONIVEL_BINARY_DIR is not set (run through ctest)";
    }
    const std::string folder = std::string(binary) + "/packaging/";
    const QImage drawn = AppIconImage(48).convertToFormat(QImage::Format_ARGB32);

    const QImage png = QImage(QString::fromStdString(folder + "sonivel.png"))
                           .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), QSize(48, 48));
    EXPECT_EQ(LargestDifference(png, drawn), 0);

    QSvgRenderer svg(QString::fromStdString(folder + "sonivel.svg"));
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBox(), QRect(0, 0, 48, 48));
    QImage rendered(48, 48, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    QPainter painter(&rendered);
    svg.render(&painter, QRectF(0, 0, 48, 48));
    painter.end();
    // The same shapes: only the edges' anti-aliasing may differ a little.
    EXPECT_LE(LargestDifference(rendered.convertToFormat(QImage::Format_ARGB32), drawn), 40);
    EXPECT_EQ(rendered.pixelColor(12, 30), QColor(0, 255, 64));
    EXPECT_EQ(rendered.pixelColor(12, 11), QColor(255, 0, 0));
}

} // namespace
} // namespace sonivel::testing
