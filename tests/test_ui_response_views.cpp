// The results window's phase, impulse-response and THD views with several runs, on Qt's
// offscreen platform: sweep runs through synthetic devices whose phase and distortion are
// known in closed form (an echo, an inversion, a delay, a cubic term), a stepped run's
// analysed points, the phase re a reference run, the pictures of the view shown, and the CSV
// and WAV exports read back.

#include "cli_process.hpp"
#include "find_control.hpp"
#include "recording_prompts.hpp"
#include "response_window_widgets.hpp"
#include "temp_folder.hpp"

#include "measure/csv.hpp"
#include "measure/sweep_run.hpp"
#include "measure/tone_analysis.hpp"
#include "measure/wav.hpp"
#include "ui/error_guard.hpp"
#include "ui/response_chart.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"

#include <QChart>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace sonivel {
namespace {

using testing::ReadBytes;
using testing::RecordingPrompts;
using testing::TempFolder;

// One channel of a synthetic device: v = x[k] + echo x[k - echoDelay], then
// y = gain (v + cubic v^3).
struct Channel {
    double gain = 0.5;
    double echo = 0.0;
    std::int64_t echoDelay = 0;
    double cubic = 0.0;
};

// Its phase at `hz` with the direct path's delay removed: the angle of 1 + echo e^(-j w D).
double EchoPhaseDeg(const Channel& channel, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / 48000.0;
    const std::complex<double> h =
        1.0 + channel.echo * std::polar(1.0, -w * static_cast<double>(channel.echoDelay));
    return std::arg(h) * 180.0 / std::numbers::pi;
}

// THD of a sine of amplitude a through v + c v^3: the third harmonic c a^3 / 4 over the
// fundamental a + 3 c a^3 / 4, in dB.
double CubicThdDb(double c, double a) {
    return 20.0 * std::log10((c * a * a / 4.0) / (1.0 + 3.0 * c * a * a / 4.0));
}

double Wrapped(double degrees) {
    double d = std::fmod(degrees, 360.0);
    return d > 180.0 ? d - 360.0 : (d <= -180.0 ? d + 360.0 : d);
}

// A 1 s sweep run at 48 kHz through the device, both channels `latency` frames late.
SweepRun SweepThrough(const Channel& left, const Channel& right, std::int64_t latency) {
    SweepRunPlan plan;
    plan.Sweep.Seconds = 1.0;
    plan.Level = -10.0;
    SweepRun run(plan);
    SweepCommand command = run.Start();
    std::int64_t clock = 0;
    std::int64_t playedAt = -1;
    const auto input = [&](std::int64_t k) {
        return k >= 0 && k < static_cast<std::int64_t>(run.Samples().size())
                   ? run.Samples()[static_cast<std::size_t>(k)] / 32768.0
                   : 0.0;
    };
    const auto out = [&](const Channel& c, std::int64_t k) {
        const double v = input(k) + c.echo * input(k - c.echoDelay);
        return static_cast<std::int16_t>(std::lrint(32768.0 * c.gain * (v + c.cubic * v * v * v)));
    };
    for (int b = 0; b < 2000 && !run.Done(); ++b) {
        std::vector<std::int16_t> block(2048);
        for (std::size_t i = 0; i < 1024; ++i, ++clock) {
            const std::int64_t k = playedAt < 0 ? -1 : clock - playedAt - latency;
            block[2 * i] = out(left, k);
            block[2 * i + 1] = out(right, k);
        }
        command = run.OnBlock(block.data(), 1024);
        if (command == SweepCommand::Play) {
            playedAt = clock;
        }
    }
    EXPECT_EQ(command, SweepCommand::Finished) << run.Message();
    return run;
}

// The sweep's own peak amplitude, re full scale.
double SweepAmplitude(const SweepRun& run) {
    double amplitude = 0.0;
    for (const std::int16_t v : run.Samples()) {
        amplitude = std::max(amplitude, std::abs(v / 32768.0));
    }
    return amplitude;
}

const std::vector<double> kThirdOctaves{
    20,  25,   31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,   315,   400,   500,  630,
    800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

const Channel kWire{};
const Channel kEcho{0.5, 0.5, 4, 0.0}; // a comb: 0 dB ... -6 dB, phase within +-30 degrees
const Channel kInverted{-0.5, 0.0, 0, 0.0};
constexpr double kCubic = 1.0;
const Channel kCubicChannel{0.5, 0.0, 0, kCubic};

// The runs the tests share (each sweep takes a while): a wire 700 frames late, the echo and
// the inversion 1900 frames late, the cubic term and a wire 300 frames late.
struct Runs {
    ResponseResult wire;
    ResponseResult echo;
    ResponseResult cubic;
    double amplitude = 0.0;
};

const Runs& SharedRuns() {
    static const Runs runs = [] {
        Runs made;
        const SweepRun wire = SweepThrough(kWire, kWire, 700);
        made.wire = SweepResponseResult(wire, kThirdOctaves, 0);
        made.echo = SweepResponseResult(SweepThrough(kEcho, kInverted, 1900), kThirdOctaves, 0);
        made.cubic = SweepResponseResult(SweepThrough(kCubicChannel, kWire, 300), kThirdOctaves, 0);
        made.amplitude = SweepAmplitude(wire);
        return made;
    }();
    return runs;
}

// A stepped run's analysed points: a sine of amplitude 0.5 at each frequency through the
// cubic term on the left, clean on the right, read by the tone analysis.
constexpr double kSteppedAmplitude = 0.5;
const std::vector<double> kSteppedHz{100.0, 1000.0, 3000.0};

ResponseResult SteppedCubicRun() {
    ResponseResult result;
    for (const double hz : kSteppedHz) {
        std::vector<double> left(48000);
        std::vector<double> right(48000);
        for (std::size_t n = 0; n < left.size(); ++n) {
            const double x = kSteppedAmplitude * std::sin(2.0 * std::numbers::pi * hz *
                                                          static_cast<double>(n) / 48000.0);
            left[n] = x + kCubic * x * x * x;
            right[n] = x;
        }
        const ToneAnalysis tone = AnalyseTone(left, right, 48000.0, hz, 1.0);
        ResponsePoint point;
        point.Nominal = hz;
        point.Frequency = static_cast<std::int32_t>(hz);
        point.Analysed = true;
        point.RmsLeftDb = point.RmsRightDb = tone.Left.RmsDb;
        point.SelectiveLeftDb = tone.Left.LevelDb;
        point.SelectiveRightDb = tone.Right.LevelDb;
        point.ThdLeftPercent = tone.Left.ThdPercent;
        point.ThdRightPercent = tone.Right.ThdPercent;
        result.Points.push_back(point);
    }
    result.SampleRate = 48000;
    return result;
}

class ResponseViews : public ::testing::Test {
protected:
    QLineSeries* Line(const QString& name) {
        for (QAbstractSeries* series : Chart().series()) {
            if (series->name() == name) {
                return static_cast<QLineSeries*>(series);
            }
        }
        return nullptr;
    }
    QStringList Names() {
        QStringList names;
        for (QAbstractSeries* series : Chart().series()) {
            names << series->name();
        }
        return names;
    }
    QChart& Chart() { return testing::ResponseWindowWidgets(window).Chart(); }
    QComboBox& Views() { return *testing::FindControl<QComboBox>(window, "viewBox"); }
    QComboBox& ReferenceRuns() {
        return *testing::FindControl<QComboBox>(window, "referenceRunBox");
    }
    QLabel& Note() { return *testing::FindControl<QLabel>(window, "viewNoteLabel"); }

    RecordingPrompts boxes;
    ResponseWindow window{boxes, [] {}};
    TempFolder folder;
    ErrorBoxRoute errorRoute{boxes};
};

// Every point of a line inside 30 Hz ... 15 kHz against `truth`, within `tolerance`; how many.
int Within(const QLineSeries* line, const std::function<double(double)>& truth, double tolerance,
           bool wrapped) {
    EXPECT_NE(line, nullptr);
    if (line == nullptr) {
        return 0;
    }
    int checked = 0;
    for (const QPointF& p : line->points()) {
        if (p.x() < 30.0 || p.x() > 15000.0) {
            continue;
        }
        const double error = wrapped ? Wrapped(p.y() - truth(p.x())) : p.y() - truth(p.x());
        EXPECT_LE(std::abs(error), tolerance) << line->name().toStdString() << " at " << p.x();
        if (std::abs(error) > tolerance) {
            return -1;
        }
        ++checked;
    }
    return checked;
}

TEST_F(ResponseViews, PhaseShowsEveryRunAndTheDifferenceReAReferenceRun) {
    const Runs& runs = SharedRuns();
    window.AddRun(runs.wire);
    window.AddRun(runs.echo);
    Views().setCurrentIndex(1);
    EXPECT_EQ(Names(), QStringList({"Run 1: Left", "Run 1: Right", "Run 2: Left", "Run 2: Right"}));
    EXPECT_TRUE(Note().isHidden());
    // Each run in its own colour, the left line solid and the right one dashed.
    EXPECT_EQ(Line("Run 1: Left")->pen().color(), RunColour(0, false));
    EXPECT_EQ(Line("Run 2: Left")->pen().color(), RunColour(1, false));
    EXPECT_EQ(Line("Run 2: Right")->pen().color(), RunColour(1, false));
    EXPECT_EQ(Line("Run 2: Right")->pen().style(), Qt::DashLine);
    EXPECT_NE(RunColour(0, false), RunColour(1, false));

    const auto zero = [](double) { return 0.0; };
    const auto echo = [](double hz) { return EchoPhaseDeg(kEcho, hz); };
    const auto minusEcho = [](double hz) { return -EchoPhaseDeg(kEcho, hz); };
    const auto half = [](double) { return 180.0; };
    struct Case {
        int reference; // the box's index: 0 none, 1 run 1, 2 run 2
        std::function<double(double)> wireLeft, wireRight, echoLeft, echoRight;
        QString title;
    };
    const std::vector<Case> cases{
        // Absolute, the latencies (700 and 1900 frames) removed.
        {0, zero, zero, echo, half, QString::fromUtf8("Phase (\u00b0)")},
        // Re run 1: run 2's phase minus the wire's.
        {1, zero, zero, echo, half, QString::fromUtf8("Phase re Run 1 (\u00b0)")},
        // Re run 2: the wire's minus the echo's and the inversion's.
        {2, minusEcho, half, zero, zero, QString::fromUtf8("Phase re Run 2 (\u00b0)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        ReferenceRuns().setCurrentIndex(c.reference);
        EXPECT_GT(Within(Line("Run 1: Left"), c.wireLeft, 1.0, true), 150);
        EXPECT_GT(Within(Line("Run 1: Right"), c.wireRight, 1.0, true), 150);
        EXPECT_GT(Within(Line("Run 2: Left"), c.echoLeft, 1.0, true), 150);
        EXPECT_GT(Within(Line("Run 2: Right"), c.echoRight, 1.0, true), 150);
        EXPECT_EQ(Chart().axes(Qt::Vertical).front()->titleText(), c.title);
        EXPECT_TRUE(Note().isHidden()) << Note().text().toStdString();
    }
    // The inversion's phase, about +-180 degrees, is one line along the edge: no leap across
    // the plot where its noise changes sign.
    ReferenceRuns().setCurrentIndex(0);
    const QList<QPointF> inverted = Line("Run 2: Right")->points();
    ASSERT_GT(inverted.size(), 200);
    for (int i = 1; i < inverted.size(); ++i) {
        ASSERT_LT(std::abs(inverted[i].y() - inverted[i - 1].y()), 10.0) << inverted[i].x();
    }
    // The echo's phase really swings: the check above would catch a flat line.
    EXPECT_GT(std::abs(EchoPhaseDeg(kEcho, 3000.0)), 25.0);

    // 0 dB at a frequency means nothing for the phase: shown absolute, and the view says so.
    ReferenceRuns().setCurrentIndex(0);
    window.SetRelative(true);
    EXPECT_FALSE(Note().isHidden());
    EXPECT_EQ(Note().text(),
              "The phase is shown absolute: the 0 dB frequency refers the levels only");
    EXPECT_GT(Within(Line("Run 2: Left"), echo, 1.0, true), 150);

    // A hidden run leaves the view; a stepped run as the reference has no phase to refer to.
    window.SetRelative(false);
    window.SetRunShown(0, false);
    EXPECT_EQ(Names(), QStringList({"Run 2: Left", "Run 2: Right"}));
    window.AddRun(SteppedCubicRun());
    ReferenceRuns().setCurrentIndex(3);
    EXPECT_EQ(Note().text(), "Phase not available for this run\nRun 3 has no phase: the phase "
                             "is shown absolute");
    EXPECT_GT(Within(Line("Run 2: Left"), echo, 1.0, true), 150);
    EXPECT_TRUE(Line("Run 3: Left")->points().isEmpty());
}

TEST_F(ResponseViews, ThdShowsSweepCurvesAndSteppedPointsAbsolute) {
    const Runs& runs = SharedRuns();
    window.AddRun(runs.cubic);
    window.AddRun(SteppedCubicRun());
    Views().setCurrentIndex(3);
    EXPECT_EQ(Names(), QStringList({"Run 1: Left", "Run 1: Right", "Run 2: Left", "Run 2: Right"}));
    // The sweep's THD: only the third harmonic, c a^3 / 4 re a + 3 c a^3 / 4, up to a third of
    // the band's top (above it the third harmonic leaves the band).
    const double sweepThd = CubicThdDb(kCubic, runs.amplitude);
    const QLineSeries* sweep = Line("Run 1: Left");
    ASSERT_NE(sweep, nullptr);
    int checked = 0;
    for (const QPointF& p : sweep->points()) {
        if (p.x() >= 100.0 && p.x() <= 4000.0) {
            ASSERT_NEAR(p.y(), sweepThd, 0.1) << p.x();
            ++checked;
        }
    }
    EXPECT_GT(checked, 40);
    EXPECT_FALSE(sweep->pointsVisible());
    for (const QPointF& p : Line("Run 1: Right")->points()) {
        if (p.x() >= 100.0 && p.x() <= 4000.0) {
            ASSERT_LT(p.y(), sweepThd - 40.0) << p.x();
        }
    }
    // The stepped run's analysed points, marked, at its frequencies.
    const QLineSeries* stepped = Line("Run 2: Left");
    ASSERT_NE(stepped, nullptr);
    ASSERT_EQ(stepped->points().size(), 3);
    EXPECT_TRUE(stepped->pointsVisible());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stepped->points()[i].x(), kSteppedHz[static_cast<std::size_t>(i)]);
        EXPECT_NEAR(stepped->points()[i].y(), CubicThdDb(kCubic, kSteppedAmplitude), 0.01);
    }
    EXPECT_LT(Line("Run 2: Right")->points()[0].y(), -100.0);

    // A reference changes nothing here, and the view says so.
    const QList<QPointF> before = sweep->points();
    for (const auto& refer :
         std::vector<std::function<void()>>{[&] { ReferenceRuns().setCurrentIndex(1); },
                                            [&] {
                                                ReferenceRuns().setCurrentIndex(0);
                                                window.SetRelative(true);
                                            }}) {
        refer();
        EXPECT_EQ(Line("Run 1: Left")->points(), before);
        EXPECT_EQ(Note().text(), "THD is shown absolute: a reference applies to the levels only");
    }
}

TEST_F(ResponseViews, ImpulseResponsesOfEveryRunAtTheirOwnLatency) {
    const Runs& runs = SharedRuns();
    window.AddRun(runs.wire);
    window.AddRun(runs.echo);
    Views().setCurrentIndex(2);
    const auto peak = [&](const QString& name) {
        const QList<QPointF> points = Line(name)->points();
        EXPECT_FALSE(points.isEmpty()) << name.toStdString();
        return *std::max_element(
            points.begin(), points.end(),
            [](const QPointF& a, const QPointF& b) { return std::abs(a.y()) < std::abs(b.y()); });
    };
    // The peaks at the latencies, 700 and 1900 frames at 48 kHz; the gains 0.5 and -0.5.
    for (const bool referred : {false, true}) {
        SCOPED_TRACE(referred);
        ReferenceRuns().setCurrentIndex(referred ? 1 : 0);
        EXPECT_NEAR(peak("Run 1: Left").x(), 1000.0 * 700 / 48000.0, 1e-9);
        EXPECT_NEAR(peak("Run 2: Left").x(), 1000.0 * 1900 / 48000.0, 1e-9);
        EXPECT_NEAR(peak("Run 2: Right").y(), -peak("Run 1: Right").y(), 0.01);
        EXPECT_LT(peak("Run 2: Right").y(), -0.4);
        EXPECT_EQ(Note().isHidden(), !referred);
    }
    EXPECT_EQ(Note().text(),
              "Impulse responses are shown as measured: a reference applies to the levels only");
}

// The fraction of frequencies 50 Hz ... 10 kHz at which a picture has a pixel near `colour`
// where `truth` (degrees) lies on the phase axis (-200 ... 200) over the plot area `area`.
double OnCurve(const QImage& image, const QRectF& area, double lowHz, double highHz,
               const std::function<double(double)>& truth, QColor colour) {
    int hits = 0;
    int tried = 0;
    for (double hz = 50.0; hz <= 10000.0; hz *= 1.1) {
        const double x =
            area.left() + area.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
        const double y = area.top() + area.height() * (200.0 - truth(hz)) / 400.0;
        bool hit = false;
        for (int dx = -2; dx <= 2 && !hit; ++dx) {
            for (int dy = -3; dy <= 3 && !hit; ++dy) {
                const QPoint at(static_cast<int>(std::lround(x)) + dx,
                                static_cast<int>(std::lround(y)) + dy);
                if (!image.valid(at)) {
                    continue;
                }
                const QColor c = image.pixelColor(at);
                hit = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                          std::abs(c.blue() - colour.blue()) <
                      30;
            }
        }
        hits += hit ? 1 : 0;
        ++tried;
    }
    return static_cast<double>(hits) / tried;
}

TEST_F(ResponseViews, SavePictureSavesThePhaseViewShown) {
    const Runs& runs = SharedRuns();
    window.AddRun(runs.wire);
    window.AddRun(runs.echo);
    Views().setCurrentIndex(1);
    boxes.saveAnswers = {folder / "phase.png", folder / "phase.svg", folder / "magnitude.png"};
    auto& save = testing::ResponseWindowWidgets(window).SavePictureButton();
    save.click();
    save.click();
    Views().setCurrentIndex(0);
    save.click();
    ASSERT_TRUE(boxes.errorBoxes.empty()) << boxes.errorBoxes[0];

    // Where the picture's plot area lies: a chart of the picture's size with the same title,
    // axes and legend (the lines' points play no part in the layout).
    QRectF area;
    double lowHz = 0.0;
    double highHz = 0.0;
    RenderChartImage([&](QChart& chart) {
        std::vector<RunCurve> curves(2);
        curves[0].Name = "Run 1";
        curves[1].Name = "Run 2";
        curves[0].Points = {{20.0, 0.0, 0.0}, {20000.0, 0.0, 0.0}};
        ResponseChartView view;
        view.Title = "Phase response";
        FillCurvesChart(chart, curves, CurveKind::Phase, view);
        QObject::connect(&chart, &QChart::plotAreaChanged, [&](const QRectF& r) { area = r; });
        const auto* axis = static_cast<QValueAxis*>(chart.axes(Qt::Vertical).front());
        EXPECT_EQ(axis->min(), -200.0);
        EXPECT_EQ(axis->max(), 200.0);
    });
    ASSERT_GT(area.width(), 400.0);
    // The axis as the window's phase view has it: the sweep's band with a tenth beyond.
    lowHz = 20.0 / 1.1;
    highHz = 20000.0 * 1.1;

    QImage phase;
    ASSERT_TRUE(phase.load(QString::fromStdString(folder / "phase.png"), "PNG"));
    QImage magnitude;
    ASSERT_TRUE(magnitude.load(QString::fromStdString(folder / "magnitude.png"), "PNG"));
    EXPECT_EQ(phase.size(), QSize(800, 500));
    const QColor echoColour = RunColour(1, false);
    const auto echo = [](double hz) { return EchoPhaseDeg(kEcho, hz); };
    // Run 2's left line where the echo's phase lies; in the magnitude picture it is elsewhere.
    EXPECT_GT(OnCurve(phase, area, lowHz, highHz, echo, echoColour), 0.9);
    EXPECT_LT(OnCurve(magnitude, area, lowHz, highHz, echo, echoColour), 0.3);

    const std::string svg = ReadBytes(folder / "phase.svg");
    EXPECT_NE(svg.find("<title>Phase response</title>"), std::string::npos);
    EXPECT_NE(svg.find(">Phase response<"), std::string::npos);
    EXPECT_NE(svg.find("Phase ("), std::string::npos);
    EXPECT_NE(svg.find(">5k<"), std::string::npos); // the frequency labels
    EXPECT_EQ(svg.find("RMS level"), std::string::npos);
    EXPECT_NE(ReadBytes(folder / "magnitude.png"), ReadBytes(folder / "phase.png"));
}

// The CSV lines of a text, without their CR LF, each split at its commas.
std::vector<std::vector<std::string>> Rows(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    std::size_t from = 0;
    while (from < csv.size()) {
        std::size_t end = csv.find("\r\n", from);
        end = end == std::string::npos ? csv.size() : end;
        std::vector<std::string> fields;
        std::size_t start = from;
        while (true) {
            const std::size_t comma = csv.find(',', start);
            if (comma == std::string::npos || comma > end) {
                fields.push_back(csv.substr(start, end - start));
                break;
            }
            fields.push_back(csv.substr(start, comma - start));
            start = comma + 1;
        }
        rows.push_back(fields);
        from = end + 2;
    }
    return rows;
}

TEST_F(ResponseViews, CsvCarriesASweepRunsPhaseAndThdAfterTheExistingColumns) {
    const Runs& runs = SharedRuns();
    window.AddRun(runs.echo);
    boxes.saveAnswers = {folder / "echo.csv"};
    testing::ResponseWindowWidgets(window).ExportCsvButton().click();
    const std::string csv = ReadBytes(folder / "echo.csv");
    // The existing table first, column for column, then the four new columns.
    const std::string plain = ResponseCsv(runs.echo.Points);
    const std::vector<std::vector<std::string>> rows = Rows(csv);
    const std::vector<std::vector<std::string>> plainRows = Rows(plain);
    ASSERT_EQ(rows.size(), plainRows.size());
    ASSERT_EQ(rows.size(), kThirdOctaves.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), plainRows[i].size() + 4) << i;
        EXPECT_TRUE(std::equal(plainRows[i].begin(), plainRows[i].end(), rows[i].begin())) << i;
    }
    EXPECT_EQ(std::vector<std::string>(rows[0].end() - 4, rows[0].end()),
              std::vector<std::string>(
                  {"Left phase (deg)", "Right phase (deg)", "Left THD (dB)", "Right THD (dB)"}));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const double hz = kThirdOctaves[i - 1];
        if (hz < 30.0 || hz > 15000.0) {
            continue;
        }
        SCOPED_TRACE(hz);
        const std::vector<std::string>& r = rows[i];
        EXPECT_NEAR(std::stod(r[r.size() - 4]), EchoPhaseDeg(kEcho, hz), 1.0);
        EXPECT_NEAR(std::abs(std::stod(r[r.size() - 3])), 180.0, 1.0);
    }

    // Existing readers still read the file: the engine's reader and sonivel-plot.
    const std::vector<ResponsePoint> back = ParseResponseCsv(csv);
    ASSERT_EQ(back.size(), runs.echo.Points.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].Nominal, runs.echo.Points[i].Nominal);
        EXPECT_NEAR(back[i].RmsLeftDb, runs.echo.Points[i].RmsLeftDb, 0.005);
    }
    testing::CliProcess plot({folder / "echo.csv", folder / "plot.png"},
                             testing::BinaryFolder() + "/sonivel-plot");
    ASSERT_EQ(plot.Wait(), 0) << plot.Err();
    QImage drawn;
    EXPECT_TRUE(drawn.load(QString::fromStdString(folder / "plot.png"), "PNG"));
    EXPECT_EQ(drawn.size(), QSize(800, 500));

    // The cubic run's THD at its frequencies (those whose third harmonic is in the band).
    window.AddRun(runs.cubic);
    boxes.saveAnswers = {folder / "cubic.csv"};
    testing::ResponseWindowWidgets(window).ExportCsvButton().click();
    const std::vector<std::vector<std::string>> cubicRows = Rows(ReadBytes(folder / "cubic.csv"));
    int checked = 0;
    for (std::size_t i = 1; i < cubicRows.size(); ++i) {
        const double hz = kThirdOctaves[i - 1];
        if (hz >= 100.0 && hz <= 4000.0) {
            EXPECT_NEAR(std::stod(cubicRows[i][cubicRows[i].size() - 2]),
                        CubicThdDb(kCubic, runs.amplitude), 0.1)
                << hz;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 17);
}

