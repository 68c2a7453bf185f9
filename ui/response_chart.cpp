/*
 * Builds level, distortion, phase and impulse charts in a QChart and renders them to an image or a
 * picture file. Each fill first empties the chart through PrepareChart, then adds lines, works out
 * the ranges from the points and attaches the axes, so the same chart can be filled repeatedly. On
 * frequency axes Qt's own labels are made transparent and a child item of the chart draws labels
 * at round frequencies instead. Pictures take the same fill functions, run on a temporary chart in
 * a scene of its own.
 */
#include "ui/response_chart.hpp"

#include "ui/frequency_axis.hpp"

#include "platform/conversions.hpp"
#include "platform/output_file.hpp"

#include <QBuffer>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QPainter>
#include <QPen>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sonivel {

namespace {

constexpr double kAxisLowHz = 20.0;
constexpr double kAxisHighHz = 20000.0;
// The default axis runs from 20 / 1.1 = 18.2 Hz to 20000 * 1.1 = 22000 Hz.
constexpr double kAxisMarginFactor = 1.1; // about 10 px at the saved picture's width
// The phase axis's ends, in degrees: a little beyond a half turn.
constexpr double kPhaseReach = 200.0;

// A frequency as the window shows it: "1000", "31.5" (the locale's separator).
std::string FrequencyText(double frequency) {
    std::string text = FloatToStrFixed(static_cast<long double>(frequency), 1);
    const char separator = DecimalSeparator();
    // Only a zero decimal goes: "1000.0" loses its last two characters, while "31.5" stays.
    if (text.size() >= 2 && text[text.size() - 2] == separator && text.back() == '0') {
        text.resize(text.size() - 2);
    }
    return text;
}

// The frequencies the axis is labelled at, and their labels.
struct AxisMark {
    double Hz;
    const char* Text;
};
constexpr AxisMark kFrequencyMarks[] = {
    {20.0, "20"},   {50.0, "50"},   {100.0, "100"}, {200.0, "200"},   {500.0, "500"},
    {1000.0, "1k"}, {2000.0, "2k"}, {5000.0, "5k"}, {10000.0, "10k"}, {20000.0, "20k"},
};
// The room between the plot area's bottom and the labels' top: the ticks and a gap.
constexpr double kLabelGap = 7.0;

// Gives null when the chart has no horizontal axis or its first one is not logarithmic, as with
// the time axis of an impulse chart.
QLogValueAxis* FrequencyAxisOf(const QChart& chart) {
    const QList<QAbstractAxis*> axes = chart.axes(Qt::Horizontal);
    return axes.isEmpty() ? nullptr : qobject_cast<QLogValueAxis*>(axes.front());
}

// Draws the frequency labels under the plot area of the chart it is a child item of, placed
// afresh whenever the plot area moves.
class FrequencyLabelItem : public QGraphicsItem {
public:
    // LabelItemOf finds the item by this number and then casts without a further check, so no
    // other child item of the chart may use it.
    static constexpr int kType = QGraphicsItem::UserType + 24;

    FrequencyLabelItem(QChart& chart, QFont font, QBrush brush)
        : QGraphicsItem(&chart)
        , chart_(chart)
        , font_(std::move(font))
        , brush_(std::move(brush)) {
        setZValue(10.0);
        connection_ = QObject::connect(&chart, &QChart::plotAreaChanged, [this](const QRectF&) {
            prepareGeometryChange();
            update();
        });
    }
    // A QGraphicsItem is no QObject, so Qt would not drop the connection when the item goes.
    // PrepareChart deletes the item while the chart lives on, and the next plot area change would
    // then call into a deleted object.
    ~FrequencyLabelItem() override { QObject::disconnect(connection_); }
    FrequencyLabelItem(const FrequencyLabelItem&) = delete;
    FrequencyLabelItem& operator=(const FrequencyLabelItem&) = delete;

    int type() const override { return kType; }
    // The whole chart, because the labels lie below the plot area and can reach past its sides.
    QRectF boundingRect() const override { return chart_.rect(); }

