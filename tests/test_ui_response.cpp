// The measuring commands' windows and controllers on Qt's offscreen platform: the results
// window (plot, relative view, table, CSV, pictures), the response run driven through its
// controller against a synthetic device under test (finish, cancel, no input), and the
// read-out log (lines, the check mark, a file that cannot be written).

#include "find_control.hpp"
#include "measure_doubles.hpp"
#include "recording_prompts.hpp"
#include "response_window_widgets.hpp"
#include "separator_scope.hpp"
#include "temp_folder.hpp"

#include "measure/csv.hpp"
#include "measure/sweep_run.hpp"
#include "ui/error_guard.hpp"
#include "ui/log_controller.hpp"
#include "ui/response_chart.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLogValueAxis>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using testing::DeviceHost;
using testing::ReadBytes;
using testing::RecordingPrompts;
using ResultsControls = testing::ResponseWindowWidgets;
using testing::ScriptedMeasurePrompts;
using testing::TempFolder;

// The last argument sets the gap between the peak levels and the RMS levels:
// ExportAllWritesEveryRunWithARunColumn expects -7.00 in the row of a point whose left RMS is
// -6.50. A window or file that mixed up the two kinds would therefore be 0.5 dB off and fail the
// tests.
ResponsePoint Point(double nominal, double left, double right) {
    return testing::HandPoint(nominal, left, right,
                              0.5); // peaks differ from the RMS levels: the window shows RMS
}

// Measured highest frequency first, as the standard list plays.
std::vector<ResponsePoint> ThreePoints() {
    // The three points have different channel differences, 0.75, 0.50 and -3.00 dB, so a table row
    // or balance mark put in the wrong place is noticed. 31.5 is there because it is not a whole
    // number of hertz and is shown as "31.5 (32)". Calls return equal values, so tests compare
    // against a fresh call.
    return {Point(10000, -6.5, -7.25), Point(1000, -6.0, -6.5), Point(31.5, -9.0, -6.0)};
}

// Takes the points by value and moves them in, so callers can pass a temporary or keep their own
// copy. Notes, PointNotes and Source stay as a new ResponseResult has them. Tests that need those
// fill them in afterwards, which makes the plain result their "nothing extra is shown" case.
ResponseResult ResultOf(std::vector<ResponsePoint> points) {
    ResponseResult result;
    result.Points = std::move(points);
    result.Level = -6.0;
    result.DwellMs = 300;
    result.SampleRate = 48000;
    result.RoundTripFrames = 1024;
    return result;
}

// The cast is unchecked, so the series at the index must exist and must be a QLineSeries. With one
// run, index 0 is the left channel and 1 the right. Tests call this again after each change of
// view or result instead of keeping the reference, and so do not depend on the series objects
// surviving the change.
QLineSeries& Series(QChart& chart, int index) {
    return *static_cast<QLineSeries*>(chart.series().at(index));
}

// The first line of a CSV text, without its CR LF.
std::string CsvLineOf(const std::string& csv) {
    // A text without a CR LF comes back whole, because find then gives npos and substr takes that
    // as "to the end".
    return csv.substr(0, csv.find("\r\n"));
}

// QTableWidget::item is null for a cell that was never filled, so the row and column must exist
// and hold an item. The tests check the row or column count first where a wrong count is a likely
// failure.
std::string Text(QTableWidget& table, int row, int column) {
    return table.item(row, column)->text().toStdString();
}

// The members are built in the order written and destroyed in reverse. The boxes must come before
// the window and the error route, since both are handed a reference to them. The window is never
// shown unless a test does so itself, which is why these tests ask isHidden rather than isVisible.
class ResponseWindowTest : public ::testing::Test {
protected:
    RecordingPrompts boxes;
    // Counts the calls of the callback given to the window below, the one its "measure again"
    // button makes.
    int again = 0;
    ResponseWindow window{boxes, [this] { ++again; }};
    TempFolder folder;
    ErrorBoxRoute errorRoute{boxes};
};

// The points go in from high to low frequency and must come out of the chart from low to high, so
// the expected first point is the last one measured.
TEST_F(ResponseWindowTest, PlotsLeftAndRightRmsOverALogarithmicFrequencyAxis) {
    window.SetResult(ResultOf(ThreePoints()));
    QChart& chart = ResultsControls(window).Chart();
    ASSERT_EQ(chart.series().size(), 2);
    EXPECT_EQ(Series(chart, 0).name(), "Left");
    EXPECT_EQ(Series(chart, 1).name(), "Right");
    // Low to high frequency, the RMS levels (not the peaks).
    const QList<QPointF> left = Series(chart, 0).points();
    // Both channels are checked because their extremes lie at different ends: the left is lowest
    // at 31.5 Hz, the right at 10000 Hz.
    const QList<QPointF> right = Series(chart, 1).points();
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[0], QPointF(31.5, -9.0));
    EXPECT_EQ(left[1], QPointF(1000, -6.0));
    EXPECT_EQ(left[2], QPointF(10000, -6.5));
    EXPECT_EQ(right[0], QPointF(31.5, -6.0));
    EXPECT_EQ(right[2], QPointF(10000, -7.25));

    const auto horizontal = chart.axes(Qt::Horizontal);
    const auto vertical = chart.axes(Qt::Vertical);
    ASSERT_EQ(horizontal.size(), 1);
    ASSERT_EQ(vertical.size(), 1);
    auto* frequency = qobject_cast<QLogValueAxis*>(horizontal.front());
    auto* level = qobject_cast<QValueAxis*>(vertical.front());
    ASSERT_NE(frequency, nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(frequency->base(), 10.0);
    // 20 Hz to 20 kHz, with room for the outermost markers.
    EXPECT_EQ(frequency->min(), 20.0 / 1.1);
    // With the factor 1.1 the axis runs from about 18.2 Hz to 22000 Hz. The comparison is exact,
    // so the chart has to form its limits with the same arithmetic as here.
    EXPECT_EQ(frequency->max(), 20000.0 * 1.1);
    EXPECT_EQ(level->titleText(), "RMS level (dB)");
    EXPECT_LE(level->min(), -9.0);
    EXPECT_GE(level->max(), -6.0);
    // The levels span 3 dB, from -9.0 to -6.0. The two checks above demand that the axis contains
    // them, and this one that it does not stretch so far that the curve looks flat.
    EXPECT_LE(level->max() - level->min(), 10.0); // the curve fills the plot
    EXPECT_NE(ResultsControls(window).SummaryLabel().text().indexOf("RMS"), -1);
}

TEST_F(ResponseWindowTest, FrequencyAxisLabelsSitAtTheirFrequencies) {
    // 20, 50, 100 ... 20k, each centred on its frequency's place on the logarithmic axis
    // (where Qt itself puts a point of that frequency), drawn under the plot area, and the
    // same in a saved picture; the curves' x values stay in hertz.
    window.resize(900, 700);
    // The window has to be shown and its events handled before plotArea and the label places mean
    // anything, since the layout is worked out then. The same holds after the later resize, which
    // is followed by processEvents too.
    window.show();
    window.SetResult(ResultOf(ThreePoints()));
    QCoreApplication::processEvents();
    QChart& chart = ResultsControls(window).Chart();
    const QStringList wanted{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    const double hz[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    // Run once for the first layout and again after more runs and a resize. A failing ASSERT
    // inside a lambda leaves the lambda and not the test, so the later steps still run and `when`
    // tells which layout failed.
    const auto check = [&](const char* when) {
        const std::vector<FrequencyLabel> labels = FrequencyLabels(chart);
        ASSERT_EQ(labels.size(), 10U) << when;
        const QRectF area = chart.plotArea();
        ASSERT_GT(area.width(), 300.0) << when;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].Text, wanted[static_cast<int>(i)]) << when;
            EXPECT_EQ(labels[i].Hz, hz[i]) << when;
            // The level -6.0 is just a value on the vertical axis that lets Qt map the point. The
            // x coordinate alone is compared, to within one pixel.
            const QPointF place = chart.mapToPosition(QPointF(hz[i], -6.0), chart.series().at(0));
            EXPECT_NEAR(labels[i].Centre.x(), place.x(), 1.0) << when << " " << hz[i];
            EXPECT_GT(labels[i].Centre.y(), area.bottom()) << when;
            EXPECT_LT(labels[i].Centre.y(), area.bottom() + 30.0) << when;
        }
    };
    check("one run");
    EXPECT_EQ(Series(chart, 0).points().front(), QPointF(31.5, -9.0));

    // The labels are drawn: dark text under each place on the white chart.
    auto& view = *window.findChild<QChartView*>("chartView");
    // Reading the labels' stated positions does not prove that they are painted, so the view is
    // rendered to an image and searched for ink around each centre.
    const QImage shot = view.grab().toImage();
    for (const FrequencyLabel& label : FrequencyLabels(chart)) {
        const QPoint at = view.mapFromScene(chart.mapToScene(label.Centre));
        int dark = 0;
        for (int x = at.x() - 6; x <= at.x() + 6; ++x) {
            for (int y = at.y() - 5; y <= at.y() + 5; ++y) {
                // The box searched is 13 by 11 pixels. The valid test comes first because a label
                // near the edge could put part of the box outside the image, where pixel must not
                // be read. Lightness below 140 of 255 counts as ink, and more than 3 such pixels
                // are needed, so a stray grid line crossing is less likely to pass for text.
                dark += shot.valid(x, y) && QColor(shot.pixel(x, y)).lightness() < 140 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 3) << label.Text.toStdString();
    }

    // Several runs on one plot, and a narrower window: the labels follow the plot area.
    window.AddRun(ResultOf(ThreePoints()));
    // Makes three runs in all with the one from SetResult. This run has other frequencies, 40 and
    // 15000 Hz, so the labels are shown not to depend on which points are plotted.
    window.AddRun(ResultOf({Point(40, -3.0, -3.0), Point(15000, -4.0, -4.0)}));
    window.resize(700, 600);
    QCoreApplication::processEvents();
    check("three runs");

    const std::string svgPath = folder / "labels.svg";
    // The picture is drawn from the points and a default view, without the window, so it shows
    // that the labels belong to the plot itself.
    SaveResponsePicture(ThreePoints(), ResponseChartView{}, svgPath, PictureFormat::Svg);
    const std::string svg = ReadBytes(svgPath);
    for (const QString& text : wanted) {
        // Put together piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a literal
        // put in front of a std::string temporary.
        std::string label(">");
        label.append(text.toStdString()).append("<");
        // The brackets make the match a whole text element: ">20<" is not found in ">200<" or
        // ">20k<", so the short labels cannot be satisfied by the longer ones.
        EXPECT_NE(svg.find(label), std::string::npos) << text.toStdString();
    }
}

// A sweep run through a synthetic device: both channels delayed by `latency` frames, the
// left one 0.5 (x + c x^2) (a second harmonic of c A / 2 re a fundamental of amplitude A),
// the right one -0.25 x (inverted).
constexpr double kSquareTerm = 0.2;

