/*
 * Runs a sound-card test on a worker thread and turns its outcome into a report with verdict,
 * findings, table and plots. Start gives the worker copies of its inputs and a fresh Shared
 * object, through which progress and the outcome are queued to the window's thread. OnFinished
 * joins the worker, grades the result against the limits and calls ShowReport; loading other
 * limits grades the same result again. Cancel only asks the worker to end, while Abort also cuts
 * its link to the window and waits a bounded time for it. A run that Abort ends gets no report.
 */
#include "ui/card_test_window.hpp"

#include "ui/error_guard.hpp"
#include "ui/frequency_axis.hpp"
#include "ui/prompts.hpp"

#include "audio/audio_system.hpp"
#include "audio/measure_session.hpp"
#include "platform/conversions.hpp"
#include "platform/output_file.hpp"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace sonivel {

namespace {

constexpr const char* kCaption = "Sonivel - Sound Card Test";

// The three plots: title, y axis, its range.
struct PlotKind {
    const char* Title;
    const char* Axis;
};
// The order is fixed: FillPlots picks its curves by the index here, 0 for the response, 1 for the
// noise and 2 for the tone spectrum, and the constructor gives entry 0 the full-width place.
constexpr PlotKind kPlots[] = {
    {"Frequency response", "Level re 1 kHz (dB)"},
    {"Noise spectrum", "Level per line (dBFS)"},
    {"THD tone spectrum", "Level per line (dBFS)"},
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Compares what the sound system reports for each device with what the test asks for, the output
// first. A device yields up to two findings, and one whose condition is unknown yields none.
std::vector<CardFinding> CardDeviceFindings(AudioSystem& audio, const CardChainRequest& request) {
    std::vector<CardFinding> findings;
    for (const auto& [direction, device, name, kind] :
         {std::tuple{Direction::Playback, request.outputDevice, &request.outputName, "output"},
          std::tuple{Direction::Capture, request.inputDevice, &request.inputName, "input"}}) {
        const std::optional<DeviceCondition> condition = audio.Condition(direction, device);
        if (!condition) {
            continue;
        }
        const std::string label = std::string("the ") + kind + " device \"" + *name + "\"";
        // A rate of 0 or less counts as unknown and is not compared. A device at 44100 Hz with a
        // stream at 48000 Hz gives a finding.
        if (condition->Rate > 0 && condition->Rate != request.rate) {
            findings.push_back(
                {"resampling", label + " runs at " + std::to_string(condition->Rate) +
                                   " Hz and the stream at " + std::to_string(request.rate) +
                                   " Hz: the sound server resamples"});
        }
        const double percent = condition->VolumePercent();
        // Half a percent of deviation is tolerated either way: 99.6 % passes, 99.4 % is reported.
        // A muted device is reported even at 100 %.
        if (condition->Muted || std::fabs(percent - 100.0) > 0.5) {
            const std::string volume = FloatToStrFixed(static_cast<long double>(percent), 0);
            findings.push_back(
                {"volume", label +
                               (condition->Muted ? " is muted (volume " + volume + " %)"
                                                 : " is at volume " + volume + " %") +
                               ", not 100 %"});
        }
    }
    return findings;
}

// Builds the session first and then a chain of functions that work on it. Any exception on the way
// reaches the worker started in Start, which turns it into the run's failure unless the run was
// cancelled.
CardChain SoundSystemCardChain(const CardChainRequest& request) {
    if (request.audio == nullptr) {
        throw DeviceError("no sound system");
    }
    AudioSystem& audio = *request.audio;
    const SampleFormat sample =
        MeasuringSampleFormat(audio, request.inputDevice, request.outputDevice, request.rate);
    auto session = std::make_shared<MeasureSession>(
        audio, SessionDevice{request.inputDevice, request.inputName},
        SessionDevice{request.outputDevice, request.outputName}, request.rate, sample);
    CardChain chain;
    chain.setup = CardDeviceFindings(audio, request);
    chain.sampleFormat = SampleFormatText(sample);
    chain.playCapture = CardPlayAndCapture(*session, request.calFactorLeft, request.calFactorRight);
    // The window never calls it once the chain is let go, so the session is there.
    MeasureSession* stoppable = session.get();
    chain.stop = [stoppable] { stoppable->Stop(); };
    // Owner keeps the session alive for playCapture and stop, which do not own it. The move comes
    // last because the lines above still need the local pointer; dropping the chain then releases
    // this hold on the session.
    chain.owner = std::move(session);
    return chain;
}

// What the worker and the window share: the cancel flag, the play-and-capture's stop, and
// whether the window still listens.
struct CardTestWindow::Shared {
    // Guards stop, windowGone and the queueing in Post. The cancel flag is atomic instead, so the
    // worker can poll it between steps without the lock.
    std::mutex lock;
    std::atomic<bool> cancelled{false};
    std::function<void()> stop; // the open chain's, while it is open
    bool windowGone = false;
    CardTestWindow* window = nullptr;
    // Fulfilled as the worker's last act. Abort waits on it because joining a std::thread has no
    // time limit.
    std::promise<void> done;

    // Runs `call` on the window's thread, unless the window is gone.
    template <class Call>
    void Post(const Call& call) {
        // The lock is held until the call is queued, and Abort sets windowGone under the same
        // lock. So the window cannot be declared gone between the check and the queueing. Calls
        // still queued when the window is destroyed are dropped by Qt, as the window is their
        // context object.
        const std::lock_guard<std::mutex> guard(lock);
        if (windowGone) {
            return;
        }
        CardTestWindow* target = window;
        QMetaObject::invokeMethod(
            target, [target, call] { call(*target); }, Qt::QueuedConnection);
    }
};

// Builds both views at once, the progress view shown and the report hidden, and starts no run:
// that is left to Start. The limits begin as the defaults and stay in force over later runs until
// a file replaces them.
CardTestWindow::CardTestWindow(CardChainRequest request, CardChainFactory factory,
                               CardTestPlan plan, ResultSource source, Prompts& prompts,
                               std::function<void()> runEnded, QWidget* parent)
    : QDialog(parent)
    , request_(std::move(request))
    , factory_(std::move(factory))
    , plan_(plan)
    , source_(std::move(source))
    , prompts_(prompts)
    , runEnded_(std::move(runEnded))
    , limits_(DefaultCardLimits()) {
    setObjectName("cardTestWindow");
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);

    runView_ = new QWidget(this);
    auto* runLayout = new QVBoxLayout(runView_);
    stepLabel_ = new QLabel("Starting...", runView_);
    stepLabel_->setObjectName("cardStep");
    progress_ = new QProgressBar(runView_);
    progress_->setObjectName("cardProgress");
    // Thousandths of the run, matching the scaling in OnProgress.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    cancelButton_ = new QPushButton("Cancel", runView_);
    cancelButton_->setObjectName("cardCancel");
    runLayout->addWidget(stepLabel_);
    runLayout->addWidget(progress_);
    runLayout->addWidget(cancelButton_, 0, Qt::AlignRight);
    layout->addWidget(runView_);

    report_ = new QWidget(this);
    report_->setObjectName("cardReport");
    auto* reportLayout = new QVBoxLayout(report_);
    headline_ = new QLabel(report_);
    headline_->setObjectName("cardHeadline");
    QFont big = headline_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    headline_->setFont(big);
    sourceLabel_ = new QLabel(report_);
    sourceLabel_->setObjectName("cardSource");
    sourceLabel_->setWordWrap(true);
    findings_ = new QLabel(report_);
    findings_->setObjectName("cardFindings");
    findings_->setWordWrap(true);
    findings_->setTextFormat(Qt::PlainText);
    table_ = new QTableWidget(0, 4, report_);
    table_->setObjectName("cardTable");
    table_->setHorizontalHeaderLabels({"Figure", "Value", "Limit", "Result"});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The response across the top, the two spectra side by side below it: narrow enough for a
    // small screen.
    auto* plotGrid = new QGridLayout;
    for (const PlotKind& kind : kPlots) {
        auto* view = new QChartView(new QChart, report_);
        // The name is set before the view joins the list, so the numbers count from 0: cardPlot0
        // is the response.
        view->setObjectName(QString("cardPlot") + QString::number(plots_.size()));
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(300, 200);
        view->chart()->setTitle(kind.Title);
        plots_.push_back(view);
        // The view is already in the list here, so the first one sees size 1 and spans both
        // columns of row 0. The second sees 2 and goes to column 0 of row 1, the third sees 3 and
        // goes to column 1.
        if (plots_.size() == 1) {
            plotGrid->addWidget(view, 0, 0, 1, 2);
        } else {
            plotGrid->addWidget(view, 1, static_cast<int>(plots_.size()) - 2);
        }
    }
    auto* buttons = new QHBoxLayout;
    loadLimits_ = new QPushButton("Load Limits...", report_);
    loadLimits_->setObjectName("cardLoadLimits");
    saveReport_ = new QPushButton("Save Report...", report_);
    saveReport_->setObjectName("cardSaveReport");
    auto* close = new QPushButton("Close", report_);
    close->setObjectName("cardClose");
    buttons->addWidget(loadLimits_);
    buttons->addWidget(saveReport_);
    buttons->addStretch();
    buttons->addWidget(close);
    reportLayout->addWidget(headline_);
    reportLayout->addWidget(sourceLabel_);
    reportLayout->addWidget(findings_);
    reportLayout->addWidget(table_, 1);
    reportLayout->addLayout(plotGrid, 2);
    reportLayout->addLayout(buttons);
    layout->addWidget(report_);
    report_->hide();

    connect(cancelButton_, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(loadLimits_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { LoadLimitsCommand(); }); });
    connect(saveReport_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { SaveReportCommand(); }); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

// Destroying a std::thread that is still joinable ends the program, so the worker must be joined
// or detached first. The runEnded_ callback is not called on this path.
CardTestWindow::~CardTestWindow() {
    Abort();
}

// Clears the former run's outcome and figures, shows the progress view again and launches the
// worker. A call during a run does nothing.
void CardTestWindow::Start() {
    if (Running()) {
        return;
    }
    aborted_ = false;
    outcome_.reset();
    figures_.clear();
    report_->hide();
    runView_->show();
    cancelButton_->setEnabled(true);
    stepLabel_->setText("Opening the devices...");
    progress_->setValue(0);
    // Each run gets its own object: a promise can be fulfilled only once, and a worker left behind
    // by an earlier Abort must keep seeing its own cancel flag, not the new run's.
    shared_ = std::make_shared<Shared>();
    shared_->window = this;
    source_.date = SourceDate(std::chrono::system_clock::now());
    // Everything is captured by copy and this is not captured, because a worker that Abort
    // detaches can outlive the window. The window is reached only through Shared::Post.
    worker_ = std::thread([shared = shared_, factory = factory_, request = request_, plan = plan_] {
        CardRunOutcome outcome;
        try {
            CardChain chain = factory(request);
            outcome.setup = chain.setup;
            outcome.sampleFormat = chain.sampleFormat;
            {
                const std::lock_guard<std::mutex> guard(shared->lock);
                shared->stop = chain.stop;
            }
            // The flag is read after the stop function is published, while Cancel sets the flag
            // before it looks for that function. Whichever side takes the lock first, either
            // Cancel finds a stop to call or the worker sees the flag here; with the opposite
            // order a cancel could slip between the two.
            if (shared->cancelled) {
                outcome.cancelled = true;
            } else {
                try {
                    outcome.result = RunCardTest(
                        plan, chain.playCapture, [&](const std::string& step, double fraction) {
                            // Step and fraction are copied, since the call runs later on the
                            // window's thread, when the test's own string may be gone.
                            shared->Post([step, fraction](CardTestWindow& window) {
                                window.OnProgress(step, fraction);
                            });
                            // The return value tells the test whether to go on, so a cancel takes
                            // effect at the next progress report even when no play is there to be
                            // stopped.
                            return !shared->cancelled;
                        });
                    // A cancel that arrives after the last progress report still counts: the run
                    // is then treated as cancelled although the test returned a result.
                    outcome.cancelled = outcome.result.Cancelled || shared->cancelled;
                } catch (const std::exception& error) {
                    // A stopped play ends with an exception: that is the cancel, not a fault.
                    if (shared->cancelled) {
                        outcome.cancelled = true;
                    } else {
                        outcome.failure = error.what();
                    }
                }
            }
            {
                const std::lock_guard<std::mutex> guard(shared->lock);
                shared->stop = nullptr;
            }
            // The streams close here, before the window hears the run is over.
            chain = CardChain{};
        } catch (const std::exception& error) {
            // Reached when the chain could not be opened. If the user had cancelled by then, the
            // error is dropped and the run counts as cancelled.
            outcome.cancelled = shared->cancelled;
            if (!outcome.cancelled) {
                outcome.failure = error.what();
            }
        }
        shared->Post([outcome](CardTestWindow& window) { window.OnFinished(outcome); });
        // Comes after the outcome is posted, so once Abort sees the promise fulfilled, joining
        // waits only for the thread to wind down.
        shared->done.set_value();
    });
}

// Sets the flag, stops a play in progress and returns without waiting; the report appears once the
// worker posts its outcome. Before the first run there is nothing shared and the call does
// nothing. After a finished run the stop function is already cleared and the labels are left
// alone.
void CardTestWindow::Cancel() {
    if (!shared_) {
        return;
    }
    shared_->cancelled = true;
    {
        // Under the lock: the worker lets its chain go only after it has taken the stop
        // away under the same lock.
        const std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->stop) {
            shared_->stop();
        }
    }
    if (Running()) {
        stepLabel_->setText("Cancelling...");
        cancelButton_->setEnabled(false);
    }
}