    // Works the positions out afresh from the current axis and plot area at each call. Both paint
    // and FrequencyLabels use it, so the labels reported are the labels drawn.
    std::vector<FrequencyLabel> Labels() const {
        std::vector<FrequencyLabel> labels;
        const QLogValueAxis* axis = FrequencyAxisOf(chart_);
        const QRectF area = chart_.plotArea();
        // The logarithms need a minimum above zero and the division below needs a span above zero.
        // Written as negations, the tests also turn away NaN.
        if (axis == nullptr || !(axis->min() > 0.0) || !(axis->max() > axis->min()) ||
            area.width() <= 0.0) {
            return labels;
        }
        const double low = std::log(axis->min());
        const double span = std::log(axis->max()) - low;
        const double y = area.bottom() + kLabelGap + QFontMetricsF(font_).height() / 2.0;
        for (const AxisMark& mark : kFrequencyMarks) {
            if (mark.Hz < axis->min() || mark.Hz > axis->max()) {
                continue;
            }
            // The label's share of the width is its share of the logarithmic span. On an axis from
            // 18.18 to 22000 Hz, 1000 Hz lies at ln(55) / ln(1210) = 4.007 / 7.098, or 56% of the
            // way across.
            const double x = area.left() + area.width() * (std::log(mark.Hz) - low) / span;
            labels.push_back({mark.Hz, QString(mark.Text), QPointF(x, y)});
        }
        return labels;
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        painter->setFont(font_);
        painter->setPen(QPen(brush_, 1.0));
        const QFontMetricsF metrics(font_);
        for (const FrequencyLabel& label : Labels()) {
            const double width = metrics.horizontalAdvance(label.Text);
            // One unit wider than the text on each side, so that rounding does not clip its edges.
            const QRectF box(label.Centre.x() - width / 2.0 - 1.0,
                             label.Centre.y() - metrics.height() / 2.0, width + 2.0,
                             metrics.height());
            painter->drawText(box, Qt::AlignCenter, label.Text);
        }
    }

private:
    QChart& chart_;
    QFont font_;
    QBrush brush_;
    QMetaObject::Connection connection_;
};

FrequencyLabelItem* LabelItemOf(const QChart& chart) {
    for (QGraphicsItem* child : chart.childItems()) {
        if (child->type() == FrequencyLabelItem::kType) {
            return static_cast<FrequencyLabelItem*>(child);
        }
    }
    return nullptr;
}

} // namespace

std::vector<FrequencyLabel> FrequencyLabels(const QChart& chart) {
    const FrequencyLabelItem* item = LabelItemOf(chart);
    return item == nullptr ? std::vector<FrequencyLabel>{} : item->Labels();
}

