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

// The build folder: sonivel-cli and sonivel-plot are there.
inline std::string BinaryFolder() {
    const char* dir = std::getenv("SONIVEL_BINARY_DIR");
    return dir != nullptr ? dir : ".";
}

inline std::string CliProgram() {
    return BinaryFolder() + "/sonivel-cli";
}

// The width and height a PNG file's header gives; (0, 0) when it is no PNG.
inline std::pair<int, int> PngSize(const std::string& bytes) {
    const std::string signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto word = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return {word(16), word(20)};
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
        // The program first (built afresh rather than inserted at the front: GCC 12 warns of a
        // null dereference inside vector::insert in some callers).
        std::vector<std::string> words;
        words.reserve(arguments.size() + 1);
        words.push_back(std::move(program));
        for (std::string& a : arguments) {
            words.push_back(std::move(a));
        }
        std::vector<char*> argv;
        for (std::string& a : words) {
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

// The elements of an XML text, checked for nesting: open and close tags pair up under one
// root. Returns the element names in document order, or an empty list when malformed.
inline std::vector<std::string> XmlElements(const std::string& xml) {
    std::vector<std::string> names;
    std::vector<std::string> open;
    std::size_t at = 0;
    int roots = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        const std::size_t end = xml.find('>', at);
        if (end == std::string::npos) {
            return {};
        }
        const std::string tag = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.front() == '?') {
            continue;
        }
        if (tag.front() == '/') {
            if (open.empty() || open.back() != tag.substr(1)) {
                return {};
            }
            open.pop_back();
            continue;
        }
        const std::string name = tag.substr(0, tag.find_first_of(" \n/"));
        roots += open.empty() ? 1 : 0;
        names.push_back(name);
        if (tag.back() != '/') {
            open.push_back(name);
        }
    }
    return open.empty() && roots == 1 ? names : std::vector<std::string>{};
}

} // namespace sonivel::testing
