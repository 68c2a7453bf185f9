/*
 * Runs one read-out log at a time. The session object is itself the running state: Start creates
 * it, Stop destroys it, and blocks, timer ticks and device marks reach it only while it exists. A
 * session call that returns false leads to Failed, which stops the log and shows the reason later.
 */
#include "ui/log_controller.hpp"

#include "ui/error_guard.hpp"

#include <chrono>

namespace sonivel {

namespace {

// The steady reading is unaffected by changes to the system time and matches the clock Start gives
// the session; the system reading supplies the calendar time.
LogInstant Now() {
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
}

} // namespace

LogController::LogController(MeasureHost& host, MeasurePrompts& prompts, Prompts& boxes,
                             std::function<void(bool running)> runningChanged)
    : host_(host)
    , prompts_(prompts)
    , boxes_(boxes)
    , runningChanged_(std::move(runningChanged)) {
    ticker_.setInterval(kLogTickMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { RunGuarded([this] { Tick(); }); });
}

LogController::~LogController() = default;

void LogController::LogReadoutsCommand() {
    if (Running()) {
        Stop();
        return;
    }
    if (const std::optional<LogRequest> chosen = prompts_.AskLogSetup(request_)) {
        Start(*chosen);
    } else if (runningChanged_) {
        runningChanged_(false); // the menu item toggled its own check mark
    }
}

// Restarting ends the old session first, so the callback sees false, then true. The request is
// kept even when its file cannot be opened.
bool LogController::Start(const LogRequest& request) {
    if (Running()) {
        Stop();
    }
    request_ = request;
    try {
        // If the constructor throws, session_ stays null and the ticker has not been started, so
        // nothing needs undoing.
        session_ = std::make_unique<LogSession>(request.Path, request.IntervalMs,
                                                std::chrono::steady_clock::now());
    } catch (const LogWriteError& error) {
        if (runningChanged_) {
            runningChanged_(false);
        }
        boxes_.ShowMessage(std::string(error.what()) + ".", kLogCaption);
        return false;
    }
    ticker_.start();
    if (runningChanged_) {
        runningChanged_(true);
    }
    return true;
}

void LogController::Stop() {
    ticker_.stop();
    if (session_) {
        // Must be read before the reset: after a log of 12 lines LinesWritten keeps returning 12
        // until another session starts.
        lastLines_ = session_->LinesWritten();
        session_.reset();
    }
    if (runningChanged_) {
        runningChanged_(false);
    }
}

std::int64_t LogController::LinesWritten() const {
    return session_ ? session_->LinesWritten() : lastLines_;
}

void LogController::OnBlock(const BlockMeasure& block) {
    if (!session_) {
        return;
    }
    if (!session_->OnBlock(block, Now(), host_.Generator())) {
        Failed(session_->Error());
    }
}

void LogController::DeviceLost() {
    if (session_ && !session_->Mark(kLogEventLost, Now())) {
        Failed(session_->Error());
    }
}

void LogController::DeviceBack() {
    if (session_ && !session_->Mark(kLogEventBack, Now())) {
        Failed(session_->Error());
    }
}

void LogController::Tick() {
    if (session_ && !session_->Tick(Now())) {
        Failed(session_->Error());
    }
}

// The delayed message uses this object as its context, so it is dropped if the controller is
// destroyed first.
void LogController::Failed(const std::string& error) {
    // The text first: the error belongs to the session that Stop ends.
    const std::string text = error + ".\nThe read-out log has stopped.";
    Stop();
    // Shown once the block handler has returned: a modal box must not nest inside it.
    QTimer::singleShot(
        0, this, [this, text] { RunGuarded([&] { boxes_.ShowMessage(text, kLogCaption); }); });
}

} // namespace sonivel
