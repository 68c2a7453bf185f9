#pragma once
// The frequency-response plot: a logarithmic frequency axis, a dB axis and the left and
// right RMS levels as two lines, absolute or relative to a reference point. The results
// window shows it; SaveResponsePicture renders the same plot into a PNG or SVG file of a
// fixed size.
//
// The plot shows RMS levels: they are exact at every frequency, while sample peaks read
// low where the samples miss the crest (8000 Hz at 48000 Hz reads 1.25 dB low).
//
// GUI thread only (Qt Charts needs a QApplication).

#include "measure/response.hpp"

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QPen>
#include <QPointF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace sonivel {

// A locale that writes numbers with the program's decimal separator (DecimalSeparator)
// and no digit grouping: for the plot's axes and the number boxes.
QLocale DecimalLocale();

// The frequency the relative view refers to.
inline constexpr double kReferenceFrequency = 1000.0;

// The point the relative view refers to: the one at 1000 Hz, else the nearest on a
// logarithmic scale (the lower one of two equally near); -1 when there are no points.
std::int32_t ReferencePoint(const std::vector<ResponsePoint>& points);

// "Relative to 1000 Hz", or, without a 1000 Hz point, "Relative to 1250 Hz (1000 Hz not
// measured)"; the locale's decimal separator. Empty without points.
std::string ReferenceText(const std::vector<ResponsePoint>& points);

// What the plot shows.
struct ResponseChartView {
    bool Relative = false;  // relative to ReferencePoint
    std::string Title;      // above the plot; none when empty
    bool Thd = false;       // THD in dB against frequency instead of the levels
    bool Dark = false;      // the dark chart theme, for a window in a dark palette
    std::string Subtitle;   // two smaller lines under the title (where the result came
    std::string Subtitle2;  // from); none when empty
    std::string ValueTitle; // the value axis's title, when not the kind's own
};

// The level a point is read by: its selective level where it carries the tone analysis,
// else its RMS level.
double ShownLevel(const ResponsePoint& point, bool left);

// THD of a channel in dB (20 log10 of the ratio), held at -160 dB for none.
double ThdDb(const ResponsePoint& point, bool left);

// The levels as plotted and tabulated: the points themselves, or relative to the reference.
std::vector<ResponsePoint> ShownPoints(const std::vector<ResponsePoint>& points, bool relative);

// Fills an empty chart: the two lines "Left" and "Right", the frequency axis (20 Hz to
// 20 kHz, widened to the points, with a tenth beyond them on each side) and the dB axis ("RMS
// level (dB)", or "RMS level re reference (dB)"; "Selective level ..." when the points carry
// the tone analysis; "THD (dB)" for the THD view, of the analysed points), its range the
// levels' with a margin, at least 1 dB tall. The chart's numbers use the locale's decimal
// separator. Replaces whatever the chart held.
void FillResponseChart(QChart& chart, const std::vector<ResponsePoint>& points,
                       const ResponseChartView& view);

// The frequency axis is labelled at 20, 50, 100, 200, 500, 1k, 2k, 5k, 10k and 20k Hz (those
// inside its range): the logarithmic axis itself would label only the powers of ten. Its own
// labels keep their room but are not drawn; these are drawn in their place.
struct FrequencyLabel {
    double Hz = 0.0;
    QString Text;   // "20", "1k", ...
    QPointF Centre; // in the chart's coordinates: x at the frequency, y under the plot area
};

// The labels a filled chart draws under its frequency axis, placed for its present plot
// area; empty for a chart FillResponseChart did not fill.
std::vector<FrequencyLabel> FrequencyLabels(const QChart& chart);

// A point of the extra views' curves: x in hertz (or milliseconds for the impulse
// response), a value per channel.
struct ChannelPoint {
    double X = 0.0;
    double Left = 0.0;
    double Right = 0.0;
};

enum class CurveKind {
    Phase,   // degrees against frequency, -180 ... 180 (a line that stays near a half turn
             // is drawn on up to 200 rather than leaping across the plot)
    Impulse, // amplitude (1 is a straight wire's peak) against time in ms
    Thd,     // THD in dB against frequency
};

// Fills an empty chart with one curve's lines "Left" and "Right" (in the order of x) over a
// logarithmic frequency axis labelled as the response's, or a linear "Time (ms)" axis for
// the impulse response. Without points the axes still show, over the audio band (or 0 to
// 10 ms). Replaces whatever the chart held.
void FillCurveChart(QChart& chart, const std::vector<ChannelPoint>& curve, CurveKind kind,
                    const ResponseChartView& view);

// The colour of the run with colour index `index` (the palette repeats after eight), in the
// light or the dark theme.
QColor RunColour(std::int32_t index, bool dark);

// One run's curve among several.
struct RunCurve {
    std::string Name; // the lines are "<name>: Left" and "<name>: Right"; "Left" and "Right"
                      // when empty
    std::vector<ChannelPoint> Points;
    // RunColour's index for both lines (the left one solid and wider, the right one dashed),
    // or -1 for the channels' own colours.
    std::int32_t Colour = -1;
    bool Current = false; // the run the table shows: its lines wider
    bool Markers = false; // a few measured points: each marked
};

// FillCurveChart for several runs: their lines in the order given, the axes over all of them.
void FillCurvesChart(QChart& chart, const std::vector<RunCurve>& curves, CurveKind kind,
                     const ResponseChartView& view);

// The pens of a run's left and right lines (see RunCurve::Colour).
QPen RunPen(std::int32_t colour, bool left, bool current, bool dark);

enum class PictureFormat { Png, Svg };

// The size of a saved picture, in pixels.
inline constexpr QSize kPictureSize{800, 500};

// The format a file name asks for: ".svg" (any case) is SVG, anything else PNG.
PictureFormat PictureFormatFor(const std::string& path);

// Renders the plot at kPictureSize and writes it to `path` whole or not at all (a new
// file replaces the old one only once it is complete). Throws std::runtime_error with a
// message naming the file when it cannot be written.
void SaveResponsePicture(const std::vector<ResponsePoint>& points, const ResponseChartView& view,
                         const std::string& path, PictureFormat format);

// The plot rendered into an image of kPictureSize (what the PNG holds).
QImage RenderResponseImage(const std::vector<ResponsePoint>& points, const ResponseChartView& view);

// Any plot, made by `fill` on an empty chart of kPictureSize: rendered as above, or saved as
// SaveResponsePicture saves (an SVG titled `title`).
using ChartFill = std::function<void(QChart&)>;
QImage RenderChartImage(const ChartFill& fill);
void SaveChartPicture(const ChartFill& fill, const std::string& title, const std::string& path,
                      PictureFormat format);

} // namespace sonivel
