/*
 * Carries filled blocks and stream failures from posting threads to the receiver's thread as two
 * private Qt event types, each owning its payload. The posting methods wrap the payload and queue
 * the event. Dispatch later recognises it by its type number and runs the matching handler under
 * the error guard.
 */
#include "ui/block_mailbox.hpp"

#include "ui/error_guard.hpp"

#include <QCoreApplication>

#include <utility>

namespace sonivel {

namespace {

// A posted captured block.
class BlockEvent final : public QEvent {
public:
    explicit BlockEvent(std::unique_ptr<CaptureBlock> block)
        : QEvent(Type())
        , block_(std::move(block)) {}

    static QEvent::Type Type() {
        // The number is claimed from Qt on first use. Initialisation of a function-local static is
        // thread-safe, so a posting thread and Dispatch agree on the same number.
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    // Leaves the event empty, so Qt's deletion of the delivered event does not free the block. An
    // event that is never delivered still frees its block.
    std::unique_ptr<CaptureBlock> Take() { return std::move(block_); }

private:
    std::unique_ptr<CaptureBlock> block_;
};

// A posted stream failure.
class StreamFailureEvent final : public QEvent {
public:
    StreamFailureEvent(Direction direction, std::string reason)
        : QEvent(Type())
        , direction_(direction)
        , reason_(std::move(reason)) {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    Direction StreamDirection() const { return direction_; }
    const std::string& Reason() const { return reason_; }

private:
    Direction direction_;
    std::string reason_;
};

} // namespace

BlockMailbox::BlockMailbox(QObject& receiver, BlockHandler onBlock, FailureHandler onFailure)
    : receiver_(receiver)
    , onBlock_(std::move(onBlock))
    , onFailure_(std::move(onFailure)) {}

void BlockMailbox::PostBlock(std::unique_ptr<CaptureBlock> block) const {
    // postEvent takes the event.
    QCoreApplication::postEvent(&receiver_, new BlockEvent(std::move(block)));
}

void BlockMailbox::PostStreamFailure(Direction direction, std::string reason) const {
    QCoreApplication::postEvent(&receiver_, new StreamFailureEvent(direction, std::move(reason)));
}

BlockPoster BlockMailbox::Poster() const {
    // Captures this, so the mailbox must outlive every copy of the returned function.
    return [this](std::unique_ptr<CaptureBlock> block) { PostBlock(std::move(block)); };
}

bool BlockMailbox::Dispatch(QEvent* event) const {
    if (event->type() == BlockEvent::Type()) {
        std::unique_ptr<CaptureBlock> block = static_cast<BlockEvent*>(event)->Take();
        RunGuarded([&] { onBlock_(std::move(block)); });
        return true;
    }
    if (event->type() == StreamFailureEvent::Type()) {
        const auto* failure = static_cast<StreamFailureEvent*>(event);
        // The handler gets a reference into the event, valid only during the call: it must copy a
        // reason it wants to keep.
        RunGuarded([&] { onFailure_(failure->StreamDirection(), failure->Reason()); });
        return true;
    }
    return false;
}

} // namespace sonivel
