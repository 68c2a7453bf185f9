#pragma once
// sonivel-plot: draws a response table (the CSV the measurements write) into a picture with
// the results window's own chart code, as the window's "Save Picture..." writes it: the plot
// titled "Frequency response", kPictureSize pixels, PNG or SVG. sonivel-cli starts it for its
// --png and --svg pictures; it needs no display (main() chooses Qt's offscreen platform).
//
//   sonivel-plot [--format png|svg] [--relative] [--] INPUT PICTURE
//
// INPUT is a response CSV file, or "-" for standard input. The format is the one given, else
// the one the picture's name asks for (".svg" is SVG, anything else PNG). Exit status 0 when
// the picture is written, 1 when the input cannot be read or the picture cannot be written
// (one line on standard error), 2 for a usage error.

#include "measure/result_source.hpp"
#include "ui/response_chart.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sonivel {

inline constexpr int kPlotExitOk = 0;
inline constexpr int kPlotExitFailed = 1;
inline constexpr int kPlotExitUsage = 2;

struct PlotRequest {
    std::string input; // a file, or "-" for standard input
    std::string picture;
    PictureFormat format = PictureFormat::Png;
    bool relative = false; // relative to the reference point, as the window's check box
};

struct PlotArguments {
    int status = kPlotExitOk; // kPlotExitUsage with `error` set
    bool help = false;
    PlotRequest request;
    std::string error; // "sonivel-plot: --format: 'gif' is not one of png|svg"
};

// Parses the arguments after the program name. Never touches a file.
PlotArguments ParsePlotArguments(const std::vector<std::string>& arguments);

std::string PlotUsageText();

// The largest input read: far more than any measurement's table.
inline constexpr std::size_t kMaxPlotInputBytes = 16 * 1024 * 1024;

// Reads the points of the request's input. Throws std::runtime_error with a one-line message
// naming the input.
// `source` (when given) receives the record of the CSV's leading "#" lines.
std::vector<ResponsePoint> ReadPlotInput(const std::string& input, ResultSource* source = nullptr);

// Draws the points and writes the picture whole or not at all. Needs a QApplication. Throws
// std::runtime_error with a one-line message naming the file.
// A non-empty `source` is the chart's subtitle.
void WritePlot(const std::vector<ResponsePoint>& points, const PlotRequest& request,
               const ResultSource& source = {});

} // namespace sonivel
