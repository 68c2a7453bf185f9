/*
 * Turns the argument list into a CommandLine value and builds the texts shown for it.
 * ParseCommandLine goes through the arguments once, keeping the program's own options and copying
 * Qt's options with their values into qtArguments; the first argument it can't place ends the pass
 * through UsageError. NoDisplayMessage then weighs the parsed platform and display options against
 * the environment, and WindowFailedMessage words the error from the environment alone. Nothing is
 * printed and no state is kept between calls.
 */
#include "ui/command_line.hpp"

#include "platform/version.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace sonivel {

namespace {

// Qt's standard options (QGuiApplication, QApplication and the X11 platform), which Qt
// accepts with one dash or two. Those that take a value take the next argument or "=value".
constexpr std::array<std::string_view, 12> kQtOptionsWithValue = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "qwindowicon",
    "qwindowtitle",    "display",
    "geometry",        "style",
    "stylesheet",      "session",
};
// These stand without a value. "qmljsdebugger" is the exception: ParseCommandLine also lets it
// through with "=value", but never takes the next argument for it.
constexpr std::array<std::string_view, 6> kQtFlags = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger",
};

bool Contains(const auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Starts from a fresh CommandLine, so settings and Qt options read before the bad argument are
// dropped from the result.
CommandLine UsageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = "sonivel: " + std::move(message);
    return result;
}

} // namespace

std::string UsageText() {
    return "Usage: sonivel [OPTION]...\n"
           "A two-channel peak level meter and sine test-tone generator for a sound card.\n"
           "\n"
           "Options:\n"
           "  --settings FILE   use FILE as the settings file of this run\n"
           "                    (read at start, written on close)\n"
           "  -h, --help        print this help and exit\n"
           "  --version         print the version and exit\n"
           "\n"
           "Qt's standard options work too, e.g. -platform NAME, -display NAME, -style NAME.\n"
           "Environment: SONIVEL_AUDIO=pulse|alsa|loopback chooses the sound system.\n";
}

// No line feed at the end, unlike UsageText.
std::string VersionText() {
    return std::string("Sonivel ") + kVersion;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // The program name always fills the first place, even for an empty `args`, because
    // QApplication takes the first argument as the name and not as an option.
    result.qtArguments.push_back(args.empty() ? std::string("sonivel") : args[0]);
    bool helpAsked = false;
    bool versionAsked = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            // Only noted here, so the rest is still checked: "--help --bogus" ends as a usage
            // error, not as help.
            helpAsked = true;
            continue;
        }
        if (arg == "--version") {
            versionAsked = true;
            continue;
        }
        if (arg == "--settings") {
            // The next argument is taken whatever it looks like, so "--settings --help" names a
            // file "--help". An empty name is refused because an empty settingsFile stands for the
            // usual file. When the option is repeated, the last one counts.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                return UsageError("option --settings needs a file name");
            }
            result.settingsFile = args[++i];
            continue;
        }
        if (arg.starts_with("--settings=")) {
            result.settingsFile = arg.substr(std::string_view("--settings=").size());
            if (result.settingsFile.empty()) {
                return UsageError("option --settings needs a file name");
            }
            continue;
        }
        // Catches plain words, the empty argument and a lone "-". What passes has at least two
        // characters, so removing the dashes below stays within the text; "--" leaves an empty
        // name, which ends as an unknown option.
        if (arg.size() < 2 || arg[0] != '-') {
            return UsageError("unexpected argument: " + arg);
        }
        // A Qt option: "-name", "--name", "-name=value" or "--name=value".
        std::string_view name(arg);
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        std::string_view value;
        bool hasValue = false;
        // Splits at the first "=" only: "-platform=xcb:a=b" gives the name "platform" and the
        // value "xcb:a=b".
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        // A plain flag with a value, such as "-sync=1", fails this test and the next one too, and
        // is reported as unknown.
        if (Contains(kQtFlags, name) && (!hasValue || name == "qmljsdebugger")) {
            result.qtArguments.push_back(arg);
            continue;
        }
        if (!Contains(kQtOptionsWithValue, name)) {
            return UsageError("unknown option: " + arg);
        }
        result.qtArguments.push_back(arg);
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                return UsageError("option " + arg + " needs a value");
            }
            // Name and value go on as two separate arguments, in the order given. The value may
            // start with a dash or be empty.
            value = args[++i];
            result.qtArguments.push_back(args[i]);
        }
        if (name == "display") {
            result.displayOption = true;
        } else if (name == "platform") {
            result.platform = std::string(value);
        }
    }
    // Help wins over version when both were asked for, whatever their order.
    if (helpAsked) {
        result.action = CommandLine::Action::Help;
    } else if (versionAsked) {
        result.action = CommandLine::Action::Version;
    }
    return result;
}

std::string NoDisplayMessage(const CommandLine& commandLine, const DisplayEnvironment& env) {
    // The platform: -platform first, then QT_QPA_PLATFORM (a list tried in order, "wayland;xcb").
    std::string platforms = commandLine.platform;
    if (platforms.empty() && env.qpaPlatform != nullptr) {
        platforms = env.qpaPlatform;
    }
    // Stays true for an empty list, where no other platform was named. One entry that needs no
    // display server is enough to clear it: "xcb;offscreen" does.
    bool onlyDisplayServers = true;
    std::string_view rest(platforms);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        // For the last entry `end` is npos, and substr then takes all that is left.
        std::string_view entry = rest.substr(0, end);
        // "xcb:option=value" names xcb with options.
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && entry != "xcb" && !entry.starts_with("wayland")) {
            onlyDisplayServers = false;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // A variable that is set but empty counts as unset.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (!onlyDisplayServers || commandLine.displayOption || set(env.display) ||
        set(env.waylandDisplay)) {
        return {};
    }
    return "sonivel: cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY is not set)";
}

// With both variables set, both displays are named, Wayland first, joined by " or ".
std::string WindowFailedMessage(const DisplayEnvironment& env) {
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    std::string where;
    if (set(env.waylandDisplay)) {
        where = "Wayland display \"" + std::string(env.waylandDisplay) +
                "\" (is Qt's Wayland plug-in, package qt6-wayland, installed?)";
    }
    if (set(env.display)) {
        where += (where.empty() ? "" : " or ") + std::string("X display \"") + env.display +
                 "\" (no X server answers there)";
    }
    if (where.empty()) {
        where = "any display (DISPLAY or WAYLAND_DISPLAY is not set)";
    }
    return "sonivel: cannot open a window on " + where;
}

} // namespace sonivel
