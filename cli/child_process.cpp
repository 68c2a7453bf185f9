/*
 * Starts a program with its input waiting in a memory file, then polls it until it ends, is
 * stopped or runs out of time, and reports how it ended with what it wrote on standard error. The
 * spawn's file actions give the child its descriptors 0, 1 and 2, and the parent reads the error
 * file back once the child is gone. A failure to set up, to start or to wait leaves the outcome at
 * its default end, NotStarted, with the reason in `errors`.
 */
#include "cli/child_process.hpp"

#include "platform/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sonivel::cli {

namespace {

std::string Reason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Goes back to the start first, because the child wrote through a duplicate of this descriptor and
// moved the position they share. Of 70000 bytes with a limit of 65536, the first 65536 are kept. A
// read error gives what was read so far.
std::string ReadFrom(int fd, std::size_t limit) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return text;
    }
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

enum class Reap { Running, Ended, Lost };

// Reaps the child when it has ended.
Reap TryReap(pid_t pid, int& raw) {
    while (true) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            return Reap::Ended;
        }
        if (done == 0) {
            return Reap::Running;
        }
        if (errno != EINTR) {
            return Reap::Lost; // e.g. SIGCHLD ignored: children are reaped unseen
        }
    }
}

// Waits without WNOHANG, so the child is gone when this returns and leaves no zombie.
void KillAndReap(pid_t pid, int signal) {
    ::kill(pid, signal);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, std::chrono::milliseconds timeout,
                      const std::function<bool()>& stop) {
    ChildOutcome outcome;
    // The input and the errors in memory files: no pipe to keep flowing while it runs.
    const FileDescriptor in(::memfd_create("sonivel-child-input", MFD_CLOEXEC));
    const FileDescriptor errors(::memfd_create("sonivel-child-errors", MFD_CLOEXEC));
    if (in.Get() < 0 || errors.Get() < 0) {
        outcome.errors = Reason("cannot make its input", errno);
        return outcome;
    }
    // Writing leaves the position at the end, and the child shares it: without the seek back it
    // would read nothing.
    if (!WriteAll(in.Get(), input) || ::lseek(in.Get(), 0, SEEK_SET) != 0) {
        outcome.errors = Reason("cannot make its input", errno);
        return outcome;
    }

    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Built once `words` is complete: adding a string later could move the others and leave these
    // pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates stay open in the child, while the memory files' own descriptors close there
    // at exec.
    posix_spawn_file_actions_adddup2(&actions, in.Get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors.Get(), STDERR_FILENO);
    // The caller blocks its stop signals for its watcher thread and ignores SIGPIPE: the child
    // starts with the default for every signal, so that Ctrl-C ends it too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    // The action of these two signals cannot be changed.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not used here.
    if (spawned != 0) {
        outcome.errors = Reason("cannot start it", spawned);
        return outcome;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    Reap state = Reap::Running;
    // The child's state is asked first in each round: one that has ended is reported so even when
    // a stop or the deadline has come too. A stop goes before the deadline.
    while ((state = TryReap(pid, raw)) == Reap::Running) {
        if (stop && stop()) {
            KillAndReap(pid, SIGKILL);
            outcome.end = ChildOutcome::End::Stopped;
            outcome.errors = ReadFrom(errors.Get(), kMaxChildErrors);
            return outcome;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            KillAndReap(pid, SIGKILL);
            outcome.end = ChildOutcome::End::TimedOut;
            outcome.errors = ReadFrom(errors.Get(), kMaxChildErrors);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (state == Reap::Lost) {
        outcome.errors = Reason("cannot wait for its end", errno);
        return outcome;
    }
    if (WIFEXITED(raw)) {
        outcome.end = ChildOutcome::End::Exited;
        outcome.code = WEXITSTATUS(raw);
    } else {
        outcome.end = ChildOutcome::End::Signalled;
        outcome.code = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }
    outcome.errors = ReadFrom(errors.Get(), kMaxChildErrors);
    return outcome;
}

} // namespace sonivel::cli
