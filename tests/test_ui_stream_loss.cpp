// A lost stream in the main window: the meter shows at once that it has no input, the
// output lamps go dark, no box appears and the program goes on; a reconnect once a second
// reopens both streams on the saved devices, the meter resumes and the tone plays again
// from its first frame. Also the devices' stable identities at start-up and in the file, and
// a real sound server stopped under the window: a click whose call into the sound system runs
// out of time is a loss as well, never the fatal box.

#include "audio_fault_server.hpp"
#include "main_window_fixture.hpp"

#include "audio/alsa_backend.hpp"
#include "audio/capture_stream.hpp"
#include "audio/device_choice.hpp"
#include "audio/loop_player.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"
#include "meter/meter_state.hpp"
#include "ui/meter_drawing.hpp"
#include "ui/meter_panel.hpp"
#include "ui/response_controller.hpp"
#include "ui/response_window.hpp"
#include "ui/speed_button.hpp"

#include <QTest>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sonivel::testing {
namespace {

constexpr QRgb kLampLitColour = kLampLit;
constexpr QRgb kLampDarkColour = kLampDark;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class StreamLoss : public MainWindowTest {
protected:
    // The window on "Test Card" (saved by name), shown, metering a loud input, the
    // generator on.
    void StartMetering() {
        WriteText(SettingsFile(), "[Input]\r\nDevice Name=Test Card\r\n[Generator]\r\n"
                                  "Device Name=Test Card\r\n");
        Create();
        ShowWindow();
        setup.CalibrationOutput().SetText("0");
        QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
        ASSERT_TRUE(state.GeneratorOn);
        Capture(16384, -8192, 4 * 1024);
        ASSERT_GT(form->Meter().Channel(MeterSide::Left).BarHeight, 0);
    }

    // The first `frames` frames the playback stream plays.
    std::vector<std::int16_t> PlayedFrames(int frames) const {
        std::vector<std::int16_t> played(static_cast<std::size_t>(2 * frames));
        const std::size_t bytes = played.size() * sizeof(std::int16_t);
        EXPECT_EQ(device->Player()->Read(played.data(), bytes), bytes);
        return played;
    }

    QRgb At(int x, int y) const { return form->ClientCanvas().Pixel(x, y); }
    QRgb LampL() const { return At(262, 368); }
    QRgb LampR() const { return At(342, 368); }
    // Just above the zero line, inside a bar column: lit green when the bar is up.
    QRgb BarFoot(std::int32_t barX) const { return At(barX + 5, state.MeterBaseY - 1); }

    // The meter shows no input, in the frame and on the canvas, and nothing plays.
    void ExpectNoInput(const std::string& deviceName) const {
        EXPECT_TRUE(Recovery().Lost());
        EXPECT_EQ(state.OpenInput, nullptr);
        EXPECT_EQ(state.OpenOutput, nullptr);
        MeterPanel& meter = form->Meter();
        EXPECT_EQ(meter.StatusShown(), NoInputStatus(deviceName));
        for (const MeterSide side : {MeterSide::Left, MeterSide::Right}) {
            EXPECT_EQ(meter.Readout(side)->text().toStdString(), kReadoutNoInput);
            EXPECT_FALSE(meter.OverLamp(side)->isEnabled());
            EXPECT_EQ(meter.Channel(side).BarHeight, 0);
            EXPECT_EQ(meter.Channel(side).HeldPeak, 0);
        }
        // Dark bars all the way down, no marker anywhere in the columns.
        for (const std::int32_t x : {kLeftBarX, kRightBarX}) {
            EXPECT_EQ(BarFoot(x), kDarkGreen);
            for (int row = 0; row < kBarColumnRows; ++row) {
                EXPECT_NE(At(x + 5, state.MeterBaseY - row), kWhite) << "row " << row;
            }
        }
        // The status text is drawn in its band.
        const QRect band = MeterPanel::StatusBand(state.MeterBaseY);
        int textPixels = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                textPixels += At(x, y) == kLitYellow ? 1 : 0;
            }
        }
        EXPECT_GT(textPixels, 40);
        EXPECT_EQ(LampL(), kLampDarkColour);
        EXPECT_EQ(LampR(), kLampDarkColour);
        EXPECT_TRUE(prompts.errorBoxes.empty());
        EXPECT_TRUE(prompts.fatals.empty());
        EXPECT_TRUE(prompts.messages.empty());
    }

    // The capture stream failed while it was being opened: the window shows the loss, and
    // once the card stays, the next reconnect meters again.
    void ExpectLostWhileOpeningThenRecovered() {
        QCoreApplication::sendPostedEvents(form.get());
        ExpectNoInput("Test Card");
        EXPECT_TRUE(ReconnectTimer()->isActive());
        device->captureFailsOnOpen = false;
        ASSERT_TRUE(Recovery().TryRecover());
        EXPECT_FALSE(Recovery().Lost());
        Capture(16384, -8192, 4 * 1024);
        EXPECT_NE(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
    }

    void ReportCaptureFailure() {
        device->Sink()->FailureReport()->Report("the device went away");
        QCoreApplication::sendPostedEvents(form.get());
    }
};

