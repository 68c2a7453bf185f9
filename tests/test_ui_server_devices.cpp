// The main window's devices on a real PulseAudio server of the test's own: an empty saved
// name follows the server's default device from one start to the next (no identity pins the
// device that happened to be the default), and the set-up dialog opened while the server is
// stopped or gone keeps the saved devices.

#include "audio_fault_server.hpp"
#include "find_control.hpp"
#include "main_window_fixture.hpp"

#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>

namespace sonivel::testing {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a shell command prints.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    return text;
}

// The tab-separated columns of each line.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            columns.push_back(field);
        }
        if (columns.size() >= 2) {
            rows.push_back(columns);
        }
    }
    return rows;
}

class ServerDevices : public MainWindowTest {
protected:
    void SetUp() override {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no pulseaudio program to start a server of our own";
        }
        ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
        ASSERT_TRUE(server.LoadSink("other", "Sonivel_other"));
        const std::string address = server.Address();
        std::vector<std::unique_ptr<Backend>> backends;
        auto pulse = PulseBackend::Connect(std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds(500), address);
        ASSERT_TRUE(pulse);
        backends.push_back(std::move(pulse));
        backends.push_back(std::make_unique<LoopbackBackend>());
        BackendMaker remake = [address]() -> std::unique_ptr<Backend> {
            return PulseBackend::Connect(std::chrono::milliseconds(200),
                                         std::chrono::milliseconds(500), address);
        };
        audio = std::make_unique<AudioSystem>(std::move(backends), std::move(remake));
    }

    void TearDown() override {
        server.Thaw();
        form.reset();
        // What waited on the stopped server ends; a window that never needed the server
        // again (on the Loopback pair) has not reconnected, so do it here.
        for (int i = 0; i < 100 && audio && !audio->Reconnect(); ++i) {
            QTest::qWait(50);
        }
        MainWindowTest::TearDown();
        audio.reset();
    }

    // A window started afresh (as the program starts) on the settings file.
    void Start() {
        form.reset();
        state = AppState{};
        form = std::make_unique<MainWindow>(state, setup, Services());
    }

    // The server's sink (or source) our one playback (capture) stream is connected to.
    std::string StreamDevice(Direction direction) const {
        const std::string pactl = "PULSE_SERVER='" + server.Address() + "' pactl list short ";
        const bool capture = direction == Direction::Capture;
        std::map<std::string, std::string> names;
        for (const auto& row : Rows(Output(pactl + (capture ? "sources" : "sinks")))) {
            names[row[0]] = row[1];
        }
        const auto streams = Rows(Output(pactl + (capture ? "source-outputs" : "sink-inputs")));
        if (streams.size() != 1) {
            return "(" + std::to_string(streams.size()) + " streams)";
        }
        return names[streams.front()[1]];
    }

    testing::FaultServer server;
};

// ---- an empty name follows the default --------------------------------------------------

