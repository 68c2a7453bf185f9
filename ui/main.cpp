// Sonivel: a two-channel peak level meter and sine test-tone generator for a sound card.

#include "ui/application.hpp"
#include "ui/command_line.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using sonivel::CommandLine;
    const CommandLine commandLine =
        sonivel::ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(sonivel::UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::puts(sonivel::VersionText().c_str());
        return 0;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "%s\n%s", commandLine.error.c_str(), sonivel::UsageText().c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // Qt would abort with a message of its own: say it in one line instead.
    const std::string noDisplay = sonivel::NoDisplayMessage(
        commandLine,
        {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM")});
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }
    sonivel::RunProgram(commandLine);
}
