#pragma once
// Runs another program to its end: started with posix_spawn (no shell, so every argument
// reaches it as it is, whatever it holds), a text on its standard input, its standard output
// discarded, its standard error kept, and a bounded wait for its end.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sonivel::cli {

struct ChildOutcome {
    enum class End {
        Exited,     // `code` is its exit status
        Signalled,  // `code` is the signal that ended it
        TimedOut,   // killed after the time allowed
        Stopped,    // ended because `stop` asked for it
        NotStarted, // `errors` says why
    };
    End end = End::NotStarted;
    int code = 0;
    std::string errors; // what it wrote on standard error (at most kMaxChildErrors bytes)
};

inline constexpr std::size_t kMaxChildErrors = 64 * 1024;

// Starts `program` (a path, not looked up in PATH) with the arguments, with no signal blocked
// or ignored whatever the caller blocks, and waits at most `timeout` for its end; `stop`, when
// given, is asked every few milliseconds and ends the child when it answers true.
ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, std::chrono::milliseconds timeout,
                      const std::function<bool()>& stop = {});

} // namespace sonivel::cli