QLocale DecimalLocale() {
    // Only the number format of this locale is used: the German one for a decimal comma, else the
    // C one. Group separators are left out, since the German "10.000" could be read as ten.
    QLocale locale =
        DecimalSeparator() == ',' ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// Finds the point that relative levels are measured against: the one FindPoint gives for the
// reference frequency, else the nearest by ratio. If the reference were 1000 Hz, 500 and 2000 Hz
// would both be ln 2 = 0.693 away, and the lower one would win. Gives -1 when no point qualifies,
// which callers must check before indexing.
std::int32_t ReferencePoint(const std::vector<ResponsePoint>& points) {
    const std::int32_t exact = FindPoint(points, kReferenceFrequency);
    if (exact >= 0) {
        return exact;
    }
    std::int32_t best = -1;
    double bestDistance = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double frequency = points[i].Nominal;
        // Zero, negative and NaN frequencies have no usable logarithm and cannot serve as the
        // reference.
        if (!(frequency > 0.0)) {
            continue;
        }
        const double distance = std::abs(std::log(frequency / kReferenceFrequency));
        const bool lowerOfEqual = best >= 0 && distance == bestDistance &&
                                  frequency < points[static_cast<std::size_t>(best)].Nominal;
        // `bestDistance` means nothing until a first point is taken, hence the test of `best`
        // first. Of two points at the same frequency the earlier one stays.
        if (best < 0 || distance < bestDistance || lowerOfEqual) {
            best = static_cast<std::int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

std::string ReferenceText(const std::vector<ResponsePoint>& points) {
    const std::int32_t reference = ReferencePoint(points);
    if (reference < 0) {
        return {};
    }
    const double frequency = points[static_cast<std::size_t>(reference)].Nominal;
    std::string text = "Relative to " + FrequencyText(frequency) + " Hz";
    // ReferencePoint does not tell whether it fell back to a neighbour, so the exact search is
    // repeated here.
    if (FindPoint(points, kReferenceFrequency) < 0) {
        text += " (" + FrequencyText(kReferenceFrequency) + " Hz not measured)";
    }
    return text;
}

std::vector<ResponsePoint> ShownPoints(const std::vector<ResponsePoint>& points, bool relative) {
    const std::int32_t reference = ReferencePoint(points);
    // Without a usable reference the levels come back as measured, even when relative ones were
    // asked for.
    if (!relative || reference < 0) {
        return points;
    }
    return RelativeTo(points, points[static_cast<std::size_t>(reference)]);
}

// The choice is made point by point, so a table with analysed and other points yields selective
// levels for some and RMS levels for the rest.
double ShownLevel(const ResponsePoint& point, bool left) {
    if (point.Analysed) {
        return left ? point.SelectiveLeftDb : point.SelectiveRightDb;
    }
    return left ? point.RmsLeftDb : point.RmsRightDb;
}

double ThdDb(const ResponsePoint& point, bool left) {
    const double percent = left ? point.ThdLeftPercent : point.ThdRightPercent;
    // 1% gives 20 * log10(0.01) = -40 dB. Zero, negative and NaN percentages get the floor of -160
    // dB, which equals 0.000001%; the logarithm of zero would be minus infinity and ruin the axis
    // range.
    if (!(percent > 0.0)) {
        return -160.0;
    }
    return std::max(20.0 * std::log10(percent / 100.0), -160.0);
}

namespace {

// Empties a chart and sets its theme, numbers, title and legend.
void PrepareChart(QChart& chart, const ResponseChartView& view) {
    chart.removeAllSeries();
    // The item's destructor takes it off the chart, and deleting null does nothing when there was
    // none. Left in place, the old labels would be drawn over the new ones.
    delete LabelItemOf(chart);
    for (QAbstractAxis* axis : chart.axes()) {
        // removeAxis hands ownership back to the caller, so the axis has to be deleted here.
        chart.removeAxis(axis);
        delete axis;
    }
    const QChart::ChartTheme theme = view.Dark ? QChart::ChartThemeDark : QChart::ChartThemeLight;
    if (chart.theme() != theme) {
        chart.setTheme(theme); // before the series and axes: a theme resets their colours
    }
    chart.setLocalizeNumbers(true);
    chart.setLocale(DecimalLocale());
    if (view.Subtitle.empty() && view.Subtitle2.empty()) {
        chart.setTitle(QString::fromStdString(view.Title));
    } else {
        // The title, and under it in a smaller type where the result came from.
        const auto escaped = [](const std::string& text) {
            // The joined title is markup, so a "<" or "&" in a name has to be escaped to show as
            // itself.
            return QString::fromStdString(text).toHtmlEscaped();
        };
        chart.setTitle(escaped(view.Title) + "<br><span style=\"font-size:small\">" +
                       escaped(view.Subtitle) + "<br>" + escaped(view.Subtitle2) + "</span>");
    }
    chart.legend()->setAlignment(Qt::AlignBottom);
}

// The logarithmic frequency axis from lowHz to highHz, with a tenth beyond each end, labelled
// at the round frequencies.
QLogValueAxis* AddFrequencyAxis(QChart& chart, double lowHz, double highHz) {
    // lowHz must be above zero, as a logarithmic axis has no place for 0. Both fill functions skip
    // points at or below 0 Hz and start from the default ends, so their range can grow but never
    // shrink.
    auto* frequencyAxis = new QLogValueAxis;
    frequencyAxis->setBase(10.0);
    // A little room beyond the outermost points: their markers (at 20 Hz and 20 kHz) show
    // whole instead of cut by the plot's edge.
    frequencyAxis->setRange(lowHz / kAxisMarginFactor, highHz * kAxisMarginFactor);
    frequencyAxis->setLabelFormat("%.0f");
    frequencyAxis->setMinorTickCount(8);
    frequencyAxis->setTitleText("Frequency (Hz)");
    chart.addAxis(frequencyAxis, Qt::AlignBottom);
    // The axis's own labels (powers of ten) keep their room; the item draws the wanted ones.
    const QBrush labelBrush = frequencyAxis->labelsBrush();
    // The brush is read after addAxis, once the theme has coloured the axis, and before this line
    // hides the labels. In another order the item would draw in the wrong colour or not visibly at
    // all.
    frequencyAxis->setLabelsBrush(QBrush(Qt::transparent));
    new FrequencyLabelItem(chart, frequencyAxis->labelsFont(), labelBrush); // the chart owns it
    return frequencyAxis;
}

// The two lines' pens: the left one wider, so that where both channels read the same it
// shows beside the right one instead of vanishing under it.
QPen ChannelPen(bool left, bool dark) {
    QPen pen(left ? (dark ? QColor(100, 170, 255) : QColor(0, 90, 200))
                  : (dark ? QColor(255, 110, 110) : QColor(200, 30, 30)));
    pen.setWidthF(left ? 3.0 : 1.5);
    return pen;
}

void SetChannelPens(QLineSeries& left, QLineSeries& right, bool dark) {
    left.setPen(ChannelPen(true, dark));
    right.setPen(ChannelPen(false, dark));
}

} // namespace

// Passes the ends on unchecked and removes nothing: a second call on the same chart adds another
// axis and another label item.
QLogValueAxis* AddLogFrequencyAxis(QChart& chart, double lowHz, double highHz) {
    return AddFrequencyAxis(chart, lowHz, highHz);
}

void FillResponseChart(QChart& chart, const std::vector<ResponsePoint>& points,
                       const ResponseChartView& view) {
    PrepareChart(chart, view);

    // The reference is ignored for THD, which is already a ratio within each point.
    const std::vector<ResponsePoint> shown = ShownPoints(points, view.Relative && !view.Thd);
    // One analysed point is enough for the axis to be titled "Selective level".
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    const auto value = [&view](const ResponsePoint& point, bool isLeft) {
        return view.Thd ? ThdDb(point, isLeft) : ShownLevel(point, isLeft);
    };
    auto* left = new QLineSeries;
    auto* right = new QLineSeries;
    left->setName("Left");
    right->setName("Right");
    SetChannelPens(*left, *right, view.Dark);
    left->setPointsVisible(true);
    right->setPointsVisible(true);
    double lowHz = kAxisLowHz;
    double highHz = kAxisHighHz;
    double lowDb = 0.0;
    double highDb = 0.0;
    bool any = false;
    // The lines run from low to high frequencies whatever order the points were measured in.
    std::vector<ResponsePoint> sorted = shown;
    // Stable, so points at the same frequency keep the order they were measured in.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ResponsePoint& a, const ResponsePoint& b) { return a.Nominal < b.Nominal; });
    for (const ResponsePoint& point : sorted) {
        // A logarithmic axis cannot show 0 Hz or less, and distortion is drawn only for points
        // that were analysed.
        if (!(point.Nominal > 0.0) || (view.Thd && !point.Analysed)) {
            continue;
        }
        left->append(point.Nominal, value(point, true));
        right->append(point.Nominal, value(point, false));
        // The frequency range only widens: a point at 10 Hz moves the low end to 10 / 1.1 = 9.1
        // Hz, while a table from 100 to 1000 Hz still gets the full axis.
        lowHz = std::min(lowHz, point.Nominal);
        highHz = std::max(highHz, point.Nominal);
        const double low = std::min(value(point, true), value(point, false));
        const double high = std::max(value(point, true), value(point, false));
        // The first point replaces the starting 0 dB. Otherwise levels around -30 dB would stretch
        // the axis up to 0.
        lowDb = any ? std::min(lowDb, low) : low;
        highDb = any ? std::max(highDb, high) : high;
        any = true;
    }
    // Left goes in first, so the narrower right line is drawn over the wider left one and both
    // stay visible.
    chart.addSeries(left);
    chart.addSeries(right);

    QLogValueAxis* frequencyAxis = AddFrequencyAxis(chart, lowHz, highHz);

    auto* levelAxis = new QValueAxis;
    // Whole dB outside the levels, with room above and below, at least 2 dB tall.
    double axisLow = std::floor(lowDb) - 1.0;
    // Levels from -3.2 to 0.4 dB give an axis from -4 - 1 = -5 to 1 + 1 = 2; a flat line at 0 dB
    // gives -1 to 1.
    double axisHigh = std::ceil(highDb) + 1.0;
    if (!any) {
        axisLow = -10.0;
        axisHigh = 0.0;
    }
    levelAxis->setRange(axisLow, axisHigh);
    // Rounds the range just set to even tick steps, so it must follow setRange.
    levelAxis->applyNiceNumbers();
    levelAxis->setLabelFormat("%.1f");
    const std::string kind = analysed ? "Selective level" : "RMS level";
    levelAxis->setTitleText(QString::fromStdString(
        view.Thd ? "THD (dB)" : kind + (view.Relative ? " re reference (dB)" : " (dB)")));
    chart.addAxis(levelAxis, Qt::AlignLeft);

    for (QLineSeries* series : {left, right}) {
        // Series and axes must already belong to the chart here, as attachAxis refuses those that
        // do not.
        series->attachAxis(frequencyAxis);
        series->attachAxis(levelAxis);
    }
}

QColor RunColour(std::int32_t index, bool dark) {
    static const QColor light[] = {{0, 90, 200},  {200, 30, 30}, {0, 140, 60},  {150, 60, 170},
                                   {220, 120, 0}, {0, 150, 160}, {120, 80, 40}, {90, 90, 90}};
    static const QColor lighter[] = {{100, 170, 255}, {255, 110, 110}, {90, 220, 120},
                                     {210, 140, 235}, {255, 180, 60},  {80, 220, 230},
                                     {200, 160, 110}, {190, 190, 190}};
    // The second remainder is for negative numbers, where C++ gives a remainder of zero or less:
    // index 8 maps to 0 and -1 to 7. Both tables must keep eight colours to match.
    const auto at = static_cast<std::size_t>((index % 8 + 8) % 8);
    return dark ? lighter[at] : light[at];
}

QPen RunPen(std::int32_t colour, bool left, bool current, bool dark) {
    // A negative colour number means the run has no colour of its own. It then gets the plain
    // channel pens, and `current` makes no difference.
    if (colour < 0) {
        return ChannelPen(left, dark);
    }
    QPen pen(RunColour(colour, dark));
    // The left line solid, the right one dashed: the colour tells the run, the line the channel.
    pen.setWidthF(left ? (current ? 3.0 : 2.0) : (current ? 2.0 : 1.5));
    if (!left) {
        pen.setStyle(Qt::DashLine);
    }
    return pen;
}

namespace {

// A phase line's next value as drawn: the wrapped phase, or the same angle a turn up or down
// where that stays within the axis and near the line's last value. A phase that hovers about
// +-180 degrees (an inverted channel) is then one line near the edge instead of a line that
// leaps across the plot at every sign change of its noise; a phase that turns on past the
// axis's end still wraps.
double PhaseNear(double wrapped, const QLineSeries* line) {
    // The first point has no neighbour to stay near and is drawn as it is.
    if (line->count() == 0) {
        return wrapped;
    }
    const double last = line->at(line->count() - 1).y();
    double best = wrapped;
    for (const double turn : {-360.0, 360.0}) {
        const double other = wrapped + turn;
        // After 178 degrees, a wrapped -179 is drawn at 181: within the reach of 200 and 3 degrees
        // away instead of 357. After 199, a wrapped -150 stays, because 210 would lie beyond the
        // axis.
        if (std::abs(other) <= kPhaseReach && std::abs(other - last) < std::abs(best - last)) {
            best = other;
        }
    }
    return best;
}

} // namespace

void FillCurveChart(QChart& chart, const std::vector<ChannelPoint>& curve, CurveKind kind,
                    const ResponseChartView& view) {
    // A single curve is drawn as a list of one run, so it gets the same ranges and axes as
    // several. The fields not set here keep their defaults.
    RunCurve one;
    one.Points = curve;
    one.Current = true;
    FillCurvesChart(chart, {one}, kind, view);
}

// Draws two lines for each run on one shared pair of axes. The ranges are gathered over all runs
// first, which is why the axes are made and attached only after the loop.
void FillCurvesChart(QChart& chart, const std::vector<RunCurve>& curves, CurveKind kind,
                     const ResponseChartView& view) {
    PrepareChart(chart, view);
    const bool frequency = kind != CurveKind::Impulse;
    double lowX = frequency ? kAxisLowHz : 0.0;
    double highX = frequency ? kAxisHighHz : 10.0;
    double lowY = 0.0;
    double highY = 0.0;
    bool any = false;
    std::vector<QLineSeries*> lines;
    for (const RunCurve& run : curves) {
        std::vector<ChannelPoint> sorted = run.Points;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ChannelPoint& a, const ChannelPoint& b) { return a.X < b.X; });
        auto* left = new QLineSeries;
        auto* right = new QLineSeries;
        const QString prefix =
            run.Name.empty() ? QString() : QString::fromStdString(run.Name) + ": ";
        left->setName(prefix + "Left");
        right->setName(prefix + "Right");
        left->setPen(RunPen(run.Colour, true, run.Current, view.Dark));
        right->setPen(RunPen(run.Colour, false, run.Current, view.Dark));
        left->setPointsVisible(run.Markers);
        right->setPointsVisible(run.Markers);
        for (const ChannelPoint& point : sorted) {
            // One value that is not finite drops the point for both channels, so the two lines
            // keep matching points and NaN stays out of the ranges. Times at or below zero are
            // allowed; frequencies there are not.
            if (!std::isfinite(point.X) || !std::isfinite(point.Left) ||
                !std::isfinite(point.Right) || (frequency && !(point.X > 0.0))) {
                continue;
            }
            if (kind == CurveKind::Phase) {
                // PhaseNear looks at the last value of the line it is given, so points must be
                // appended in sorted order, and each channel follows its own turns.
                left->append(point.X, PhaseNear(point.Left, left));
                right->append(point.X, PhaseNear(point.Right, right));
            } else {
                left->append(point.X, point.Left);
                right->append(point.X, point.Right);
            }
            // Phase charts do not use this range, as their axis has fixed ends.
            lowY =
                any ? std::min({lowY, point.Left, point.Right}) : std::min(point.Left, point.Right);
            highY = any ? std::max({highY, point.Left, point.Right})
                        : std::max(point.Left, point.Right);
            if (frequency) {
                lowX = std::min(lowX, point.X);
                highX = std::max(highX, point.X);
            } else {
                // Unlike the frequency range, the time range fits the points: the first one
                // replaces the default of 0 to 10 ms, which remains only for an empty chart.
                lowX = any ? std::min(lowX, point.X) : point.X;
                highX = any ? std::max(highX, point.X) : point.X;
            }
            // Set last, because both range updates above need to know whether this is the first
            // point.
            any = true;
        }
        chart.addSeries(left);
        chart.addSeries(right);
        lines.push_back(left);
        lines.push_back(right);
    }

    QAbstractAxis* xAxis = nullptr;
    if (frequency) {
        xAxis = AddFrequencyAxis(chart, lowX, highX);
    } else {
        auto* timeAxis = new QValueAxis;
        // A single point in time would give an empty range, so the axis is then made 1 ms long.
        timeAxis->setRange(lowX, highX > lowX ? highX : lowX + 1.0);
        timeAxis->applyNiceNumbers(); // round times at the ticks
        timeAxis->setLabelFormat("%.1f");
        timeAxis->setTitleText("Time (ms)");
        chart.addAxis(timeAxis, Qt::AlignBottom);
        xAxis = timeAxis;
    }
    auto* yAxis = new QValueAxis;
    if (kind == CurveKind::Phase) {
        // Room beyond +-180 degrees for a line that stays near there (PhaseNear); the ticks
        // every 45 degrees from -180 to 180.
        yAxis->setRange(-kPhaseReach, kPhaseReach);
        yAxis->setTickType(QValueAxis::TicksDynamic);
        // Ticks are counted from 0 in both directions, so they fall on 45, 90, 135 and 180.
        // Counted from the axis's end they would start at -200.
        yAxis->setTickAnchor(0.0);
        yAxis->setTickInterval(45.0);
        yAxis->setLabelFormat("%.0f");
        yAxis->setTitleText(QString::fromUtf8("Phase (\u00b0)"));
    } else if (kind == CurveKind::Impulse) {
        // Values from -0.2 to 0.9 give a room of 0.9 * 1.1 = 0.99 and an axis from -0.99 to 0.99,
        // with zero in the middle. Without negative values the axis starts at 0. A curve of zeros
        // gets 0 to 1, and no points at all give -1.1 to 1.1.
        const double reach = any ? std::max(std::abs(lowY), std::abs(highY)) : 1.0;
        const double room = reach > 0.0 ? reach * 1.1 : 1.0;
        yAxis->setRange(lowY < 0.0 || !any ? -room : 0.0, room);
        yAxis->setLabelFormat("%.2f");
        yAxis->setTitleText("Amplitude (re a straight wire)");
    } else {
        yAxis->setRange(any ? std::floor(lowY) - 1.0 : -120.0, any ? std::ceil(highY) + 1.0 : 0.0);
        yAxis->applyNiceNumbers();
        yAxis->setLabelFormat("%.1f");
        yAxis->setTitleText("THD (dB)");
    }
    // A title given in the view replaces the one chosen above, for every kind of curve.
    if (!view.ValueTitle.empty()) {
        yAxis->setTitleText(QString::fromStdString(view.ValueTitle));
    }
    chart.addAxis(yAxis, Qt::AlignLeft);
    for (QLineSeries* series : lines) {
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    }
}

PictureFormat PictureFormatFor(const std::string& path) {
    const QString name = QString::fromStdString(path);
    return name.endsWith(".svg", Qt::CaseInsensitive) ? PictureFormat::Svg : PictureFormat::Png;
}

namespace {

// Renders a plot into a painter over kPictureSize: a chart of that size in a scene of its
// own, filled, then laid out at once.
void RenderChart(const ChartFill& fill, QPainter& painter) {
    // Scene and chart live only for this call, so a window's own chart is not touched by drawing a
    // picture.
    QGraphicsScene scene;
    auto* chart = new QChart; // the scene owns it
    scene.addItem(chart);
    chart->setBackgroundRoundness(0);
    const QRectF area(QPointF(0, 0), QSizeF(kPictureSize));
    chart->setGeometry(area);
    fill(*chart);
    // A layout normally waits for the event loop, which does not run between filling and
    // rendering. Without this call the plot area would not yet be in its final place.
    chart->layout()->activate();
    scene.setSceneRect(area);
    painter.fillRect(area, Qt::white);
    // Source and target are the same rectangle, so one scene unit is one unit of the painter and
    // nothing is scaled.
    scene.render(&painter, area, area);
}

// The function keeps references to the points and the view, so it must not outlive them. Its
// callers here use it up within the call that creates it.
ChartFill ResponseFill(const std::vector<ResponsePoint>& points, const ResponseChartView& view) {
    return [&points, &view](QChart& chart) { FillResponseChart(chart, points, view); };
}

} // namespace

QImage RenderChartImage(const ChartFill& fill) {
    QImage image(kPictureSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    RenderChart(fill, painter);
    // The painter has to let go of the image before the image is handed out.
    painter.end();
    return image;
}

QImage RenderResponseImage(const std::vector<ResponsePoint>& points,
                           const ResponseChartView& view) {
    return RenderChartImage(ResponseFill(points, view));
}

// The picture is made completely in memory and written in one call, so a failure while drawing
// happens before the output file is touched. Both formats go through RenderChart and thus show the
// same chart.
void SaveChartPicture(const ChartFill& fill, const std::string& title, const std::string& path,
                      PictureFormat format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == PictureFormat::Svg) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(kPictureSize);
        svg.setViewBox(QRect(QPoint(0, 0), kPictureSize));
        svg.setTitle(QString::fromStdString(title));
        QPainter painter(&svg);
        RenderChart(fill, painter);
        // The generator completes its document when painting ends, so this must come before the
        // bytes are used.
        painter.end();
    } else {
        const QImage image = RenderChartImage(fill);
        if (!image.save(&buffer, "PNG")) {
            throw std::runtime_error("The picture could not be made for " + path + ".");
        }
    }
    buffer.close();
    // The result is taken as an errno value: 0 means written, anything else is put into words by
    // strerror.
    if (const int error = WriteOutputFile(
            path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        error != 0) {
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
    }
}

void SaveResponsePicture(const std::vector<ResponsePoint>& points, const ResponseChartView& view,
                         const std::string& path, PictureFormat format) {
    // The fixed title goes only into the SVG document's own title; the heading in the picture
    // comes from the view.
    SaveChartPicture(ResponseFill(points, view), "Frequency response", path, format);
}

} // namespace sonivel