TEST_F(StreamLoss, CaptureFailureShowsNoInputAtOnce) {
    StartMetering();
    ASSERT_EQ(LampL(), kLampLitColour);
    const QImage before = form->ClientCanvas().Image().copy();
    // Lose the device while its blocks are still queued: the reset hands them back, and
    // none of them may bring a reading back on screen.
    device->plugged = false;
    ReportCaptureFailure();
    QCoreApplication::processEvents();
    ExpectNoInput("Test Card");
    EXPECT_TRUE(state.GeneratorOn); // the generator's switch stays; nothing plays
    EXPECT_TRUE(ReconnectTimer()->isActive());
    EXPECT_EQ(ReconnectTimer()->interval(), 1000);
    // The scale and its labels are untouched (left of the bars).
    for (int y = state.MeterBaseY - 261; y < state.MeterBaseY + 12; ++y) {
        for (int x = 18; x < kLeftBarX; ++x) {
            ASSERT_EQ(form->ClientCanvas().Pixel(x, y), before.pixel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(StreamLoss, BlocksWaitingWhenTheStreamFailsEndInTheLossNotABox) {
    StartMetering();
    // Two blocks are filled but not yet handled when the device goes away: the first is
    // metered, its replacement is refused by the failed stream, and that is the loss.
    std::vector<std::int16_t> samples(2 * 8 * 1024, 8192);
    device->Sink()->Deliver(samples.data(), samples.size() * sizeof(std::int16_t));
    device->plugged = false;
    ReportCaptureFailure();
    QCoreApplication::processEvents();
    ExpectNoInput("Test Card");
    EXPECT_TRUE(ReconnectTimer()->isActive());
}

TEST_F(StreamLoss, AStreamFailingWhileItOpensAtStartUpIsALossNotAFatalBox) {
    WriteText(SettingsFile(), "[Input]\r\nDevice Name=Test Card\r\n[Generator]\r\n"
                              "Device Name=Test Card\r\n");
    UseHandFedDevices();
    device->captureFailsOnOpen = true;
    form = std::make_unique<MainWindow>(state, setup, Services());
    ShowWindow();
    ExpectLostWhileOpeningThenRecovered();
}

TEST_F(StreamLoss, AStreamFailingWhileItReopensIsALossNotAFatalBox) {
    StartMetering();
    device->captureFailsOnOpen = true;
    state.OpenInput->Reset();
    state.OpenOutput->Reset();
    Recovery().Open();
    ExpectLostWhileOpeningThenRecovered();
}

TEST_F(StreamLoss, PaintWhileLostDrawsTheSamePicture) {
    StartMetering();
    device->plugged = false;
    ReportCaptureFailure();
    const QImage lost = form->ClientCanvas().Image().copy();
    SystemPaint();
    ExpectNoInput("Test Card");
    EXPECT_EQ(form->ClientCanvas().Image(), lost);
}

TEST_F(StreamLoss, PlaybackFailureIsALossOfBothStreams) {
    StartMetering();
    device->plugged = false;
    device->Player()->FailureReport()->Report("the server went away");
    QCoreApplication::sendPostedEvents(form.get());
    ExpectNoInput("Test Card");
}

TEST_F(StreamLoss, LateReportOfAReplacedStreamIsIgnored) {
    StartMetering();
    const std::shared_ptr<StreamFailureReport> oldReport = device->Sink()->FailureReport();
    state.OpenInput->Reset();
    state.OpenOutput->Reset();
    Recovery().Open();
    QCoreApplication::sendPostedEvents(form.get());
    oldReport->Report("the old stream went away");
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_FALSE(Recovery().Lost());
    EXPECT_NE(state.OpenInput, nullptr);
    EXPECT_EQ(form->Meter().StatusShown(), "");
    Capture(16384, -8192, 4 * 1024);
    EXPECT_NE(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
}

TEST_F(StreamLoss, ReconnectWaitsForTheDeviceThenResumesMeterAndTone) {
    StartMetering();
    const std::vector<std::int16_t> toneBefore = PlayedFrames(4096);
    ASSERT_NE(toneBefore, std::vector<std::int16_t>(toneBefore.size(), 0));
    device->plugged = false;
    ReportCaptureFailure();
    const int opens = device->CaptureOpens();

    // Still gone: every try leaves the window as it is, without a box.
    EXPECT_FALSE(Recovery().TryRecover());
    EXPECT_FALSE(Recovery().TryRecover());
    ExpectNoInput("Test Card");
    EXPECT_EQ(device->CaptureOpens(), opens);

    // Back: the next tick of the timer itself reopens both streams.
    device->plugged = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Recovery().Lost(); }, 3000));
    EXPECT_EQ(device->CaptureOpens(), opens + 1);
    EXPECT_FALSE(ReconnectTimer()->isActive());
    EXPECT_EQ(state.StreamRate, state.SampleRate);
    EXPECT_EQ(LampL(), kLampLitColour);
    EXPECT_EQ(LampR(), kLampLitColour);
    // The tone plays again from its first frame, sample for sample.
    EXPECT_EQ(PlayedFrames(4096), toneBefore);

    // The next block shows live readings; the status goes.
    Capture(16384, -8192, 4 * 1024);
    EXPECT_EQ(form->Meter().StatusShown(), "");
    EXPECT_EQ(BarFoot(kLeftBarX), kLitGreen);
    EXPECT_NE(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
    EXPECT_NE(form->Meter().Readout(MeterSide::Right)->text().toStdString(), kReadoutNoInput);
    const QRect band = MeterPanel::StatusBand(state.MeterBaseY);
    for (int x = band.left(); x <= band.right(); ++x) {
        ASSERT_EQ(At(x, band.top() + 6), kBlack) << x;
    }
    EXPECT_TRUE(prompts.errorBoxes.empty());
    EXPECT_TRUE(prompts.fatals.empty());
}

TEST_F(StreamLoss, SilentInputAfterRecoveryShowsNumbersNotDashes) {
    StartMetering();
    ASSERT_TRUE(form->Meter().PeakHoldDown());
    device->plugged = false;
    ReportCaptureFailure();
    device->plugged = true;
    ASSERT_TRUE(Recovery().TryRecover());
    Capture(0, 0, 4 * 1024);
    EXPECT_NE(form->Meter().Readout(MeterSide::Left)->text().toStdString(), kReadoutNoInput);
    EXPECT_EQ(form->Meter().StatusShown(), "");
}

TEST_F(StreamLoss, NeverSwitchesToAnotherDevice) {
    StartMetering();
    device->plugged = false;
    ReportCaptureFailure();
    // Another card appears, the saved one does not.
    device->devices = {{"Other Card", ""}};
    device->plugged = true;
    EXPECT_FALSE(Recovery().TryRecover());
    ExpectNoInput("Test Card");
}

TEST_F(StreamLoss, SetupChoiceWhileLostOpensAtOnce) {
    StartMetering();
    device->plugged = false;
    ReportCaptureFailure();
    device->plugged = true;
    RunSetup(
        [this](SetupDialog& dialog) {
            // Still lost when the choice is made: closing the dialog is what reopens.
            EXPECT_TRUE(Recovery().Lost());
            ASSERT_EQ(dialog.InputDevices().EntryText(0), "Test Card");
            ASSERT_EQ(dialog.OutputDevices().EntryText(0), "Test Card");
            dialog.InputDevices().Select(0);
            dialog.OutputDevices().Select(0);
        },
        false);
    EXPECT_FALSE(Recovery().Lost());
    EXPECT_NE(state.OpenInput, nullptr);
}

TEST_F(StreamLoss, ExitWhileLostWritesTheSettings) {
    StartMetering();
    device->plugged = false;
    ReportCaptureFailure();
    Ui().exitAction->trigger();
    EXPECT_EQ(quitCalls, 1);
    EXPECT_NE(ReadText(SettingsFile()).find("Device Name=Test Card\r\n"), std::string::npos);
    EXPECT_TRUE(prompts.errorBoxes.empty());
    EXPECT_TRUE(prompts.fatals.empty());
}

// ---- a real server stopped under the window ----------------------------------------------

enum class ServerPath { PulseAudio, AlsaPulsePcm };
enum class Click { OutputOn, LevelStep };

struct FrozenCase {
    const char* name;
    ServerPath path;
    Click click;
};

// The window on a PulseAudio server of the test's own, reached through the PulseAudio backend
// or through ALSA's "pulse" PCM: the input is the monitor of sink "fault_in", the output the
// sink itself, so the meter hears the tone.
class FrozenServer : public StreamLoss, public ::testing::WithParamInterface<FrozenCase> {
protected:
    void SetUp() override {
        StreamLoss::SetUp();
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no pulseaudio program to start a server of our own";
        }
        ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
        const std::string address = server.Address();
        std::vector<std::unique_ptr<Backend>> backends;
        BackendMaker remake;
        if (GetParam().path == ServerPath::PulseAudio) {
            auto pulse = PulseBackend::Connect(std::chrono::milliseconds(2000),
                                               std::chrono::milliseconds(500), address);
            ASSERT_TRUE(pulse);
            backends.push_back(std::move(pulse));
            remake = [address]() -> std::unique_ptr<Backend> {
                return PulseBackend::Connect(std::chrono::milliseconds(200),
                                             std::chrono::milliseconds(500), address);
            };
            inName = "Monitor of Sonivel_fault_in";
            inId = "fault_in.monitor";
            outName = "Sonivel_fault_in";
            outId = "fault_in";
        } else {
            // The pulse PCM finds its server as every PulseAudio client does.
            if (const char* old = std::getenv("PULSE_SERVER")) {
                savedServer = old;
            }
            setenv("PULSE_SERVER", address.c_str(), 1);
            serverSet = true;
            inName = "Fault input";
            inId = "pulse:fault_in.monitor";
            outName = "Fault output";
            outId = "pulse:fault_in";
            backends.push_back(std::make_unique<AlsaBackend>(
                std::vector<AlsaBackend::Device>{{inId, inName, {}}},
                std::vector<AlsaBackend::Device>{{outId, outName, {}}}));
        }
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends), std::move(remake));
    }

    void TearDown() override {
        server.Thaw();
        form.reset();
        for (int i = 0; i < 100 && audio && !audio->MainAlive(); ++i) {
            QTest::qWait(50); // what waited on the stopped server ends
        }
        StreamLoss::TearDown();
        audio.reset();
        if (serverSet) {
            if (savedServer.empty()) {
                unsetenv("PULSE_SERVER");
            } else {
                setenv("PULSE_SERVER", savedServer.c_str(), 1);
            }
        }
    }

    // The window on the saved devices, shown, metering live.
    void CreateOnServer() {
        WriteText(SettingsFile(), "[Input]\r\nDevice Name=" + inName + "\r\nDevice Id=" + inId +
                                      "\r\n[Generator]\r\nDevice Name=" + outName +
                                      "\r\nDevice Id=" + outId + "\r\n");
        form = std::make_unique<MainWindow>(state, setup, Services());
        ShowWindow();
        ASSERT_EQ(state.InDeviceName, inName);
        ASSERT_EQ(state.OutDeviceName, outName);
        ASSERT_NE(state.OpenInput, nullptr);
        setup.CalibrationOutput().SetText("0");
    }

    // Blocks arrive and the read-outs show numbers.
    bool MeteringLive(int withinMs) {
        return QTest::qWaitFor(
            [this] {
                return !Recovery().Lost() && form->Meter().StatusShown().empty() &&
                       form->Meter().Readout(MeterSide::Left)->text().toStdString() !=
                           kReadoutNoInput &&
                       form->Meter().Channel(MeterSide::Left).BarHeight > 0;
            },
            withinMs);
    }

    testing::FaultServer server;
    std::string savedServer;
    bool serverSet = false;
    std::string inName;
    std::string inId;
    std::string outName;
    std::string outId;
};

