// The audio -> GUI hand-off: blocks and stream failures posted on another thread reach the
// receiver's handlers on the GUI thread, in the order posted.

#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"
#include "ui/block_mailbox.hpp"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonivel {
namespace {

// A QObject that offers each event to its mailbox first and whose two handlers record what
// arrived, and on which thread, in parallel lists. The first test posts from a second thread,
// joins it, then delivers the queued events by hand without an event loop; the second hands the
// mailbox a foreign event.
class Receiver : public QObject {
public:
    Receiver()
        : mailbox(
              *this,
              [this](std::unique_ptr<CaptureBlock> block) {
                  // The byte count serves as a sequence number: a block posted with 2 logs "block
                  // 2".
                  log.push_back("block " + std::to_string(block->bytesRecorded));
                  threads.push_back(std::this_thread::get_id());
              },
              [this](Direction direction, const std::string& reason) {
                  log.push_back(
                      std::string(direction == Direction::Capture ? "capture" : "playback") +
                      " failed: " + reason);
                  threads.push_back(std::this_thread::get_id());
              }) {}

    bool event(QEvent* e) override { return mailbox.Dispatch(e) || QObject::event(e); }

    // Constructed before the two lists its handlers write to, so no handler may run until the
    // constructor is done.
    BlockMailbox mailbox;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
};

TEST(BlockMailbox, BlocksAndFailuresFromAnotherThreadArriveInOrderOnTheGuiThread) {
    Receiver receiver;
    std::thread audio([&] {
        const BlockPoster post = receiver.mailbox.Poster();
        for (std::uint32_t i = 1; i <= 3; ++i) {
            auto block = NewCaptureBlock(48000);
            block->bytesRecorded = i;
            post(std::move(block));
        }
        receiver.mailbox.PostStreamFailure(Direction::Capture, "device gone");
        receiver.mailbox.PostStreamFailure(Direction::Playback, "server gone");
    });
    // After the join all five posts have been made, and the log can be read without a race.
    audio.join();
    EXPECT_TRUE(receiver.log.empty()); // nothing runs on the posting thread
    // Delivers on the calling thread and returns when the receiver's queue is handled, so the log
    // can be checked at once.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.log, (std::vector<std::string>{"block 1", "block 2", "block 3",
                                                      "capture failed: device gone",
                                                      "playback failed: server gone"}));
    for (const std::thread::id id : receiver.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(BlockMailbox, OtherEventsAreNotTaken) {
    Receiver receiver;
    // A plain event of Qt's first custom type: a mailbox that claimed custom events by range would
    // fail here.
    QEvent other(QEvent::User);
    EXPECT_FALSE(receiver.mailbox.Dispatch(&other));
    EXPECT_TRUE(receiver.log.empty());
}

} // namespace
} // namespace sonivel