// Plays the part of the sound card block by block: it feeds the run 1024 stereo frames at a time
// and acts on the command each block returns. Input is silence until the run asks for Play, then
// the sweep through the two channel formulas above, then silence again until the run is done.
SweepRun DelayedSweep(std::int64_t latency) {
    SweepRunPlan plan;
    plan.Sweep.Seconds = 1.0;
    plan.Level = -10.0;
    SweepRun run(plan);
    SweepCommand command = run.Start();
    std::int64_t clock = 0;
    std::int64_t playedAt = -1;
    // The limit of 2000 blocks, about 43 s of audio at 48000 Hz, stops the loop if the run never
    // finishes. The EXPECT at the end then reports it.
    for (int b = 0; b < 2000 && !run.Done(); ++b) {
        std::vector<std::int16_t> block(2048);
        for (std::size_t i = 0; i < 1024; ++i, ++clock) {
            double x = 0.0;
            // `k` is the sweep sample arriving at this frame, or negative while nothing has
            // arrived. With a latency of 1234 the first sample lands 1234 - 1024 = 210 frames into
            // the second block after Play.
            const std::int64_t k = playedAt < 0 ? -1 : clock - playedAt - latency;
            if (k >= 0 && k < static_cast<std::int64_t>(run.Samples().size())) {
                x = run.Samples()[static_cast<std::size_t>(k)] / 32768.0;
            }
            // Going through 16 bits as a card does adds rounding to the signal. Overflow cannot
            // happen: even at x = 1 the left channel reaches 0.5 * (1 + 0.2) = 0.6 of full scale.
            block[2 * i] =
                static_cast<std::int16_t>(std::lrint(32768.0 * 0.5 * (x + kSquareTerm * x * x)));
            block[2 * i + 1] = static_cast<std::int16_t>(std::lrint(32768.0 * -0.25 * x));
        }
        // By now `clock` has moved past the block just delivered, so a Play answer makes the sweep
        // start with the first frame of the next block. Setting the start any earlier would
        // shorten the latency the run measures.
        command = run.OnBlock(block.data(), 1024);
        if (command == SweepCommand::Play) {
            playedAt = clock;
        }
    }
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. The last
    // command tells a finished run from one that gave up or ran into the block limit, and the
    // message says why.
    EXPECT_EQ(command, SweepCommand::Finished) << run.Message();
    return run;
}

// One device is read through all four views, so each view has a known answer: 0 and 180 degrees, a
// peak at 1234 frames, and a THD that follows from the square term. The second half shows a
// stepped run in the same window to see the views fall back.
TEST_F(ResponseWindowTest, SweepViewsShowPhaseImpulseAndThdOfTheDevice) {
    constexpr std::int64_t kLatency = 1234;
    const SweepRun run = DelayedSweep(kLatency);
    ASSERT_TRUE(run.Done());
    // Measured from the samples instead of taken from the level of -10 dB, because the THD
    // expected below depends on the amplitude that was really played.
    double amplitude = 0.0; // the sweep's own peak, re full scale
    for (const std::int16_t v : run.Samples()) {
        amplitude = std::max(amplitude, std::abs(v / 32768.0));
    }
    window.SetResult(SweepResponseResult(run, {100.0, 1000.0, 10000.0}, 0));
    QChart& chart = ResultsControls(window).Chart();
    auto& views = *window.findChild<QComboBox*>("viewBox");
    auto& note = *window.findChild<QLabel*>("viewNoteLabel");
    // The view indexes used below are 0 magnitude, 1 phase, 2 impulse response and 3 THD. A new
    // view put between them would break these numbers.
    ASSERT_EQ(views.count(), 4);
    EXPECT_EQ(views.itemText(0), "Magnitude");
    EXPECT_EQ(Series(chart, 0).points().size(), 3); // the levels at the run's frequencies

    // The phase, latency removed: the left channel 0 degrees, the inverted right one 180.
    views.setCurrentIndex(1);
    EXPECT_TRUE(note.isHidden());
    const QList<QPointF> phaseLeft = Series(chart, 0).points();
    const QList<QPointF> phaseRight = Series(chart, 1).points();
    // The phase is drawn on a dense grid of its own, not at the three frequencies of the result.
    // Asking for more than 200 points also keeps the loop below from passing on an empty curve.
    ASSERT_GT(phaseLeft.size(), 200);
    int checked = 0;
    for (int i = 0; i < phaseLeft.size(); ++i) {
        // Outside 30 Hz to 15 kHz the points lie near the ends of the swept band, where the
        // reading is not held to this tolerance.
        if (phaseLeft[i].x() < 30.0 || phaseLeft[i].x() > 15000.0) {
            continue;
        }
        // The left channel's second harmonic leaves the band above 10 kHz and tilts its
        // phase there by about a degree; the linear right channel holds to 15 kHz.
        if (phaseLeft[i].x() <= 10000.0) {
            ASSERT_NEAR(phaseLeft[i].y(), 0.0, 1.0) << phaseLeft[i].x();
        }
        // The absolute value is taken because +180 and -180 degrees are the same phase, and
        // rounding may put neighbouring points on either side.
        ASSERT_NEAR(std::abs(phaseRight[i].y()), 180.0, 1.0) << phaseRight[i].x();
        ++checked;
    }
    // Guards against a filter that skips nearly everything: without the count, the loop would pass
    // with no point compared.
    EXPECT_GT(checked, 200);
    EXPECT_NE(qobject_cast<QLogValueAxis*>(chart.axes(Qt::Horizontal).front()), nullptr);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(FrequencyLabels(chart).size(), 10U); // labelled as the magnitude is

    // The impulse response against time: its peak at the latency, 1234 / 48000 s = 25.708 ms,
    // the right channel's peak -1/2 of the left's (-0.25 against 0.5).
    views.setCurrentIndex(2);
    const QList<QPointF> impulseLeft = Series(chart, 0).points();
    const QList<QPointF> impulseRight = Series(chart, 1).points();
    ASSERT_FALSE(impulseLeft.isEmpty());
    // Searches by absolute value because the right channel is inverted and its main peak is
    // negative; a plain maximum would pick a side ripple. The line must not be empty, since the
    // end iterator would be dereferenced.
    const auto peakOf = [](const QList<QPointF>& line) {
        return *std::max_element(line.begin(), line.end(), [](const QPointF& a, const QPointF& b) {
            return std::abs(a.y()) < std::abs(b.y());
        });
    };
    const QPointF left = peakOf(impulseLeft);
    const QPointF right = peakOf(impulseRight);
    EXPECT_NEAR(left.x(), 1000.0 * kLatency / 48000.0, 1e-9);
    EXPECT_NEAR(right.x(), 1000.0 * kLatency / 48000.0, 1e-9);
    EXPECT_GT(left.y(), 0.4);
    // The peak height is held loosely around the channel's gain of 0.5, because the sweep covers a
    // limited band and the square term adds to it. The position above and the ratio of the two
    // channels below are what is held tightly.
    EXPECT_LT(left.y(), 0.55);
    EXPECT_NEAR(right.y() / left.y(), -0.5, 0.005);
    EXPECT_EQ(chart.axes(Qt::Horizontal).front()->titleText(), "Time (ms)");

    // THD from the harmonics: c A / 2 on the left (-30 dB), nothing on the right.
    views.setCurrentIndex(3);
    // For a sine of amplitude A the square term gives c A * A / 2 at twice the frequency, which is
    // c A / 2 of the fundamental. With c = 0.2 and A near 0.316 that is about 0.0316, or -30 dB.
    const double expected = 20.0 * std::log10(kSquareTerm * amplitude / 2.0);
    const QList<QPointF> thdLeft = Series(chart, 0).points();
    const QList<QPointF> thdRight = Series(chart, 1).points();
    ASSERT_FALSE(thdLeft.isEmpty());
    checked = 0;
    for (int i = 0; i < thdLeft.size(); ++i) {
        // Harmonics have to fall inside the swept band to be measured, so the comparison stops at
        // 4000 Hz, well short of the top.
        if (thdLeft[i].x() < 100.0 || thdLeft[i].x() > 4000.0) {
            continue;
        }
        ASSERT_NEAR(thdLeft[i].y(), expected, 0.05) << thdLeft[i].x();
        // Uses the left curve's index and x test for the right curve, which relies on both being
        // drawn at the same frequencies. The linear channel must read at least 40 dB lower; what
        // is left there is rounding and leakage.
        ASSERT_LT(thdRight[i].y(), expected - 40.0) << thdRight[i].x();
        ++checked;
    }
    EXPECT_GT(checked, 20);

    // A stepped run has no phase or impulse response: the view says so.
    window.SetResult(ResultOf(ThreePoints()));
    // Each view is chosen after the result was set, so the note has to follow the view box as well
    // as the result. The note's text is built from the box's own item, and the curves are emptied
    // so that no earlier sweep stays on the plot.
    for (const int view : {1, 2, 3}) {
        views.setCurrentIndex(view);
        EXPECT_FALSE(note.isHidden()) << view;
        EXPECT_EQ(note.text(), views.itemText(view) + " not available for this run");
        EXPECT_TRUE(Series(chart, 0).points().isEmpty());
    }
    views.setCurrentIndex(0);
    EXPECT_TRUE(note.isHidden());
    EXPECT_EQ(Series(chart, 0).points().size(), 3);
}

// The table keeps the order of measuring, 10000 Hz first, unlike the chart, which sorts. The last
// column is left minus right: -6.50 - (-7.25) = 0.75 and -9.00 - (-6.00) = -3.00.
TEST_F(ResponseWindowTest, TableInMeasuredOrderWithTheDifferenceOfTheShownLevels) {
    window.SetResult(ResultOf(ThreePoints()));
    QTableWidget& table = ResultsControls(window).Table();
    ASSERT_EQ(table.rowCount(), 3);
    ASSERT_EQ(table.columnCount(), 4);
    EXPECT_EQ(Text(table, 0, 0), "10000");
    EXPECT_EQ(Text(table, 0, 1), "-6.50");
    EXPECT_EQ(Text(table, 0, 2), "-7.25");
    EXPECT_EQ(Text(table, 0, 3), "0.75");
    EXPECT_EQ(Text(table, 2, 0), "31.5 (32)"); // the generator plays whole hertz
    EXPECT_EQ(Text(table, 2, 3), "-3.00");
}

