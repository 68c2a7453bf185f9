// sonivel-cli's capture session on a backend the test drives by hand (no threads, no devices):
// a device that goes away ends the run with the reason its backend gave, even when a block
// taken from the mailbox just before reaches the block cycle after the failure.

#include "audio/mailbox.hpp"
#include "cli/audio_adapter.hpp"

#include "audio_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sonivel::cli {
namespace {

using sonivel::testing::TestBackend;
using sonivel::testing::TestScript;

TEST(CliCaptureSession, ABlockTakenBeforeTheFailureLeavesTheReasonToTheMailbox) {
    auto script = std::make_shared<TestScript>();
    script->captureNames = {"Test In"};
    auto backend = std::make_unique<TestBackend>(script);
    TestBackend* test = backend.get();
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(backend));
    AudioSystem audio(std::move(backends));
    Mailbox mailbox;
    DeviceEntry device;
    device.index = 0;
    device.name = "Test In";
    CaptureSession capture(audio, device, 48000, mailbox);

    std::vector<std::int16_t> frames(static_cast<std::size_t>(2 * FramesPerBlock(48000)), 1000);
    test->capture->Record(frames.data(), frames.size() * sizeof(std::int16_t));
    std::unique_ptr<CaptureBlock> block =
        mailbox.Wait(Mailbox::Clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(block);

    // The device goes away while the block is on its way to the cycle: the block is still
    // metered, its replacement is refused, and the mailbox carries the backend's reason.
    test->capture->Fail("the device went away");
    int metered = 0;
    EXPECT_NO_THROW(capture.Handle(std::move(block),
                                   [&metered](const std::int16_t*, std::int32_t) { ++metered; }));
    EXPECT_EQ(metered, 1);
    EXPECT_EQ(mailbox.Failure(), "input device \"Test In\": the device went away");
}

} // namespace
} // namespace sonivel::cli
