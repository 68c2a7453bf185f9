// sonivel-cli's pictures are the results window's: sonivel-plot (the plot program sonivel-cli
// starts) against the window's own "Save Picture..." for the same points, pixel for pixel and
// byte for byte; sonivel-plot's arguments, its input (a file or standard input), and what it
// says about bad input.

#include "cli_process.hpp"
#include "measure_doubles.hpp"
#include "recording_prompts.hpp"
#include "response_window_widgets.hpp"
#include "temp_folder.hpp"

#include "cli/picture.hpp"
#include "measure/csv.hpp"
#include "ui/error_guard.hpp"
#include "ui/plot_program.hpp"
#include "ui/response_chart.hpp"
#include "ui/response_window.hpp"

#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonivel {
namespace {

using testing::ReadBytes;
using ResultsControls = testing::ResponseWindowWidgets;
using testing::TempFolder;

ResponsePoint Point(double nominal, double left, double right) {
    return testing::HandPoint(nominal, left, right, 0.25);
}

// Measured in the standard list's order (highest first), levels as a table holds them.
std::vector<ResponsePoint> Points() {
    // The levels have at most two decimals, as the CSV rows in this file do, so a picture drawn by
    // way of a CSV can equal one drawn straight from these points.
    return {Point(16000, -7.25, -8.5), Point(1000, -6.0, -6.03), Point(31.5, -9.41, -6.0),
            Point(100, -6.5, -6.5)};
}

std::string PlotProgram() {
    return testing::BinaryFolder() + "/sonivel-plot";
}

// Both sides of a comparison are brought to one pixel format, because QImage equality also
// compares formats. A failed load is recorded with EXPECT, as ASSERT cannot be used in a function
// that returns a value; the caller then gets a null image.
QImage Load(const std::string& path) {
    QImage image;
    EXPECT_TRUE(image.load(QString::fromStdString(path), "PNG")) << path;
    return image.convertToFormat(QImage::Format_RGB32);
}

// The window's Save Picture for the points, into `path`.
void SaveFromTheWindow(const std::vector<ResponsePoint>& points, bool relative,
                       const std::string& path) {
    // Declared first so that it outlives the error route and the window, which both refer to it.
    testing::RecordingPrompts prompts;
    const ErrorBoxRoute errorRoute{prompts};
    ResponseWindow window(prompts, [] {});
    ResponseResult result;
    result.Points = points;
    result.Level = -6.0;
    result.DwellMs = 300;
    result.SampleRate = 48000;
    window.SetResult(result);
    window.SetRelative(relative);
    // The answer must be queued before the click: click() runs the save handler at once, and that
    // handler asks for the file name.
    prompts.saveAnswers = {path};
    ResultsControls(window).SavePictureButton().click();
    // ASSERT returns from this helper only. The calling test carries on to its comparison, but is
    // already marked as failed.
    ASSERT_TRUE(prompts.errorBoxes.empty()) << prompts.errorBoxes[0];
}

// What sonivel-cli writes for --png and --svg is what the window saves.
TEST(CliPicture, TheWindowsPicturePixelForPixel) {
    TempFolder folder;
    const std::vector<ResponsePoint> points = Points();
    const std::string binaries = testing::BinaryFolder();
    for (const auto kind : {cli::PictureKind::Png, cli::PictureKind::Svg}) {
        const bool svg = kind == cli::PictureKind::Svg;
        SCOPED_TRACE(svg ? "svg" : "png");
        const std::string name = svg ? "cli.svg" : "cli.png";
        const cli::PictureResult drawn = cli::DrawPicture(points, folder / name, kind, binaries);
        ASSERT_TRUE(drawn.written) << drawn.message;
        const std::string windowName = svg ? "window.svg" : "window.png";
        SaveFromTheWindow(points, false, folder / windowName);
        // The two files have different names, so equal bytes also require that nothing in a
        // picture depends on its path.
        EXPECT_EQ(ReadBytes(folder / name), ReadBytes(folder / windowName));
        // Two equal files could still share one mistake, so the PNG is also decoded and held
        // against a direct rendering with a known title and size.
        if (!svg) {
            const QImage image = Load(folder / name);
            EXPECT_EQ(image.size(), QSize(800, 500));
            ResponseChartView view;
            view.Title = "Frequency response";
            EXPECT_TRUE(image == RenderResponseImage(points, view));
        }
    }
}

// The relative view, from a CSV file the window exported.
TEST(CliPicture, RelativeViewFromACsvFile) {
    TempFolder folder;
    const std::vector<ResponsePoint> points = Points();
    testing::WriteBytes(folder / "r.csv", ResponseCsv(points));
    testing::CliProcess plot({"--relative", folder / "r.csv", folder / "plot.png"}, PlotProgram());
    // Waiting comes before any loading: the picture is complete only once the program has ended
    // with status 0.
    ASSERT_EQ(plot.Wait(), 0) << plot.Err();
    SaveFromTheWindow(points, true, folder / "window.png");
    EXPECT_TRUE(Load(folder / "plot.png") == Load(folder / "window.png"));
    // The counterpart to the comparison above: if --relative had no effect on either side, those
    // two pictures would still match, but this one would then match as well.
    SaveFromTheWindow(points, false, folder / "absolute.png");
    EXPECT_FALSE(Load(folder / "plot.png") == Load(folder / "absolute.png"));
}

// Bad input or an unwritable picture: one line naming what and where, status 1, no file.
TEST(CliPicture, BadInputSaysWhichLine) {
    TempFolder folder;
    struct Case {
        std::string csv;
        std::string picture;
        std::string message;
    };
    const std::string header = ResponseCsv({});
    // The last case is a header with no rows. It is expected to fail only on writing, into a
    // folder that does not exist, so an empty table counts as valid input.
    const std::vector<Case> cases{
        {header + "1000,1000,-6.00,-6.00,0.00,abc,-6.00,0,0\r\n", "a.png",
         "sonivel-plot: " + folder / "in.csv" + ": line 2: 'abc' is not a number"},
        {header + "1000,1000,-6.00\r\n", "a.png",
         "sonivel-plot: " + folder / "in.csv" + ": line 2: 9 fields expected, 3 found"},
        {"Frequency,Level\r\n", "a.svg",
         "sonivel-plot: " + folder / "in.csv" + ": line 1: not the header of a response table"},
        {header, "missing/a.png", "sonivel-plot: Cannot write " + folder / "missing/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testing::WriteBytes(folder / "in.csv", c.csv);
        testing::CliProcess plot({folder / "in.csv", folder / c.picture}, PlotProgram());
        EXPECT_EQ(plot.Wait(), kPlotExitFailed);
        // Only the start is compared, which leaves room for more detail after the message, such as
        // the system's reason for a failed write.
        EXPECT_EQ(plot.Err().rfind(c.message, 0), 0u) << plot.Err();
        // The first line break must also be the last character, so the output is exactly one line.
        // The prefix check above rules out empty output.
        EXPECT_EQ(plot.Err().find('\n'), plot.Err().size() - 1) << plot.Err();
        // The input is the only thing left: no partly written picture, and no "missing" folder
        // created along the way.
        EXPECT_EQ(folder.List(), (std::set<std::string>{"in.csv"}));
    }
    testing::CliProcess missing({folder / "none.csv", folder / "a.png"}, PlotProgram());
    EXPECT_EQ(missing.Wait(), kPlotExitFailed);
    EXPECT_EQ(missing.Err(),
              "sonivel-plot: cannot read " + folder / "none.csv" + ": No such file or directory\n");
}

// Rows fill these fields by position, so their order matters. The last two have defaults so that
// rows expecting an error, or a plain PNG, can leave them out.
struct PlotCase {
    std::vector<std::string> arguments;
    int status;
    std::string error;
    PictureFormat format = PictureFormat::Png;
    bool relative = false;
};

class PlotArgumentTable : public ::testing::TestWithParam<PlotCase> {};

TEST_P(PlotArgumentTable, GivesTheRequestOrTheMessage) {
    const PlotCase& c = GetParam();
    const PlotArguments parsed = ParsePlotArguments(c.arguments);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.error, c.error);
    // --help also ends with the OK status but carries no request, so the request's fields are
    // compared only when there is a picture to draw.
    if (c.status == kPlotExitOk && !parsed.help) {
        EXPECT_EQ(parsed.request.format, c.format);
        EXPECT_EQ(parsed.request.relative, c.relative);
        // This relies on the table: each accepted row, apart from --help, has to end with the
        // picture's name.
        EXPECT_EQ(parsed.request.picture, c.arguments.back());
    }
}

const std::string Q = "sonivel-plot: ";

// The accepted rows fix how the format is chosen: the extension decides in either case (r.SVG),
// --format overrides it (png for r.svg), and a name without an extension works when --format is
// given. After "--", names starting with a dash are files. A lone "-" is valid as the input but
// refused as the picture. An unknown option is reported without its value, so "--size=10" is named
// as "--size".
INSTANTIATE_TEST_SUITE_P(
    Plot, PlotArgumentTable,
    ::testing::Values(
        PlotCase{{"r.csv", "r.png"}, 0, ""}, PlotCase{{"-", "r.SVG"}, 0, "", PictureFormat::Svg},
        PlotCase{{"--format", "png", "-", "r.svg"}, 0, "", PictureFormat::Png},
        PlotCase{{"--format=svg", "--relative", "-", "r"}, 0, "", PictureFormat::Svg, true},
        PlotCase{{"--", "-in.csv", "-r.png"}, 0, ""}, PlotCase{{"--help"}, 0, ""},
        PlotCase{{"--format", "gif", "-", "r.gif"}, 2, Q + "--format: 'gif' is not one of png|svg"},
        PlotCase{{"--format"}, 2, Q + "--format: needs a value"},
        PlotCase{{"-x", "-", "r.png"}, 2, Q + "-x: unknown option"},
        PlotCase{{"--size=10", "-", "r.png"}, 2, Q + "--size: unknown option"},
        PlotCase{{"r.csv"}, 2, Q + "needs the input and the picture's file name"},
        PlotCase{{"a", "b", "c"}, 2, Q + "'c': unexpected argument"},
        PlotCase{{"", "r.png"}, 2, Q + "the input's file name is empty"},
        PlotCase{{"r.csv", "-"}, 2, Q + "the picture needs a file name"}));

} // namespace
} // namespace sonivel
