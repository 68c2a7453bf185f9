/*
 * Runs a private PulseAudio process that a test can start, freeze, kill and start again. Start
 * launches it through a shell, waits for it to answer and loads the sinks; pactl commands then
 * reach it through the address, and the module numbers kept from loading serve the later unloads.
 * Kill ends the process and clears its socket, and the destructor also removes the folder.
 */
#pragma once
// A PulseAudio server of a test's own (its own runtime folder and socket), for tests that
// kill, stop or strip it: the shared test server stays untouched. Two null sinks at 48000:
// "fault_in" (its monitor is the input) and "fault_out".

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace sonivel::testing {

class FaultServer {
public:
    FaultServer() {
        char pattern[] = "/tmp/sonivel-fault.XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array. On
        // failure dir_ stays empty, which makes Start return false.
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
    }
    ~FaultServer() {
        Kill();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    const std::string& Address() const { return address_; }

    // Starts the server (again, on the same socket) and loads both sinks; false on failure.
    bool Start() {
        if (dir_.empty()) {
            return false;
        }
        address_ = "unix:" + dir_ + "/native";
        const std::string command =
            "PULSE_RUNTIME_PATH='" + dir_ + "' PULSE_STATE_PATH='" + dir_ +
            "' pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "
            "--use-pid-file=no --log-target=file:'" +
            dir_ + "/log' -L 'module-native-protocol-unix socket=" + dir_ +
            "/native auth-anonymous=1' >/dev/null 2>&1 & echo $!";
        // The shell puts the server in the background and prints its process number, which is read
        // below. The server's own output goes elsewhere, so it does not hold this pipe open and
        // pclose waits only for the shell.
        FILE* shell = popen(command.c_str(), "r");
        if (shell == nullptr) {
            return false;
        }
        long pid = 0;
        if (std::fscanf(shell, "%ld", &pid) != 1) {
            pid = 0;
        }
        pclose(shell);
        pid_ = static_cast<pid_t>(pid);
        // Up to 100 tries with 100 ms between them, about 10 seconds of sleep; if the server never
        // answers, the sink loads below fail.
        for (int i = 0; i < 100 && !Pactl("info >/dev/null 2>&1"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return pid_ > 0 && LoadSink("fault_in", inModule_) && LoadSink("fault_out", outModule_) &&
               Pactl("set-default-sink fault_out") && Pactl("set-default-source fault_out.monitor");
    }

    void Kill() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        // Signal 0 sends nothing and only tests whether the process exists. The sleeps add up to
        // about 2 seconds at most (100 times 20 ms).
        for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
        // SIGKILL leaves the server no chance to remove its socket, so the stale file is cleared
        // before another Start uses the path.
        std::remove((dir_ + "/native").c_str());
    }
    void Freeze() { ::kill(pid_, SIGSTOP); }
    void Thaw() { ::kill(pid_, SIGCONT); }

    bool UnloadInput() { return Pactl("unload-module " + inModule_); }
    bool UnloadOutput() { return Pactl("unload-module " + outModule_); }
    bool LoadInput() { return LoadSink("fault_in", inModule_); }
    bool LoadOutput() { return LoadSink("fault_out", outModule_); }

    // Loads one more null sink with the description (no blanks or quotes in it).
    bool LoadSink(const std::string& name, const std::string& description) {
        std::string module;
        return LoadSink(name, module, description);
    }

    bool Pactl(const std::string& arguments) const {
        const std::string command = "PULSE_SERVER='" + address_ + "' pactl " + arguments;
        return std::system(command.c_str()) == 0;
    }

private:
    // Calls that pass inModule_ or outModule_ pick this overload: a modifiable string binds better
    // to a non-const reference than to the public overload's const description.
    bool LoadSink(const std::string& name, std::string& module, std::string description = {}) {
        if (description.empty()) {
            description = "Sonivel_" + name;
        }
        const std::string command = "PULSE_SERVER='" + address_ +
                                    "' pactl load-module module-null-sink sink_name=" + name +
                                    " rate=48000 format=s16le channels=2 "
                                    "sink_properties=device.description=" +
                                    description;
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) {
            return false;
        }
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        // pactl prints the new module's number and a newline; once trimmed, the number can be
        // appended to unload-module as it is.
        module = std::string(line);
        while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) {
            module.pop_back();
        }
        return read && !module.empty();
    }

    std::string dir_;
    std::string address_;
    pid_t pid_ = 0;
    std::string inModule_;
    std::string outModule_;
};

} // namespace sonivel::testing