// Returns true if there was a worker to end, false if no run was under way. It blocks the window's
// thread for up to boundMs milliseconds; the worker can still finish meanwhile, because its posts
// are queued and do not wait for this thread.
bool CardTestWindow::Abort(int boundMs) {
    if (!worker_.joinable()) {
        return false;
    }
    // Calls queued before windowGone is set can still arrive if the window lives on. This flag
    // makes OnProgress and OnFinished ignore them.
    aborted_ = true;
    Cancel();
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->windowGone = true;
    }
    // A promise hands out its future only once. A second Abort does not get this far, because the
    // worker is no longer joinable after the first.
    std::future<void> done = shared_->done.get_future();
    if (done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready) {
        worker_.join();
    } else {
        // Stuck in the sound system: it holds only what it shares, and ends by itself.
        worker_.detach();
    }
    return true;
}

// The Close button, the Escape key and the window's own close button all lead here. Runs that
// reached OnFinished have already called runEnded_, and Abort returns false for them, so the
// callback is not repeated.
void CardTestWindow::reject() {
    // Closing the window during a run cancels it first; then the window's own streams may
    // open again.
    if (Abort() && runEnded_) {
        runEnded_();
    }
    QDialog::reject();
}

void CardTestWindow::OnProgress(const std::string& step, double fraction) {
    // Progress queued before a cancel can arrive after it and would overwrite the "Cancelling..."
    // text.
    if (aborted_ || !Running() || shared_->cancelled) {
        return;
    }
    stepLabel_->setText(Q(step));
    // A fraction of 0.25 becomes 250; values outside 0 to 1 are held to the ends of the bar.
    progress_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0)));
}

