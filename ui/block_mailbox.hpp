#pragma once
// The one hand-off from the audio threads to the GUI thread.
//
// Threads: a backend's thread calls PostBlock (a filled capture block) and
// PostStreamFailure (a stream that stopped working after it started). Both only post a Qt
// event that owns what it carries (QCoreApplication::postEvent is thread-safe) and return
// at once: they never wait on the GUI thread, and their callers must not hold a lock of
// their own while calling them. The events reach the GUI thread in the order posted, where
// the receiver's event() hands them to Dispatch, which runs the handler inside the error
// guard. Everything else here is GUI thread only.

#include "audio/backend.hpp"
#include "audio/capture_stream.hpp"

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace sonivel {

class BlockMailbox {
public:
    using BlockHandler = std::function<void(std::unique_ptr<CaptureBlock> block)>;
    using FailureHandler = std::function<void(Direction direction, const std::string& reason)>;

    // `receiver` gets the posted events and passes them to Dispatch from its event(); it
    // must outlive every stream that posts here.
    BlockMailbox(QObject& receiver, BlockHandler onBlock, FailureHandler onFailure);

    // Any thread.
    void PostBlock(std::unique_ptr<CaptureBlock> block) const;
    void PostStreamFailure(Direction direction, std::string reason) const;
    // PostBlock as the function a capture stream is opened with.
    BlockPoster Poster() const;

    // GUI thread: runs the handler of a posted event and returns true; false for any other
    // event.
    bool Dispatch(QEvent* event) const;

private:
    QObject& receiver_;
    BlockHandler onBlock_;
    FailureHandler onFailure_;
};

} // namespace sonivel
