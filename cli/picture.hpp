#pragma once
// The response's pictures (--png, --svg), drawn by the plot program sonivel-plot with the
// results window's own chart code, so that they are the window's "Save Picture..." picture.
// This program links no GUI library: it hands the points to sonivel-plot as the response
// CSV (the numbers as the CSV file holds them, so that sonivel-plot redraws the same picture
// from a saved CSV file) and waits for it.
//
// sonivel-plot is looked for beside this program's executable (the build folder), then in
// the installed libexec folder (kPlotFromBinDir from the executable's folder).

#include "measure/response.hpp"
#include "measure/result_source.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::cli {

enum class PictureKind { Png, Svg };

// The longest the plot program may take for one picture.
inline constexpr std::chrono::seconds kPlotTimeout{60};

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();

// The places sonivel-plot is looked for from an executable's folder, in order.
std::vector<std::string> PlotProgramCandidates(const std::string& executableFolder);

// The first candidate that is an executable file; none when there is none.
std::optional<std::string> FindPlotProgram(const std::string& executableFolder);

struct PictureResult {
    bool written = false;
    bool stopped = false; // `stop` asked to end it
    std::string message;  // one line, without the program's name, when not written
};

// Draws the points into `path` with the plot program found from `executableFolder`. The file
// is written whole or not at all. `stop` as for RunChild.
// `source` (may be empty) becomes the picture's subtitle.
PictureResult DrawPicture(const std::vector<ResponsePoint>& points, const std::string& path,
                          PictureKind kind, const std::string& executableFolder,
                          const std::function<bool()>& stop = {}, const ResultSource& source = {});

} // namespace sonivel::cli