TEST_P(FrozenServer, AClickThatRunsOutOfTimeIsALossThenTheWindowRecovers) {
    using Clock = std::chrono::steady_clock;
    const FrozenCase& c = GetParam();
    CreateOnServer();
    if (c.click == Click::LevelStep) {
        QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
        ASSERT_TRUE(state.GeneratorOn);
        ASSERT_TRUE(MeteringLive(5000)) << "the tone never reached the meter";
    } else {
        ASSERT_FALSE(state.GeneratorOn);
        ASSERT_TRUE(QTest::qWaitFor([this] { return state.OpenInput != nullptr; }, 1000));
        QTest::qWait(300);
        ASSERT_FALSE(Recovery().Lost());
    }

    server.Freeze();
    const auto frozenAt = Clock::now();
    // At once, before anything else notices: the click's own calls run out of time.
    if (c.click == Click::OutputOn) {
        QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
        EXPECT_TRUE(state.GeneratorOn);
    } else {
        const double level = state.GenLevel;
        QTest::mouseClick(Ui().levelUp1, Qt::LeftButton);
        EXPECT_NE(state.GenLevel, level);
    }
    EXPECT_LT(Clock::now() - frozenAt, std::chrono::milliseconds(1000))
        << "the click held the window";
    // The click's own call ran out of time, and the click itself turned that into the loss.
    ASSERT_TRUE(Recovery().Lost()) << "no loss shown when the click returned";
    QCoreApplication::processEvents();
    // The loss names the device whose call ran out of time or whose stream failed first.
    const std::string status = form->Meter().StatusShown();
    ASSERT_TRUE(status == NoInputStatus(inName) || status == NoInputStatus(outName)) << status;
    ExpectNoInput(status == NoInputStatus(inName) ? inName : outName);
    EXPECT_TRUE(state.GeneratorOn); // the switch stays; nothing plays
    // While the server stays stopped, the retries change nothing and bring no box.
    QTest::qWait(1500);
    EXPECT_TRUE(Recovery().Lost());
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());

    server.Thaw();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Recovery().Lost(); }, 4000))
        << "no recovery within a few seconds of the thaw";
    EXPECT_EQ(state.InDeviceName, inName);
    EXPECT_EQ(state.OutDeviceName, outName);
    EXPECT_EQ(LampL(), kLampLitColour);
    EXPECT_EQ(LampR(), kLampLitColour);
    EXPECT_TRUE(MeteringLive(5000)) << "the meter did not resume";
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
    EXPECT_TRUE(prompts.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SoundServer, FrozenServer,
    ::testing::Values(FrozenCase{"PulseAudioOutputOn", ServerPath::PulseAudio, Click::OutputOn},
                      FrozenCase{"PulseAudioLevelStep", ServerPath::PulseAudio, Click::LevelStep},
                      FrozenCase{"AlsaOutputOn", ServerPath::AlsaPulsePcm, Click::OutputOn},
                      FrozenCase{"AlsaLevelStep", ServerPath::AlsaPulsePcm, Click::LevelStep}),
    [](const ::testing::TestParamInfo<FrozenCase>& param) {
        return std::string(param.param.name);
    });

