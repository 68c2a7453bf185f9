// Faults of the sound server and its devices, on a PulseAudio server of the test's own: the
// server killed, stopped and resumed, the input's or the output's sink removed. Each loss is
// reported within a second, the capture never goes on from another source, and once the
// server or the device is back the streams reopen on the same devices, bit-exact again.

#include "audio/device_choice.hpp"
#include "audio/loopback_backend.hpp"
#include "audio/pulse_backend.hpp"
#include "audio_fault_server.hpp"
#include "audio_server_test.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
#else
constexpr auto kReportBound = 1000ms;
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
    ASSERT_EQ(state.WaveOutHandle->Write(state.Loop), AudioResult::Ok);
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
    state.WaveOutHandle->Reset();
    state.WaveInHandle->Reset();
    state.WaveInHandle.reset();
    state.WaveOutHandle.reset();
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
    const std::int32_t twinB = FindDevice(sinks, "twin_b", "");
    ASSERT_GE(twinB, 0);
    EXPECT_EQ(sinks[static_cast<std::size_t>(twinB)].name, "Twin (2)");
    EXPECT_EQ(sinks[static_cast<std::size_t>(FindDevice(sinks, "twin_a", ""))].name, "Twin");
    // A cut name from an older version: the one device it fits, or none when two fit.
    EXPECT_EQ(FindDevice(sinks, "", CutDeviceName(usb)), FindDevice(sinks, "usb_line", ""));
    EXPECT_EQ(FindDevice(sinks, "", CutDeviceName(analog)), -1);

    // The saved choice (identity and name) survives a restart of the server, whatever order
    // the devices come back in.
    const std::int32_t chosen = FindDevice(sinks, "card_digital", "");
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
