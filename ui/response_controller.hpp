#pragma once
// "Measure Response...": asks for the run's set-up, takes the main window's devices over
// (MeasureHost::BeginMeasuring: its own streams close), runs the measuring engine's run over
// them on a worker thread of its own (ResponseDevice: in 32-bit float where both devices
// offer it), shows the progress with Cancel, and shows the results window at the end, which
// names the format measured in. Whatever way the run ends (finished, cancelled, failed, the
// input gone quiet, a device lost), the window's streams open again and its generator returns
// to its earlier state; a run that stopped short shows the points it measured so far, marked
// incomplete.
//
// GUI thread only, apart from what the worker hands back through queued calls.

#include "measure/levels.hpp"
#include "measure/response.hpp"
#include "measure/sweep_run.hpp"
#include "ui/measure_dialogs.hpp"
#include "ui/measure_host.hpp"
#include "ui/prompts.hpp"
#include "ui/response_window.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <thread>

namespace sonivel {

inline constexpr const char* kMeasureCaption = "Measure Response";

class ResponseController : public QObject {
    Q_OBJECT
public:
    // `parentWindow` owns the progress dialog and parents the results window; the others
    // outlive the controller.
    ResponseController(MeasureHost& host, MeasurePrompts& prompts, Prompts& boxes,
                       QWidget* parentWindow);
    ~ResponseController() override;

    // The menu command: asks for the set-up (the last one, at first the window's list and
    // its generator level) and starts the run.
    void MeasureResponseCommand();
    // Starts a run now (nothing when one runs). A run that cannot start (no open stream,
    // no frequency) says why in a message box.
    void Start(const ResponseRequest& request);
    // Stops a running run (the progress dialog's Cancel): the worker stops at its next block;
    // once its streams are closed the generator returns to its earlier state and the points
    // measured so far are shown, marked incomplete.
    void Cancel();
    // A device of the run was lost (`device` names it): the run stops, says so, and shows the
    // points measured so far, marked incomplete.
    void DeviceLost(const std::string& device);
    // Ends a running run without a word and without results (the main window closes): waits
    // for the worker a bounded time.
    void Stop();
    // True from Start until the run's end has been taken in (its worker ended).
    bool Running() const { return running_; }
    // The points the run under way has measured, as its progress last said.
    std::size_t PointsMeasured() const { return pointsMeasured_; }

    // The results window (null until a run finished), the progress dialog (null while no
    // run has started), the last run and its set-up (the runs only while none is running).
    ResponseWindow* Window() const { return window_; }
    ResponseProgressDialog* Progress() const { return progress_; }
    const ResponseRun* LastRun() const { return run_.get(); }
    // The last sweep run (null until a sweep started).
    const SweepRun* LastSweep() const { return sweep_.get(); }
    const ResponseRequest& LastRequest() const { return request_; }

private:
    struct Shared;
    std::vector<double> Frequencies(FrequencySource source) const;
    // Takes the devices over, shows the progress and starts the worker.
    void Launch();
    // The worker's end, on the GUI thread: `error` when the run could not start.
    void OnFinished(const ResponseRunEnd& end, const std::optional<std::string>& error);
    // Asks the worker to stop; true when one was running.
    bool StopWorker();
    // Waits for the worker, at most `boundMs`; nothing of its run arrives afterwards.
    void AbortWorker(int boundMs);
    // Ends the run; `why` says why a run that did not finish stopped short.
    void End(ResponseCommand how, const std::string& why = {}, bool showResults = true);
    void ShowResults(const std::string& incomplete);
    void ShowMessageLater(const std::string& text);
    // The sweep (response_controller_sweep.cpp).
    bool PrepareSweep(const std::vector<double>& frequencies);
    void ShowSweepProgress(SweepPhase phase, double fraction);
    ResponseResult SweepResult() const;
    const std::string& RunMessage() const;

    MeasureHost& host_;
    ResultSource source_; // where the run under way comes from
    MeasurePrompts& prompts_;
    Prompts& boxes_;
    QPointer<QWidget> parentWindow_;
    QPointer<ResponseProgressDialog> progress_;
    QPointer<ResponseWindow> window_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    // Shared with the worker while it runs (a worker left to end by itself keeps its own).
    std::shared_ptr<ResponseRun> run_;
    std::shared_ptr<SweepRun> sweep_;
    bool sweeping_ = false; // the run under way (or the last one) is a sweep
    std::vector<double> sweepFrequencies_;
    SweepRunPlan sweepPlan_; // the next sweep's, but for the device's calibration
    std::string failure_;    // why the sweep stopped
    std::string lost_;       // why the run was stopped from outside (a device lost)
    ResponseRequest request_;
    bool requested_ = false; // request_ holds the user's last set-up
    bool running_ = false;
    std::size_t pointsMeasured_ = 0;
    std::int32_t rate_ = 0;
};

// A finished sweep run as the results window shows it: the levels at `frequencies` (those
// outside the swept band noted and left out) smoothed as asked, the latency as the round
// trip, the phase and THD against frequency and the impulse response around its peak.
ResponseResult SweepResponseResult(const SweepRun& run, const std::vector<double>& frequencies,
                                   std::int32_t smoothing);

} // namespace sonivel