// Runs on the window's thread as the worker's last posted call. The worker is joined before
// anything else, so the run is over by the time the report is shown and runEnded_ is called.
void CardTestWindow::OnFinished(CardRunOutcome outcome) {
    if (aborted_) {
        return;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    // The device findings go in front of the test's own warnings, so the report lists them first.
    outcome.result.Warnings.insert(outcome.result.Warnings.begin(), outcome.setup.begin(),
                                   outcome.setup.end());
    if (!outcome.sampleFormat.empty()) {
        // Empty when the chain could not be opened; the format already held in source_ then stays.
        source_.sampleFormat = outcome.sampleFormat;
    }
    outcome_ = std::move(outcome);
    // Grades from outcome_, as outcome has just been moved from. A cancelled or failed run gets an
    // empty list, which is what later hides the table and plots and disables loading limits.
    figures_ = outcome_->cancelled || outcome_->failure ? std::vector<CardFigure>{}
                                                        : GradeCard(outcome_->result, limits_);
    ShowReport();
    if (runEnded_) {
        runEnded_();
    }
}

// A failure takes precedence over a cancel, and both over the verdict, which makes sense only for
// a result that was graded.
std::string CardTestWindow::Headline() const {
    if (!outcome_) {
        return {};
    }
    if (outcome_->failure) {
        return "Device failure: " + *outcome_->failure;
    }
    if (outcome_->cancelled) {
        return "Cancelled: no figures";
    }
    return CardVerdict(outcome_->result, figures_);
}

// Rebuilds the whole report from outcome_ and figures_, so it can run again after new limits are
// loaded. It needs outcome_ to be set, since it reads it unchecked.
void CardTestWindow::ShowReport() {
    runView_->hide();
    report_->show();
    const bool figures = !figures_.empty();
    headline_->setText(Q(Headline()));
    // The run's own terms: its rate, format and test level (a response run's dwell means
    // nothing here).
    sourceLabel_->setText(Q(SourceTitle(source_) + "\n" + std::to_string(source_.sampleRate) +
                            " Hz, " + source_.sampleFormat + ", test level " +
                            QString::number(plan_.LevelDb, 'f', 1).toStdString() + " dBFS, " +
                            source_.date + ", " + source_.program));
    std::string findings;
    for (const CardFinding& w : outcome_->result.Warnings) {
        findings += "warning: " + w.Name + ": " + w.Text + "\n";
    }
    if (outcome_->result.Stop) {
        findings +=
            "stopped: " + outcome_->result.Stop->Name + ": " + outcome_->result.Stop->Text + "\n";
    }
    if (outcome_->cancelled) {
        findings += "The run was cancelled before it ended: nothing was measured to the end.\n";
    }
    if (outcome_->failure) {
        findings += "The run stopped: " + *outcome_->failure + "\n";
    }
    if (!findings.empty()) {
        // Drops the line break after the last finding, which would show as an empty line.
        findings.pop_back();
    }
    findings_->setText(Q(findings));
    findings_->setVisible(!findings.empty());
    table_->setRowCount(static_cast<int>(figures_.size()));
    for (std::size_t i = 0; i < figures_.size(); ++i) {
        const CardFigure& f = figures_[i];
        const int row = static_cast<int>(i);
        const std::string cells[] = {f.Label, CardValueText(f), CardBoundText(f),
                                     f.Pass ? "PASS" : "FAIL"};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(Q(cells[column]));
            if (column == 3 && !f.Pass) {
                item->setForeground(QColor(192, 57, 43));
            }
            // The table owns its items and deletes the one it replaces, so filling it again leaks
            // nothing.
            table_->setItem(row, column, item);
        }
    }
    table_->setVisible(figures);
    // A test that stopped by itself can be saved even without figures, as the reason is worth
    // reporting. SaveReportCommand checks the same condition.
    saveReport_->setEnabled(figures || outcome_->result.Stop.has_value());
    loadLimits_->setEnabled(figures);
    FillPlots();
    FitToScreen();
}