TEST_F(ResponseWindowTest, AnalysedPointsShowTheirSelectiveLevelsAndThdColumnsAndPlotThd) {
    // Two points with the tone analysis: the level columns and the plot read the selective
    // level; RMS, THD, THD+N and noise follow; "Plot THD" plots THD in dB.
    std::vector<ResponsePoint> points{Point(1000, -6.0, -6.5), Point(100, -9.0, -9.5)};
    // The selective levels lie 0.1 or 0.2 dB below the RMS levels, so a column or curve that read
    // the wrong kind would differ in the first decimal.
    const double selective[2][2] = {{-6.1, -6.6}, {-9.2, -9.7}};
    const double thd[2][2] = {{1.0, 0.1}, {10.0, 0.01}};
    // `Analysed` is the flag that makes the window treat the other fields as measured. Points
    // straight from Point leave it as it was, and for those the THD box is disabled.
    for (std::size_t i = 0; i < 2; ++i) {
        points[i].Analysed = true;
        points[i].SelectiveLeftDb = selective[i][0];
        points[i].SelectiveRightDb = selective[i][1];
        points[i].ThdLeftPercent = thd[i][0];
        points[i].ThdRightPercent = thd[i][1];
        points[i].ThdnLeftDb = -40.0;
        points[i].ThdnRightDb = -60.0;
        points[i].NoiseLeftDb = -90.0;
        points[i].NoiseRightDb = -91.0;
    }
    QCheckBox& thdBox = ResultsControls(window).ThdBox();
    window.SetResult(ResultOf(ThreePoints()));
    EXPECT_FALSE(thdBox.isEnabled()); // no analysis in these
    window.SetResult(ResultOf(points));
    ASSERT_TRUE(thdBox.isEnabled());
    QTableWidget& table = ResultsControls(window).Table();
    // Four columns as before plus a left and right pair for each of RMS, THD, THD+N and noise: 4 +
    // 4 * 2 = 12.
    ASSERT_EQ(table.columnCount(), 12);
    EXPECT_EQ(table.horizontalHeaderItem(4)->text(), "Left RMS (dB)");
    EXPECT_EQ(table.horizontalHeaderItem(6)->text(), "Left THD (%)");
    // The fourth cell comes from the selective levels, -6.10 - (-6.60) = 0.50. THD is shown with
    // four decimals so that small percentages stay readable, the dB columns with two.
    const std::vector<std::string> row0{"1000",   "-6.10",  "-6.60",  "0.50",   "-6.00",  "-6.50",
                                        "1.0000", "0.1000", "-40.00", "-60.00", "-90.00", "-91.00"};
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(Text(table, 0, c), row0[static_cast<std::size_t>(c)]) << c;
    }
    QChart& chart = ResultsControls(window).Chart();
    EXPECT_EQ(Series(chart, 0).points().front(), QPointF(100, -9.2));
    auto* axis = qobject_cast<QValueAxis*>(chart.axes(Qt::Vertical).front());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), "Selective level (dB)");
    EXPECT_NE(ResultsControls(window).SummaryLabel().text().indexOf("Selective"), -1);

    thdBox.click();
    ASSERT_TRUE(window.ThdPlot());
    // 10 % is -20 dB, 1 % -40 dB; 0.1 % -60 dB, 0.01 % -80 dB.
    EXPECT_EQ(Series(chart, 0).points(), (QList<QPointF>{{100, -20.0}, {1000, -40.0}}));
    // A percentage p becomes 20 * log10(p / 100). QPointF compares with a small tolerance, so the
    // rounding of the logarithm does not matter here.
    EXPECT_EQ(Series(chart, 1).points(), (QList<QPointF>{{100, -80.0}, {1000, -60.0}}));
    // The axis is looked up again instead of reusing the earlier pointer, so the test does not
    // rely on the switch keeping the same axis object.
    axis = qobject_cast<QValueAxis*>(chart.axes(Qt::Vertical).front());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), "THD (dB)");
    window.SetResult(ResultOf(ThreePoints())); // back to points without the analysis
    EXPECT_EQ(table.columnCount(), 4);
    // The THD box was still ticked when the plain points came in. Without analysis there is no THD
    // to plot, so the chart must go back to the levels and not stay empty.
    EXPECT_EQ(Series(chart, 0).points().size(), 3);
}

TEST_F(ResponseWindowTest, TableAndAxesUseTheLocaleSeparator) {
    // Has to be in force before SetResult, because the cells are written with the separator of
    // that moment. The scope object holds it until the test ends.
    const SeparatorScope comma(',');
    window.SetResult(ResultOf(ThreePoints()));
    QTableWidget& table = ResultsControls(window).Table();
    EXPECT_EQ(Text(table, 0, 1), "-6,50");
    EXPECT_EQ(Text(table, 0, 3), "0,75");
    EXPECT_EQ(Text(table, 2, 0), "31,5 (32)");
    EXPECT_EQ(ResultsControls(window).Chart().locale().decimalPoint(), ",");
    EXPECT_TRUE(ResultsControls(window).Chart().localizeNumbers());
}

// A relative view subtracts from each channel its own level at the reference point, so both
// channels read 0.00 there even where they differ, as at 800 Hz with -4 and -3.
TEST_F(ResponseWindowTest, RelativeViewReferTo1kHzOrSaysWhichPointItUses) {
    struct Case {
        std::vector<ResponsePoint> points;
        // A row of the table, which is also an index into `points`, because the table keeps the
        // order given.
        int referenceRow;
        std::string label;
    };
    const std::vector<Case> cases{
        // The box says "Relative to 1 kHz": the label adds nothing (not a second
        // "Relative to 1000 Hz").
        {ThreePoints(), 1, ""},
        // 1250 and 800 are equally near 1000 on a log scale: the lower one.
        {{Point(1250, -5, -5), Point(800, -4, -3), Point(100, -1, -1)},
         1,
         "1000 Hz not measured: relative to 800 Hz"},
        {{Point(5000, -5, -5), Point(1250, -4, -3), Point(100, -1, -1)},
         1,
         "1000 Hz not measured: relative to 1250 Hz"},
    };
    // The window is shared by all the cases. The relative view is switched off first because the
    // click below toggles the box: without this, the second case would turn it off.
    for (const Case& c : cases) {
        window.SetRelative(false);
        window.SetResult(ResultOf(c.points));
        EXPECT_EQ(ResultsControls(window).ReferenceLabel().text(), "");
        ResultsControls(window).RelativeBox().click();
        ASSERT_TRUE(window.Relative());
        EXPECT_EQ(ResultsControls(window).ReferenceLabel().text().toStdString(), c.label);
        QTableWidget& table = ResultsControls(window).Table();
        EXPECT_EQ(Text(table, c.referenceRow, 1), "0.00");
        EXPECT_EQ(Text(table, c.referenceRow, 2), "0.00");
        const ResponsePoint& reference = c.points[static_cast<std::size_t>(c.referenceRow)];
        // The level of the first row re the reference: -6.5 - (-6.0) = -0.50 in the first case and
        // -5 - (-4) = -1.00 in the other two.
        const double expected = c.points[0].RmsLeftDb - reference.RmsLeftDb;
        EXPECT_EQ(Text(table, 0, 1), DbText(expected, '.'));
        // The chart's first point is the lowest frequency, which in all three cases is the last
        // point given. In the first case it is -9.0 - (-6.0) = -3.0. The numbers have exact binary
        // forms, so plain equality is enough.
        EXPECT_EQ(Series(ResultsControls(window).Chart(), 0).points()[0].y(),
                  c.points[2].RmsLeftDb - reference.RmsLeftDb);
        auto* level =
            qobject_cast<QValueAxis*>(ResultsControls(window).Chart().axes(Qt::Vertical).front());
        EXPECT_EQ(level->titleText(), "RMS level re reference (dB)");
    }
}

TEST_F(ResponseWindowTest, NotesOfSkippedFrequenciesAreShown) {
    ResponseResult result = ResultOf(ThreePoints());
    window.SetResult(result);
    EXPECT_TRUE(ResultsControls(window).NotesLabel().isHidden());
    // The window shows notes exactly as they come and does not check them against the run: the
    // result still says 48000 Hz while the texts speak of 32000.
    result.Notes = {"Skipped 16000 Hz: at or above half the sample rate (32000 Hz)",
                    "Skipped 20000 Hz: at or above half the sample rate (32000 Hz)"};
    window.SetResult(result);
    EXPECT_FALSE(ResultsControls(window).NotesLabel().isHidden());
    EXPECT_EQ(ResultsControls(window).NotesLabel().text().toStdString(),
              result.Notes[0] + "\n" + result.Notes[1]);
}

// A point that carries a note is marked in the table, the note in each of its cells' tooltips;
// the other rows are as before.
TEST_F(ResponseWindowTest, APointWithANoteIsMarkedInTheTable) {
    ResponseResult result = ResultOf(ThreePoints());
    window.SetResult(result);
    // Read before the note is added, so the marked text can be compared with the same cell
    // unmarked, whatever its format.
    const std::string plain = ResultsControls(window).Table().item(1, 0)->text().toStdString();
    const std::string note = "1000 Hz: level unsteady, 4 dwells in a row had a burst above the "
                             "tone; the reading may be high by up to 2.40 dB";
    // PointNotes runs parallel to Points, with an empty string where there is nothing to say.
    // Entry 1 belongs to the 1000 Hz point, which is row 1 of the table.
    result.PointNotes = {"", note, ""};
    result.Notes = {note};
    window.SetResult(result);
    QTableWidget& table = ResultsControls(window).Table();
    EXPECT_EQ(table.item(1, 0)->text().toStdString(), plain + " (!)");
    for (int column = 0; column < table.columnCount(); ++column) {
        EXPECT_EQ(table.item(1, column)->toolTip().toStdString(), note) << column;
        EXPECT_EQ(table.item(0, column)->toolTip().toStdString(), "") << column;
    }
    EXPECT_EQ(table.item(0, 0)->text().toStdString().find("(!)"), std::string::npos);
}

// A result that says where it came from shows it above the table and writes it as the CSV
// file's leading lines; one without says nothing (and the CSV is the table alone).
TEST_F(ResponseWindowTest, WhereTheResultCameFromIsShownAndExported) {
    ResponseResult result = ResultOf(ThreePoints());
    window.SetResult(result);
    EXPECT_TRUE(ResultsControls(window).SourceLabel().isHidden());
    result.Source.input = "Monitor of Sonivel_Null_48000";
    result.Source.output = "Sonivel_Null_48000";
    result.Source.soundSystem = "PulseAudio 16.1";
    result.Source.sampleRate = 48000;
    // This constant gives the "16-bit integer" seen in the text expected below. Runs driven
    // through the controller name the format they really measured in.
    result.Source.sampleFormat = kResponseSampleFormat;
    result.Source.levelDb = -10.0;
    result.Source.dwellMs = 300;
    result.Source.date = "2026-12-14T21:31:03+0000";
    result.Source.program = "Sonivel 1.25";
    window.SetResult(result);
    EXPECT_FALSE(ResultsControls(window).SourceLabel().isHidden());
    EXPECT_EQ(ResultsControls(window).SourceLabel().text().toStdString(),
              "Input Monitor of Sonivel_Null_48000, output Sonivel_Null_48000, PulseAudio 16.1\n"
              "48000 Hz, 16-bit integer, -10.0 dB, dwell 300 ms, 2026-12-14T21:31:03+0000, "
              "Sonivel 1.25");
    const std::string path = folder / "described.csv";
    boxes.saveAnswers = {path};
    ResultsControls(window).ExportCsvButton().click();
    // The file must be what the engine writes for the same points and source, so the window adds
    // nothing of its own. The next check shows that the parser passes over the leading lines and
    // still finds three points.
    EXPECT_EQ(ReadBytes(path), ResponseCsv(ThreePoints(), result.Source));
    EXPECT_EQ(ParseResponseCsv(ReadBytes(path)).size(), ThreePoints().size());
}

