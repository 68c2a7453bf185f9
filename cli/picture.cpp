/*
 * Draws measured response points as an SVG or PNG picture by running a separate plot program.
 * DrawPicture finds that program near a given folder, hands it the points as CSV text and turns
 * the way the child ended into a PictureResult. ExecutableFolder gives the folder of the running
 * binary, which can serve as that starting point. No state is kept between calls, and failures
 * come back as a message in the result.
 */
#include "cli/picture.hpp"

#include "cli/child_process.hpp"
#include "measure/csv.hpp"
#include "platform/version.hpp"

#include <climits>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivel::cli {

namespace {

constexpr const char* kPlotName = "sonivel-plot";

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    // stat must succeed before st_mode is read. The regular-file test is needed because a folder
    // can pass X_OK as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The last line the plot program wrote about its failure, without its name; Qt's own
// warnings before it are left out.
std::string PlotMessage(const std::string& errors) {
    const std::string prefix = std::string(kPlotName) + ": ";
    std::string found;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        // A last line without a newline still counts: end becomes the size, start then passes it
        // and the loop stops.
        if (end == std::string::npos) {
            end = errors.size();
        }
        const std::string line = errors.substr(start, end - start);
        // rfind at position 0 tests only the start of the line. Later matches overwrite earlier
        // ones, and no match leaves the text empty, which makes DrawPicture report the exit status
        // instead.
        if (line.rfind(prefix, 0) == 0) {
            found = line.substr(prefix.size());
        }
        start = end + 1;
    }
    return found;
}

} // namespace

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length:
    // "/usr/bin/sonivel-cli" yields "/usr/bin".
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    const std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> PlotProgramCandidates(const std::string& executableFolder) {
    // Without this an empty folder would turn into a path in the root directory.
    if (executableFolder.empty()) {
        return {};
    }
    // The order is the preference: FindPlotProgram takes the first executable one.
    return {executableFolder + "/" + kPlotName, executableFolder + "/" + kPlotFromBinDir};
}

std::optional<std::string> FindPlotProgram(const std::string& executableFolder) {
    for (const std::string& candidate : PlotProgramCandidates(executableFolder)) {
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

PictureResult DrawPicture(const std::vector<ResponsePoint>& points, const std::string& path,
                          PictureKind kind, const std::string& executableFolder,
                          const std::function<bool()>& stop, const ResultSource& source) {
    PictureResult result;
    const std::string what = "cannot draw " + path + ": ";
    const std::optional<std::string> program = FindPlotProgram(executableFolder);
    if (!program) {
        std::string places;
        // Uses the same list as the search, so the message names exactly the places tried.
        for (const std::string& candidate : PlotProgramCandidates(executableFolder)) {
            places += (places.empty() ? "" : " or ") + candidate;
        }
        result.message = what + "the plot program " + kPlotName + " is not installed" +
                         (places.empty() ? "" : " (looked for " + places + ")");
        return result;
    }
    // "--" before the names: a file name that starts with "-" is still a file name.
    const ChildOutcome outcome =
        RunChild(*program, {"--format", kind == PictureKind::Svg ? "svg" : "png", "--", "-", path},
                 sonivel::ResponseCsv(points, source), kPlotTimeout, stop);
    switch (outcome.end) {
    case ChildOutcome::End::Exited:
        if (outcome.code == 0) {
            result.written = true;
            return result;
        }
        if (const std::string message = PlotMessage(outcome.errors); !message.empty()) {
            result.message = message;
        } else {
            result.message = what + *program + " ended with status " + std::to_string(outcome.code);
        }
        return result;
    case ChildOutcome::End::Signalled:
        // Here code is a signal number, not an exit status.
        result.message = what + *program + " was ended by signal " + std::to_string(outcome.code) +
                         " (" + strsignal(outcome.code) + ")";
        return result;
    case ChildOutcome::End::TimedOut:
        result.message = what + *program + " did not finish within " +
                         std::to_string(kPlotTimeout.count()) + " s";
        return result;
    case ChildOutcome::End::Stopped:
        // Lets the caller tell an interruption from a failure.
        result.stopped = true;
        result.message = what + "interrupted";
        return result;
    case ChildOutcome::End::NotStarted:
        result.message = what + *program + ": " + outcome.errors;
        return result;
    }
    return result;
}

} // namespace sonivel::cli
