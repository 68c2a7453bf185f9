/*
 * Draws the level meter's panel, bars, peak markers and lamps pixel by pixel into an in-memory
 * image. The drawing calls of Canvas cut their area to the image and the optional clip, then add
 * what they painted to one growing changed rectangle. TakeChangedRect hands that rectangle over
 * and starts a new one, so a caller can refresh just that part of the screen. Areas given as left,
 * top, right and bottom exclude the right column and the bottom row.
 */
#include "ui/meter_drawing.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace sonivel {

// Negative sizes become 0. The format must stay 32 bits per pixel, because FillRect writes rows as
// QRgb. The initial fill is not recorded as a change.
Canvas::Canvas(int width, int height, QColor fill)
    : image_(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32) {
    image_.fill(fill);
}

// Returns 0 outside the image. A pixel inside has full alpha, so even black reads as 0xff000000
// and differs from it.
QRgb Canvas::Pixel(int x, int y) const {
    if (!image_.valid(x, y)) {
        return 0;
    }
    return image_.pixel(x, y);
}

void Canvas::SetClip(int left, int top, int right, int bottom) {
    // QRect's corner form includes its bottom right point, hence the -1: a right edge of 144 makes
    // column 143 the last one drawn. A new clip replaces the old one; clips do not nest.
    clip_ = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void Canvas::ClearClip() {
    clip_.reset();
}

QRect Canvas::Visible(const QRect& area) const {
    QRect visible = area.intersected(image_.rect());
    if (clip_) {
        visible = visible.intersected(*clip_);
    }
    return visible;
}

// Keeps one bounding rectangle, so two small changes far apart also cover the untouched pixels
// between them.
void Canvas::Touch(const QRect& area) {
    if (!area.isEmpty()) {
        changed_ = changed_.united(area);
    }
}

QRect Canvas::TakeChangedRect() {
    const QRect changed = changed_;
    changed_ = QRect();
    return changed;
}

void Canvas::Plot(int x, int y, QRgb colour) {
    if (!image_.valid(x, y) || (clip_ && !clip_->contains(x, y))) {
        return;
    }
    image_.setPixel(x, y, colour);
    Touch(QRect(x, y, 1, 1));
}

void Canvas::FillRect(int left, int top, int right, int bottom, QColor colour) {
    if (right <= left || bottom <= top) {
        return;
    }
    const QRect area = Visible(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    if (area.isEmpty()) {
        return;
    }
    const QRgb value = colour.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
        // right() is the last column included, so the end pointer lies one past it.
        std::fill(row + area.left(), row + area.right() + 1, value);
    }
    Touch(area);
}

void Canvas::Line(int x0, int y0, int x1, int y1, QColor colour) {
    // Bresenham's walk from the start point; the end point itself is not drawn.
    const QRgb value = colour.rgb();
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    // The error term decides which axis advances. From (0,0) to (3,1) it starts at 3 - 1 = 2 and
    // the walk plots (0,0), (1,0) and (2,1). Equal end points draw nothing.
    int error = dx + dy;
    int x = x0;
    int y = y0;
    while (x != x1 || y != y1) {
        Plot(x, y, value);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void Canvas::Rectangle(int left, int top, int right, int bottom, QColor pen, QColor brush) {
    if (right <= left || bottom <= top) {
        return;
    }
    // The inside is filled first and the four one-pixel edges follow. Below three pixels in width
    // or height the inside is empty and FillRect skips it.
    FillRect(left + 1, top + 1, right - 1, bottom - 1, brush);
    FillRect(left, top, right, top + 1, pen);
    FillRect(left, bottom - 1, right, bottom, pen);
    FillRect(left, top, left + 1, bottom, pen);
    FillRect(right - 1, top, right, bottom, pen);
}

void Canvas::TextOut(int x, int y, const std::string& text, const QFont& font, QColor textColour,
                     QColor background) {
    QFont plain(font);
    // Without smoothing, the text adds no blended shades between its colour and the background.
    plain.setStyleStrategy(QFont::NoAntialias);
    const QString qtext = QString::fromStdString(text);
    const QFontMetrics metrics(plain);
    const QRect cell(x, y, metrics.horizontalAdvance(qtext), metrics.height());
    const QRect area = Visible(cell);
    if (area.isEmpty()) {
        return;
    }
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setClipRect(area);
    painter.fillRect(cell, background);
    painter.setFont(plain);
    painter.setPen(textColour);
    // drawText places the baseline, so the ascent is added to make y the top of the cell.
    painter.drawText(x, y + metrics.ascent(), qtext);
    Touch(area);
}

QFont PanelLabelFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels keeps the labels matched to the fixed pixel layout at any screen
    // resolution.
    font.setPixelSize(11);
    return font;
}

// Also sets meterBaseY, the row from which scale heights are measured upwards, so the panel keeps
// its distance from the bottom edge. The clip is released at the end; otherwise later drawing
// would stay confined to the panel.
void DrawMeterPanel(Canvas& canvas, std::int32_t clientHeight, std::int32_t& meterBaseY,
                    const QFont& labelFont) {
    meterBaseY = clientHeight - kMeterBaseOffset;
    canvas.SetClip(16, meterBaseY - 278, 144, meterBaseY + 12);
    canvas.FillRect(18, meterBaseY - 278, 144, meterBaseY + 12, kBlack);
    DrawScaleTicks(canvas, meterBaseY, 48);
    DrawScaleTicks(canvas, meterBaseY, 92);
    DrawScaleLabels(canvas, meterBaseY, 26, labelFont);
    canvas.ClearClip();
}

void DrawScaleTicks(Canvas& canvas, std::int32_t meterBaseY, std::int32_t x) {
    for (const std::int32_t t : kLongTickRows) {
        canvas.Line(x, meterBaseY - t, x + 6, meterBaseY - t, kWhite);
    }
    for (const std::int32_t t : kShortTickRows) {
        // Short ticks start two pixels further right but end in the same column as the long ones.
        canvas.Line(x + 2, meterBaseY - t, x + 6, meterBaseY - t, kWhite);
    }
}

void DrawScaleLabels(Canvas& canvas, std::int32_t meterBaseY, std::int32_t x,
                     const QFont& labelFont) {
    // Labels and rows are paired by index, so kLabelRows needs an entry for each label.
    for (std::size_t i = 0; i < kScaleLabels.size(); ++i) {
        canvas.TextOut(x, meterBaseY - kLabelRows[i] - 6, kScaleLabels[i], labelFont, kWhite,
                       kBlack);
    }
}

void DrawBar(Canvas& canvas, std::int32_t clientHeight, bool yellowSeg, std::int32_t h,
             std::int32_t x) {
    h = std::clamp(h, 0, kBarColumnRows - 1);
    // Height at which green ends. Without the yellow segment it equals kRedStart, which leaves the
    // dark yellow band empty and the middle case below unreachable.
    const std::int32_t g = yellowSeg ? kYellowStart : kRedStart;
    const std::int32_t c = clientHeight - kMeterBaseOffset;
    struct Band {
        QRgb colour;
        std::int32_t upper; // height of the band's top, included
        std::int32_t lower; // height of the band's bottom, excluded
    };
    // In each case the bands cover the column from 0 to kBarColumnRows without a gap, so a falling
    // bar needs no erasing first. A height of 5 below g lights rows c-5 to c-1; a height of 0
    // lights none.
    std::array<Band, 4> bands{};
    if (h < g) {
        bands = {{{kLitGreen, h, 0},
                  {kDarkGreen, g, h},
                  {kDarkYellow, kRedStart, g},
                  {kDarkRed, kBarColumnRows, kRedStart}}};
    } else if (h < kRedStart) {
        bands = {{{kLitGreen, g, 0},
                  {kLitYellow, h, g},
                  {kDarkYellow, kRedStart, h},
                  {kDarkRed, kBarColumnRows, kRedStart}}};
    } else {
        bands = {{{kLitGreen, g, 0},
                  {kLitYellow, kRedStart, g},
                  {kLitRed, h, kRedStart},
                  {kDarkRed, kBarColumnRows, h}}};
    }
    for (const Band& band : bands) {
        canvas.FillRect(x, c - band.upper, x + 20, c - band.lower, band.colour);
    }
}

void DrawPeakMarker(Canvas& canvas, std::int32_t x0, std::int32_t x1, std::int32_t y) {
    // Line leaves out its end point, so the marker stops at column x1 - 1.
    canvas.Line(x0, y, x1, y, kWhite);
}

void DrawLamp(Canvas& canvas, bool lit, std::int32_t x, std::int32_t y) {
    const QRgb brush = lit ? kLampLit : kLampDark;
    canvas.Rectangle(x, y, x + 16, y + 16, kWhite, brush);
    // Drawn second and one pixel down and right, it covers the first square except for its white
    // top row and left column. The lamp therefore takes 17 by 17 pixels.
    canvas.Rectangle(x + 1, y + 1, x + 17, y + 17, kLampFrameGray, brush);
}

} // namespace sonivel