// The balance marking: off at first; ticked, each point whose |left - right| as shown is beyond
// the limit is marked in its "Left - right" cell, a point exactly at the limit is not.
TEST_F(ResponseWindowTest, BalanceBeyondTheLimitIsMarkedPerPoint) {
    // Left - right: 0.75, 0.50 and -3.00 dB.
    window.SetResult(ResultOf(ThreePoints()));
    QCheckBox& box = *testing::FindControl<QCheckBox>(window, "balanceBox");
    QDoubleSpinBox& limit = *testing::FindControl<QDoubleSpinBox>(window, "balanceLimit");
    QLabel& label = *testing::FindControl<QLabel>(window, "balanceLabel");
    QTableWidget& table = ResultsControls(window).Table();
    EXPECT_FALSE(box.isChecked());
    // The limit has its value before the box is ticked, but no mark and no summary appear until
    // then.
    EXPECT_EQ(limit.value(), 1.0);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Text(table, row, 3).find('!'), std::string::npos) << row;
    }
    EXPECT_EQ(label.text().toStdString(), "");

    struct Case {
        double limit;
        std::vector<bool> marked;
        std::string summary;
    };
    box.setChecked(true);
    // The limits are chosen around the differences 0.75, 0.50 and 3.00. At 0.75 the first row is
    // exactly on the limit and stays unmarked, at 0.49 the middle row tips over, and at 3.0 none
    // is left, which changes the wording of the summary.
    for (const Case& c :
         {Case{1.0, {false, false, true}, "1 of 3 points beyond 1.00 dB (marked !)"},
          Case{0.6, {true, false, true}, "2 of 3 points beyond 0.60 dB (marked !)"},
          Case{0.75, {false, false, true}, "1 of 3 points beyond 0.75 dB (marked !)"},
          Case{0.49, {true, true, true}, "3 of 3 points beyond 0.49 dB (marked !)"},
          Case{3.0, {false, false, false}, "every point within 3.00 dB"}}) {
        SCOPED_TRACE(c.limit);
        limit.setValue(c.limit);
        EXPECT_EQ(label.text().toStdString(), c.summary);
        for (int row = 0; row < 3; ++row) {
            const std::string cell = Text(table, row, 3);
            // Looks for the two characters " !" at the end of the cell. The size test comes first
            // because substr with a start computed from a shorter text would throw.
            EXPECT_EQ(cell.size() > 2 && cell.substr(cell.size() - 2) == " !",
                      c.marked[static_cast<std::size_t>(row)])
                << row << ": " << cell;
        }
    }
    // The relative view judges the same absolute balance.
    limit.setValue(0.6);
    // With the limit at 0.6 dB, row 2 with its 3.00 dB stays marked and row 1 with 0.50 dB stays
    // unmarked after the change of view. Unticking the box then clears both the marks and the
    // summary.
    window.SetRelative(true);
    EXPECT_EQ(Text(table, 2, 3).substr(Text(table, 2, 3).size() - 2), " !");
    EXPECT_EQ(Text(table, 1, 3).find('!'), std::string::npos);
    box.setChecked(false);
    EXPECT_EQ(Text(table, 2, 3).find('!'), std::string::npos);
    EXPECT_EQ(label.text().toStdString(), "");
}

TEST_F(ResponseWindowTest, ExportCsvWritesTheEngineCsvWithPointsWhateverTheLocale) {
    const SeparatorScope comma(',');
    window.SetResult(ResultOf(ThreePoints()));
    // Given without a suffix, so the name of the file written shows that ".csv" is added.
    const std::string path = folder / "curve";
    boxes.saveAnswers = {path};
    ResultsControls(window).ExportCsvButton().click();
    ASSERT_EQ(boxes.saveRequests.size(), 1U);
    EXPECT_EQ(boxes.saveRequests[0].defaultSuffix, "csv");
    const std::string written = ReadBytes(path + ".csv");
    EXPECT_EQ(written, ResponseCsv(ThreePoints()));
    EXPECT_NE(written.find("-6.50"), std::string::npos);
    EXPECT_TRUE(boxes.errorBoxes.empty());

    // An existing file is replaced only when the user says so.
    boxes.saveAnswers = {path + ".csv"};
    boxes.okCancelAnswers = {false};
    // A different result is loaded before the refused overwrite. If the window wrote the file
    // despite the refusal, its contents would change; with the same points the check below could
    // not tell.
    window.SetResult(ResultOf({Point(1000, -1, -1)}));
    ResultsControls(window).ExportCsvButton().click();
    EXPECT_EQ(boxes.asked.size(), 1U);
    EXPECT_EQ(ReadBytes(path + ".csv"), written);
    // Cancelling the file dialog writes nothing.
    boxes.saveAnswers = {std::nullopt};
    // No answer from the file dialog means it was cancelled. The folder listing afterwards proves
    // that neither this nor the refused overwrite left another file, such as a temporary one.
    ResultsControls(window).ExportCsvButton().click();
    EXPECT_EQ(folder.List(), std::set<std::string>{"curve.csv"});
}

TEST_F(ResponseWindowTest, AFileThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
    window.SetResult(ResultOf(ThreePoints()));
    // The answers are used up in order, one for each click: the first for the CSV, the second for
    // the picture. The folder "missing" does not exist, so opening either file fails.
    boxes.saveAnswers = {folder / "missing/curve.csv", folder / "missing/curve.png"};
    ResultsControls(window).ExportCsvButton().click();
    ResultsControls(window).SavePictureButton().click();
    ASSERT_EQ(boxes.errorBoxes.size(), 2U);
    // rfind with position 0 is a "starts with" test. The start of the message is fixed here, and
    // the system's reason after it may vary.
    EXPECT_EQ(boxes.errorBoxes[0].rfind("Cannot write " + folder / "missing/curve.csv", 0), 0U)
        << boxes.errorBoxes[0];
    EXPECT_EQ(boxes.errorBoxes[1].rfind("Cannot write " + folder / "missing/curve.png", 0), 0U)
        << boxes.errorBoxes[1];
    EXPECT_TRUE(folder.List().empty());
}

// The colours of the two lines, somewhere in the picture.
bool HasColour(const QImage& image, QColor colour) {
    // The match is exact, so it needs at least one pixel fully covered by the line; the blended
    // pixels at a smoothed edge do not count. The line colours must be the same as the chart's or
    // nothing is found.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(ResponseWindowTest, SavePictureWritesAPngAndAnSvgOfTheFixedSize) {
    window.SetResult(ResultOf(ThreePoints()));
    // The first name has no suffix and becomes "curve.png"; the second keeps its own, and the
    // suffix decides the format.
    boxes.saveAnswers = {folder / "curve", folder / "curve.svg"};
    ResultsControls(window).SavePictureButton().click();
    ResultsControls(window).SavePictureButton().click();
    ASSERT_TRUE(boxes.errorBoxes.empty()) << boxes.errorBoxes[0];

    const std::string png = ReadBytes(folder / "curve.png");
    ASSERT_GT(png.size(), 8U);
    // The eight bytes that open any PNG file. The length is given explicitly so that the
    // comparison covers exactly these bytes.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(folder / "curve.png"), "PNG"));
    // The size is fixed for saved pictures and does not follow the window, which is not even shown
    // in this test.
    EXPECT_EQ(image.size(), QSize(800, 500));
    EXPECT_TRUE(HasColour(image, QColor(0, 90, 200)));  // left line
    EXPECT_TRUE(HasColour(image, QColor(200, 30, 30))); // right line

    const std::string svg = ReadBytes(folder / "curve.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 800 500\""), std::string::npos);
    // Finding the axis title as plain text shows that the SVG holds real text and not outlines,
    // which the label search in the axis test also needs.
    EXPECT_NE(svg.find("Frequency (Hz)"), std::string::npos);
    QSvgRenderer renderer(QString::fromStdString(folder / "curve.svg"));
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 800, 500));
}

TEST_F(ResponseWindowTest, MeasureAgainAsksTheOwnerAndEmptyResultsOfferNoExport) {
    // Clicked before any result exists: asking for a measurement must work on an empty window,
    // while the two export buttons stay disabled until there is something to save.
    ResultsControls(window).MeasureAgainButton().click();
    EXPECT_EQ(again, 1);
    EXPECT_FALSE(ResultsControls(window).ExportCsvButton().isEnabled());
    EXPECT_FALSE(ResultsControls(window).SavePictureButton().isEnabled());
    window.SetResult(ResultOf(ThreePoints()));
    EXPECT_TRUE(ResultsControls(window).ExportCsvButton().isEnabled());
}

// The session's runs, driven through the window's own list, box and buttons; the chart's
// lines read back.
TEST_F(ResponseWindowTest, EveryRunIsACurveToShowHideRenameDeleteOrReferTo) {
    // The steps form one continuing session. State such as the reference run, a hidden curve or a
    // new name carries over from one step to the next, so they cannot be reordered or run alone.
    ResultsControls controls(window);
    QListWidget* runs = testing::FindControl<QListWidget>(window, "runList");
    QComboBox* reference = testing::FindControl<QComboBox>(window, "referenceRunBox");
    QPushButton* remove = testing::FindControl<QPushButton>(window, "deleteRunButton");
    ASSERT_TRUE(runs && reference && remove);
    window.AddRun(ResultOf(ThreePoints()));
    window.AddRun(
        ResultOf({Point(10000, -7.5, -8.0), Point(1000, -6.5, -6.0), Point(31.5, -9.5, -5.0)}));
    ASSERT_EQ(runs->count(), 2);
    EXPECT_EQ(runs->item(0)->text(), "Run 1");
    // Adding a run selects it, so the table shows run 2, and its first cell is -7.50 instead of
    // run 1's -6.50.
    EXPECT_EQ(runs->currentRow(), 1); // the newest run fills the table
    EXPECT_EQ(Text(controls.Table(), 0, 1), "-7.50");

    // Asks the chart for its series at each call, so it sees the current lines after every step.
    // The order is by run, then left before right.
    const auto names = [&] {
        QStringList list;
        for (QAbstractSeries* series : controls.Chart().series()) {
            list << series->name();
        }
        return list;
    };
    // A line that is not on the chart gives an empty list, which then fails the comparison with
    // the step's points instead of crashing.
    const auto line = [&](const QString& name) {
        for (QAbstractSeries* series : controls.Chart().series()) {
            if (series->name() == name) {
                return static_cast<QLineSeries*>(series)->points();
            }
        }
        return QList<QPointF>{};
    };
    // `act` changes the session, `series` lists the lines that must be on the chart afterwards,
    // and `probe` names the one line whose points are compared.
    struct Step {
        std::function<void()> act;
        QStringList series;
        QString probe; // a line and its points, low to high frequency
        QList<QPointF> points;
    };
    const std::vector<Step> steps{
        {[] {},
         {"Run 1: Left", "Run 1: Right", "Run 2: Left", "Run 2: Right"},
         "Run 2: Left",
         {{31.5, -9.5}, {1000, -6.5}, {10000, -7.5}}},
        // Relative to run 1: its own lines flat at 0 dB, the other's the difference.
        {[&] { reference->setCurrentIndex(1); },
         {"Run 1: Left", "Run 1: Right", "Run 2: Left", "Run 2: Right"},
         "Run 2: Right",
         {{31.5, 1.0}, {1000, 0.5}, {10000, -0.75}}},
        {[&] { runs->item(0)->setCheckState(Qt::Unchecked); },
         {"Run 2: Left", "Run 2: Right"},
         "Run 2: Left",
         {{31.5, -0.5}, {1000, -0.5}, {10000, -1.0}}},
        {[&] { runs->item(1)->setText("After repair"); },
         {"After repair: Left", "After repair: Right"},
         "After repair: Left",
         {{31.5, -0.5}, {1000, -0.5}, {10000, -1.0}}},
        // Relative to 1 kHz as well: each run made 0 dB at its own 1 kHz first.
        {[&] { window.SetRelative(true); },
         {"After repair: Left", "After repair: Right"},
         "After repair: Left",
         {{31.5, 0.0}, {1000, 0.0}, {10000, -0.5}}},
        {[&] {
             // Undoes the two references, shows run 1 again and deletes it by way of the selected
             // row. With one run left the lines lose their prefix and are plain "Left" and
             // "Right", and run 2's own levels come back.
             window.SetRelative(false);
             reference->setCurrentIndex(0);
             runs->item(0)->setCheckState(Qt::Checked);
             runs->setCurrentRow(0);
             remove->click();
         },
         {"Left", "Right"},
         "Left",
         {{31.5, -9.5}, {1000, -6.5}, {10000, -7.5}}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].act();
        EXPECT_EQ(names(), steps[i].series);
        // Relative to run 1, the right line of run 2 is -5.0 - (-6.0) = 1.0 at 31.5 Hz and -8.0 -
        // (-7.25) = -0.75 at 10000 Hz. With the 1 kHz reference as well, its left line at 10000 Hz
        // is (-7.5 + 6.5) - (-6.5 + 6.0) = -0.5.
        EXPECT_EQ(line(steps[i].probe), steps[i].points);
    }
    ASSERT_EQ(runs->count(), 1);
    EXPECT_EQ(runs->item(0)->text(), "After repair");
    EXPECT_EQ(window.Runs().size(), 1U);
    EXPECT_EQ(reference->count(), 2); // none, or the one run
    // A blank name keeps the old one.
    runs->item(0)->setText("  ");
    // The edited item holds just blanks, yet the run keeps its name, so curves and exports are
    // never left without one.
    EXPECT_EQ(window.Runs()[0].Name, "After repair");
}

