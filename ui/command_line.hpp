#pragma once
// The program's command line: our own options, and Qt's standard options handed on to the
// application object. Plain values in, plain values out: nothing here opens a window.

#include <string>
#include <vector>

namespace sonivel {

struct CommandLine {
    enum class Action {
        Run,        // open the window
        Help,       // print the usage to stdout, exit 0
        Version,    // print the version line to stdout, exit 0
        UsageError, // print `error` and the usage to stderr, exit 2
    };
    Action action = Action::Run;
    // The one-line message of a usage error ("sonivel: unknown option: --x").
    std::string error;
    // --settings FILE: the settings file of this run; empty for the usual one.
    std::string settingsFile;
    // The program name and the Qt options, in their order, for QApplication.
    std::vector<std::string> qtArguments;
    // A -display option was given.
    bool displayOption = false;
    // The platform that -platform chose; empty when none was given.
    std::string platform;
};

// Reads the arguments (args[0] is the program name).
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, ending in a line feed.
std::string UsageText();

// "Sonivel 1.25".
std::string VersionText();

// The environment the window needs; null pointers stand for unset variables.
struct DisplayEnvironment {
    const char* display = nullptr;        // DISPLAY
    const char* waylandDisplay = nullptr; // WAYLAND_DISPLAY
    const char* qpaPlatform = nullptr;    // QT_QPA_PLATFORM
};

// Empty when a window can be opened; otherwise the one-line message (without a line feed)
// saying why not. A platform that needs no display server (offscreen, vnc, eglfs, ...) can
// always be tried.
std::string NoDisplayMessage(const CommandLine& commandLine, const DisplayEnvironment& env);

// The one-line message (without a line feed) when the windowing system could not be reached
// although a display is named: an X display nobody answers on (a stale ssh or sudo session),
// or a Wayland display without Qt's Wayland plug-in (package qt6-wayland). Names the display.
std::string WindowFailedMessage(const DisplayEnvironment& env);

} // namespace sonivel
