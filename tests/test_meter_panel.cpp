// Meter panel drawing, read back pixel by pixel: the canvas primitives and their clip, the
// bar columns' bands, the panel's background, ticks and labels, the peak marker and the
// output lamps.

#include "ui/meter_drawing.hpp"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sonivel {
namespace {

// A pixel that still reads as this exact value counts as untouched, so the checks can tell missing
// paint from paint in a wrong place.
constexpr QRgb kSky = qRgb(166, 202, 240); // the window's colour: "not painted"
constexpr int kClientWidth = 381;
constexpr int kClientHeight = 477;
// The bars' zero line. A height h above it is row kBase - h, so height 1 is y 346 and height 256,
// the top of a bar column, is y 91.
constexpr int kBase = kClientHeight - 130; // 347

// The mask drops the alpha byte, which qRgb sets to 255, so kSky prints as "#a6caf0".
std::string Hex(QRgb colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", colour & 0xFFFFFFu);
    return text;
}

// gtest builds a new fixture for every test, so each one starts on a canvas filled with the window
// colour and nothing painted by one test reaches another.
class Panel : public ::testing::Test {
protected:
    Canvas canvas{kClientWidth, kClientHeight, QColor(kSky)};

    // Every pixel outside left..right-1 x top..bottom-1 still has the window colour.
    void ExpectUntouchedOutside(int left, int top, int right, int bottom) {
        int wrong = 0;
        for (int y = 0; y < kClientHeight; ++y) {
            for (int x = 0; x < kClientWidth; ++x) {
                const bool inside = x >= left && x < right && y >= top && y < bottom;
                // wrong++ is evaluated only for a painted pixel outside the rectangle, so it
                // counts all of them while only the first five are printed. A badly misplaced
                // shape gives five messages and a total, not thousands of lines.
                if (!inside && canvas.Pixel(x, y) != kSky && wrong++ < 5) {
                    ADD_FAILURE() << "painted outside at " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
};

// ---- Canvas primitives ----

TEST_F(Panel, FillRectExcludesRightAndBottom) {
    canvas.FillRect(10, 20, 13, 22, kLitRed);
    // The loops go one pixel past the rectangle on each side, so a fill that wrongly included
    // column 13 or row 22 would show up.
    for (int y = 19; y <= 22; ++y) {
        for (int x = 9; x <= 13; ++x) {
            const bool inside = x >= 10 && x < 13 && y >= 20 && y < 22;
            EXPECT_EQ(canvas.Pixel(x, y), inside ? kLitRed : kSky) << x << "," << y;
        }
    }
    // QRect takes a width and a height: 13 - 10 = 3 and 22 - 20 = 2. Taking the rectangle also
    // resets it, which the next line checks and the later empty-rectangle check depends on.
    EXPECT_EQ(canvas.TakeChangedRect(), QRect(10, 20, 3, 2));
    EXPECT_TRUE(canvas.TakeChangedRect().isEmpty());
    // Empty and inverted rectangles paint nothing.
    canvas.FillRect(50, 50, 50, 60, kLitRed);
    canvas.FillRect(50, 60, 60, 50, kLitRed);
    EXPECT_TRUE(canvas.TakeChangedRect().isEmpty());
    ExpectUntouchedOutside(10, 20, 13, 22);
}

TEST_F(Panel, LineLeavesOutItsEndPoint) {
    canvas.Line(10, 5, 20, 5, kWhite);   // x 10..19
    canvas.Line(20, 8, 10, 8, kWhite);   // x 20..11
    canvas.Line(30, 10, 30, 14, kWhite); // y 10..13
    canvas.Line(40, 40, 40, 40, kWhite); // nothing
    // Both rows are read one pixel beyond their ends. The line drawn right to left keeps x 20 and
    // loses x 10, so the pixel left out follows the drawing direction and is not simply the
    // right-hand one.
    for (int x = 9; x <= 21; ++x) {
        EXPECT_EQ(canvas.Pixel(x, 5), x >= 10 && x <= 19 ? kWhite : kSky) << x;
        EXPECT_EQ(canvas.Pixel(x, 8), x >= 11 && x <= 20 ? kWhite : kSky) << x;
    }
    for (int y = 9; y <= 15; ++y) {
        EXPECT_EQ(canvas.Pixel(30, y), y >= 10 && y <= 13 ? kWhite : kSky) << y;
    }
    EXPECT_EQ(canvas.Pixel(40, 40), kSky);
    // A diagonal: one pixel per step, the end point left out.
    canvas.Line(100, 100, 104, 104, kWhite);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(canvas.Pixel(100 + i, 100 + i), kWhite) << i;
    }
    EXPECT_EQ(canvas.Pixel(104, 104), kSky);
}

TEST_F(Panel, EveryOperationHonoursTheClip) {
    // Right and bottom are exclusive here as well: the clip keeps columns 16 to 143 and rows 69 to
    // 358.
    canvas.SetClip(16, 69, 144, 359);
    ASSERT_TRUE(canvas.Clip().has_value());
    canvas.FillRect(-100, -100, 1000, 1000, kLitRed);
    canvas.Line(0, 50, 381, 50, kWhite); // above the clip: nothing
    canvas.Line(0, 100, 381, 100, kWhite);
    // The rectangle is as large as the canvas, so its outline lies outside the clip and the
    // corners of the clip must show the fill colour.
    canvas.Rectangle(0, 0, 381, 477, kWhite, kDarkRed);
    // The text starts 24 pixels before the clip's right edge at 144, so most of it has to be cut
    // off there.
    canvas.TextOut(120, 200, "a long text that runs far past the clip", PanelLabelFont(), kWhite,
                   kBlack);
    ExpectUntouchedOutside(16, 69, 144, 359);
    EXPECT_EQ(canvas.Pixel(16, 69), kDarkRed);
    EXPECT_EQ(canvas.Pixel(143, 358), kDarkRed);
    EXPECT_EQ(canvas.Pixel(16, 100), kDarkRed); // the rectangle's fill came after the line
    // The clip must go before (0, 0) can be painted, and the check for untouched pixels must run
    // before that, since it would count this pixel as a failure.
    canvas.ClearClip();
    EXPECT_FALSE(canvas.Clip().has_value());
    canvas.FillRect(0, 0, 1, 1, kLitGreen);
    EXPECT_EQ(canvas.Pixel(0, 0), kLitGreen);
}

TEST_F(Panel, DrawingOffTheImageIsCutAtItsEdges) {
    canvas.FillRect(-50, -50, 2, 2, kLitRed);
    canvas.Line(-10, 476, 400, 476, kWhite);
    // This is drawn after the red fill and is opaque, so the red pixel read at (1, 1) survives as
    // long as the cell of "-60", which starts at x -20, is at most 21 pixels wide.
    canvas.TextOut(-20, -5, "-60", PanelLabelFont(), kWhite, kBlack);
    EXPECT_EQ(canvas.Pixel(1, 1), kLitRed);
    EXPECT_EQ(canvas.Pixel(380, 476), kWhite);
    EXPECT_EQ(canvas.Pixel(-1, 0), 0u); // outside the image reads as 0
}

TEST_F(Panel, TextIsOpaqueAndNotAntialiased) {
    const QFont font = PanelLabelFont();
    // Measured with the same font that is drawn, so the loops below cover exactly the text's cell.
    const QFontMetrics metrics(font);
    canvas.TextOut(26, 86, "-60", font, kWhite, kBlack);
    int white = 0;
    for (int y = 86; y < 86 + metrics.height(); ++y) {
        for (int x = 26; x < 26 + metrics.horizontalAdvance("-60"); ++x) {
            const QRgb p = canvas.Pixel(x, y);
            // A blended edge pixel would be a third colour, and a gap in the text's background
            // would still be sky; either one stops the test here.
            ASSERT_TRUE(p == kWhite || p == kBlack) << x << "," << y << " " << Hex(p);
            white += p == kWhite ? 1 : 0;
        }
    }
    // An all-black cell would pass the loop above, so this makes sure that glyphs were really
    // drawn.
    EXPECT_GT(white, 10);
    EXPECT_EQ(canvas.Pixel(25, 86), kSky);
}

// ---- Bars ----

struct Band {
    QRgb colour;
    int upper; // height of the band's top row
    int lower; // height just below its bottom row (0 is the zero line)
};

// One call of DrawBar and the column it must leave. With yellow, green ends at height 144 and
// yellow at 228; without it, green runs up to 228. Red lies above 228 in both cases.
struct BarCase {
    bool yellow;
    int h;
    std::vector<Band> bands; // the non-empty bands, which together cover heights 1..256
};

const char* Name(QRgb colour) {
    switch (colour) {
    case kLitGreen:
        return "lit green";
    case kDarkGreen:
        return "dark green";
    case kLitYellow:
        return "lit yellow";
    case kDarkYellow:
        return "dark yellow";
    case kLitRed:
        return "lit red";
    case kDarkRed:
        return "dark red";
    default:
        return "other";
    }
}

// Checks every row of the column at x against the bands, and that nothing around the
// column was painted.
void ExpectColumn(const Canvas& canvas, int x, const std::vector<Band>& bands,
                  const std::string& what) {
    int covered = 0;
    for (const Band& band : bands) {
        covered += band.upper - band.lower;
    }
    // Catches a mistyped table before any pixel is compared. A failed ASSERT leaves only this
    // helper; the calling test goes on with its next case.
    ASSERT_EQ(covered, 256) << what;
    for (int height = 1; height <= 256; ++height) {
        const int y = kBase - height;
        // Stays 0 if no band holds this height. Opaque colours have alpha 255, so 0 matches none
        // of them and the row fails.
        QRgb expected = 0;
        for (const Band& band : bands) {
            // The lower bound is excluded and the upper included, so neighbouring bands share a
            // number without overlapping: {kDarkRed, 256, 228} is heights 229 to 256, or y 118 up
            // to 91.
            if (height > band.lower && height <= band.upper) {
                expected = band.colour;
            }
        }
        for (int dx = 0; dx < 20; ++dx) {
            ASSERT_EQ(canvas.Pixel(x + dx, y), expected)
                << what << " height " << height << " x " << x + dx << ": got "
                << Name(canvas.Pixel(x + dx, y)) << " want " << Name(expected);
        }
        // The columns on both sides must still be sky, so this helper suits a bar on a bare
        // canvas, not one drawn over the panel's background.
        EXPECT_EQ(canvas.Pixel(x - 1, y), kSky) << what;
        EXPECT_EQ(canvas.Pixel(x + 20, y), kSky) << what;
    }
    // The rows just below and just above the column: y 347, the zero line itself, and y 90.
    for (int dx = 0; dx < 20; ++dx) {
        EXPECT_EQ(canvas.Pixel(x + dx, kBase), kSky) << what;
        EXPECT_EQ(canvas.Pixel(x + dx, kBase - 257), kSky) << what;
    }
}

TEST_F(Panel, BarCases) {
    const BarCase cases[] = {
        {false, 0, {{kDarkGreen, 228, 0}, {kDarkRed, 256, 228}}},
        {true, 0, {{kDarkGreen, 144, 0}, {kDarkYellow, 228, 144}, {kDarkRed, 256, 228}}},
        {true,
         143,
         {{kLitGreen, 143, 0},
          {kDarkGreen, 144, 143},
          {kDarkYellow, 228, 144},
          {kDarkRed, 256, 228}}},
        {false, 143, {{kLitGreen, 143, 0}, {kDarkGreen, 228, 143}, {kDarkRed, 256, 228}}},
        {true, 144, {{kLitGreen, 144, 0}, {kDarkYellow, 228, 144}, {kDarkRed, 256, 228}}},
        {false, 144, {{kLitGreen, 144, 0}, {kDarkGreen, 228, 144}, {kDarkRed, 256, 228}}},
        {true,
         200,
         {{kLitGreen, 144, 0},
          {kLitYellow, 200, 144},
          {kDarkYellow, 228, 200},
          {kDarkRed, 256, 228}}},
        {false, 200, {{kLitGreen, 200, 0}, {kDarkGreen, 228, 200}, {kDarkRed, 256, 228}}},
        {false, 227, {{kLitGreen, 227, 0}, {kDarkGreen, 228, 227}, {kDarkRed, 256, 228}}},
        {true, 228, {{kLitGreen, 144, 0}, {kLitYellow, 228, 144}, {kDarkRed, 256, 228}}},
        {false, 228, {{kLitGreen, 228, 0}, {kDarkRed, 256, 228}}},
        {true,
         255,
         {{kLitGreen, 144, 0}, {kLitYellow, 228, 144}, {kLitRed, 255, 228}, {kDarkRed, 256, 255}}},
        {false, 255, {{kLitGreen, 228, 0}, {kLitRed, 255, 228}, {kDarkRed, 256, 255}}},
    };
    for (const BarCase& c : cases) {
        for (const int x : {60, 104}) {
            // A new canvas for each draw, so the changed rectangle below belongs to this call
            // alone and no colour is left over from another case.
            Canvas fresh(kClientWidth, kClientHeight, QColor(kSky));
            DrawBar(fresh, kClientHeight, c.yellow, c.h, x);
            ExpectColumn(fresh, x, c.bands,
                         "h " + std::to_string(c.h) + (c.yellow ? " yellow" : " no yellow"));
            // The rectangle is the same for every h, even 0, because the dark part is painted too:
            // 20 x 256 pixels from y 91.
            EXPECT_EQ(fresh.TakeChangedRect(), QRect(x, kBase - 256, 20, 256));
        }
    }
}

TEST_F(Panel, EveryHeightPaintsLitBelowAndDarkAboveInItsZones) {
    for (const bool yellow : {false, true}) {
        const int green = yellow ? 144 : 228;
        for (int h = 0; h <= 255; ++h) {
            // The canvas is not cleared between draws, so each bar must fully cover the one before
            // it, including the step from h 255 without yellow to h 0 with it.
            DrawBar(canvas, kClientHeight, yellow, h, 60);
            for (int height = 1; height <= 256; ++height) {
                const bool lit = height <= h;
                QRgb want = 0;
                if (height <= green) {
                    want = lit ? kLitGreen : kDarkGreen;
                } else if (height <= 228) {
                    want = lit ? kLitYellow : kDarkYellow;
                } else {
                    want = lit ? kLitRed : kDarkRed;
                }
                ASSERT_EQ(canvas.Pixel(60, kBase - height), want)
                    << "h " << h << " height " << height << (yellow ? " yellow" : "");
                ASSERT_EQ(canvas.Pixel(79, kBase - height), want);
            }
        }
    }
    ExpectUntouchedOutside(60, kBase - 256, 80, kBase);
}

TEST_F(Panel, BarRepaintsItsWholeColumnAndSoRemovesTheMarker) {
    DrawBar(canvas, kClientHeight, true, 255, 104);
    DrawPeakMarker(canvas, 104, 124, kBase - 200);
    // The marker's right edge, 124, is exclusive. Columns 103 and 124 are read too, to show that
    // it is exactly as wide as the bar.
    for (int x = 103; x <= 124; ++x) {
        EXPECT_EQ(canvas.Pixel(x, kBase - 200), x >= 104 && x <= 123 ? kWhite : kSky) << x;
    }
    DrawBar(canvas, kClientHeight, true, 0, 104);
    ExpectColumn(canvas, 104, {{kDarkGreen, 144, 0}, {kDarkYellow, 228, 144}, {kDarkRed, 256, 228}},
                 "after 255");
}

TEST_F(Panel, BarHeightsOutsideTheRangeStayInTheColumn) {
    // The expected bands show the limits: -7 draws the same as 0, and 900 the same as 255, which
    // leaves the row at height 256 dark.
    DrawBar(canvas, kClientHeight, true, -7, 60);
    DrawBar(canvas, kClientHeight, true, 900, 104);
    ExpectColumn(canvas, 60, {{kDarkGreen, 144, 0}, {kDarkYellow, 228, 144}, {kDarkRed, 256, 228}},
                 "-7");
    ExpectColumn(
        canvas, 104,
        {{kLitGreen, 144, 0}, {kLitYellow, 228, 144}, {kLitRed, 255, 228}, {kDarkRed, 256, 255}},
        "900");
}

// ---- Panel ----

class DrawnPanel : public Panel {
protected:
    // Runs after the members below are initialised, so every test of this fixture starts with the
    // panel already drawn and meterBaseY set by that call.
    void SetUp() override { DrawMeterPanel(canvas, kClientHeight, meterBaseY, font); }

    QFont font = PanelLabelFont();
    std::int32_t meterBaseY = 0;
};

TEST_F(DrawnPanel, SetsTheBaseLineAndStaysInsideTheClip) {
    EXPECT_EQ(meterBaseY, 347);
    EXPECT_FALSE(canvas.Clip().has_value());
    // The panel spans y 69..358; the background starts at x 18, so columns 16 and 17 of the
    // clip rectangle keep the window colour, and no border is drawn around it.
    ExpectUntouchedOutside(18, 69, 144, 359);
}

TEST_F(DrawnPanel, BackgroundIsBlackAndCoversBothBarColumns) {
    for (int y = 69; y <= 358; ++y) {
        for (int x = 18; x <= 143; ++x) {
            const QRgb p = canvas.Pixel(x, y);
            ASSERT_TRUE(p == kBlack || p == kWhite) << x << "," << y << " " << Hex(p);
        }
        for (const int x0 : {60, 104}) {
            // The four columns left of each bar are checked as well. The ticks end at x 53 and 97,
            // so a bar, starting at 60 or 104, never touches them.
            for (int x = x0 - 4; x < x0 + 20; ++x) {
                ASSERT_EQ(canvas.Pixel(x, y), kBlack) << x << "," << y;
            }
        }
        ASSERT_EQ(canvas.Pixel(18, y), kBlack) << y;
        ASSERT_EQ(canvas.Pixel(143, y), kBlack) << y;
    }
    // A bar drawn before the paint is gone after it.
    DrawBar(canvas, kClientHeight, true, 255, 60);
    DrawMeterPanel(canvas, kClientHeight, meterBaseY, font);
    // Opposite corners of the old bar: (60, 346) was lit green and (79, 91) was dark red.
    EXPECT_EQ(canvas.Pixel(60, kBase - 1), kBlack);
    EXPECT_EQ(canvas.Pixel(79, kBase - 256), kBlack);
}

TEST_F(DrawnPanel, TickRows) {
    std::vector<int> kind(300, 0); // 0 none, 1 short, 2 long
    for (const int t : kLongTickRows) {
        kind[static_cast<std::size_t>(t)] = 2;
    }
    // Written after the long ticks, so a row listed in both arrays would be expected to be short.
    for (const int t : kShortTickRows) {
        kind[static_cast<std::size_t>(t)] = 1;
    }
    for (const int x : {48, 92}) {
        // These heights cover the whole panel: -11 is y 358 and 278 is y 69. Rows below the zero
        // line have no entry in kind and must be black.
        for (int t = -11; t <= 278; ++t) {
            const int y = kBase - t;
            const int k = t >= 0 ? kind[static_cast<std::size_t>(t)] : 0;
            for (int dx = 0; dx < 6; ++dx) {
                // A short tick starts two pixels further right and ends where a long one does, so
                // it is 4 pixels wide instead of 6.
                const bool white = k == 2 || (k == 1 && dx >= 2);
                ASSERT_EQ(canvas.Pixel(x + dx, y), white ? kWhite : kBlack)
                    << "tick column " << x << " height " << t << " x " << x + dx;
            }
            // The tick leaves out its end point at x + 6.
            ASSERT_EQ(canvas.Pixel(x + 6, y), kBlack) << x << " height " << t;
        }
    }
    // Ties the two tables together: each label belongs to a long tick at the same height.
    EXPECT_EQ(kLongTickRows, kLabelRows);
}

TEST_F(DrawnPanel, LabelsSitAtTheirRows) {
    const QFontMetrics metrics(font);
    const int cellHeight = metrics.height();
    // Each label has white text in its cell, whose top lies at base - row - 6.
    std::vector<bool> inLabel(477, false);
    for (std::size_t i = 0; i < kScaleLabels.size(); ++i) {
        const int top = kBase - kLabelRows[i] - 6;
        bool white = false;
        for (int y = top; y < top + cellHeight; ++y) {
            inLabel[static_cast<std::size_t>(y)] = true;
            // Stops before x 48, where the ticks begin, so a tick's white cannot pass for label
            // text. One white pixel is enough, which keeps the test independent of the glyph
            // shapes.
            for (int x = 26; x < 48; ++x) {
                white = white || canvas.Pixel(x, y) == kWhite;
            }
        }
        EXPECT_TRUE(white) << kScaleLabels[i];
    }
    // Together these pin the ends of the scale: 347 - 7 - 6 = 334 for the first label and 347 -
    // 255 - 6 = 86 for the twelfth.
    EXPECT_EQ(kBase - kLabelRows[0] - 6, 334);
    EXPECT_EQ(kBase - kLabelRows[11] - 6, 86);
    // No white in the label area outside the label cells, nor left of x 26.
    for (int y = 69; y <= 358; ++y) {
        for (int x = 18; x < 48; ++x) {
            if (x < 26 || !inLabel[static_cast<std::size_t>(y)]) {
                ASSERT_EQ(canvas.Pixel(x, y), kBlack) << x << "," << y;
            }
        }
    }
}

TEST_F(Panel, PanelOnAVeryShortWindowDrawsOnlyWhatFits) {
    std::int32_t base = 0;
    // Only the height passed in is short; the canvas still has 477 rows, so the rows below y 81
    // can be checked for stray paint. The base line is 200 - 130 = 70.
    DrawMeterPanel(canvas, 200, base, PanelLabelFont());
    EXPECT_EQ(base, 70); // the panel would span y -208..81
    EXPECT_EQ(canvas.Pixel(18, 0), kBlack);
    EXPECT_EQ(canvas.Pixel(18, 81), kBlack);
    EXPECT_EQ(canvas.Pixel(48, 70 - 7), kWhite); // the lowest tick
    ExpectUntouchedOutside(18, 0, 144, 82);
}

// ---- Lamps ----

// The expected lamp pixel at (dx, dy) from the lamp's corner.
QRgb LampPixel(int dx, int dy, QRgb inside) {
    // The order of these tests matters. White takes the top row and left column up to 15, which
    // leaves only the two corners (16, 0) and (0, 16) for the sky test further down.
    if (dy == 0 && dx <= 15) {
        return kWhite;
    }
    if (dx == 0 && dy <= 15) {
        return kWhite;
    }
    if (dx == 0 || dy == 0) {
        return kSky; // (16, 0) and (0, 16) stay as they were
    }
    // The gray frame is the second and the last row and column, (16, 16) included, so the inside
    // is the 14 x 14 pixels from 2 to 15.
    if (dx == 1 || dy == 1 || dx == 16 || dy == 16) {
        return kLampFrameGray;
    }
    return inside;
}

TEST_F(Panel, LampSquares) {
    // The two lamps are 80 pixels apart, so the ring of sky checked around the second is not
    // disturbed by the first.
    const struct {
        bool lit;
        QRgb inside;
        int x;
    } cases[] = {{false, qRgb(0, 60, 31), 254}, {true, qRgb(0, 255, 64), 334}};
    for (const auto& c : cases) {
        DrawLamp(canvas, c.lit, c.x, 360);
        // From -1 to 17, one pixel beyond the 17 x 17 square on every side.
        for (int dy = -1; dy <= 17; ++dy) {
            for (int dx = -1; dx <= 17; ++dx) {
                const bool inSquare = dx >= 0 && dy >= 0 && dx <= 16 && dy <= 16;
                const QRgb want = inSquare ? LampPixel(dx, dy, c.inside) : kSky;
                ASSERT_EQ(canvas.Pixel(c.x + dx, 360 + dy), want)
                    << (c.lit ? "lit" : "dark") << " at +" << dx << ",+" << dy << " got "
                    << Hex(canvas.Pixel(c.x + dx, 360 + dy));
            }
        }
    }
    // Dark, then lit over itself: the same as lit alone.
    Canvas both(kClientWidth, kClientHeight, QColor(kSky));
    DrawLamp(both, false, 334, 360);
    DrawLamp(both, true, 334, 360);
    // The loop above left a lit lamp at the same position on canvas, which serves as the reference
    // here.
    for (int dy = 0; dy <= 16; ++dy) {
        for (int dx = 0; dx <= 16; ++dx) {
            ASSERT_EQ(both.Pixel(334 + dx, 360 + dy), canvas.Pixel(334 + dx, 360 + dy));
        }
    }
}

} // namespace
} // namespace sonivel