TEST_F(ResponseWindowTest, TheRelativeViewPutsTheChosenFrequencyAt0Db) {
    ResultsControls controls(window);
    window.SetResult(ResultOf(ThreePoints()));
    QComboBox* hz = testing::FindControl<QComboBox>(window, "referenceHzBox");
    ASSERT_NE(hz, nullptr);
    EXPECT_FALSE(hz->isEnabled()); // absolute view
    window.SetRelative(true);
    ASSERT_TRUE(hz->isEnabled());
    ASSERT_EQ(hz->count(), 3);
    // The box lists the frequencies from low to high, so its index 0 is 31.5 Hz although that is
    // the last row of the table. Without a choice by the user it stands at 1000 Hz.
    EXPECT_EQ(hz->itemText(0), "31.5 (32) Hz");
    EXPECT_EQ(hz->currentText(), "1000 Hz");
    struct Case {
        int index;
        QList<QPointF> left;
        std::string firstRowRight; // the table's 10000 Hz row
    };
    // For index 0 the left reference is -9.0, so 1000 Hz reads -6.0 + 9.0 = 3.0, and the right
    // cell of the first row is -7.25 + 6.0 = -1.25. The order 0, 2, 1 makes each case a real
    // change from the one before, starting at 1, so the box signals each time.
    for (const Case& c : {Case{0, {{31.5, 0.0}, {1000, 3.0}, {10000, 2.5}}, "-1.25"},
                          Case{2, {{31.5, -2.5}, {1000, 0.5}, {10000, 0.0}}, "0.00"},
                          Case{1, {{31.5, -3.0}, {1000, 0.0}, {10000, -0.5}}, "-0.75"}}) {
        SCOPED_TRACE(c.index);
        hz->setCurrentIndex(c.index);
        ASSERT_EQ(controls.Chart().series().size(), 2);
        EXPECT_EQ(Series(controls.Chart(), 0).name(), "Left");
        EXPECT_EQ(Series(controls.Chart(), 0).points(), c.left);
        EXPECT_EQ(Text(controls.Table(), 0, 2), c.firstRowRight);
    }
}

TEST_F(ResponseWindowTest, ExportAllWritesEveryRunWithARunColumn) {
    window.AddRun(ResultOf(ThreePoints()));
    window.AddRun(ResultOf({Point(1000, -6.5, -6.0)}));
    // The index counts from 0, so this renames the second run. The comma in the new name is there
    // to force quoting; unquoted, it would shift every later column of the row.
    window.RenameRun(1, "Amp, after");
    const std::string path = folder / "all.csv";
    boxes.saveAnswers = {path};
    testing::FindControl<QPushButton>(window, "exportAllButton")->click();
    const std::string csv = ReadBytes(path);
    // The header of the all-runs file is the header of a single export with one column in front.
    // Taking it from ResponseCsv keeps this test right when columns are added.
    const std::string header = CsvLineOf(ResponseCsv(ThreePoints()));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "run," + header);
    // Four rows: three of run 1, one of the renamed run (its name quoted: it holds a comma).
    std::size_t rows = 0;
    // Counts each CR LF that has text after it, which is one for each row below the header. The CR
    // LF that closes the file starts no row and ends the loop.
    for (std::size_t at = csv.find("\r\n"); at + 2 < csv.size(); at = csv.find("\r\n", at + 2)) {
        ++rows;
    }
    EXPECT_EQ(rows, 4U);
    EXPECT_NE(csv.find("\r\n\"Run 1\",10000,10000,-7.00,"), std::string::npos) << csv;
    // The first two numbers are the nominal and the played frequency, both 1000. The next two are
    // the peaks, 0.5 dB below the RMS levels of -6.5 and -6.0.
    EXPECT_NE(csv.find("\r\n\"Amp, after\",1000,1000,-7.00,-6.50,"), std::string::npos) << csv;
}

TEST(ResponsePicture, RendersTheSamePlotAsTheWindowWithoutOne) {
    const QImage image = RenderResponseImage(ThreePoints(), ResponseChartView{});
    EXPECT_EQ(image.size(), QSize(800, 500));
    EXPECT_TRUE(HasColour(image, QColor(0, 90, 200)));
    EXPECT_TRUE(HasColour(image, QColor(200, 30, 30)));
    EXPECT_EQ(PictureFormatFor("a/b.SVG"), PictureFormat::Svg);
    EXPECT_EQ(PictureFormatFor("a/b.png"), PictureFormat::Png);
    // Only the suffix of the last path part counts, in upper or lower case. Here "svg" belongs to
    // the folder and the file has no suffix, so the format falls back to PNG.
    EXPECT_EQ(PictureFormatFor("a.svg/b"), PictureFormat::Png);
}

// ---- the set-up dialogs and the progress

TEST(ResponseSetupDialog, StartsFromTheDefaultsAndAnswersWhatIsChosen) {
    // Level and dwell are both below their ranges on purpose, to see that the dialog pulls stored
    // values into range instead of showing or returning them.
    const ResponseRequest defaults{FrequencySource::StandardList, -73.0, 5};
    ResponseSetupDialog dialog(defaults, 48000);
    EXPECT_TRUE(testing::FindControl<QRadioButton>(dialog, "standardListButton")->isChecked());
    EXPECT_EQ(testing::FindControl<QDoubleSpinBox>(dialog, "levelBox")->value(),
              kMeasureLevelMin); // held to the generator's range
    EXPECT_EQ(testing::FindControl<QSpinBox>(dialog, "dwellBox")->value(), kMinDwellMs);
    EXPECT_TRUE(testing::FindControl<QLabel>(dialog, "rateNote")
                    ->isHidden()); // 48000 plays every ISO centre

    testing::FindControl<QRadioButton>(dialog, "thirdOctaveButton")->click();
    testing::FindControl<QDoubleSpinBox>(dialog, "levelBox")->setValue(-12.25);
    testing::FindControl<QSpinBox>(dialog, "dwellBox")->setValue(500);
    // Request reads the widgets as they stand; the dialog need not be shown or accepted.
    const ResponseRequest chosen = dialog.Request();
    EXPECT_EQ(chosen.Source, FrequencySource::ThirdOctave);
    EXPECT_EQ(chosen.Level, -12.25);
    EXPECT_EQ(chosen.DwellMs, 500);
}

TEST(ResponseSetupDialog, OffersSteppedSineOrASweepWithItsLengthAndSmoothing) {
    ResponseRequest defaults{FrequencySource::ThirdOctave, -10.0, 300};
    {
        ResponseSetupDialog dialog(defaults, 48000);
        auto* stepped = testing::FindControl<QRadioButton>(dialog, "steppedButton");
        auto* sweep = testing::FindControl<QRadioButton>(dialog, "sweepButton");
        auto* seconds = testing::FindControl<QDoubleSpinBox>(dialog, "sweepSecondsBox");
        auto* smoothing = testing::FindControl<QComboBox>(dialog, "smoothingBox");
        ASSERT_TRUE(stepped && sweep && seconds && smoothing);
        EXPECT_EQ(stepped->text(), "Stepped sine");
        EXPECT_EQ(sweep->text(), "Sweep");
        EXPECT_TRUE(stepped->isChecked()); // the default method
        // The length belongs to the sweep alone, so it is disabled while the stepped method is
        // chosen. It still shows a usable value for the moment the user switches.
        EXPECT_FALSE(seconds->isEnabled());
        EXPECT_EQ(seconds->value(), 2.0);
        // The output's loop holds 8 s at 48000 Hz, 0.1 s of them the lead of silence.
        EXPECT_EQ(seconds->maximum(), 7.9);
        QStringList texts;
        for (int i = 0; i < smoothing->count(); ++i) {
            texts << smoothing->itemText(i);
        }
        EXPECT_EQ(texts, QStringList({"none", "1/48", "1/24", "1/12", "1/6", "1/3"}));
        EXPECT_EQ(smoothing->currentText(), "none");

        sweep->click();
        EXPECT_TRUE(seconds->isEnabled());
        // The dwell is disabled for a sweep, but its 300 ms still comes back in the request below,
        // so switching back to the stepped method later does not lose it.
        EXPECT_FALSE(testing::FindControl<QSpinBox>(dialog, "dwellBox")->isEnabled());
        seconds->setValue(0.5);
        smoothing->setCurrentIndex(4);
        const ResponseRequest chosen = dialog.Request();
        EXPECT_EQ(chosen.Method, MeasureMethod::Sweep);
        EXPECT_EQ(chosen.SweepSeconds, 0.5);
        // Index 4 of the box is "1/6", and the request carries the denominator, 6.
        EXPECT_EQ(chosen.Smoothing, 6);
        EXPECT_EQ(chosen.Source, FrequencySource::ThirdOctave); // the rest stays as it was
        EXPECT_EQ(chosen.DwellMs, 300);
        defaults = chosen;
    }
    // The next time starts from the last choice.
    ResponseSetupDialog again(defaults, 96000);
    EXPECT_TRUE(testing::FindControl<QRadioButton>(again, "sweepButton")->isChecked());
    EXPECT_EQ(testing::FindControl<QComboBox>(again, "smoothingBox")->currentText(), "1/6");
    // The loop holds a fixed number of frames, 8 * 48000 = 384000. At 96000 Hz that is 4 s, less
    // 0.1 s of silence in front: 3.9 s.
    EXPECT_EQ(testing::FindControl<QDoubleSpinBox>(again, "sweepSecondsBox")->maximum(), 3.9);
}

