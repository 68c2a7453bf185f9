// sonivel-cli and the choice of the sound system, run as a child process without a sound
// server that answers: a server that is absent (no socket) or stopped (a socket that takes
// the connection and never answers). The program measures or plays nothing then, unless the
// built-in Loopback is asked for; `devices` reports the fallback as the window's Set-up does.

// g++ 12 at -O2 reports a false -Wnull-dereference inside the argument vector's insert of
// CliProcess once it is inlined here (the vector is never empty there).
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "cli_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sonivel {
namespace {

using testing::RunCli;

// Sets an environment variable for the scope, then puts the old value back.
class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const char* value)
        : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvironmentScope() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// A sound server that stopped: its socket takes connections (the kernel's backlog) and
// nothing ever answers, like a SIGSTOPped PulseAudio.
class StoppedServer {
public:
    explicit StoppedServer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
    }
    ~StoppedServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

const std::string kNoServerLine = "sonivel-cli: no sound server answered; give --audio alsa to "
                                  "use ALSA directly, or --audio loopback for the built-in "
                                  "Loopback";

// Every command that measures or plays ends with status 3 and one line, for an absent and for
// a stopped server; nothing reaches standard output.
TEST(CliSoundSystem, NoServerNoMeasurement) {
    testing::TempFolder folder;
    StoppedServer stopped(folder / "stopped");
    ASSERT_TRUE(stopped.Bound());
    const std::string settings = folder / "none.ini";
    const std::vector<std::vector<std::string>> commands{
        {"meter", "--seconds", "0.5", "--settings", settings},
        {"tone", "--seconds", "0.5", "--settings", settings},
        {"response", "--freqs", "100,1000,10000", "--tolerance", "0.5", "--settings", settings},
    };
    const EnvironmentScope noForce("SONIVEL_AUDIO", nullptr);
    for (const std::string& server : {folder / "absent", folder / "stopped"}) {
        const EnvironmentScope pulse("PULSE_SERVER", ("unix:" + server).c_str());
        for (const auto& command : commands) {
            SCOPED_TRACE(server + " " + command[0]);
            const auto automatic = RunCli(command);
            EXPECT_EQ(automatic.status, 3) << automatic.out;
            EXPECT_EQ(automatic.err, kNoServerLine + "\n");
            EXPECT_EQ(automatic.out, "");

            std::vector<std::string> pulseAsked = command;
            pulseAsked.emplace_back("--audio");
            pulseAsked.emplace_back("pulse");
            const auto asked = RunCli(pulseAsked);
            EXPECT_EQ(asked.status, 3);
            EXPECT_EQ(asked.err, "sonivel-cli: PulseAudio: no sound server answers\n");
            EXPECT_EQ(asked.out, "");
        }
        // The device list says what the window's Set-up says: ALSA as a fallback.
        const auto devices = RunCli({"devices", "--settings", settings});
        EXPECT_EQ(devices.status, 0) << devices.err;
        EXPECT_EQ(devices.out.substr(0, devices.out.find('\n', devices.out.find('\n') + 1)),
                  "sound system: ALSA + Loopback\nSound system: ALSA (no sound server answered)");
        const auto json = RunCli({"devices", "--json", "--settings", settings});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.out.find("\"sound_system_line\":\"Sound system: ALSA (no sound server "
                                "answered)\",\"fallback\":true,"),
                  std::string::npos)
            << json.out;
    }
}

// Loopback only when asked for: by --audio or SONIVEL_AUDIO, never by a device name under
// another sound system, given or saved.
TEST(CliSoundSystem, LoopbackOnlyWhenAsked) {
    testing::TempFolder folder;
    const EnvironmentScope pulse("PULSE_SERVER", ("unix:" + folder / "absent").c_str());
    const std::string none = folder / "none.ini";
    const std::string saved = folder / "loopback.ini";
    testing::WriteBytes(saved, "[Input]\r\nDevice Name=Loopback\r\n[Generator]\r\nDevice "
                               "Name=Loopback\r\n");
    struct Case {
        const char* environment;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::vector<Case> cases{
        {nullptr,
         {"meter", "--audio", "alsa", "--input", "Loopback", "--seconds", "0.3", "--settings",
          none},
         3,
         "sonivel-cli: input device \"Loopback\": the built-in Loopback is used only with --audio "
         "loopback\n"},
        {"alsa",
         {"tone", "--output", "Loopback", "--seconds", "0.3", "--settings", none},
         3,
         "sonivel-cli: output device \"Loopback\": the built-in Loopback is used only with "
         "--audio loopback\n"},
        {"alsa",
         {"meter", "--seconds", "0.3", "--settings", saved},
         3,
         "sonivel-cli: input device \"Loopback\" of " + saved +
             ": the built-in Loopback is used only with --audio loopback\n"},
        {"loopback",
         {"meter", "--seconds", "0.3", "--interval", "100", "--settings", saved},
         0,
         ""},
        {nullptr, {"tone", "--audio", "loopback", "--seconds", "0.3", "--settings", saved}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        SCOPED_TRACE(c.environment != nullptr ? c.environment : "-");
        const EnvironmentScope force("SONIVEL_AUDIO", c.environment);
        const auto result = RunCli(c.arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err, c.err);
    }
}

} // namespace
} // namespace sonivel
