#pragma once
// The sound-card test's window: the run (RunCardTest) on a worker thread of its own with its
// step, a progress bar and Cancel, then the report: the verdict, where it came from, the
// set-up findings, the figures against their limits, and the response, the noise spectrum
// and the THD tone's spectrum as plots. "Load Limits..." grades the run afresh by a limits
// file (the format sonivel-cli check reads), "Save Report..." writes the self-contained HTML
// page sonivel-cli check writes.
//
// The play-and-capture the run goes through is made by a CardChainFactory on the worker
// thread (opening streams may wait on the sound system) and ended there; Cancel and closing
// the window stop the play in progress from the GUI thread.
//
// GUI thread only, apart from what the worker hands back through queued calls.

#include "ui/card_chain.hpp"

#include "measure/card_report.hpp"
#include "measure/card_test.hpp"
#include "measure/result_source.hpp"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;
QT_END_NAMESPACE

namespace sonivel {

class AudioSystem;
class Prompts;

// The devices and the stream a run measures through.
struct CardChainRequest {
    AudioSystem* audio = nullptr;
    std::int32_t inputDevice = -1;
    std::int32_t outputDevice = -1;
    std::string inputName;
    std::string outputName;
    std::int32_t rate = 48000;
    // The input's calibration factors: a sample of this value reads full scale.
    std::int32_t calFactorLeft = 32768;
    std::int32_t calFactorRight = 32768;
};

// A play-and-capture over real streams (or a stand-in).
struct CardChain {
    PlayAndCapture playCapture;
    // Any thread: the play in progress, and every later one, ends at once with an exception.
    // Quick (it only asks); never called once the chain is let go.
    std::function<void()> stop;
    // The streams' sample format as the report names it ("32-bit float"); empty: the
    // request's source says it.
    std::string sampleFormat;
    // The sound system's own set-up findings once the streams are open (resampling, volume).
    std::vector<CardFinding> setup;
    // Holds the streams; let go on the worker thread when the run ends.
    std::shared_ptr<void> owner;
};

// The sound system's side of the set-up once the streams are open (the server may then have
// changed a device's own rate to the stream's): "resampling" for a device whose own rate is
// not the stream's, "volume" for one that is muted or not at 100 %. As sonivel-cli check
// finds them. Call it where the streams are opened (the sound system is not shared).
std::vector<CardFinding> CardDeviceFindings(AudioSystem& audio, const CardChainRequest& request);

// How a run ended.
struct CardRunOutcome {
    CardResult result;
    bool cancelled = false;
    std::optional<std::string> failure; // a device failed, or the chain could not be opened
    std::vector<CardFinding> setup;     // the chain's own set-up findings
    std::string sampleFormat;           // the chain's, when it opened
};

// The sound system's chain: a MeasureSession on the request's devices at its rate, in 32-bit
// float where both devices offer it (else 16-bit), the device set-up findings once it is
// open, and CardPlayAndCapture over it; its stop is the session's. Throws DeviceError naming
// the device that cannot be opened.
CardChain SoundSystemCardChain(const CardChainRequest& request);

class CardTestWindow : public QDialog {
public:
    // `source` names the devices, the sound system, rate, format and program (the date is
    // the run's). `runEnded` is told on the GUI thread once the run's streams are closed.
    CardTestWindow(CardChainRequest request, CardChainFactory factory, CardTestPlan plan,
                   ResultSource source, Prompts& prompts, std::function<void()> runEnded,
                   QWidget* parent = nullptr);
    ~CardTestWindow() override;
    CardTestWindow(const CardTestWindow&) = delete;
    CardTestWindow& operator=(const CardTestWindow&) = delete;

    // Starts the run on its worker thread.
    void Start();
    // True from Start until the worker has ended (its streams closed).
    bool Running() const { return worker_.joinable(); }
    // Cancel: the run ends at its next step, and the play in progress stops; the report
    // follows once the worker has closed its streams.
    void Cancel();
    // Cancels a run and waits for its worker, at most `boundMs` milliseconds (a worker still
    // stuck in the sound system after that is left to end by itself). Nothing of that run
    // reaches this window or `runEnded` afterwards. True when a run was going.
    bool Abort(int boundMs = 5000);

    // The last run's outcome and the figures as graded by the present limits.
    const std::optional<CardRunOutcome>& Outcome() const { return outcome_; }
    const std::vector<CardFigure>& Figures() const { return figures_; }
    const CardLimits& Limits() const { return limits_; }
    const ResultSource& Source() const { return source_; }
    // The report's headline: "PASS", "FAIL", "STOPPED: channels swapped", "Cancelled: ...",
    // "Device failure: ...".
    std::string Headline() const;

    // The commands of the report's buttons.
    void LoadLimitsCommand();
    void SaveReportCommand();

    // The widgets, for the window's users and tests.
    QLabel* StepLabel() const { return stepLabel_; }
    QProgressBar* Progress() const { return progress_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QWidget* ReportView() const { return report_; }
    QLabel* HeadlineLabel() const { return headline_; }
    QLabel* FindingsLabel() const { return findings_; }
    QTableWidget* Table() const { return table_; }
    QPushButton* LoadLimitsButton() const { return loadLimits_; }
    QPushButton* SaveReportButton() const { return saveReport_; }
    // The plots: response, noise spectrum, THD tone spectrum.
    QWidget* Plot(int index) const { return plots_[static_cast<std::size_t>(index)]; }

protected:
    void reject() override;

private:
    struct Shared;
    void OnProgress(const std::string& step, double fraction);
    void OnFinished(CardRunOutcome outcome);
    void ShowReport();
    void FillPlots();
    // Sizes and places the window so that the whole report is on its screen.
    void FitToScreen();

    CardChainRequest request_;
    CardChainFactory factory_;
    CardTestPlan plan_;
    ResultSource source_;
    Prompts& prompts_;
    std::function<void()> runEnded_;
    CardLimits limits_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    std::optional<CardRunOutcome> outcome_;
    std::vector<CardFigure> figures_;

    QWidget* runView_ = nullptr;
    QLabel* stepLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QWidget* report_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QLabel* findings_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* loadLimits_ = nullptr;
    QPushButton* saveReport_ = nullptr;
    std::vector<QWidget*> plots_;
    bool aborted_ = false;
};

} // namespace sonivel
