#pragma once
// The four commands of sonivel-cli. Results go to `out`, messages to `err`; each returns the
// program's exit status.

#include "audio/mailbox.hpp"
#include "cli/interval_meter.hpp"
#include "cli/options.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace sonivel::cli {

// Runs the parsed command. `mailbox` carries the captured blocks and the stop request.
int RunCommand(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err);

// One interval of the meter in the chosen format (a line without its line end); and the
// header line of the format (empty when it has none).
std::string MeterHeader(OutputFormat format);
std::string MeterLine(OutputFormat format, std::chrono::system_clock::time_point when,
                      const IntervalReading& reading);

} // namespace sonivel::cli