// The same window whose sink (and with it its monitor) is unloaded under it.
class VanishedSink : public FrozenServer {};

TEST_P(VanishedSink, UnloadingTheSinkIsALossShownAtOnceThenTheWindowRecovers) {
    using Clock = std::chrono::steady_clock;
    CreateOnServer();
    QTest::mouseClick(Ui().outputOn, Qt::LeftButton);
    ASSERT_TRUE(state.GeneratorOn);
    ASSERT_TRUE(MeteringLive(5000)) << "the tone never reached the meter";

    const auto unloadedAt = Clock::now();
    ASSERT_TRUE(server.UnloadInput());
    // The server moves the streams to another sink, where they would go on: the window shows
    // the loss instead, well within the read-outs' own limit.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Recovery().Lost(); }, 3000))
        << "the meter went on from another device";
    EXPECT_LT(Clock::now() - unloadedAt, std::chrono::milliseconds(2000));
    QCoreApplication::processEvents();
    const std::string status = form->Meter().StatusShown();
    ASSERT_TRUE(status == NoInputStatus(inName) || status == NoInputStatus(outName)) << status;
    ExpectNoInput(status == NoInputStatus(inName) ? inName : outName);
    // While the sink stays away, the retries change nothing and bring no box.
    QTest::qWait(1200);
    EXPECT_TRUE(Recovery().Lost());
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());

    ASSERT_TRUE(server.LoadInput());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Recovery().Lost(); }, 4000))
        << "no recovery within a few seconds of the sink's return";
    EXPECT_EQ(state.InDeviceName, inName);
    EXPECT_EQ(state.OutDeviceName, outName);
    EXPECT_TRUE(MeteringLive(5000)) << "the meter did not resume";
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
    EXPECT_TRUE(prompts.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SoundServer, VanishedSink,
    ::testing::Values(FrozenCase{"PulseAudio", ServerPath::PulseAudio, Click::OutputOn},
                      FrozenCase{"Alsa", ServerPath::AlsaPulsePcm, Click::OutputOn}),
    [](const ::testing::TestParamInfo<FrozenCase>& param) {
        return std::string(param.param.name);
    });

