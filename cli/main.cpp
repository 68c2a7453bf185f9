// sonivel-cli: the meter, the tone generator and the response measurement of Sonivel, from the
// command line and without a window.

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/stop_signals.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace sonivel::cli;
    // First, before any thread exists: the stop signals go only to the watcher.
    BlockStopSignals();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = ParseArguments(arguments);
    if (parsed.status != kExitOk) {
        std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), TryHelpText().c_str());
        return parsed.status;
    }
    if (parsed.options.help) {
        const Command command = parsed.options.command;
        std::fputs((command == Command::None ? UsageText() : CommandUsageText(command)).c_str(),
                   stdout);
        return kExitOk;
    }
    if (parsed.options.version) {
        std::printf("%s\n", VersionText().c_str());
        return kExitOk;
    }
    // Lives to the end of the process: the watcher thread holds it.
    auto* mailbox = new sonivel::Mailbox;
    WatchStopSignals(*mailbox);
    return RunCommand(parsed.options, *mailbox, stdout, stderr);
}