TEST_F(ResponseViews, ExportAllLinesUpEveryRunsColumns) {
    const Runs& runs = SharedRuns();
    ResponseResult plain;
    plain.Points = {runs.wire.Points[17]}; // a stepped run without the analysis: 1 kHz
    window.AddRun(plain);
    window.AddRun(SteppedCubicRun());
    window.AddRun(runs.echo);
    boxes.saveAnswers = {folder / "all.csv"};
    testing::FindControl<QPushButton>(window, "exportAllButton")->click();
    const std::vector<std::vector<std::string>> rows = Rows(ReadBytes(folder / "all.csv"));
    ASSERT_EQ(rows.size(), 1 + 1 + 3 + kThirdOctaves.size());
    std::vector<std::string> header{"run"};
    const std::vector<std::string> full = Rows(ResponseCsv(SteppedCubicRun().Points))[0];
    header.insert(header.end(), full.begin(), full.end());
    header.insert(header.end(), CurvesHeader().begin(), CurvesHeader().end());
    EXPECT_EQ(rows[0], header);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size()) << i;
    }
    const std::size_t thd = header.size() - 2;   // "Left THD (dB)"
    const std::size_t phase = header.size() - 4; // "Left phase (deg)"
    const std::size_t selective = 10;            // "Left selective (dB)"
    EXPECT_EQ(rows[1][0], "\"Run 1\"");
    EXPECT_EQ(rows[1][selective], "");
    EXPECT_EQ(rows[1][thd], "");
    // The stepped run's THD from its analysis, in dB; it has no phase of its own.
    EXPECT_NEAR(std::stod(rows[3][thd]), CubicThdDb(kCubic, kSteppedAmplitude), 0.01);
    EXPECT_EQ(rows[3][phase], "");
    EXPECT_NE(rows[3][selective], "");
    // The sweep run's phase; no analysis columns.
    EXPECT_EQ(rows[5][0], "\"Run 3\"");
    EXPECT_EQ(rows[5][selective], "");
    EXPECT_NEAR(std::stod(rows[5 + 20][phase]), EchoPhaseDeg(kEcho, kThirdOctaves[20]), 1.0);
}