// ---- a response run whose device goes away ----------------------------------------------

// A response run in the window on the test's own server; mid-run the sink both of the run's
// streams use is unloaded. The run names the lost device at once (long before the 3 s an input
// may stay silent) and keeps the points it measured, marked incomplete; the window's own
// streams, opened again after the run, find the device gone as any loss does.
class ResponseOnServer : public FrozenServer {};

// How long an input may give nothing before a run counts it as failed.
constexpr int kNoAudioMs = 3000;

TEST_P(ResponseOnServer, ALostDeviceStopsTheRunAtOnceAndKeepsItsPointsMarkedIncomplete) {
    using Clock = std::chrono::steady_clock;
    CreateOnServer();
    ResponseController& response = form->Response();
    response.Start({FrequencySource::StandardList, -10.0, 50}); // 20000 Hz downwards
    ASSERT_TRUE(response.Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return response.PointsMeasured() >= 3; }, 30000))
        << "no three points measured";
    ASSERT_TRUE(response.Running());
    ASSERT_TRUE(server.UnloadInput()); // "fault_in": the output and, by its monitor, the input
    const auto lostAt = Clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !response.Running(); }, kNoAudioMs + 2000));
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lostAt).count();
    EXPECT_LT(tookMs, 1500) << "the loss was not named at once";
    QTest::qWait(200);
    EXPECT_TRUE(Recovery().Lost());
    const std::string status = form->Meter().StatusShown();
    ASSERT_TRUE(status == NoInputStatus(inName) || status == NoInputStatus(outName)) << status;
    ASSERT_EQ(prompts.messages.size(), 1U);
    // The run's own words: the device (by its name) and what failed.
    const std::string message = prompts.messages[0].Line();
    const std::string stopped = "Measure Response: The measurement stopped: ";
    ASSERT_EQ(message.rfind(stopped, 0), 0U) << message;
    EXPECT_TRUE(message.find("\"" + inName + "\"") != std::string::npos ||
                message.find("\"" + outName + "\"") != std::string::npos)
        << message;
    const std::string why = message.substr(stopped.size(), message.size() - stopped.size() - 1);
    ResponseWindow* window = response.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const ResponseResult& result = window->Result();
    ASSERT_GE(result.Points.size(), 3U);
    ASSERT_LT(result.Points.size(), 18U);
    // The points are real readings of the -10 dB tone through the null sink.
    for (const ResponsePoint& point : result.Points) {
        EXPECT_NEAR(point.RmsLeftDb, -10.0, 0.1) << point.Nominal;
        EXPECT_NEAR(point.RmsRightDb, -10.0, 0.1) << point.Nominal;
    }
    EXPECT_EQ(result.Source.incomplete,
              std::to_string(result.Points.size()) + " of 18 frequencies measured; " + why);
    EXPECT_EQ(window->windowTitle().toStdString(), "Frequency Response (incomplete)");
    // The window's generator is given back: off, as it was.
    EXPECT_FALSE(state.GeneratorOn);
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
    // Nothing more is said once an input's silent time has passed.
    QTest::qWait(kNoAudioMs + 300);
    EXPECT_EQ(prompts.messages.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(SoundServer, ResponseOnServer,
                         ::testing::Values(FrozenCase{"PulseAudio", ServerPath::PulseAudio,
                                                      Click::OutputOn}),
                         [](const ::testing::TestParamInfo<FrozenCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- a window on a fallback ----------------------------------------------------------------

enum class FallbackBackend { Loopback, AlsaPulsePcm };

struct FallbackCase {
    const char* name;
    FallbackBackend backend;
    AudioOrigin origin;
    const char* note; // the meter's status band; empty: the band stays as it always is
};

// The window's devices on the built-in Loopback or on ALSA (the shared test server through
// ALSA's "pulse" PCM), chosen as the sound-system choice would choose them: as asked, or as a
// fallback. A fallback is named in the meter's status band for as long as it lasts.
class FallbackNote : public StreamLoss, public ::testing::WithParamInterface<FallbackCase> {
protected:
    void CreateOn(const FallbackCase& c) {
        std::vector<std::unique_ptr<Backend>> backends;
        if (c.backend == FallbackBackend::AlsaPulsePcm) {
            backends.push_back(std::make_unique<AlsaBackend>(
                std::vector<AlsaBackend::Device>{{"pulse", "Pulse input", {}}},
                std::vector<AlsaBackend::Device>{{"pulse", "Pulse output", {}}}));
        }
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends), BackendMaker{}, std::string{},
                                              c.origin);
        form = std::make_unique<MainWindow>(state, setup, Services());
        ShowWindow();
        ASSERT_NE(state.OpenInput, nullptr);
        ASSERT_NE(state.OpenOutput, nullptr);
    }

    int YellowInBand() const {
        const QRect band = MeterPanel::StatusBand(state.MeterBaseY);
        int pixels = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x) {
                pixels += At(x, y) == kLitYellow ? 1 : 0;
            }
        }
        return pixels;
    }
};