TEST_F(ServerDevices, AnEmptyNameFollowsTheServersDefaultFromStartToStart) {
    // No settings file: the server's default devices, and no identity written for them.
    Start();
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(state.InDeviceIndex, 0);
    EXPECT_EQ(state.OutDeviceIndex, 0);
    EXPECT_EQ(StreamDevice(Direction::Capture), "fault_out.monitor");
    EXPECT_EQ(StreamDevice(Direction::Playback), "fault_out");
    Ui().exitAction->trigger();
    const std::string written = ReadText(SettingsFile());
    EXPECT_NE(written.find("[Input]\r\nDevice Name=\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("Device Id"), std::string::npos) << written;

    // The user makes another device the default: the next start follows it.
    ASSERT_TRUE(server.Pactl("set-default-sink other"));
    ASSERT_TRUE(server.Pactl("set-default-source other.monitor"));
    Start();
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(StreamDevice(Direction::Capture), "other.monitor");
    EXPECT_EQ(StreamDevice(Direction::Playback), "other");
    Ui().exitAction->trigger();
    EXPECT_EQ(ReadText(SettingsFile()).find("Device Id"), std::string::npos);
}

TEST_F(ServerDevices, AnOlderFilesIdBesideAnEmptyNamePinsNothing) {
    // An older version wrote the default's identity beside the empty names.
    WriteText(SettingsFile(), "[Input]\r\nDevice Name=\r\nDevice Id=fault_out.monitor\r\n"
                              "[Generator]\r\nDevice Name=\r\nDevice Id=fault_out\r\n");
    ASSERT_TRUE(server.Pactl("set-default-sink other"));
    ASSERT_TRUE(server.Pactl("set-default-source other.monitor"));
    Start();
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(StreamDevice(Direction::Capture), "other.monitor");
    EXPECT_EQ(StreamDevice(Direction::Playback), "other");
    Ui().exitAction->trigger();
    // The stale identities are emptied, never carried on.
    const std::string written = ReadText(SettingsFile());
    EXPECT_NE(written.find("[Input]\r\nDevice Name=\r\nDevice Id=\r\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("[Generator]\r\nDevice Name=\r\nDevice Id=\r\n"), std::string::npos)
        << written;
}

TEST_F(ServerDevices, ASavedNameKeepsItsDeviceWhenTheDefaultMoves) {
    // The contrast: a device the user chose by name stays chosen, and its identity is kept.
    WriteText(SettingsFile(), "[Input]\r\nDevice Name=Monitor of Sonivel_fault_in\r\n"
                              "[Generator]\r\nDevice Name=Sonivel_fault_in\r\n");
    ASSERT_TRUE(server.Pactl("set-default-sink other"));
    ASSERT_TRUE(server.Pactl("set-default-source other.monitor"));
    Start();
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(StreamDevice(Direction::Capture), "fault_in.monitor");
    EXPECT_EQ(StreamDevice(Direction::Playback), "fault_in");
    Ui().exitAction->trigger();
    const std::string written = ReadText(SettingsFile());
    EXPECT_NE(written.find("Device Name=Sonivel_fault_in\r\nDevice Id=fault_in\r\n"),
              std::string::npos)
        << written;
}

// ---- the set-up dialog while the server is lost ---------------------------------------------

enum class Loss { Killed, Stopped };
enum class Close { Escape, CloseBox, Ok };

struct LostCase {
    const char* name;
    Loss loss;
    Close close;
};

void PrintTo(const LostCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kSavedIn = "Monitor of Sonivel_fault_in";
const std::string kSavedOut = "Sonivel_fault_in";

class SetupWhileLost : public ServerDevices, public ::testing::WithParamInterface<LostCase> {
protected:
    // The window on the saved devices (chosen by name), shown, its streams on them.
    void StartOnSavedDevices() {
        WriteText(SettingsFile(), "[Input]\r\nDevice Name=" + kSavedIn +
                                      "\r\n[Generator]\r\nDevice Name=" + kSavedOut + "\r\n");
        Start();
        ShowWindow();
        ASSERT_TRUE(prompts.messages.empty());
        ASSERT_EQ(StreamDevice(Direction::Capture), "fault_in.monitor");
        ASSERT_EQ(StreamDevice(Direction::Playback), "fault_in");
    }

    void LoseServer(Loss loss) {
        if (loss == Loss::Killed) {
            server.Kill();
            // A server that is gone is noticed at once; a stopped one only when a call runs
            // out of time (here: the dialog's own opening).
            ASSERT_TRUE(QTest::qWaitFor([this] { return Recovery().Lost(); }, 3000));
        } else {
            server.Freeze();
        }
    }

    void BringServerBack(Loss loss) {
        if (loss == Loss::Killed) {
            ASSERT_TRUE(server.Start());
        } else {
            server.Thaw();
        }
    }

    // Runs `act` in the set-up dialog once it is the active modal window.
    void WhenSetupShown(std::function<void()> act) {
        QTimer::singleShot(0, &setup, [this, act = std::move(act)]() mutable {
            if (QApplication::activeModalWidget() != &setup || !setup.isVisible()) {
                WhenSetupShown(std::move(act));
                return;
            }
            act();
        });
    }

    // "Set-up" from the menu; `inDialog` looks at and changes the lists, then `close` closes it.
    void RunSetup(const std::function<void()>& inDialog, Close close) {
        bool shown = false;
        WhenSetupShown([&] {
            shown = true;
            inDialog();
            switch (close) {
            case Close::Escape:
                QTest::keyClick(&setup, Qt::Key_Escape);
                break;
            case Close::CloseBox:
                setup.close();
                break;
            case Close::Ok:
                QTest::mouseClick(FindControl<QPushButton>(setup, "okButton"), Qt::LeftButton);
                break;
            }
        });
        Ui().setupAction->trigger();
        EXPECT_TRUE(shown) << "the set-up dialog was not shown";
        EXPECT_FALSE(setup.isVisible());
    }

    static std::vector<std::string> Entries(const DropDownList& list) {
        std::vector<std::string> entries;
        for (int i = 0; i < list.count(); ++i) {
            entries.push_back(list.itemText(i).toStdString());
        }
        return entries;
    }
};

TEST_P(SetupWhileLost, ClosingWithoutAChoiceKeepsTheSavedDevices) {
    const LostCase& c = GetParam();
    StartOnSavedDevices();
    LoseServer(c.loss);

    RunSetup(
        [this] {
            // The saved devices are shown as unavailable and selected; only the Loopback pair
            // is listed besides them.
            EXPECT_EQ(Entries(setup.InputDevices()),
                      (std::vector<std::string>{"Loopback", kSavedIn + " (unavailable)"}));
            EXPECT_EQ(Entries(setup.OutputDevices()),
                      (std::vector<std::string>{"Loopback", kSavedOut + " (unavailable)"}));
            EXPECT_EQ(setup.InputDevices().SelectedIndex(), 1);
            EXPECT_EQ(setup.OutputDevices().SelectedIndex(), 1);
        },
        c.close);
    QCoreApplication::processEvents();

    // No device changed, nothing opened on the Loopback pair, no box.
    EXPECT_EQ(state.InDeviceName, kSavedIn);
    EXPECT_EQ(state.OutDeviceName, kSavedOut);
    EXPECT_TRUE(Recovery().Lost());
    EXPECT_EQ(state.OpenInput, nullptr);
    EXPECT_EQ(state.OpenOutput, nullptr);
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
    if (c.close == Close::Ok) {
        // OK writes the file: with the saved names, never "Loopback".
        const std::string written = ReadText(SettingsFile());
        EXPECT_NE(written.find("[Input]\r\nDevice Name=" + kSavedIn + "\r\n"), std::string::npos)
            << written;
        EXPECT_NE(written.find("[Generator]\r\nDevice Name=" + kSavedOut + "\r\n"),
                  std::string::npos)
            << written;
        EXPECT_EQ(written.find("Loopback"), std::string::npos) << written;
    }

    // The server returns: the window is back on the saved devices, not on the Loopback pair.
    BringServerBack(c.loss);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Recovery().Lost(); }, 5000))
        << "no recovery within a few seconds of the server's return";
    EXPECT_EQ(StreamDevice(Direction::Capture), "fault_in.monitor");
    EXPECT_EQ(StreamDevice(Direction::Playback), "fault_in");
    EXPECT_EQ(state.InDeviceName, kSavedIn);
    EXPECT_EQ(state.OutDeviceName, kSavedOut);
}

TEST_P(SetupWhileLost, LoopbackIsUsedWhenTheUserPicksIt) {
    const LostCase& c = GetParam();
    StartOnSavedDevices();
    LoseServer(c.loss);
    RunSetup(
        [this] {
            setup.InputDevices().Select(0);
            setup.OutputDevices().Select(0);
        },
        c.close);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.InDeviceName, "Loopback");
    EXPECT_EQ(state.OutDeviceName, "Loopback");
    // Opened at once, though the sound system is still gone.
    EXPECT_FALSE(Recovery().Lost());
    EXPECT_NE(state.OpenInput, nullptr);
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
    // The server's return changes nothing: the user chose the Loopback pair.
    BringServerBack(c.loss);
    QTest::qWait(1500);
    EXPECT_EQ(state.InDeviceName, "Loopback");
    EXPECT_FALSE(Recovery().Lost());
    EXPECT_EQ(StreamDevice(Direction::Capture), "(0 streams)");
}

TEST_P(SetupWhileLost, OnlyOnePickedKeepsTheOtherAndWaitsForIt) {
    const LostCase& c = GetParam();
    StartOnSavedDevices();
    LoseServer(c.loss);
    RunSetup([this] { setup.InputDevices().Select(0); }, c.close);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.InDeviceName, "Loopback");
    EXPECT_EQ(state.OutDeviceName, kSavedOut);
    // The output is not there: nothing opens, neither on the Loopback pair's other half.
    EXPECT_TRUE(Recovery().Lost());
    EXPECT_EQ(state.OpenOutput, nullptr);
    BringServerBack(c.loss);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Recovery().Lost(); }, 5000));
    EXPECT_EQ(StreamDevice(Direction::Playback), "fault_in");
    EXPECT_EQ(StreamDevice(Direction::Capture), "(0 streams)"); // the input is the Loopback
}

INSTANTIATE_TEST_SUITE_P(
    Server, SetupWhileLost,
    ::testing::Values(LostCase{"KilledEscape", Loss::Killed, Close::Escape},
                      LostCase{"KilledCloseBox", Loss::Killed, Close::CloseBox},
                      LostCase{"KilledOk", Loss::Killed, Close::Ok},
                      LostCase{"StoppedEscape", Loss::Stopped, Close::Escape},
                      LostCase{"StoppedCloseBox", Loss::Stopped, Close::CloseBox},
                      LostCase{"StoppedOk", Loss::Stopped, Close::Ok}),
    [](const ::testing::TestParamInfo<LostCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace sonivel::testing