TEST(ResponseSetupDialog, SaysWhichCentresTheRateCannotPlayInTheLocaleNotation) {
    const SeparatorScope comma(',');
    ResponseSetupDialog dialog({FrequencySource::CurrentList, -6.5, 300}, 32000);
    // The note about the centres is shown although the current list is chosen here, so the user
    // reads it before picking that source.
    EXPECT_TRUE(testing::FindControl<QRadioButton>(dialog, "currentListButton")->isChecked());
    EXPECT_FALSE(testing::FindControl<QLabel>(dialog, "rateNote")->isHidden());
    EXPECT_EQ(testing::FindControl<QLabel>(dialog, "rateNote")->text(),
              "At 32000 Hz the 2 centres from 16000 Hz up are skipped (at or above half the "
              "sample rate).");
    EXPECT_EQ(testing::FindControl<QDoubleSpinBox>(dialog, "levelBox")->text(), "-6,50 dB");
}

TEST(LogSetupDialog, FileFromBrowseAndIntervalHeldToItsRange) {
    RecordingPrompts boxes;
    TempFolder folder;
    // An empty path stands for "no file chosen yet" and keeps OK disabled. The interval is kept in
    // milliseconds but edited in seconds, so 1000 shows as 1.0.
    LogSetupDialog dialog({"", 1000}, boxes);
    EXPECT_FALSE(testing::FindControl<QPushButton>(dialog, "okButton")->isEnabled()); // no file yet
    EXPECT_EQ(testing::FindControl<QDoubleSpinBox>(dialog, "intervalBox")->value(), 1.0);
    boxes.saveAnswers = {folder / "levels"};
    testing::FindControl<QPushButton>(dialog, "browseButton")->click();
    ASSERT_EQ(boxes.saveRequests.size(), 1U);
    EXPECT_EQ(boxes.saveRequests[0].filter, "CSV files (*.csv)");
    EXPECT_EQ(testing::FindControl<QLineEdit>(dialog, "pathBox")->text().toStdString(),
              folder / "levels.csv");
    EXPECT_TRUE(testing::FindControl<QPushButton>(dialog, "okButton")->isEnabled());
    struct Case {
        double seconds;
        std::int32_t ms;
    };
    // The box holds the interval between 0.1 and 60 s: 0.05 becomes 100 ms and 61.0 becomes 60000
    // ms, while 2.5 passes unchanged.
    for (const Case c : {Case{0.05, 100}, Case{0.1, 100}, Case{2.5, 2500}, Case{61.0, 60000}}) {
        testing::FindControl<QDoubleSpinBox>(dialog, "intervalBox")->setValue(c.seconds);
        EXPECT_EQ(dialog.Request().IntervalMs, c.ms) << c.seconds;
    }
    EXPECT_EQ(dialog.Request().Path, folder / "levels.csv");
}

