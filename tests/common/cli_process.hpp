#pragma once
// Runs the built sonivel-cli as a child process: its arguments in, its exit status, standard
// output and standard error out. The program is $SONIVEL_BINARY_DIR/sonivel-cli.

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sonivel::testing {

inline std::string CliProgram() {
    const char* dir = std::getenv("SONIVEL_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/sonivel-cli";
}

inline std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

class CliProcess {
public:
    // Runs `program` (by default the built one) with the arguments.
    explicit CliProcess(std::vector<std::string> arguments, std::string program = CliProgram())
        : out_(folder_ / "out")
        , err_(folder_ / "err") {
        arguments.insert(arguments.begin(), std::move(program));
        std::vector<char*> argv;
        for (std::string& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The child starts with no signal blocked, whatever this test program blocks.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            pid_ = -1;
        }
    }
    ~CliProcess() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void Signal(int signal) const {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }

    // The exit status (128 + signal for a child ended by a signal, -1 when none ran).
    int Wait() {
        if (pid_ <= 0) {
            return -1;
        }
        if (!waited_) {
            int raw = 0;
            while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            waited_ = true;
        }
        return status_;
    }

    std::string Out() const { return ReadBytes(out_); }
    std::string Err() const { return ReadBytes(err_); }

private:
    TempFolder folder_;
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end.
inline CliResult RunCli(const std::vector<std::string>& arguments) {
    CliProcess process(arguments);
    CliResult result;
    result.status = process.Wait();
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

} // namespace sonivel::testing
