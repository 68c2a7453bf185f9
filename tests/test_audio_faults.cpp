// Faults of the sound server and its devices, on a PulseAudio server of the test's own: the
// server killed, stopped and resumed, the input's or the output's sink removed. Each loss is
// reported within a second, the capture never goes on from another source, and once the
// server or the device is back the streams reopen on the same devices, bit-exact again.

#include "audio/alsa_backend.hpp"
#include "audio/device_choice.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_fault_server.hpp"
#include "audio_server_test.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace sonivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BlockInbox;
using testing::FaultServer;
using testing::RecordingFatal;

#if defined(__SANITIZE_THREAD__)
constexpr auto kReportBound = 3000ms; // the checks slow everything down many times
constexpr auto kCallLimit = 3000ms;
constexpr auto kRetryLimit = 500ms;
#else
constexpr auto kReportBound = 1000ms;
// A GUI-thread call waits about 200 ms at most; a retry while that is still going on fails
// at once.
constexpr auto kCallLimit = 600ms;
constexpr auto kRetryLimit = 50ms;
#endif

// The failures posted, as the GUI thread's mailbox would hold them.
class FailureInbox {
public:
    StreamFailurePoster Poster() {
        return [this](Direction direction, std::string reason) {
            {
                const std::lock_guard lock(mutex_);
                failures_.push_back({direction, std::move(reason), Clock::now()});
            }
            arrived_.notify_all();
        };
    }
    struct Failure {
        Direction direction;
        std::string reason;
        Clock::time_point at;
    };
    std::vector<Failure> Snapshot() const {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Failure> failures_;
};

enum class Fault { KillServer, FreezeServer, UnloadInput, UnloadOutput };

struct FaultCase {
    const char* name;
    Fault fault;
    std::set<Direction> lost;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no pulseaudio program to start a server of our own";
        }
        ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
        const std::string address = server.Address();
        auto pulse = PulseBackend::Connect(2000ms, 500ms, address);
        ASSERT_TRUE(pulse);
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(std::move(pulse));
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(
            std::move(backends), [address]() -> std::unique_ptr<Backend> {
                return PulseBackend::Connect(200ms, 500ms, address);
            });
    }

    std::int32_t Find(Direction direction, const std::string& id) {
        return FindDevice(audio->Devices(direction), id, "no such name");
    }

    FaultServer server;
    std::unique_ptr<AudioSystem> audio;
};

