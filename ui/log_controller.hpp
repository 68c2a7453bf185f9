#pragma once
// "Log Read-outs...": while it runs, every captured block goes to the measuring engine's
// log session and one line per interval is appended to the chosen CSV file (a timer
// closes intervals in which no block arrives). Choosing the command again stops it. A
// file that cannot be written stops the log with a message box; the meter goes on.
//
// GUI thread only.

#include "measure/readout_log.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/measure_host.hpp"
#include "ui/prompts.hpp"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace sonivel {

inline constexpr const char* kLogCaption = "Log Read-outs";
// How often the timer closes an interval in which no block arrived.
inline constexpr int kLogTickMs = 50;

class LogController : public QObject {
    Q_OBJECT
public:
    // `runningChanged` runs whenever the log starts or stops (the menu's check mark).
    LogController(MeasureHost& host, MeasurePrompts& prompts, Prompts& boxes,
                  std::function<void(bool running)> runningChanged);
    ~LogController() override;

    // The menu command: stops a running log, or asks for the file and the interval and
    // starts one.
    void LogReadoutsCommand();
    // Starts logging to the request's file; a file that cannot be opened says why in a
    // message box and leaves the log stopped. Returns whether it runs.
    bool Start(const LogRequest& request);
    void Stop();
    bool Running() const { return session_ != nullptr; }
    const LogRequest& LastRequest() const { return request_; }
    std::int64_t LinesWritten() const;

    // Every captured block (the main window's block handler calls it while Running()).
    void OnBlock(const BlockMeasure& block);
    // The device was lost, or is back: a line of its own in a running log ("lost", "back").
    void DeviceLost();
    void DeviceBack();

private:
    void Tick();
    void Failed(const std::string& error);

    MeasureHost& host_;
    MeasurePrompts& prompts_;
    Prompts& boxes_;
    std::function<void(bool)> runningChanged_;
    QTimer ticker_;
    std::unique_ptr<LogSession> session_;
    LogRequest request_;
    std::int64_t lastLines_ = 0;
};

} // namespace sonivel
