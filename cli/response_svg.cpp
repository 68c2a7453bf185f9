/*
 * Draws the left and right RMS levels against frequency as an SVG document, built up in one
 * string. The ranges of both axes are settled first, because the functions that map frequency and
 * level to drawing coordinates depend on them, and the grid, curves and labels all go through
 * those two functions. Elements are appended from back to front: background, grid, frame, titles,
 * curves and legend. Points may come in any order, and an empty list still gives a picture with
 * axes.
 */
#include "cli/response_svg.hpp"

#include "cli/format.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace sonivel::cli {

namespace {

// The plot area is 700 by 380 units, and the margins around it hold the labels, titles and legend.
// The top has the smaller number because y grows downwards in SVG.
constexpr double kWidth = 800.0;
constexpr double kHeight = 500.0;
constexpr double kPlotLeft = 80.0;
constexpr double kPlotRight = 780.0;
constexpr double kPlotTop = 50.0;
constexpr double kPlotBottom = 430.0;

std::string Num(double value) {
    return FixedDot(static_cast<long double>(value), 2);
}

std::string Line(double x1, double y1, double x2, double y2, const char* style) {
    return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
           Num(y2) + "\" " + style + "/>\n";
}

// The text goes into the markup unescaped, so callers must pass valid XML text; those here pass
// number labels and fixed words. `extra` has to start with a blank to stand apart from the
// attribute before it.
std::string Text(double x, double y, const char* anchor, const std::string& text,
                 const std::string& extra = {}) {
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + text + "</text>\n";
}

// From 1000 Hz up the label is in thousands, with a decimal only where needed: 20000 gives "20k"
// and 12500 gives "12.5k".
std::string HzLabel(double hz) {
    if (hz >= 1000.0) {
        const double k = hz / 1000.0;
        return (k == std::floor(k) ? std::to_string(static_cast<long long>(k))
                                   : FixedDot(static_cast<long double>(k), 1)) +
               "k";
    }
    return std::to_string(static_cast<long long>(std::llround(hz)));
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most about 8 parts.
double NiceStep(double span) {
    // The span must be above zero for the logarithm, which ResponseSvg ensures by widening flat
    // ranges first. A span of 12 gives raw 1.5 and power 1, so 2 is the first multiple that
    // reaches it, making 6 parts.
    const double raw = span / 8.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10.0 * power;
}

} // namespace

std::string ResponseSvg(const std::vector<ResponsePoint>& points) {
    // The points are sorted in a copy because a polyline joins them in the order given; unsorted
    // points would draw the line back and forth.
    std::vector<ResponsePoint> sorted = points;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ResponsePoint& a, const ResponsePoint& b) { return a.Frequency < b.Frequency; });

    // Frequency axis: whole decades around 20 Hz ... 20 kHz and every point.
    double lowHz = 20.0;
    double highHz = 20000.0;
    for (const ResponsePoint& p : sorted) {
        // Zero and negative frequencies have no place on a logarithmic axis, so they are left out
        // here and again when the curves are drawn.
        if (p.Frequency > 0) {
            lowHz = std::min(lowHz, static_cast<double>(p.Frequency));
            highHz = std::max(highHz, static_cast<double>(p.Frequency));
        }
    }
    const double logLow = std::log10(lowHz);
    const double logHigh = std::log10(highHz);
    // Equal ratios take equal widths. On the default range of three decades, 200 Hz lies one
    // decade above 20 Hz, so x is 80 + 700 / 3, about 313.33.
    auto x = [&](double hz) {
        return kPlotLeft +
               (std::log10(hz) - logLow) / (logHigh - logLow) * (kPlotRight - kPlotLeft);
    };

    // Level axis: the RMS levels, at least 1 dB tall, out to whole steps.
    double lowDb = 0.0;
    double highDb = 0.0;
    bool any = false;
    for (const ResponsePoint& p : sorted) {
        for (const double db : {p.RmsLeftDb, p.RmsRightDb}) {
            // The first level replaces the starting zero instead of being compared with it,
            // otherwise 0 dB would always be on the axis.
            lowDb = any ? std::min(lowDb, db) : db;
            highDb = any ? std::max(highDb, db) : db;
            any = true;
        }
    }
    if (!any) {
        lowDb = -10.0;
        highDb = 0.0;
    }
    // The middle is taken before either end moves. Two channels both flat at -10 dB get the range
    // -10.5 to -9.5, which a step of 0.2 then widens to -10.6 to -9.4.
    const double middle = (lowDb + highDb) / 2.0;
    if (highDb - lowDb < 1.0) {
        lowDb = middle - 0.5;
        highDb = middle + 0.5;
    }
    const double step = NiceStep(highDb - lowDb);
    lowDb = std::floor(lowDb / step) * step;
    highDb = std::ceil(highDb / step) * step;
    // Keeps the divisor in `y` above zero.
    if (highDb <= lowDb) {
        highDb = lowDb + step;
    }
    auto y = [&](double db) {
        return kPlotBottom - (db - lowDb) / (highDb - lowDb) * (kPlotBottom - kPlotTop);
    };

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Num(kWidth) + "\" height=\"" + Num(kHeight) + "\" viewBox=\"0 0 " +
                      Num(kWidth) + " " + Num(kHeight) +
                      "\" font-family=\"Liberation Sans, Arial, sans-serif\" font-size=\"12\">\n"
                      "<title>Frequency response</title>\n"
                      "<rect x=\"0\" y=\"0\" width=\"" +
                      Num(kWidth) + "\" height=\"" + Num(kHeight) + "\" fill=\"white\"/>\n";

    // Grid: every decade strong, 2 ... 9 times it light; labels at the decades and the ends.
    svg += "<g id=\"frequency-grid\">\n";
    // The loop starts at the decade at or below the lowest frequency, so for 20 Hz it begins at 10
    // and skips that line. The 0.1 % margin keeps lines at the very ends from being lost to
    // rounding.
    for (double decade = std::pow(10.0, std::floor(logLow)); decade <= highHz; decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < lowHz * 0.999 || hz > highHz * 1.001) {
                continue;
            }
            svg += Line(x(hz), kPlotTop, x(hz), kPlotBottom,
                        m == 1 ? "stroke=\"#999999\" stroke-width=\"1\""
                               : "stroke=\"#e0e0e0\" stroke-width=\"1\"");
            const bool end = std::fabs(hz - lowHz) < 1e-9 || std::fabs(hz - highHz) < 1e-9;
            if (m == 1 || end) {
                svg += Text(x(hz), kPlotBottom + 18.0, "middle", HzLabel(hz));
            }
        }
    }
    // Labels an end that has no grid line. An end at 15 Hz gets its label here, while 20 Hz is a
    // multiple of its decade and was labelled in the loop above.
    for (const double hz : {lowHz, highHz}) {
        if (std::fabs(std::log10(hz) - std::round(std::log10(hz))) > 1e-9 &&
            std::fmod(hz, std::pow(10.0, std::floor(std::log10(hz)))) != 0.0) {
            svg += Text(x(hz), kPlotBottom + 18.0, "middle", HzLabel(hz));
        }
    }
    svg += "</g>\n<g id=\"level-grid\">\n";
    // Rounding is needed because the quotient may fall just below a whole number, and truncating
    // it would drop the top line.
    const int steps = static_cast<int>(std::lround((highDb - lowDb) / step));
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    for (int i = 0; i <= steps; ++i) {
        // Multiplying by the index avoids the error that would build up from adding the step
        // repeatedly.
        const double db = lowDb + i * step;
        svg += Line(kPlotLeft, y(db), kPlotRight, y(db), "stroke=\"#e0e0e0\" stroke-width=\"1\"");
        svg += Text(kPlotLeft - 6.0, y(db) + 4.0, "end",
                    FixedDot(static_cast<long double>(db), decimals));
    }
    svg += "</g>\n";
    svg += "<rect x=\"" + Num(kPlotLeft) + "\" y=\"" + Num(kPlotTop) + "\" width=\"" +
           Num(kPlotRight - kPlotLeft) + "\" height=\"" + Num(kPlotBottom - kPlotTop) +
           "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";

    // Axis titles.
    svg += Text((kPlotLeft + kPlotRight) / 2.0, kPlotBottom + 45.0, "middle", "Frequency (Hz)",
                " font-size=\"14\"");
    // The title is turned about its own anchor point, (20, 240), so that it stays in place.
    svg += "<text x=\"20\" y=\"" + Num((kPlotTop + kPlotBottom) / 2.0) +
           "\" text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 20 " +
           Num((kPlotTop + kPlotBottom) / 2.0) + ")\">RMS level (dB)</text>\n";

    // The two channels.
    const std::array<std::pair<const char*, const char*>, 2> channels{
        {{"Left", kLeftColour}, {"Right", kRightColour}}};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::string coordinates;
        for (const ResponsePoint& p : sorted) {
            if (p.Frequency <= 0) {
                continue;
            }
            const double db = c == 0 ? p.RmsLeftDb : p.RmsRightDb;
            if (!coordinates.empty()) {
                coordinates += ' ';
            }
            coordinates += Num(x(p.Frequency));
            coordinates += ',';
            coordinates += Num(y(db));
        }
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a literal
        // followed by a string (GCC bug 105329).
        svg += "<polyline id=\"";
        svg += c == 0 ? "left" : "right";
        svg += "\" fill=\"none\" stroke=\"";
        svg += channels[c].second;
        svg += "\" stroke-width=\"2\" points=\"";
        svg += coordinates;
        svg += "\"><title>";
        svg += channels[c].first;
        svg += "</title></polyline>\n";
    }

    // Legend, above the plot at its right.
    svg += "<g id=\"legend\">\n";
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // The entries start at x 620 and 700.
        const double left = kPlotRight - 160.0 + 80.0 * static_cast<double>(c);
        svg +=
            Line(left, 28.0, left + 24.0, 28.0,
                 (std::string("stroke=\"") + channels[c].second + "\" stroke-width=\"2\"").c_str());
        svg += Text(left + 30.0, 32.0, "start", channels[c].first);
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

} // namespace sonivel::cli