TEST_P(FaultTest, TheLossIsReportedAtOnceAndTheStreamsReopenWhenTheDeviceIsBack) {
    const FaultCase& c = GetParam();
    AppState state;
    BlockInbox blocks;
    FailureInbox failures;
    RecordingFatal fatal;
    testing::Collector collector(blocks, fatal);
    state.SampleRate = 48000;
    state.InDeviceIndex = Find(Direction::Capture, "fault_in.monitor");
    state.OutDeviceIndex = Find(Direction::Playback, "fault_out");
    ASSERT_GE(state.InDeviceIndex, 0);
    ASSERT_GE(state.OutDeviceIndex, 0);
    OpenStreams(state, *audio, blocks.Poster(), fatal, failures.Poster());
    testing::FillTestLoop(*state.LoopBuffer, LoopFrames(48000), 48000);
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    ASSERT_TRUE(collector.CollectFrames(48000 / 4)) << "no capture before the fault";

    const auto faultAt = Clock::now();
    switch (c.fault) {
    case Fault::KillServer:
        server.Kill();
        break;
    case Fault::FreezeServer:
        server.Freeze();
        break;
    case Fault::UnloadInput:
        ASSERT_TRUE(server.UnloadInput());
        break;
    case Fault::UnloadOutput:
        ASSERT_TRUE(server.UnloadOutput());
        break;
    }
    // Go on as the GUI thread does (handle blocks) until every expected loss is reported.
    const auto Reported = [&] {
        std::set<Direction> seen;
        for (const auto& f : failures.Snapshot()) {
            seen.insert(f.direction);
        }
        return seen;
    };
    while (Reported() != c.lost && Clock::now() - faultAt < 2 * kReportBound) {
        collector.HandleOne(10ms);
    }
    ASSERT_EQ(Reported(), c.lost);
    for (const auto& f : failures.Snapshot()) {
        EXPECT_LT(f.at - faultAt, kReportBound) << f.reason;
        EXPECT_FALSE(f.reason.empty());
    }
    // Capture never goes on from another source: once what was on its way is handled, no
    // more blocks come (a lost output leaves the input running).
    if (c.lost.count(Direction::Capture) != 0) {
        while (collector.HandleOne(200ms)) {
        }
        const int before = collector.blocks;
        collector.HandleOne(500ms);
        EXPECT_EQ(collector.blocks, before) << "the capture went on after its loss";
    }
    EXPECT_EQ(failures.Snapshot().size(), c.lost.size()) << "one report per lost stream";

    // The window closes the lost streams at once (every wait is short), then brings the
    // server or the device back.
    const auto closeAt = Clock::now();
    state.OpenOutput->Reset();
    state.OpenInput->Reset();
    state.OpenInput.reset();
    state.OpenOutput.reset();
    EXPECT_LT(Clock::now() - closeAt, 1000ms);
    while (collector.HandleOne(0ms)) {
    }
    switch (c.fault) {
    case Fault::KillServer:
        ASSERT_TRUE(server.Start());
        break;
    case Fault::FreezeServer:
        server.Thaw();
        break;
    case Fault::UnloadInput:
        ASSERT_TRUE(server.LoadInput());
        break;
    case Fault::UnloadOutput:
        ASSERT_TRUE(server.LoadOutput());
        break;
    }
    const auto backAt = Clock::now();
    std::int32_t in = -1;
    std::int32_t out = -1;
    while (Clock::now() - backAt < 3s) {
        // Every so often, as the window's retry does.
        if (audio->Reconnect()) {
            in = Find(Direction::Capture, "fault_in.monitor");
            out = Find(Direction::Playback, "fault_in");
            if (in >= 0 && out >= 0 && Find(Direction::Playback, "fault_out") >= 0) {
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(in, 0) << "the input did not come back within three seconds";
    ASSERT_GE(out, 0);
    testing::ExpectBitExactRoundTrip(*audio, 48000, in, out);
    EXPECT_EQ(fatal.calls, 0);
}

TEST_F(FaultTest, LongAndEqualDescriptionsKeepTheirDevicesApartAcrossARestart) {
    const std::string analog = "Family_17h/19h_HD_Audio_Controller_Analog_Stereo";
    const std::string digital = "Family_17h/19h_HD_Audio_Controller_Digital_Stereo_IEC958";
    const std::string usb = "USB_Audio_Interface_Pro_24/192_Line_Outputs_1/2";
    const auto Load = [this](const std::string& name, const std::string& description) {
        ASSERT_TRUE(server.LoadSink(name, description)) << name;
    };
    const auto LoadAll = [&] {
        Load("card_analog", analog);
        Load("card_digital", digital);
        Load("usb_line", usb);
        Load("twin_a", "Twin");
        Load("twin_b", "Twin");
    };
    LoadAll();
    ASSERT_EQ(CutDeviceName(analog), CutDeviceName(digital));
    std::vector<DeviceInfo> sinks = audio->Devices(Direction::Playback);
    std::vector<std::string> names;
    for (const DeviceInfo& sink : sinks) {
        names.push_back(sink.name);
    }
    // Full descriptions, and the second "Twin" told apart.
    EXPECT_GE(testing::IndexOf(names, analog), 0);
    EXPECT_GE(testing::IndexOf(names, digital), 0);
    // A saved identity stands beside its saved name (an empty name follows the default).
    const std::int32_t twinB = FindDevice(sinks, "twin_b", "Twin");
    ASSERT_GE(twinB, 0);
    EXPECT_EQ(sinks[static_cast<std::size_t>(twinB)].name, "Twin (2)");
    EXPECT_EQ(sinks[static_cast<std::size_t>(FindDevice(sinks, "twin_a", "Twin"))].name, "Twin");
    // A cut name from an older version: the one device it fits, or none when two fit.
    EXPECT_EQ(FindDevice(sinks, "", CutDeviceName(usb)), FindDevice(sinks, "usb_line", usb));
    EXPECT_EQ(FindDevice(sinks, "", CutDeviceName(analog)), -1);

    // The saved choice (identity and name) survives a restart of the server, whatever order
    // the devices come back in.
    const std::int32_t chosen = FindDevice(sinks, "card_digital", digital);
    ASSERT_GE(chosen, 0);
    const std::string savedId = DeviceIdOf(*audio, Direction::Playback, chosen);
    const std::string savedName = names[static_cast<std::size_t>(chosen)];
    EXPECT_EQ(savedId, "card_digital");
    server.Kill();
    ASSERT_TRUE(server.Start());
    Load("twin_b", "Twin"); // now before its twin
    Load("card_digital", digital);
    Load("twin_a", "Twin");
    Load("card_analog", analog);
    std::int32_t found = -1;
    for (int i = 0; i < 30 && found < 0; ++i) {
        if (audio->Reconnect()) {
            sinks = audio->Devices(Direction::Playback);
            found = FindDevice(sinks, savedId, savedName);
        }
        if (found < 0) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_GE(found, 0);
    EXPECT_EQ(sinks[static_cast<std::size_t>(found)].id, "card_digital");
    EXPECT_EQ(sinks[static_cast<std::size_t>(found)].name, digital);
    // By name alone the first "Twin" is now the other device: the identity is what holds.
    EXPECT_EQ(sinks[static_cast<std::size_t>(FindDevice(sinks, "", "Twin"))].id, "twin_b");
}

// ---- ALSA over a stopped server ---------------------------------------------------------------

// The threads of this process.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The ALSA backend on the "pulse" PCM of libasound2-plugins, pointed at the test's own server:
// the server's input sink's monitor and the sink itself as ALSA devices.
class AlsaFrozenServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no pulseaudio program to start a server of our own";
        }
        ASSERT_TRUE(server.Start()) << "the test's own PulseAudio did not start";
        // The pulse PCM finds its server as every PulseAudio client does.
        if (const char* old = std::getenv("PULSE_SERVER")) {
            savedServer = old;
        }
        setenv("PULSE_SERVER", server.Address().c_str(), 1);
        std::vector<std::unique_ptr<Backend>> backends;
        auto backend = std::make_unique<AlsaBackend>(
            std::vector<AlsaBackend::Device>{{"pulse:fault_in.monitor", "Fault input", {}}},
            std::vector<AlsaBackend::Device>{{"pulse:fault_in", "Fault output", {}}});
        alsa = backend.get();
        backends.push_back(std::move(backend));
        backends.push_back(std::make_unique<LoopbackBackend>());
        audio = std::make_unique<AudioSystem>(std::move(backends));
        in = testing::IndexOf(audio->DeviceNames(Direction::Capture), "Fault input");
        out = testing::IndexOf(audio->DeviceNames(Direction::Playback), "Fault output");
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
    }
    void TearDown() override {
        server.Thaw();
        // Whatever was left waiting on the stopped server ends once it answers again.
        for (int i = 0; i < 100 && audio && !audio->MainAlive(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        audio.reset();
        if (savedServer.empty()) {
            unsetenv("PULSE_SERVER");
        } else {
            setenv("PULSE_SERVER", savedServer.c_str(), 1);
        }
    }

    FaultServer server;
    std::string savedServer;
    AlsaBackend* alsa = nullptr;
    std::unique_ptr<AudioSystem> audio;
    std::int32_t in = -1;
    std::int32_t out = -1;
};

TEST_F(AlsaFrozenServer, EveryCallReturnsWithinTheBoundTheLossIsReportedAndItRecovers) {
    AppState state;
    BlockInbox blocks;
    FailureInbox failures;
    RecordingFatal fatal;
    testing::Collector collector(blocks, fatal);
    state.SampleRate = 48000;
    state.InDeviceIndex = in;
    state.OutDeviceIndex = out;
    OpenStreams(state, *audio, blocks.Poster(), fatal, failures.Poster());
    testing::FillTestLoop(*state.LoopBuffer, LoopFrames(48000), 48000);
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    ASSERT_TRUE(collector.CollectFrames(48000 / 4)) << "no capture before the fault";
    const std::vector<DeviceInfo> inputs = audio->Devices(Direction::Capture);
    const std::size_t threadsBefore = ThreadCount();

    server.Freeze();
    const auto frozenAt = Clock::now();
    // What the window does after a click (a level step restarts the tone, a device choice
    // reopens) and on its one-second retry; each call returns within about the bound.
    const std::function<void()> calls[] = {
        [&] { state.OpenOutput->Reset(); },
        [&] { EXPECT_NE(state.OpenOutput->Write(state.Loop), AudioResult::Ok); },
        [&] { EXPECT_EQ(audio->Devices(Direction::Capture), inputs); },
        [&] {
            EXPECT_NE(audio->QueryFormat(Direction::Playback, out, MakeStreamFormat(48000)),
                      AudioResult::Ok);
        },
        [&] { state.OpenInput->Reset(); },
        [&] {
            std::shared_ptr<CaptureStream> extra;
            EXPECT_NE(audio->OpenCapture(in, MakeStreamFormat(48000), blocks.Poster(), extra),
                      AudioResult::Ok);
            EXPECT_EQ(extra, nullptr);
        },
        [&] { EXPECT_FALSE(audio->Reconnect()); },
    };
    int index = 0;
    for (const auto& call : calls) {
        const auto t0 = Clock::now();
        call();
        EXPECT_LT(Clock::now() - t0, kCallLimit) << "call " << index;
        ++index;
    }
    // Some call ran out of time: the sound system counts as not answering, and so it stays
    // while the server is stopped.
    EXPECT_FALSE(audio->MainAlive());
    EXPECT_NE(audio->SoundSystemLine().find("(not answering)"), std::string::npos);

    // Both streams are reported as lost within a second, once each.
    while (failures.Snapshot().size() < 2 && Clock::now() - frozenAt < 2 * kReportBound) {
        collector.HandleOne(10ms);
    }
    std::set<Direction> lost;
    for (const auto& f : failures.Snapshot()) {
        lost.insert(f.direction);
        EXPECT_LT(f.at - frozenAt, kReportBound) << f.reason;
        EXPECT_EQ(f.reason, "the device stopped answering");
    }
    EXPECT_EQ(lost, (std::set<Direction>{Direction::Capture, Direction::Playback}));
    EXPECT_EQ(failures.Snapshot().size(), 2U);

    // Closing the streams is bounded too; retries while stopped fail at once and leave no
    // more threads behind than the calls that were already waiting.
    const auto closeAt = Clock::now();
    state.OpenInput.reset();
    state.OpenOutput.reset();
    EXPECT_LT(Clock::now() - closeAt, 2 * kCallLimit);
    const std::size_t threadsLost = ThreadCount();
    for (int retry = 0; retry < 20; ++retry) {
        const auto t0 = Clock::now();
        EXPECT_FALSE(audio->Reconnect());
        std::shared_ptr<PlaybackStream> playback;
        EXPECT_EQ(audio->OpenPlayback(out, MakeStreamFormat(48000), playback),
                  AudioResult::NotEnabled);
        EXPECT_EQ(audio->QueryFormat(Direction::Capture, in, MakeStreamFormat(48000)),
                  AudioResult::NotEnabled);
        EXPECT_LT(Clock::now() - t0, kRetryLimit) << "retry " << retry;
    }
    EXPECT_LE(ThreadCount(), threadsLost);
    EXPECT_LE(threadsLost, threadsBefore + 3) << "at most the stuck calls' threads";
    while (collector.HandleOne(0ms)) {
    }

    // Back: within three seconds the left threads have finished, the devices open again and
    // the loop comes back bit-exact.
    server.Thaw();
    const auto backAt = Clock::now();
    while (!audio->Reconnect() && Clock::now() - backAt < 3s) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(audio->MainAlive()) << "still not answering three seconds after the thaw";
    EXPECT_EQ(audio->Devices(Direction::Capture), inputs);
    testing::ExpectBitExactRoundTrip(*audio, 48000, in, out);
    EXPECT_EQ(fatal.calls, 0);
    for (int i = 0; i < 50 && ThreadCount() > threadsBefore; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LE(ThreadCount(), threadsBefore) << "a thread left behind never ended";
}

TEST_F(AlsaFrozenServer, RunningStreamsThatStopMovingAreReportedWithoutAnyCall) {
    AppState state;
    BlockInbox blocks;
    FailureInbox failures;
    RecordingFatal fatal;
    testing::Collector collector(blocks, fatal);
    state.SampleRate = 48000;
    state.InDeviceIndex = in;
    state.OutDeviceIndex = out;
    OpenStreams(state, *audio, blocks.Poster(), fatal, failures.Poster());
    testing::FillTestLoop(*state.LoopBuffer, LoopFrames(48000), 48000);
    ASSERT_EQ(state.OpenOutput->Write(state.Loop), AudioResult::Ok);
    ASSERT_TRUE(collector.CollectFrames(48000 / 4)) << "no capture before the fault";
    ASSERT_TRUE(failures.Snapshot().empty());

    // The window only handles blocks (none come): the stream threads notice by themselves.
    server.Freeze();
    const auto frozenAt = Clock::now();
    while (failures.Snapshot().size() < 2 && Clock::now() - frozenAt < 2 * kReportBound) {
        collector.HandleOne(10ms);
    }
    std::set<Direction> lost;
    for (const auto& f : failures.Snapshot()) {
        lost.insert(f.direction);
        EXPECT_LT(f.at - frozenAt, kReportBound) << f.reason;
        EXPECT_EQ(f.reason, "the device stopped answering");
    }
    EXPECT_EQ(lost, (std::set<Direction>{Direction::Capture, Direction::Playback}));
    EXPECT_EQ(fatal.calls, 0);
    server.Thaw();
    state.OpenInput.reset();
    state.OpenOutput.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"ServerKilled", Fault::KillServer, {Direction::Capture, Direction::Playback}},
        FaultCase{"ServerStopped", Fault::FreezeServer, {Direction::Capture, Direction::Playback}},
        FaultCase{"InputSinkRemoved", Fault::UnloadInput, {Direction::Capture}},
        FaultCase{"OutputSinkRemoved", Fault::UnloadOutput, {Direction::Playback}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace sonivel
