/*
 * Turns command-line words into a plot request, reads a CSV table into points and draws those
 * points into a picture file. The request is the thread between the steps: its input name goes to
 * ReadPlotInput, and the points and source record that come back go to WritePlot with the same
 * request. Usage errors end up as a status and message in the parsed result, while reading and
 * drawing report failures by exception.
 */
#include "ui/plot_program.hpp"

#include "measure/csv.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sonivel {

namespace {

constexpr const char* kProgram = "sonivel-plot";

// Deliberately not a std::exception: Fail throws it and ParsePlotArguments turns it into a status,
// so other exceptions pass that catch untouched.
struct PlotUsageError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& what) {
    throw PlotUsageError{std::string(kProgram) + ": " + what};
}

// Collects options and names in one pass and checks the names afterwards, so options may stand
// before, between or after them. `help` is only ever set to true, so the caller must pass it in as
// false.
PlotRequest Parse(const std::vector<std::string>& arguments, bool& help) {
    PlotRequest request;
    std::optional<PictureFormat> format;
    std::vector<std::string> names;
    bool optionsDone = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // A lone "-" is a name, and so is an empty word, which the checks below then refuse.
        if (optionsDone || word == "-" || word.rfind("-", 0) != 0) {
            names.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsDone = true;
        } else if (word == "--help") {
            help = true;
        } else if (word == "--relative") {
            request.relative = true;
        } else if (word == "--format" || word.rfind("--format=", 0) == 0) {
            std::string value;
            if (word == "--format") {
                if (i + 1 >= arguments.size()) {
                    Fail("--format: needs a value");
                }
                // Stepping `i` consumes the value, so "--format --help" fails on the value
                // "--help" instead of showing help.
                value = arguments[++i];
            } else {
                // 9 is the length of "--format=", so "--format=svg" leaves "svg".
                value = word.substr(9);
            }
            if (value == "png") {
                format = PictureFormat::Png;
            } else if (value == "svg") {
                format = PictureFormat::Svg;
            } else {
                Fail("--format: '" + value + "' is not one of png|svg");
            }
        } else {
            // "--size=3" is reported as "--size"; without a "=" the whole word is kept.
            Fail(word.substr(0, word.find('=')) + ": unknown option");
        }
    }
    // Comes before the name checks, so "--help" works without any file names.
    if (help) {
        return request;
    }
    if (names.size() != 2) {
        Fail(names.size() < 2 ? "needs the input and the picture's file name"
                              : "'" + names[2] + "': unexpected argument");
    }
    if (names[0].empty()) {
        Fail("the input's file name is empty");
    }
    if (names[1].empty() || names[1] == "-") {
        Fail("the picture needs a file name");
    }
    request.input = names[0];
    request.picture = names[1];
    // A given format beats the name: "--format png a.svg" writes PNG data to a.svg.
    request.format = format ? *format : PictureFormatFor(request.picture);
    return request;
}

} // namespace

PlotArguments ParsePlotArguments(const std::vector<std::string>& arguments) {
    PlotArguments result;
    try {
        result.request = Parse(arguments, result.help);
    } catch (const PlotUsageError& error) {
        result.status = kPlotExitUsage;
        result.error = error.message;
    }
    return result;
}

std::string PlotUsageText() {
    return "usage: sonivel-plot [--format png|svg] [--relative] [--] INPUT PICTURE\n"
           "  draws a response table (CSV; '-' reads standard input) into a picture\n"
           "  as the results window saves it\n";
}

std::vector<ResponsePoint> ReadPlotInput(const std::string& input, ResultSource* source) {
    const bool fromStdin = input == "-";
    const std::string name = fromStdin ? "standard input" : input;
    std::FILE* file = fromStdin ? stdin : std::fopen(input.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    bool tooLong = false;
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        // Checked after each block, so at most one buffer beyond the limit is held; input of
        // exactly the limit passes.
        if (text.size() > kMaxPlotInputBytes) {
            tooLong = true;
            break;
        }
        // A short block means end of input or an error; ferror below tells which.
        if (n < sizeof buffer) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    if (!fromStdin) {
        std::fclose(file);
    }
    if (failed) {
        throw std::runtime_error("cannot read " + name + ": " + std::strerror(error));
    }
    if (tooLong) {
        throw std::runtime_error(name + " is too long for a response table");
    }
    if (source != nullptr) {
        *source = ParseSourceCsvLines(text);
    }
    try {
        return ParseResponseCsv(text);
    } catch (const std::runtime_error& bad) {
        // Puts the input's name before the parser's message.
        throw std::runtime_error(name + ": " + bad.what());
    }
}

void WritePlot(const std::vector<ResponsePoint>& points, const PlotRequest& request,
               const ResultSource& source) {
    // As the results window's "Save Picture..." draws it.
    ResponseChartView view;
    view.Relative = request.relative;
    view.Title = ResultTitle("Frequency response", source);
    view.Subtitle = SourceTitle(source);
    view.Subtitle2 = SourceSubtitle(source);
    SaveResponsePicture(points, view, request.picture, request.format);
}

} // namespace sonivel