void CardTestWindow::FitToScreen() {
    // The report is far larger than the progress view it replaces: it grows to what it asks
    // for, as far as the screen allows, and stays whole on the screen.
    const QScreen* shownOn = screen();
    if (shownOn == nullptr) {
        return;
    }
    const QRect room = shownOn->availableGeometry();
    // The present size is a lower bound, so a window the user has enlarged shrinks only if it
    // exceeds nine tenths of the screen. On 1920 usable pixels the width is held to 1728.
    const QSize wanted = sizeHint().expandedTo(size());
    resize(std::min(wanted.width(), room.width() * 9 / 10),
           std::min(wanted.height(), room.height() * 9 / 10));
    const QRect frame = frameGeometry();
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow, when the frame is wider than the screen. Such a window is placed at the left
    // edge.
    const int x =
        std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() - frame.width()));
    const int y =
        std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() - frame.height()));
    move(x, y);
}

void CardTestWindow::FillPlots() {
    const CardResult& r = outcome_->result;
    // Plots are shown only for a graded run that is also complete; otherwise the views are hidden
    // and keep their former charts.
    const bool complete = !figures_.empty() && r.Complete;
    for (std::size_t i = 0; i < plots_.size(); ++i) {
        auto* view = static_cast<QChartView*>(plots_[i]);
        view->setVisible(complete);
        if (!complete) {
            continue;
        }
        // A fresh chart for every fill (the frequency labels are the chart's own items).
        QChart* former = view->chart();
        auto* chart = new QChart;
        view->setChart(chart);
        // QChartView gives up ownership of the former chart when a new one is set, so it has to be
        // deleted here.
        delete former;
        const std::vector<CurvePoint>* left = &r.Left.Response;
        const std::vector<CurvePoint>* right = &r.Right.Response;
        double lowHz = r.ResponseStartHz;
        double highHz = r.ResponseEndHz;
        double lowDb = -6.0;
        double highDb = 3.0;
        if (i > 0) {
            left = i == 1 ? &r.Left.NoiseSpectrum : &r.Left.ToneSpectrum;
            right = i == 1 ? &r.Right.NoiseSpectrum : &r.Right.ToneSpectrum;
            lowHz = 10.0;
            // Half the sample rate is the highest frequency a spectrum can hold: 24000 Hz at a
            // rate of 48000.
            highHz = r.Rate / 2.0;
            lowDb = -180.0;
            highDb = 0.0;
        }
        double seenLow = 0.0;
        double seenHigh = 0.0;
        bool any = false;
        for (const auto& [curve, name, colour] :
             {std::tuple{left, "Left", QColor(0, 90, 200)},
              std::tuple{right, "Right", QColor(200, 30, 30)}}) {
            auto* series = new QLineSeries;
            series->setName(name);
            QPen pen(colour);
            // The left curve is added first and drawn wider, so its edges still show where the
            // right one covers it.
            pen.setWidthF(std::string(name) == "Left" ? 2.0 : 1.2);
            series->setPen(pen);
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(curve->size()));
            for (const CurvePoint& p : *curve) {
                // Points outside the axis are left out, among them a line at 0 Hz, which a
                // logarithmic axis cannot place. An infinite level, such as the logarithm of zero,
                // would ruin the range found below.
                if (p.Hz >= lowHz && p.Hz <= highHz && std::isfinite(p.Db)) {
                    points.append(QPointF(p.Hz, p.Db));
                    seenLow = any ? std::min(seenLow, p.Db) : p.Db;
                    seenHigh = any ? std::max(seenHigh, p.Db) : p.Db;
                    any = true;
                }
            }
            series->replace(points);
            chart->addSeries(series);
        }
        if (i == 0 && any) {
            // The response's range, at least -6 ... +3 dB, at most 60 dB below.
            lowDb = std::max(-60.0, std::min(lowDb, std::floor(seenLow) - 1.0));
            highDb = std::max(highDb, std::ceil(seenHigh) + 1.0);
        }
        QLogValueAxis* frequency = AddLogFrequencyAxis(*chart, lowHz, highHz);
        auto* level = new QValueAxis;
        level->setRange(lowDb, highDb);
        level->setLabelFormat("%.0f");
        level->setTitleText(kPlots[i].Axis);
        chart->addAxis(level, Qt::AlignLeft);
        // A series can be attached only to an axis its chart already holds, so this waits until
        // the series and axes are added.
        for (QAbstractSeries* series : chart->series()) {
            series->attachAxis(frequency);
            series->attachAxis(level);
        }
        chart->setTitle(kPlots[i].Title);
        chart->legend()->setAlignment(Qt::AlignBottom);
    }
}