TEST_P(FallbackNote, AFallbackIsNamedWhereTheMeterIsReadAndNothingElseIs) {
    const FallbackCase& c = GetParam();
    CreateOn(c);
    const std::string note = c.note;
    EXPECT_EQ(form->Meter().Note(), note);
    EXPECT_EQ(form->Meter().StatusShown(), note);
    if (note.empty()) {
        EXPECT_EQ(YellowInBand(), 0);
    } else {
        EXPECT_GT(YellowInBand(), 40);
        EXPECT_EQ(form->Meter().StatusDrawn(), note); // whole: it fits the band
    }
    // It stays through the blocks and through a paint.
    QTest::qWait(400);
    SystemPaint();
    EXPECT_EQ(form->Meter().StatusShown(), note);
    EXPECT_EQ(YellowInBand() > 40, !note.empty());
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

TEST_P(FallbackNote, ResponseResultsNameTheDevicesTheyRanOn) {
    const FallbackCase& c = GetParam();
    CreateOn(c);
    const ResultSource source = form->MeasureSource();
    if (c.backend == FallbackBackend::Loopback) {
        EXPECT_EQ(source.input, "Loopback");
        EXPECT_EQ(source.output, "Loopback");
        EXPECT_EQ(source.soundSystem.find("Loopback"), 0U) << source.soundSystem;
    } else {
        EXPECT_EQ(source.input, "Pulse input");
        EXPECT_EQ(source.output, "Pulse output");
        EXPECT_EQ(source.soundSystem.find("ALSA"), 0U) << source.soundSystem;
    }
}

// The note lasts as long as the fallback: choosing the Loopback pair in Set-up (ALSA asked
// for) brings it, choosing the ALSA devices again takes it away, leaving the band as before.
class FallbackSwitch : public FallbackNote {};

TEST_P(FallbackSwitch, TheNoteFollowsTheDevicesChosenInSetup) {
    CreateOn(GetParam());
    const QRect band = MeterPanel::StatusBand(state.MeterBaseY);
    const QImage plain = form->ClientCanvas().Image().copy(band);
    const auto choose = [this](int index) {
        RunSetup(
            [index](SetupDialog& dialog) {
                ASSERT_EQ(dialog.InputDevices().EntryText(0), "Pulse input");
                ASSERT_EQ(dialog.InputDevices().EntryText(1), "Loopback");
                ASSERT_EQ(dialog.OutputDevices().EntryText(0), "Pulse output");
                ASSERT_EQ(dialog.OutputDevices().EntryText(1), "Loopback");
                dialog.InputDevices().Select(index);
                dialog.OutputDevices().Select(index);
            },
            false);
        QCoreApplication::processEvents();
    };
    choose(1);
    EXPECT_EQ(state.InDeviceName, "Loopback");
    EXPECT_EQ(form->Meter().StatusShown(), "fallback: Loopback");
    EXPECT_GT(YellowInBand(), 40);
    choose(0);
    EXPECT_EQ(state.InDeviceName, "Pulse input");
    EXPECT_EQ(form->Meter().StatusShown(), "");
    EXPECT_EQ(form->ClientCanvas().Image().copy(band), plain);
    EXPECT_TRUE(prompts.fatals.empty());
    EXPECT_TRUE(prompts.errorBoxes.empty());
}

AudioOrigin Asked(AudioChoice choice) {
    AudioOrigin origin;
    origin.asked = choice;
    origin.askedBy = "SONIVEL_AUDIO";
    return origin;
}

AudioOrigin NoServer() {
    AudioOrigin origin;
    origin.fallback = true;
    origin.reason = "no sound server answered";
    return origin;
}

INSTANTIATE_TEST_SUITE_P(
    Origins, FallbackNote,
    ::testing::Values(FallbackCase{"LoopbackNobodyAskedFor", FallbackBackend::Loopback,
                                   AudioOrigin{}, "fallback: Loopback"},
                      FallbackCase{"LoopbackAskedFor", FallbackBackend::Loopback,
                                   Asked(AudioChoice::Loopback), ""},
                      FallbackCase{"AlsaForNoServer", FallbackBackend::AlsaPulsePcm, NoServer(),
                                   "fallback: ALSA"},
                      FallbackCase{"AlsaAskedFor", FallbackBackend::AlsaPulsePcm,
                                   Asked(AudioChoice::Alsa), ""}),
    [](const ::testing::TestParamInfo<FallbackCase>& param) {
        return std::string(param.param.name);
    });

INSTANTIATE_TEST_SUITE_P(AlsaAskedFor, FallbackSwitch,
                         ::testing::Values(FallbackCase{"AlsaAskedFor",
                                                        FallbackBackend::AlsaPulsePcm,
                                                        Asked(AudioChoice::Alsa), ""}),
                         [](const ::testing::TestParamInfo<FallbackCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- identities -----------------------------------------------------------------------------

const std::string kAnalog = "Family 17h/19h HD Audio Controller Analog Stereo";
const std::string kDigital = "Family 17h/19h HD Audio Controller Digital Stereo (IEC958)";

class DeviceIdentity : public MainWindowTest {
protected:
    // The window over two devices whose names share their first 31 bytes.
    void CreateOver(const std::string& settings) {
        WriteText(SettingsFile(), settings);
        UseHandFedDevices({{{kDigital, "pci.digital"}, {kAnalog, "pci.analog"}}});
        form = std::make_unique<MainWindow>(state, setup, Services());
    }
};

TEST_F(DeviceIdentity, OldCutNameFindsItsDeviceAndGainsItsId) {
    ASSERT_EQ(CutDeviceName(kAnalog), CutDeviceName(kDigital));
    // The cut name alone matches both: not found (the box), device 0.
    CreateOver("[Input]\r\nDevice Name=" + CutDeviceName(kAnalog) + "\r\n");
    EXPECT_EQ(prompts.messages.size(), 1U);
    form.reset();
    prompts.messages.clear();
    state = AppState{};

    // With only one device of that cut name, the old name finds it.
    WriteText(SettingsFile(), "");
    UseHandFedDevices({{{"Other", "other"}, {kAnalog, "pci.analog"}}});
    WriteText(SettingsFile(), "[Input]\r\nDevice Name=" + CutDeviceName(kAnalog) +
                                  "\r\n[Generator]\r\nDevice Name=" + CutDeviceName(kAnalog) +
                                  "\r\n");
    form = std::make_unique<MainWindow>(state, setup, Services());
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(state.InDeviceIndex, 1);
    EXPECT_EQ(state.OutDeviceIndex, 1);
    EXPECT_EQ(state.InDeviceId, "pci.analog");
    Ui().exitAction->trigger();
    const std::string file = ReadText(SettingsFile());
    EXPECT_NE(file.find("Device Id=pci.analog\r\n"), std::string::npos) << file;
}

TEST_F(DeviceIdentity, ChoiceSurvivesARestartByItsId) {
    CreateOver("");
    RunSetup(
        [](SetupDialog& dialog) {
            ASSERT_EQ(dialog.InputDevices().EntryText(1), kAnalog);
            ASSERT_EQ(dialog.OutputDevices().EntryText(1), kAnalog);
            dialog.InputDevices().Select(1);
            dialog.OutputDevices().Select(1);
        },
        false);
    EXPECT_EQ(state.InDeviceName, kAnalog); // full names, never cut
    EXPECT_EQ(state.OutDeviceId, "pci.analog");
    Ui().exitAction->trigger();
    form.reset();
    state = AppState{};

    // The devices come back in another order; the identity finds the analog one.
    UseHandFedDevices({{{kAnalog, "pci.analog"}, {kDigital, "pci.digital"}}});
    form = std::make_unique<MainWindow>(state, setup, Services());
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(state.InDeviceIndex, 0);
    EXPECT_EQ(state.OutDeviceIndex, 0);
    EXPECT_EQ(state.OutDeviceName, kAnalog);
}

} // namespace
} // namespace sonivel::testing