TEST(ResponseProgressDialog, TextForEachPhase) {
    // The two numbers after the phase are the points already done and the total, then comes the
    // frequency. The text counts from one, so 4 done reads as "5 of 18". The quiet phase plays no
    // tone and names no frequency.
    struct Case {
        ResponseProgress progress;
        std::string text;
    };
    const std::vector<Case> cases{
        {{ResponsePhase::Quiet, 0, 18, 0}, "Waiting for a quiet input..."},
        {{ResponsePhase::Onset, 0, 18, 20000}, "Measuring the round trip at 20000 Hz..."},
        {{ResponsePhase::Settling, 4, 18, 8000}, "Measuring 8000 Hz (5 of 18)"},
        {{ResponsePhase::Dwelling, 17, 18, 20}, "Measuring 20 Hz (18 of 18)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressText(c.progress), c.text);
    }
}

// ---- the response run through its controller

class ResponseControllerTest : public ::testing::Test {
protected:
    // Lets the run's worker read the device until the run has ended and its end is taken in.
    void FeedUntilDone(int seconds = 60) {
        // A pause count of 0 lifts any pause set earlier, so a run held by FeedUntilPlays goes on
        // from where it waits. The outcome of the wait is dropped here; a timeout shows in what
        // the test checks next.
        host.PauseAt(0);
        WaitUntil([&] { return !controller.Running(); }, seconds);
        QCoreApplication::processEvents();
    }
    // Lets the run go on until the host has been asked to play `plays` tones (and the run has
    // been given the block after the last); the run waits there, its progress shown.
    void FeedUntilPlays(std::size_t plays) {
        // Waiting ends on a pause or on the end of the run, so a run that stops early does not
        // cost the full 60 s. Tests that need the pause check Plays or Running afterwards.
        host.PauseAt(plays);
        WaitUntil([&] { return host.Paused() || !controller.Running(); }, 60);
        QCoreApplication::processEvents();
    }
    // The same after `blocks` blocks.
    void FeedBlocks(std::size_t blocks) {
        host.PauseAt(0, blocks);
        WaitUntil([&] { return host.Paused() || !controller.Running(); }, 60);
        QCoreApplication::processEvents();
    }
    // Keeps this thread's event loop turning while it waits, because the worker's progress and end
    // reach the controller through it; a plain sleep would leave Running true forever. The
    // condition is tested before the clock, so one that already holds succeeds at once.
    template <class Done>
    static bool WaitUntil(Done done, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // The controller is handed the host, the prompts, the boxes and the parent, so these are
    // declared before it and outlive it. Tests may change the host's rate, list, device and
    // generator before they call Start.
    DeviceHost host{48000};
    ScriptedMeasurePrompts prompts;
    RecordingPrompts boxes;
    QWidget parent;
    ResponseController controller{host, prompts, boxes, &parent};
    ErrorBoxRoute errorRoute{boxes};
};

TEST_F(ResponseControllerTest, ARunPlaysEveryFrequencyShowsTheResultsAndRestoresTheGenerator) {
    host.device = testing::SyntheticDevice(48000, 700, 0.5, 1.0, 0.0); // left 6.02 dB down
    controller.Start({FrequencySource::CurrentList, -10.0, 50});
    ASSERT_TRUE(controller.Running());
    ResponseProgressDialog* progress = controller.Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    // The log gets one letter for each call: here one P for each of the three tones, and a single
    // E when the generator is given back. Comparing the whole string also catches a call too many
    // or in the wrong order.
    EXPECT_EQ(host.log, "BSPPPE");
    EXPECT_EQ(host.played, (std::vector<std::int32_t>{5000, 1000, 100}));
    // The generator must be as it was before the run, and not left at the last tone of 100 Hz and
    // -10 dB.
    EXPECT_EQ(host.generator.On, true);
    EXPECT_EQ(host.generator.Frequency, 440);
    EXPECT_EQ(host.generator.Level, -6.0);
    EXPECT_FALSE(progress->isVisible());

    ResponseWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const std::vector<ResponsePoint>& points = window->Result().Points;
    ASSERT_EQ(points.size(), 3U);
    for (const ResponsePoint& point : points) {
        // Half the amplitude is 20 * log10(0.5) = -6.02 dB, so the left channel must read about
        // -16.02 while the right stays at -10.
        EXPECT_NEAR(point.RmsLeftDb, -10.0 + 20.0 * std::log10(0.5), 0.02) << point.Nominal;
        EXPECT_NEAR(point.RmsRightDb, -10.0, 0.02) << point.Nominal;
    }
    EXPECT_EQ(ResultsControls(*window).Table().rowCount(), 3);
    EXPECT_EQ(window->Result().SampleRate, 48000);
    EXPECT_EQ(window->Result().Level, -10.0);
    // A stepped run finds the round trip from the onset of its first tone, which comes out later
    // than the device's delay of 700 frames. The sweep test below reads the 700 exactly.
    EXPECT_GT(window->Result().RoundTripFrames, 700);
    // The results name the format the run measured in.
    EXPECT_EQ(window->Result().Source.sampleFormat, "32-bit float");
    // Nothing comes after the end.
    QTest::qWait(50);
    EXPECT_EQ(host.log, "BSPPPE");
}

TEST_F(ResponseControllerTest, ProgressFollowsTheFrequencyAndCancelRestoresTheGenerator) {
    // Off, with an odd frequency and level, so the restored state cannot be confused with the
    // host's usual one or with a tone of the run.
    host.generator = {false, 1234, -20.0};
    controller.Start({FrequencySource::StandardList, -3.0, 300});
    FeedUntilPlays(3);
    ASSERT_EQ(host.Plays(), 3U);
    ResponseProgressDialog* progress = controller.Progress();
    ASSERT_NE(progress, nullptr);
    QLabel* status = testing::FindControl<QLabel>(*progress, "statusLabel");
    QProgressBar* bar = testing::FindControl<QProgressBar>(*progress, "progressBar");
    QPushButton* cancel = testing::FindControl<QPushButton>(*progress, "cancelButton");
    ASSERT_TRUE(status != nullptr && bar != nullptr && cancel != nullptr);
    EXPECT_EQ(status->text(), "Measuring 15000 Hz (3 of 18)");
    // When the third tone is asked for, two points are complete. The bar therefore stands at 2
    // while the text names the third of 18.
    EXPECT_EQ(bar->value(), 2);
    EXPECT_EQ(bar->maximum(), 18);

    // The run is paused in the host at this moment, so the cancel is taken in once FeedUntilDone
    // lets it go on. The log then shows three plays and no fourth.
    cancel->click();
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    EXPECT_EQ(host.log, "BSPPPE");
    EXPECT_EQ(host.generator.On, false);
    EXPECT_EQ(host.generator.Frequency, 1234);
    EXPECT_EQ(host.generator.Level, -20.0);
    EXPECT_FALSE(progress->isVisible());
    // The two points measured before the Cancel are kept, marked incomplete.
    ResponseWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->Result().Points.size(), 2U);
    EXPECT_EQ(window->Result().Points[0].Frequency, 20000);
    EXPECT_EQ(window->Result().Points[1].Frequency, 18000);
    EXPECT_EQ(window->Result().Source.incomplete, "2 of 18 frequencies measured; cancelled");
    QTest::qWait(50);
    EXPECT_EQ(host.log, "BSPPPE");
    // A cancel is the user's own wish, so no message box follows it, unlike the lost device and
    // the failures in the tests below.
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(ResponseControllerTest, ALostDeviceEndsTheRunAtOnceNamesItAndKeepsThePointsSoFar) {
    host.device = testing::SyntheticDevice(48000, 700, 1.0, 0.5, 0.0); // right 6.02 dB down
    controller.Start({FrequencySource::StandardList, -10.0, 50});
    // The fourth play is asked for after the third point is complete, so the tone being measured
    // when the device goes is dropped and three points remain.
    FeedUntilPlays(4); // three points measured
    ASSERT_TRUE(controller.Running());
    controller.DeviceLost("Test Card");
    // At its next block: no waiting for the input's silence.
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    EXPECT_EQ(host.log, "BSPPPPE");
    EXPECT_EQ(host.generator.Frequency, 440);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1U);
    EXPECT_EQ(boxes.messages[0].Line(),
              "Measure Response: The measurement stopped: the device \"Test Card\" was lost.");
    ResponseWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const ResponseResult& result = window->Result();
    ASSERT_EQ(result.Points.size(), 3U);
    for (const ResponsePoint& point : result.Points) {
        EXPECT_NEAR(point.RmsLeftDb, -10.0, 0.02) << point.Nominal;
        EXPECT_NEAR(point.RmsRightDb, -10.0 + 20.0 * std::log10(0.5), 0.02) << point.Nominal;
    }
    // One sentence is expected in four places: the result's source, the label in the window, the
    // leading lines of the CSV file, and the source parsed back from that file.
    const std::string why = "3 of 18 frequencies measured; the device \"Test Card\" was lost";
    EXPECT_EQ(result.Source.incomplete, why);
    EXPECT_EQ(window->windowTitle().toStdString(), "Frequency Response (incomplete)");
    EXPECT_FALSE(ResultsControls(*window).IncompleteLabel().isHidden());
    EXPECT_EQ(ResultsControls(*window).IncompleteLabel().text().toStdString(),
              "Incomplete: " + why + ".");
    EXPECT_EQ(ResultsControls(*window).Table().rowCount(), 3);
    // The export says so too, and reads back whole.
    TempFolder folder;
    const std::string path = folder / "cut.csv";
    boxes.saveAnswers = {path};
    ResultsControls(*window).ExportCsvButton().click();
    const std::string written = ReadBytes(path);
    EXPECT_NE(written.find("# incomplete: " + why + "\r\n"), std::string::npos) << written;
    EXPECT_EQ(ParseResponseCsv(written).size(), 3U);
    EXPECT_EQ(ParseSourceCsvLines(written).incomplete, why);

    // A whole run afterwards shows no trace of it.
    ResultsControls(*window).MeasureAgainButton().click();
    // The argument is a limit in seconds, set so high that it plays no part for the full list of
    // 18 frequencies; the wait ends as soon as the run does.
    FeedUntilDone(20000);
    EXPECT_EQ(window->Result().Points.size(), 18U);
    EXPECT_TRUE(ResultsControls(*window).IncompleteLabel().isHidden());
    EXPECT_EQ(window->windowTitle().toStdString(), "Frequency Response");
}

TEST_F(ResponseControllerTest, ARunLostBeforeItsFirstPointShowsNoResultsButSaysWhy) {
    controller.Start({FrequencySource::CurrentList, -10.0, 20});
    FeedUntilPlays(1);
    controller.DeviceLost("Test Card");
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    // With no point measured there is nothing to show, so no results window is made at all. The
    // message alone tells the user what happened.
    EXPECT_EQ(controller.Window(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1U);
    // Nothing of the run comes later: no second message.
    QTest::qWait(300);
    EXPECT_EQ(boxes.messages.size(), 1U);
}

TEST_F(ResponseControllerTest, TheCommandOffersTheGeneratorLevelThenTheLastChoice) {
    // No answer is set yet, which the scripted prompts treat as a cancelled dialog. The empty log
    // proves that the host was not touched.
    controller.MeasureResponseCommand(); // the user cancels the set-up
    ASSERT_EQ(prompts.responseDefaults.size(), 1U);
    EXPECT_EQ(prompts.responseDefaults[0].Level, -6.0);
    EXPECT_EQ(prompts.responseDefaults[0].DwellMs, kDefaultDwellMs);
    EXPECT_EQ(prompts.responseDefaults[0].Source, FrequencySource::CurrentList);
    EXPECT_EQ(host.log, "");

    prompts.responseAnswer = ResponseRequest{FrequencySource::ThirdOctave, -12.5, 300};
    // The rate and the synthetic device have to change together, since the device works out its
    // signal for the rate it is built with.
    host.rate = 32000;
    host.device = testing::SyntheticDevice(32000, 300, 1.0, 1.0, 0.0);
    controller.MeasureResponseCommand();
    ASSERT_TRUE(controller.Running());
    FeedUntilDone(20000);
    ResponseWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    const ResponseResult& result = window->Result();
    // Of the 31 centres, 16000 and 20000 Hz are not below half of 32000 and are left out: 31 - 2 =
    // 29. Each one left out gives a note.
    EXPECT_EQ(result.Points.size(), 29U); // 16 and 20 kHz are not below 16 kHz
    EXPECT_EQ(result.Notes.size(), 2U);
    EXPECT_EQ(ResultsControls(*window).NotesLabel().text().count("Skipped"), 2);
    for (const ResponsePoint& point : result.Points) {
        EXPECT_NEAR(point.RmsLeftDb, -12.5, 0.05) << point.Nominal;
    }

    controller.MeasureResponseCommand();
    ASSERT_EQ(prompts.responseDefaults.size(), 3U);
    EXPECT_EQ(prompts.responseDefaults[2].Source, FrequencySource::ThirdOctave);
    // The last choice of -12.5 now goes before the generator's level of -6.0, which was offered
    // the first time.
    EXPECT_EQ(prompts.responseDefaults[2].Level, -12.5);
    EXPECT_EQ(prompts.responseDefaults[2].DwellMs, 300);
}

TEST_F(ResponseControllerTest, MeasureAgainRunsTheSameSetUpOnceMore) {
    controller.Start({FrequencySource::CurrentList, -10.0, 20});
    FeedUntilDone();
    ResponseWindow* window = controller.Window();
    ASSERT_NE(window, nullptr);
    // The request holds the source and not the frequencies, so the repeated run reads the list as
    // it is now. That gives one tone, and the log gains a second group with a single P.
    host.currentList = {2000};
    ResultsControls(*window).MeasureAgainButton().click();
    ASSERT_TRUE(controller.Running());
    FeedUntilDone();
    EXPECT_EQ(host.log, "BSPPPEBSPE");
    const std::vector<ResponsePoint>& points = window->Result().Points;
    ASSERT_EQ(points.size(), 1U);
    EXPECT_EQ(points.front().Frequency, 2000);
}

TEST_F(ResponseControllerTest, ARunThatCannotStartSaysWhy) {
    host.currentList.clear();
    controller.Start({FrequencySource::CurrentList, -10.0, 20});
    host.rate = 0;
    // Uses the standard list so that the empty current list cannot be the reason again; the rate
    // of 0 stands for streams that are not open. Both starts are refused before the host is asked
    // for anything, so the log stays empty.
    controller.Start({FrequencySource::StandardList, -10.0, 20});
    EXPECT_FALSE(controller.Running());
    EXPECT_EQ(host.log, "");
    ASSERT_EQ(boxes.messages.size(), 2U);
    EXPECT_EQ(boxes.messages[0].Line(), "Measure Response: The frequency list is empty.");
    EXPECT_EQ(boxes.messages[1].Line().rfind("Measure Response: No input and output are open", 0),
              0U);
}

TEST_F(ResponseControllerTest, AnInputThatStopsDeliveringEndsTheRunWithAMessage) {
    host.stallAtPlays = 1; // as the measuring session reports an input that gives nothing
    controller.Start({FrequencySource::CurrentList, -10.0, 20});
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    // The first tone was asked for and the run got no further, yet E still follows: the generator
    // is given back on this path too.
    EXPECT_EQ(host.log, "BSPE");
    EXPECT_EQ(host.generator.Frequency, 440);
    ASSERT_EQ(boxes.messages.size(), 1U);
    EXPECT_EQ(boxes.messages[0].Line(), "Measure Response: The measurement stopped: input device "
                                        "\"Test Card\": no audio arrives.");
}

TEST_F(ResponseControllerTest, AFailedRunRestoresTheGeneratorAndSaysWhy) {
    // A device that passes nothing: the onset of the first tone never comes.
    host.device = testing::SyntheticDevice(48000, 10, 0.0, 0.0, 0.0);
    controller.Start({FrequencySource::CurrentList, -10.0, 20});
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    EXPECT_EQ(host.log, "BSPE");
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1U);
    // Only the start of the sentence is fixed, as the reason comes from the run itself. The tests
    // for a lost device and a silent input compare their whole text.
    EXPECT_EQ(boxes.messages[0].Line().rfind("Measure Response: The measurement stopped: ", 0), 0U);
    EXPECT_EQ(controller.Window(), nullptr);
}

// The 300 is the dwell, which a sweep has no use for. The smoothing is the denominator of the
// fraction, as in the dialog, where "1/6" gives 6.
ResponseRequest SweepRequest(FrequencySource source, double level, double seconds,
                             std::int32_t smoothing) {
    ResponseRequest request{source, level, 300};
    request.Method = MeasureMethod::Sweep;
    request.SweepSeconds = seconds;
    request.Smoothing = smoothing;
    return request;
}

// The sweep against the synthetic device: 700 frames of delay, the left channel at a fixed
// gain, the right through a one-pole low-pass whose gain is known in closed form.
TEST_F(ResponseControllerTest, ASweepReadsTheDeviceAtEveryFrequencyAndItsLatency) {
    struct Case {
        double seconds;
        double level;
        double gainLeft;
        double cornerRight;
    };
    for (const Case& c : {Case{2.0, -10.0, 0.5, 2000.0}, Case{0.5, -20.0, 0.25, 500.0},
                          Case{1.0, -6.0, 1.0, 8000.0}}) {
        SCOPED_TRACE(c.seconds);
        // The host and the controller live through all the cases, so the log is emptied to show
        // the letters of one run. The results window is kept from case to case as well.
        host.log.clear();
        host.device = testing::SyntheticDevice(48000, 700, c.gainLeft, 1.0, c.cornerRight);
        controller.Start(SweepRequest(FrequencySource::ThirdOctave, c.level, c.seconds, 0));
        ASSERT_TRUE(controller.Running());
        FeedUntilDone();
        ASSERT_FALSE(controller.Running());
        EXPECT_EQ(host.log, "BSWE"); // silence, the sweep once, the generator given back
        EXPECT_EQ(host.generator.Frequency, 440);
        EXPECT_EQ(host.generator.Level, -6.0);
        ResponseWindow* window = controller.Window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        const ResponseResult& result = window->Result();
        // The sweep finds the delay to the frame, so it is compared exactly with the 700 frames
        // the device was built with.
        EXPECT_EQ(result.RoundTripFrames, 700);
        EXPECT_EQ(result.Level, c.level);
        // The 31 ISO centres, 20 Hz to 20 kHz, all inside the swept band.
        ASSERT_EQ(result.Points.size(), 31U);
        // The sweep's peak is the tone's peak at the level: the readings are dB re full
        // scale of a sine at that level through the device.
        const double wire =
            20.0 * std::log10(std::round(std::pow(10.0, c.level / 20.0) * 32767.0) / 32768.0);
        for (const ResponsePoint& p : result.Points) {
            if (p.Nominal < 25.0 || p.Nominal > 16000.0) {
                continue; // the fades' octave edges
            }
            // The left gain is the same at all frequencies. For -10 dB and a gain of 0.5 the
            // reading is about -16.02 dB at every centre compared.
            const double left = wire + 20.0 * std::log10(c.gainLeft);
            // The right channel's expected value comes from the filter's formula at each centre,
            // so the test checks the shape of the curve and not just one level.
            const double right = wire + 20.0 * std::log10(host.device.RightFilterGain(p.Nominal));
            EXPECT_NEAR(p.RmsLeftDb, left, 0.05) << p.Nominal;
            EXPECT_NEAR(p.RmsRightDb, right, 0.05) << p.Nominal;
        }
        EXPECT_EQ(ResultsControls(*window).Table().rowCount(), 31);
        // The sweep is played and captured in 16 bits, while the stepped run against the same host
        // reports 32-bit float.
        EXPECT_EQ(result.Source.sampleFormat, "16-bit integer");
    }
}

TEST_F(ResponseControllerTest, ASweepShowsItsProgressAndCancelGivesTheGeneratorBack) {
    host.generator = {false, 1234, -20.0};
    controller.Start(SweepRequest(FrequencySource::CurrentList, -10.0, 2.0, 12));
    // At 40 blocks the sweep is well under way. After the 12 blocks of silence, 28 * 1024 = 28672
    // of the 136800 frames are in, which makes 20.96 percent and shows as 21.
    FeedBlocks(40);
    ResponseProgressDialog* progress = controller.Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    QLabel* status = testing::FindControl<QLabel>(*progress, "statusLabel");
    QProgressBar* bar = testing::FindControl<QProgressBar>(*progress, "progressBar");
    EXPECT_EQ(status->text(), "Measuring the sweep, 20 Hz to 20000 Hz");
    // 12 blocks of silence first, then 28 of the 2.85 s capture (the lead, the sweep, the
    // tail).
    EXPECT_EQ(bar->value(), static_cast<int>(std::lround(100.0 * (40 - 12) * 1024 / 136800.0)));
    EXPECT_EQ(host.log, "BSW");
    testing::FindControl<QPushButton>(*progress, "cancelButton")->click();
    FeedUntilDone();
    EXPECT_FALSE(controller.Running());
    EXPECT_EQ(host.log, "BSWE");
    EXPECT_EQ(host.generator.On, false);
    EXPECT_EQ(host.generator.Frequency, 1234);
    // Part of a sweep gives no point at all, so a cancel leaves no window, whereas a cancelled
    // stepped run keeps the points it finished.
    EXPECT_EQ(controller.Window(), nullptr);
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(ResponseControllerTest, ASweepThatCannotPlayOrDoesNotComeBackSaysWhy) {
    struct Case {
        bool plays;
        double gain;
        std::string message;
    };
    // A signal the output cannot take is the session's failure (a sentence of its own); a
    // sweep that does not come back is the run's.
    for (const Case& c : {Case{false, 1.0, "the output cannot play the sweep."},
                          Case{true, 0.0, "no sweep came back from the output within 0.8 s"}}) {
        SCOPED_TRACE(c.message);
        // Messages are emptied for each case because the boxes are shared; the count of one below
        // would otherwise fail in the second case.
        boxes.messages.clear();
        host.signalPlays = c.plays;
        host.device = testing::SyntheticDevice(48000, 10, c.gain, c.gain, 0.0);
        controller.Start(SweepRequest(FrequencySource::CurrentList, -10.0, 0.5, 0));
        FeedUntilDone();
        EXPECT_FALSE(controller.Running());
        EXPECT_EQ(host.generator.Frequency, 440);
        QCoreApplication::processEvents();
        ASSERT_EQ(boxes.messages.size(), 1U);
        EXPECT_EQ(boxes.messages[0].Line(),
                  "Measure Response: The measurement stopped: " + c.message);
        EXPECT_EQ(controller.Window(), nullptr);
    }
}

// ---- the read-out log

class LogControllerTest : public ::testing::Test {
protected:
    // Feeds blocks for `ms` milliseconds of real time (the log's clock).
    void FeedFor(int ms) {
        // The log measures its intervals in real time, so blocks have to be spread over it and
        // cannot be fed in one go. qWait also runs the event loop, which lets the log's timer fire
        // between blocks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            log.OnBlock(host.NextBlock(256));
            QTest::qWait(10);
        }
    }
    // Counts line ends, not lines: text after the last line end does not count. A log with a
    // header and n whole lines gives n + 1.
    static int Lines(const std::string& text) {
        int lines = 0;
        for (const char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        return lines;
    }

    DeviceHost host{48000};
    ScriptedMeasurePrompts prompts;
    RecordingPrompts boxes;
    // Keeps each call of the check mark callback in order, so a test sees repeated calls as well
    // as the final state. Declared before the log, whose callback writes into it.
    std::vector<bool> checks;
    LogController log{host, prompts, boxes, [this](bool on) { checks.push_back(on); }};
    TempFolder folder;
};

TEST_F(LogControllerTest, LinesEveryIntervalWhileRunningAndTheCheckMarkFollows) {
    host.device.Play(1000, -20.0);
    prompts.logAnswer = LogRequest{folder / "levels.csv", 100};
    log.LogReadoutsCommand();
    ASSERT_TRUE(log.Running());
    EXPECT_EQ(checks, std::vector<bool>{true});
    ASSERT_EQ(prompts.logDefaults.size(), 1U);
    EXPECT_EQ(prompts.logDefaults[0].IntervalMs, 1000);
    FeedFor(550);
    // The same command starts and stops the log. On the second call no set-up is asked for, the
    // log is running and just ends.
    log.LogReadoutsCommand(); // again: stops
    EXPECT_FALSE(log.Running());
    EXPECT_EQ(checks, (std::vector<bool>{true, false}));

    const std::string text = ReadBytes(folder / "levels.csv");
    ASSERT_EQ(text.rfind(LogHeaderCsv(), 0), 0U);
    const int lines = Lines(text) - 1;
    // 550 ms at 100 ms for each line should give about five. One more or fewer is allowed because
    // the feeding depends on real time, but the file and the log's own count must agree exactly.
    EXPECT_GE(lines, 4);
    EXPECT_LE(lines, 6);
    EXPECT_EQ(lines, log.LinesWritten());
    // The generator as it plays, and the level of a -20 dB sine.
    EXPECT_NE(text.find(",-20.00,-20.00,0,0,440,-6.00\r\n"), std::string::npos) << text;
    FeedFor(150);
    EXPECT_EQ(ReadBytes(folder / "levels.csv"), text); // stopped: nothing more
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(LogControllerTest, ATimerWritesTheLastIntervalWhenNoBlockArrives) {
    ASSERT_TRUE(log.Start({folder / "levels.csv", 100}));
    log.OnBlock(host.NextBlock(256));
    QTest::qWait(300);
    // One block arrives and then nothing for 300 ms. The interval holding that block is written by
    // the timer, and the empty ones after it add no lines, so the count is 1 and not 3. The file
    // has 2 with the header.
    EXPECT_EQ(log.LinesWritten(), 1);
    EXPECT_EQ(Lines(ReadBytes(folder / "levels.csv")), 2);
}

TEST_F(LogControllerTest, AFileThatCannotBeOpenedSaysSoAndLeavesTheLogStopped) {
    prompts.logAnswer = LogRequest{"/dev/full", 1000};
    log.LogReadoutsCommand();
    EXPECT_FALSE(log.Running());
    // The callback is made with false although the log never ran. A checkable menu item ticks
    // itself when clicked, so it has to be told to take the mark back, and the same goes for the
    // cancelled set-up below.
    EXPECT_EQ(checks, std::vector<bool>{false});
    ASSERT_EQ(boxes.messages.size(), 1U);
    EXPECT_EQ(boxes.messages[0].Line(),
              "Log Read-outs: Cannot write the log file /dev/full: No space left on device.");
    // A cancelled set-up starts nothing either.
    prompts.logAnswer.reset();
    log.LogReadoutsCommand();
    EXPECT_FALSE(log.Running());
    EXPECT_EQ(checks, (std::vector<bool>{false, false}));
}

TEST_F(LogControllerTest, AWriteFailureWhileRunningStopsTheLogWithAMessage) {
    const std::string path = folder / "levels.csv";
    ASSERT_TRUE(log.Start({path, 100}));
    FeedFor(250);
    ASSERT_GE(log.LinesWritten(), 1);
    // Read while the log is still open, so each line must already have reached the file when it is
    // counted. The text also fixes the size at which the next write will fail.
    const std::string written = ReadBytes(path);

    // Writing past the file size limit raises SIGXFSZ, which would end the test program. Ignored,
    // the write fails with "File too large" instead, and the log can handle it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    // The soft limit is set to the present size, so not one more byte fits. The hard limit stays
    // as it was, which is what allows the old value to be put back. The limit holds for the whole
    // process, so it is lifted before anything else is checked.
    limit.rlim_cur = written.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    FeedFor(250);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(log.Running());
    EXPECT_EQ(checks, (std::vector<bool>{true, false}));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1U);
    EXPECT_EQ(boxes.messages[0].Line(), "Log Read-outs: Cannot write the log file " + path +
                                            ": File too large.\nThe read-out log has stopped.");
    // The file equals what was there before the limit, so the failed line left no fragment behind.
    EXPECT_EQ(ReadBytes(path), written);
}

// A real full disk under the window's log (a 16 KiB tmpfs): the log stops with its message
// and the file holds whole lines only, every one the log counted.
TEST_F(LogControllerTest, AFullDiskLeavesWholeLinesAndTheMessage) {
    const std::string mountPoint = folder / "small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    // The path is quoted because the command goes through the shell. Mounting needs root; its
    // error text is thrown away, since a refusal merely skips the test.
    const std::string mount = "mount -t tmpfs -o size=16k tmpfs '" + mountPoint + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "no tmpfs may be mounted here (not root)";
    }
    // Unmounts on any way out of the test, also when an ASSERT returns early, and as a local
    // object it goes before the fixture removes the folder that holds the mount point. A failure
    // here is added without ending the test, as a destructor must not return early with a fatal
    // one.
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (std::system(("umount '" + at + "'").c_str()) != 0) {
                ADD_FAILURE() << "cannot unmount " << at;
            }
        }
    } unmount{mountPoint};
    // Most of the disk is taken already: the log fills the rest within a few seconds.
    const std::string filler = mountPoint + "/filler";
    {
        std::FILE* file = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // 12 of the 16 KiB are used up, which leaves 4 KiB for the log.
        const std::string block(12 * 1024, 'x');
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), file), block.size());
        // The result of fclose counts too, because buffered bytes may be written only then and a
        // full disk would show up here.
        ASSERT_EQ(std::fclose(file), 0);
    }
    host.device.Play(1000, -20.0);
    const std::string path = mountPoint + "/levels.csv";
    ASSERT_TRUE(log.Start({path, 100}));
    // Ends as soon as the log stops itself, and gives up after about 10 s, when the ASSERT below
    // fails with its own text.
    for (int i = 0; i < 100 && log.Running(); ++i) {
        FeedFor(100);
    }
    ASSERT_FALSE(log.Running()) << "the disk never filled";
    EXPECT_EQ(checks, (std::vector<bool>{true, false}));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.messages.size(), 1U);
    EXPECT_EQ(boxes.messages[0].Line(), "Log Read-outs: Cannot write the log file " + path +
                                            ": No space left on device.\nThe read-out log has "
                                            "stopped.");
    const std::string text = ReadBytes(path);
    ASSERT_GE(text.size(), 2U);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a cut-off last line";
    EXPECT_EQ(Lines(text), log.LinesWritten() + 1); // the header and the counted lines
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find("\r\n", begin);
        ASSERT_NE(end, std::string::npos);
        const std::string row = text.substr(begin, end - begin);
        // Eight commas make nine fields. The header goes through the same test, so every line of
        // the file has the same number of columns.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 8) << row;
        // Steps over the CR LF. After the last line this lands exactly on the end of the text and
        // the loop finishes.
        begin = end + 2;
    }
}

} // namespace
} // namespace sonivel
