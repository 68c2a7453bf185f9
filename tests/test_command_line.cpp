// The program's command line: the parse as a table of plain values, and the real program
// started without a display (status, first line of stdout and stderr).

#include "temp_folder.hpp"

#include "ui/command_line.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sonivel::testing {
namespace {

using Action = CommandLine::Action;

// Checks the command line at two levels: the parse and the messages as plain functions, then the
// built program as a child process. Table rows go through ParseCommandLine, and its result goes on
// to NoDisplayMessage with a hand-made DisplayEnvironment, so the display of the machine running
// the tests has no influence there. RunSonivel starts the real binary through the shell with the
// display variables removed and collects its status and both streams in a TempFolder. That last
// part needs SONIVEL_BINARY_DIR and is skipped without it.
struct ParseCase {
    std::vector<std::string> args; // without the program name
    Action action;
    std::string error;
    std::string settingsFile;
    std::vector<std::string> qtArguments; // without the program name
};

// Help wins over version although it comes second in its row. Whether an option takes a value
// matters: -style alone is refused for lack of one, while -reverse takes none, so -reverse=1
// counts as unknown.
TEST(CommandLine, ParsesOurOptionsAndHandsQtItsOwn) {
    const std::vector<ParseCase> cases = {
        {{}, Action::Run, "", "", {}},
        {{"--help"}, Action::Help, "", "", {}},
        {{"-h"}, Action::Help, "", "", {}},
        {{"--version"}, Action::Version, "", "", {}},
        {{"--version", "--help"}, Action::Help, "", "", {}},
        {{"--settings", "bench.ini"}, Action::Run, "", "bench.ini", {}},
        {{"--settings=/a b/c.ini"}, Action::Run, "", "/a b/c.ini", {}},
        {{"--settings"},
         Action::UsageError,
         "sonivel: option --settings needs a file name",
         "",
         {}},
        {{"--settings="},
         Action::UsageError,
         "sonivel: option --settings needs a file name",
         "",
         {}},
        {{"--frobnicate"}, Action::UsageError, "sonivel: unknown option: --frobnicate", "", {}},
        {{"-x"}, Action::UsageError, "sonivel: unknown option: -x", "", {}},
        {{"file.ini"}, Action::UsageError, "sonivel: unexpected argument: file.ini", "", {}},
        {{"-"}, Action::UsageError, "sonivel: unexpected argument: -", "", {}},
        {{"-platform", "offscreen"}, Action::Run, "", "", {"-platform", "offscreen"}},
        {{"--platform=xcb"}, Action::Run, "", "", {"--platform=xcb"}},
        {{"-style", "fusion", "--settings", "s.ini", "-reverse"},
         Action::Run,
         "",
         "s.ini",
         {"-style", "fusion", "-reverse"}},
        {{"-display", ":3", "-geometry", "+10+10"},
         Action::Run,
         "",
         "",
         {"-display", ":3", "-geometry", "+10+10"}},
        {{"-style"}, Action::UsageError, "sonivel: option -style needs a value", "", {}},
        {{"-reverse=1"}, Action::UsageError, "sonivel: unknown option: -reverse=1", "", {}},
    };
    for (const ParseCase& c : cases) {
        // The parser expects the program name as element 0, as in argv, and hands it back as the
        // first of the Qt arguments.
        std::vector<std::string> args = {"/usr/bin/sonivel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE("sonivel" + shown);
        const CommandLine parsed = ParseCommandLine(args);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.error, c.error);
        // For a usage error the contract is the action and the exact message; the other fields are
        // not compared.
        if (c.action == Action::UsageError) {
            continue;
        }
        EXPECT_EQ(parsed.settingsFile, c.settingsFile);
        // Our options leave the list together with their values and the rest keeps its order:
        // "-style fusion --settings s.ini -reverse" must come back as the program name, -style,
        // fusion, -reverse.
        std::vector<std::string> qt = {"/usr/bin/sonivel"};
        qt.insert(qt.end(), c.qtArguments.begin(), c.qtArguments.end());
        EXPECT_EQ(parsed.qtArguments, qt);
    }
}

// An empty variable counts the same as an unset one. A platform on the command line outranks
// QT_QPA_PLATFORM, and -display stands in for a missing DISPLAY.
TEST(CommandLine, SaysWhenNoWindowCanBeOpened) {
    const std::string noDisplay =
        "sonivel: cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY is not set)";
    struct Case {
        std::vector<std::string> args;
        DisplayEnvironment env;
        bool opens;
    };
    // The platform's name decides whether a display is needed: xcb and the wayland family need
    // one, also as the list "wayland;xcb", while offscreen and vnc do not. What follows a colon,
    // as in "vnc:size=800x600", must not disturb that decision.
    const std::vector<Case> cases = {
        {{}, {}, false},
        {{}, {"", "", nullptr}, false},
        {{}, {":0", nullptr, nullptr}, true},
        {{}, {nullptr, "wayland-0", nullptr}, true},
        {{}, {nullptr, nullptr, "offscreen"}, true},
        {{}, {nullptr, nullptr, "xcb"}, false},
        {{}, {nullptr, nullptr, "wayland;xcb"}, false},
        {{}, {nullptr, nullptr, "wayland-egl"}, false},
        {{}, {nullptr, nullptr, "vnc:size=800x600"}, true},
        {{"-platform", "offscreen"}, {}, true},
        {{"-platform", "xcb"}, {nullptr, nullptr, "offscreen"}, false},
        {{"-display", ":5"}, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sonivel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Null pointers are printed as "(unset)", which keeps an unset variable apart from an
        // empty one in a failure report.
        SCOPED_TRACE(::testing::Message()
                     << "args " << c.args.size() << " DISPLAY "
                     << (c.env.display ? c.env.display : "(unset)") << " WAYLAND_DISPLAY "
                     << (c.env.waylandDisplay ? c.env.waylandDisplay : "(unset)")
                     << " QT_QPA_PLATFORM " << (c.env.qpaPlatform ? c.env.qpaPlatform : "(unset)"));
        // An empty message is the function's way of saying that nothing stands against opening a
        // window.
        EXPECT_EQ(NoDisplayMessage(ParseCommandLine(args), c.env), c.opens ? "" : noDisplay);
    }
}

// The version is spelled out here and again in the --version row of
// TheProgramAnswersWithoutADisplay; both must change with it.
TEST(CommandLine, TheVersionComesFromTheBuild) {
    EXPECT_EQ(VersionText(), "Sonivel 1.25");
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(UsageText().rfind("Usage: sonivel ", 0), 0u);
    EXPECT_EQ(UsageText().back(), '\n');
}

// The real program, started with no display and no platform chosen.
struct ProgramRun {
    // -1 is a value RunSonivel does not produce for an exit or a signal, so a run that was never
    // filled in stands out.
    int status = -1;
    std::string out;
    std::string err;
};

// The arguments go to the shell unquoted on purpose: "--settings x.ini" splits into two words and
// an empty string adds none. The paths are in single quotes, so blanks in them do no harm. The
// caller must have checked that SONIVEL_BINARY_DIR is set, because a std::string cannot be built
// from a null pointer.
ProgramRun RunSonivel(const std::string& arguments, const TempFolder& folder) {
    const char* binary = std::getenv("SONIVEL_BINARY_DIR");
    ProgramRun run;
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(binary) + "/sonivel' " + arguments + " >'" +
                                (folder / "out") + "' 2>'" + (folder / "err") + "'";
    // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512
    // and has to be unpacked. It also waits for the child, so both output files are complete when
    // they are read.
    const int raw = std::system(command.c_str());
    // A death by signal becomes 128 plus its number, as shells report it: signal 11 gives 139,
    // which no row expects.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = ReadBytes(folder / "out");
    run.err = ReadBytes(folder / "err");
    return run;
}

// Without a newline find gives npos and substr returns the whole text, so empty output gives an
// empty line.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    if (std::getenv("SONIVEL_BINARY_DIR") == nullptr) {
        GTEST_SKIP() << "SONIVEL_BINARY_DIR is not set (run through ctest)";
    }
    struct Case {
        std::string arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Status 0 is an answer, 2 a usage error, 1 a missing display. The order of the checks shows
    // here: --bogus ends with 2 although there is no display either, so the parse must come before
    // the window.
    const std::vector<Case> cases = {
        {"--version", 0, "Sonivel 1.25", ""},
        {"--help", 0, "Usage: sonivel [OPTION]...", ""},
        {"--bogus", 2, "", "sonivel: unknown option: --bogus"},
        {"--settings", 2, "", "sonivel: option --settings needs a file name"},
        {"", 1, "",
         "sonivel: cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY is not set)"},
        {"--settings x.ini", 1, "",
         "sonivel: cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY is not set)"},
    };
    // One folder serves all runs, since the redirection empties out and err each time.
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE("sonivel " + c.arguments);
        const ProgramRun run = RunSonivel(c.arguments, folder);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(FirstLine(run.out), c.out);
        EXPECT_EQ(FirstLine(run.err), c.err);
        if (c.status == 2) {
            // The usage follows the one-line error.
            EXPECT_NE(run.err.find("\nUsage: sonivel "), std::string::npos);
        } else if (c.status == 1) {
            EXPECT_EQ(run.err, c.err + "\n"); // one line, nothing of Qt's
        }
    }
}

// With both displays set, Wayland is named first and X second, each with its own hint. Empty
// strings are treated as unset and give the line for no display at all.
TEST(WindowFailedMessage, NamesTheDisplaysThatWereTried) {
    struct Case {
        const char* display;
        const char* wayland;
        std::string line;
    };
    const Case cases[] = {
        {":55", nullptr,
         "sonivel: cannot open a window on X display \":55\" (no X server answers there)"},
        {nullptr, "wayland-0",
         "sonivel: cannot open a window on Wayland display \"wayland-0\" (is Qt's Wayland "
         "plug-in, package qt6-wayland, installed?)"},
        {"localhost:10.0", "wayland-1",
         "sonivel: cannot open a window on Wayland display \"wayland-1\" (is Qt's Wayland "
         "plug-in, package qt6-wayland, installed?) or X display \"localhost:10.0\" (no X "
         "server answers there)"},
        {"", "",
         "sonivel: cannot open a window on any display (DISPLAY or WAYLAND_DISPLAY is "
         "not set)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowFailedMessage({c.display, c.wayland, nullptr}), c.line);
    }
}

} // namespace
} // namespace sonivel::testing
