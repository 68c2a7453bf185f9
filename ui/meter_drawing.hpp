#pragma once
// The meter's picture on the main window's canvas: the black panel with its two dB scales
// and labels, the two bar columns in their green, yellow and red zones, the peak-hold
// marker line and the generator's output lamps. Everything is drawn pixel by pixel into a
// QImage (no antialiasing), in the window's conventions: rectangles are left, top, right,
// bottom with the right and bottom edges excluded, and a line leaves out its end point.
//
// GUI thread only. Text needs a QGuiApplication (fonts); everything else does not.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sonivel {

// Colours of the panel, bars and lamps (red, green, blue).
inline constexpr QRgb kWhite = qRgb(255, 255, 255);
inline constexpr QRgb kBlack = qRgb(0, 0, 0);
inline constexpr QRgb kLitGreen = qRgb(0, 255, 64);
inline constexpr QRgb kDarkGreen = qRgb(0, 60, 15);
inline constexpr QRgb kLitYellow = qRgb(255, 255, 55);
inline constexpr QRgb kDarkYellow = qRgb(54, 54, 0);
inline constexpr QRgb kLitRed = qRgb(255, 0, 0);
inline constexpr QRgb kDarkRed = qRgb(70, 0, 0);
inline constexpr QRgb kLampLit = qRgb(0x00, 0xFF, 0x40);  // 0x00BBGGRR $40FF00
inline constexpr QRgb kLampDark = qRgb(0x00, 0x3C, 0x1F); // 0x00BBGGRR $1F3C00
inline constexpr QRgb kLampFrameGray = qRgb(0x80, 0x80, 0x80);

// The main window's client area, and its sky-blue background.
inline constexpr int kClientWidth = 381;
inline constexpr int kClientHeight = 477;
inline constexpr QRgb kSkyBlue = qRgb(166, 202, 240);

// A drawing surface over an RGB32 image. An optional clip rectangle limits every
// operation; the image's own bounds always do.
class Canvas {
public:
    Canvas(int width, int height, QColor fill = QColor(kBlack));

    const QImage& Image() const { return image_; }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    QRgb Pixel(int x, int y) const; // 0 outside the image

    // Right and bottom edges excluded.
    void SetClip(int left, int top, int right, int bottom);
    void ClearClip();
    std::optional<QRect> Clip() const { return clip_; }

    // Fills left..right-1, top..bottom-1; nothing when right <= left or bottom <= top.
    void FillRect(int left, int top, int right, int bottom, QColor colour);
    // One pixel wide, from (x0, y0) up to but not including (x1, y1).
    void Line(int x0, int y0, int x1, int y1, QColor colour);
    // The outline of left..right-1, top..bottom-1 in the pen colour, the inside filled
    // with the brush colour.
    void Rectangle(int left, int top, int right, int bottom, QColor pen, QColor brush);
    // Writes text with its cell's top-left corner at (x, y) on an opaque background (the
    // cell is the text's advance wide and the font's height high). Drawn without
    // antialiasing, so every text pixel is either the text or the background colour.
    void TextOut(int x, int y, const std::string& text, const QFont& font, QColor textColour,
                 QColor background);

    // The smallest rectangle holding every pixel drawn since the last call (empty when
    // nothing was drawn): what the window must refresh on screen.
    QRect TakeChangedRect();

private:
    QRect Visible(const QRect& area) const;
    void Touch(const QRect& area);
    void Plot(int x, int y, QRgb colour);

    QImage image_;
    std::optional<QRect> clip_;
    QRect changed_;
};

// Heights above the meter's zero line of the scale's long ticks, labels and short ticks,
// and the labels' texts.
inline constexpr std::array<std::int32_t, 12> kLongTickRows{7,   25,  45,  79,  107, 127,
                                                            143, 161, 181, 203, 227, 255};
inline constexpr std::array<std::int32_t, 12> kLabelRows{7,   25,  45,  79,  107, 127,
                                                         143, 161, 181, 203, 227, 255};
inline constexpr std::array<std::int32_t, 8> kShortTickRows{13, 33, 60, 152, 170, 191, 215, 241};
inline constexpr std::array<const char*, 12> kScaleLabels{
    "-60", "-40", "-30", "-20", "-15", "-12", "-10", "  -8", "  -6", "  -4", "  -2", "   0"};

// The meter's zero line lies this far above the bottom of the client area.
inline constexpr std::int32_t kMeterBaseOffset = 130;
// Bar heights where the yellow zone (when shown) and the red zone begin.
inline constexpr std::int32_t kYellowStart = 144;
inline constexpr std::int32_t kRedStart = 228;
inline constexpr std::int32_t kBarColumnRows = 256;

// The panel's label font: a sans face 11 pixels high.
QFont PanelLabelFont();

// Sets meterBaseY (client height - 130) and paints the black panel with both tick columns
// and the labels, all inside the panel's clip rectangle (x 16..143, meterBaseY - 278 ..
// meterBaseY + 11). Leaves the canvas without a clip.
void DrawMeterPanel(Canvas& canvas, std::int32_t clientHeight, std::int32_t& meterBaseY,
                    const QFont& labelFont);
// One column of 12 long (6 px) and 8 short (4 px) white ticks whose left end is at x.
void DrawScaleTicks(Canvas& canvas, std::int32_t meterBaseY, std::int32_t x);
// The 12 labels, white on black, left edge at x, top at meterBaseY - row - 6.
void DrawScaleLabels(Canvas& canvas, std::int32_t meterBaseY, std::int32_t x,
                     const QFont& labelFont);
// One bar column of height h (0..255; other values are held to that range), x..x+19 wide,
// the 256 rows above the zero line (client height - 130) each painted exactly once: lit
// colours from the zero line up to h, dark ones above. The green zone ends at 144 with
// the yellow zone, at 228 without it.
void DrawBar(Canvas& canvas, std::int32_t clientHeight, bool yellowSeg, std::int32_t h,
             std::int32_t x);
// The peak-hold marker: a white line from (x0, y) to (x1, y), end point excluded.
void DrawPeakMarker(Canvas& canvas, std::int32_t x0, std::int32_t x1, std::int32_t y);
// One output lamp at (x, y): a square of the lamp colour with a white line on its outer top
// and left edges and a gray one inside them and on its right and bottom edges
// (x..x+16, y..y+16).
void DrawLamp(Canvas& canvas, bool lit, std::int32_t x, std::int32_t y);

} // namespace sonivel
