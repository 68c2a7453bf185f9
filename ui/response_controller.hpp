#pragma once
// "Measure Response...": asks for the run's set-up, drives the measuring engine's
// ResponseRun with the captured blocks the main window hands over, plays each frequency
// through the window's generator path, shows the progress with Cancel, and shows the
// results window at the end. Whatever way the run ends (finished, cancelled, failed, the
// input gone quiet, a device lost), the window's generator returns to its earlier state; a
// run that stopped short shows the points it measured so far, marked incomplete.
//
// GUI thread only.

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

namespace sonivel {

inline constexpr const char* kMeasureCaption = "Measure Response";
// A run that gets no captured block for this long stops with a message.
inline constexpr int kNoBlockTimeoutMs = 3000;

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
    // Stops a running run (the progress dialog's Cancel); the generator returns to its
    // earlier state and the points measured so far are shown, marked incomplete.
    void Cancel();
    // A device of the open streams was lost (`device` names it): the run stops at once, says
    // so, and shows the points measured so far, marked incomplete.
    void DeviceLost(const std::string& device);
    // Ends a running run without a word and without results (the main window closes).
    void Stop();
    bool Running() const { return running_; }

    // Every captured block, with the meter's readings of it (the main window's block
    // handler calls it while Running()).
    void OnBlock(const BlockMeasure& block);

    // The results window (null until a run finished), the progress dialog (null while no
    // run has started), the last run and its set-up.
    ResponseWindow* Window() const { return window_; }
    ResponseProgressDialog* Progress() const { return progress_; }
    const ResponseRun* LastRun() const { return run_.get(); }
    // The last sweep run (null until a sweep started).
    const SweepRun* LastSweep() const { return sweep_.get(); }
    const ResponseRequest& LastRequest() const { return request_; }

private:
    std::vector<double> Frequencies(FrequencySource source) const;
    void Apply(const ResponseAction& action);
    // Stops the run under way (stepped or sweep) without ending it.
    void CancelRun();
    // Ends the run; `why` says why a run that did not finish stopped short.
    void End(ResponseCommand how, const std::string& why = {}, bool showResults = true);
    void ShowResults(const std::string& incomplete);
    void ShowMessageLater(const std::string& text);
    void NoBlocks();
    // The sweep (response_controller_sweep.cpp): the run is made at the first block, with
    // that block's input calibration.
    void StartSweep(const ResponseRequest& request, std::vector<double> frequencies);
    void SweepBlock(const BlockMeasure& block);
    void ApplySweep(SweepCommand command);
    void ShowSweepProgress();
    ResponseResult SweepResult() const;
    const std::string& RunMessage() const;

    MeasureHost& host_;
    ResultSource source_; // where the run under way comes from
    MeasurePrompts& prompts_;
    Prompts& boxes_;
    QPointer<QWidget> parentWindow_;
    QPointer<ResponseProgressDialog> progress_;
    QPointer<ResponseWindow> window_;
    QTimer watchdog_;
    std::unique_ptr<ResponseRun> run_;
    std::unique_ptr<SweepRun> sweep_;
    bool sweeping_ = false; // the run under way (or the last one) is a sweep
    std::vector<double> sweepFrequencies_;
    std::string failure_; // why the sweep stopped
    ResponseRequest request_;
    bool requested_ = false; // request_ holds the user's last set-up
    bool running_ = false;
    std::int32_t rate_ = 0;
};

// A finished sweep run as the results window shows it: the levels at `frequencies` (those
// outside the swept band noted and left out) smoothed as asked, the latency as the round
// trip, the phase and THD against frequency and the impulse response around its peak.
ResponseResult SweepResponseResult(const SweepRun& run, const std::vector<double>& frequencies,
                                   std::int32_t smoothing);

} // namespace sonivel