// Grades the measured result again under other limits, without a new run. It therefore needs
// figures: a cancelled, failed or ungraded run has nothing to grade.
void CardTestWindow::LoadLimitsCommand() {
    if (!outcome_ || figures_.empty()) {
        return;
    }
    FileDialogRequest request;
    request.filter = "Limits files (*.ini *.json);;All files (*)";
    const std::optional<std::string> path = prompts_.OpenFileName(request);
    if (!path) {
        return;
    }
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream read;
    if (file) {
        read << file.rdbuf();
    }
    if (!file || file.bad()) {
        prompts_.ShowMessage("Cannot read the limits file " + *path + ".", kCaption);
        return;
    }
    try {
        // The limits are replaced only if parsing succeeds; an invalid file leaves the former
        // limits and the shown report as they were. Exceptions of other types go on to the guard
        // around the button's handler.
        limits_ = ParseCardLimits(read.str());
    } catch (const std::invalid_argument& error) {
        prompts_.ShowMessage("The limits file " + *path + " is not valid: " + error.what(),
                             kCaption);
        return;
    }
    figures_ = GradeCard(outcome_->result, limits_);
    ShowReport();
}

// Writes the report from the same result, figures and source details that the window shows, so
// limits loaded beforehand are reflected in it. Dismissing the file dialog writes nothing.
void CardTestWindow::SaveReportCommand() {
    if (!outcome_ || (figures_.empty() && !outcome_->result.Stop)) {
        return;
    }
    FileDialogRequest request;
    request.filter = "HTML files (*.html)";
    request.defaultSuffix = "html";
    const std::optional<std::string> path = prompts_.SaveFileName(request, this);
    if (!path) {
        return;
    }
    const std::string target = WithDefaultSuffix(*path, request.defaultSuffix);
    // The result is 0 on success and otherwise a system error number, which strerror turns into
    // text. The message names the target with its suffix, the file actually attempted.
    if (const int error =
            WriteOutputFile(target, CardReportHtml(outcome_->result, figures_, source_));
        error != 0) {
        prompts_.ShowMessage("Cannot write " + target + ": " + std::strerror(error), kCaption);
    }
}

} // namespace sonivel