TEST_F(ResponseViews, ExportImpulseResponseWritesTheSweepRunsImpulseAsFloatWav) {
    const Runs& runs = SharedRuns();
    auto* button = testing::FindControl<QPushButton>(window, "exportImpulseButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Export Impulse Response...");
    window.AddRun(SteppedCubicRun());
    EXPECT_FALSE(button->isEnabled()); // a stepped run has none
    window.AddRun(runs.echo);
    ASSERT_TRUE(button->isEnabled());
    boxes.saveAnswers = {folder / "ir"};
    button->click();
    ASSERT_TRUE(boxes.errorBoxes.empty()) << boxes.errorBoxes[0];
    const std::string wav = ReadBytes(folder / "ir.wav");
    // RIFF/WAVE with two channels of 32-bit float at 48 kHz.
    ASSERT_GT(wav.size(), 44U);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(wav[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(wav[at + 1])) << 8U;
    };
    EXPECT_EQ(word(22), 2U);  // channels
    EXPECT_EQ(word(34), 32U); // bits per sample
    EXPECT_EQ(word(20), 3U);  // IEEE float
    // The samples, read here from the data chunk: left and right interleaved.
    std::vector<double> left;
    std::vector<double> right;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::uint32_t size = word(at + 4) | word(at + 6) << 16U;
        if (wav.substr(at, 4) == "data") {
            for (std::size_t i = at + 8; i + 8 <= at + 8 + size && i + 8 <= wav.size(); i += 8) {
                float l = 0.0F;
                float r = 0.0F;
                std::memcpy(&l, wav.data() + i, 4);
                std::memcpy(&r, wav.data() + i + 4, 4);
                left.push_back(l);
                right.push_back(r);
            }
        }
        at += 8 + size + (size % 2);
    }
    ASSERT_GT(left.size(), 1000U);
    std::int32_t rate = 0;
    EXPECT_EQ(ReadWavChannel(wav, rate), left); // the engine's reader agrees
    EXPECT_EQ(rate, 48000);
    // The impulse responses' spectra are the devices': the echo's 0.5 (1 + 0.5 e^(-j w 4)) and
    // the inversion's -0.5, with the delay up to the left one's peak removed.
    const auto peak = std::max_element(
        left.begin(), left.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    const auto start = static_cast<double>(peak - left.begin());
    for (const double hz : {100.0, 1000.0, 3000.0, 6000.0, 12000.0}) {
        SCOPED_TRACE(hz);
        const auto spectrum = [&](const std::vector<double>& samples) {
            std::complex<double> sum = 0.0;
            for (std::size_t n = 0; n < samples.size(); ++n) {
                sum += samples[n] * std::polar(1.0, -2.0 * std::numbers::pi * hz *
                                                        (static_cast<double>(n) - start) / 48000.0);
            }
            return sum;
        };
        const double w = 2.0 * std::numbers::pi * hz / 48000.0;
        const std::complex<double> echo = 0.5 * (1.0 + 0.5 * std::polar(1.0, -4.0 * w));
        const std::complex<double> l = spectrum(left);
        const std::complex<double> r = spectrum(right);
        EXPECT_NEAR(20.0 * std::log10(std::abs(l) / std::abs(echo)), 0.0, 0.1);
        EXPECT_NEAR(20.0 * std::log10(std::abs(r) / 0.5), 0.0, 0.1);
        // The channels' phases differ as the devices' do; each alone carries the sweep's
        // band edge at 20 Hz too (a tilt of some degrees an octave or two above it).
        EXPECT_NEAR(Wrapped((std::arg(l / r) - std::arg(echo / -0.5)) * 180.0 / std::numbers::pi),
                    0.0, 1.0);
        if (hz >= 3000.0) {
            EXPECT_NEAR(Wrapped((std::arg(l) - std::arg(echo)) * 180.0 / std::numbers::pi), 0.0,
                        1.0);
            EXPECT_NEAR(std::abs(Wrapped(std::arg(r) * 180.0 / std::numbers::pi)), 180.0, 1.0);
        }
    }
}

} // namespace
} // namespace sonivel
