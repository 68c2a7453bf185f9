#include "ui/response_controller.hpp"

#include "ui/error_guard.hpp"

#include <QMetaObject>

#include <chrono>
#include <future>
#include <mutex>

namespace sonivel {

namespace {

constexpr const char* kNoStreamsText =
    "No input and output are open: choose the devices in Set-up first.";
// How long closing the window waits for a run's worker.
constexpr int kWorkerBoundMs = 5000;

} // namespace

// What the worker and the controller share: the device's stop, and whether the controller
// still listens.
struct ResponseController::Shared {
    std::mutex lock;
    std::shared_ptr<ResponseDevice> device; // while the worker measures on it
    bool gone = false;
    ResponseController* target = nullptr;
    std::promise<void> done;

    // Runs `call` on the controller's thread, unless the controller no longer listens.
    template <class Call>
    void Post(const Call& call) {
        const std::lock_guard<std::mutex> guard(lock);
        if (gone) {
            return;
        }
        ResponseController* controller = target;
        QMetaObject::invokeMethod(
            controller, [controller, call] { call(*controller); }, Qt::QueuedConnection);
    }
};

ResponseController::ResponseController(MeasureHost& host, MeasurePrompts& prompts, Prompts& boxes,
                                       QWidget* parentWindow)
    : host_(host)
    , prompts_(prompts)
    , boxes_(boxes)
    , parentWindow_(parentWindow) {}

ResponseController::~ResponseController() {
    // The host outlives the controller: a run still going gives its devices and generator back.
    if (running_) {
        AbortWorker(kWorkerBoundMs);
        running_ = false;
        host_.EndMeasuring();
    }
    delete window_;
}

void ResponseController::MeasureResponseCommand() {
    if (running_) {
        return;
    }
    ResponseRequest defaults = request_;
    // The level starts at the generator's own, unless this session chose one.
    if (!requested_) {
        defaults.Level = host_.Generator().Level;
    }
    const auto listSize = static_cast<std::int32_t>(host_.CurrentListFrequencies().size());
    // A list too short for a curve (a fresh window's holds 1000 Hz alone) offers the ISO
    // centres instead, unless the list was chosen in this session.
    if (defaults.Source == FrequencySource::CurrentList && listSize < kFewestForACurve &&
        !requested_) {
        defaults.Source = FrequencySource::ThirdOctave;
    }
    const std::optional<ResponseRequest> chosen =
        prompts_.AskResponseRun(defaults, host_.StreamRate(), listSize);
    if (!chosen) {
        return;
    }
    request_ = *chosen;
    requested_ = true;
    Start(request_);
}

std::vector<double> ResponseController::Frequencies(FrequencySource source) const {
    switch (source) {
    case FrequencySource::CurrentList:
        return host_.CurrentListFrequencies();
    case FrequencySource::StandardList:
        return host_.StandardListFrequencies();
    case FrequencySource::ThirdOctave:
        return ThirdOctaveCentres();
    }
    return {};
}

void ResponseController::Start(const ResponseRequest& request) {
    if (running_) {
        return;
    }
    request_ = request;
    rate_ = host_.StreamRate();
    if (rate_ <= 0) {
        boxes_.ShowMessage(kNoStreamsText, kMeasureCaption);
        return;
    }
    const std::vector<double> frequencies = Frequencies(request.Source);
    if (request.Method == MeasureMethod::Sweep) {
        if (PrepareSweep(frequencies)) {
            Launch();
        }
        return;
    }
    sweeping_ = false;
    run_ = std::make_shared<ResponseRun>(
        MakeResponsePlan(frequencies, request.Level, request.DwellMs, rate_));
    if (run_->Progress().Steps == 0) {
        std::string text = frequencies.empty() ? "The frequency list is empty."
                                               : "None of the frequencies can be played.";
        for (const std::string& note : run_->Notes()) {
            text += "\n" + note;
        }
        boxes_.ShowMessage(text, kMeasureCaption);
        return;
    }
    Launch();
}

void ResponseController::Launch() {
    source_ = host_.MeasureSource();
    source_.levelDb = request_.Level;
    source_.dwellMs = request_.DwellMs;
    source_.date = SourceDate(std::chrono::system_clock::now());
    std::shared_ptr<ResponseDevice> device = host_.BeginMeasuring();
    if (!device) {
        boxes_.ShowMessage(kNoStreamsText, kMeasureCaption);
        return;
    }
    if (sweeping_) {
        // The sweep is made now, with the calibration the run measures with.
        sweepPlan_.CalFactorLeft = device->CalFactorLeft();
        sweepPlan_.CalFactorRight = device->CalFactorRight();
        sweep_ = std::make_shared<SweepRun>(sweepPlan_);
    }
    running_ = true;
    pointsMeasured_ = 0;
    failure_.clear();
    lost_.clear();
    if (!progress_) {
        progress_ = new ResponseProgressDialog(parentWindow_);
        connect(progress_, &ResponseProgressDialog::cancelled, this,
                [this] { RunGuarded([this] { Cancel(); }); });
    }
    if (sweeping_) {
        ShowSweepProgress(SweepPhase::Idle, 0.0);
    } else {
        progress_->Show(run_->Progress());
    }
    progress_->show();

    shared_ = std::make_shared<Shared>();
    shared_->target = this;
    shared_->device = device;
    worker_ = std::thread(
        [shared = shared_, device, run = run_, sweep = sweep_, sweeping = sweeping_]() mutable {
            ResponseRunEnd end;
            std::optional<std::string> error;
            try {
                if (sweeping) {
                    end = device->RunSweep(*sweep, [&shared](const SweepRun& r) {
                        const SweepPhase phase = r.Phase();
                        const double fraction = r.Progress();
                        shared->Post([phase, fraction](ResponseController& controller) {
                            if (controller.running_) {
                                controller.ShowSweepProgress(phase, fraction);
                            }
                        });
                    });
                } else {
                    end = device->RunStepped(*run, [&shared](const ResponseRun& r) {
                        const ResponseProgress progress = r.Progress();
                        const std::size_t points = r.Points().size();
                        shared->Post([progress, points](ResponseController& controller) {
                            if (!controller.running_) {
                                return;
                            }
                            controller.pointsMeasured_ = points;
                            if (controller.progress_) {
                                controller.progress_->Show(progress);
                            }
                        });
                    });
                }
            } catch (const std::exception& thrown) {
                error = thrown.what();
            }
            {
                // Under the lock: a stop asked for meanwhile still finds the device there.
                const std::lock_guard<std::mutex> guard(shared->lock);
                shared->device.reset();
            }
            // The streams are closed (the device let go) before the controller hears of the end.
            device.reset();
            shared->Post([end, error](ResponseController& controller) {
                RunGuarded([&] { controller.OnFinished(end, error); });
            });
            shared->done.set_value();
        });
}

bool ResponseController::StopWorker() {
    if (!shared_) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->device) {
        shared_->device->Stop();
    }
    return worker_.joinable();
}

void ResponseController::AbortWorker(int boundMs) {
    if (!worker_.joinable()) {
        return;
    }
    StopWorker();
    {
        const std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->gone = true;
    }
    std::future<void> done = shared_->done.get_future();
    if (done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready) {
        worker_.join();
    } else {
        // Stuck in the sound system: it holds only what it shares, and ends by itself.
        worker_.detach();
    }
}

void ResponseController::Cancel() {
    if (!running_) {
        return;
    }
    StopWorker();
}

void ResponseController::DeviceLost(const std::string& device) {
    if (!running_) {
        return;
    }
    lost_ = "the device \"" + device + "\" was lost";
    StopWorker();
}

void ResponseController::Stop() {
    if (!running_) {
        return;
    }
    AbortWorker(kWorkerBoundMs);
    // The run was stopped; what it measured is not shown.
    End(ResponseCommand::Cancelled, "stopped", false);
}

void ResponseController::OnFinished(const ResponseRunEnd& end,
                                    const std::optional<std::string>& error) {
    if (!running_) {
        return;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    source_.sampleFormat = SampleFormatText(end.sample);
    if (error) {
        // The run could not start: the devices could not be opened, or the calibration read.
        failure_ = *error;
        End(ResponseCommand::Failed);
        return;
    }
    if (!lost_.empty() || end.failure) {
        const std::string why = !lost_.empty() ? lost_ : *end.failure;
        End(ResponseCommand::Cancelled, why);
        ShowMessageLater("The measurement stopped: " + why + ".");
        return;
    }
    if (end.stopped) {
        End(ResponseCommand::Cancelled, "cancelled");
        return;
    }
    if (sweeping_) {
        switch (sweep_->Phase()) {
        case SweepPhase::Finished:
            End(ResponseCommand::Finished);
            return;
        case SweepPhase::Failed:
            failure_ = sweep_->Message();
            End(ResponseCommand::Failed);
            return;
        default:
            End(ResponseCommand::Cancelled);
            return;
        }
    }
    switch (run_->Progress().Phase) {
    case ResponsePhase::Finished:
        End(ResponseCommand::Finished, {});
        return;
    case ResponsePhase::Failed:
        End(ResponseCommand::Failed, run_->Message());
        return;
    default:
        End(ResponseCommand::Cancelled, "cancelled");
        return;
    }
}

void ResponseController::End(ResponseCommand how, const std::string& why, bool showResults) {
    if (!running_) {
        return;
    }
    running_ = false;
    host_.EndMeasuring();
    if (progress_) {
        progress_->hide();
    }
    // A run that stopped short keeps what it measured: shown, marked incomplete. (A sweep
    // measures nothing until it is whole.)
    const bool measured =
        how == ResponseCommand::Finished || (!sweeping_ && run_ && !run_->Points().empty());
    if (showResults && measured) {
        ShowResults(how == ResponseCommand::Finished || sweeping_ ? std::string()
                                                                  : IncompleteText(*run_, why));
    }
    if (how == ResponseCommand::Failed) {
        ShowMessageLater("The measurement stopped: " + RunMessage());
    }
}

void ResponseController::ShowMessageLater(const std::string& text) {
    // Shown once the handler that ended the run has returned: a modal box must not nest
    // inside a block handler.
    QTimer::singleShot(
        0, this, [this, text] { RunGuarded([&] { boxes_.ShowMessage(text, kMeasureCaption); }); });
}

void ResponseController::ShowResults(const std::string& incomplete) {
    if (!window_) {
        window_ = new ResponseWindow(
            boxes_, [this] { Start(request_); }, parentWindow_);
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    ResponseResult result;
    if (sweeping_) {
        result = SweepResult();
    } else {
        result.Points = run_->Points();
        result.Notes = run_->Notes();
        result.PointNotes = run_->PointNotes();
        result.DwellMs = request_.DwellMs;
        result.RoundTripFrames = run_->RoundTripFrames();
    }
    result.Source = source_;
    result.Source.incomplete = incomplete;
    result.Level = request_.Level;
    result.SampleRate = rate_;
    window_->AddRun(std::move(result));
    window_->show();
    window_->raise();
}

} // namespace sonivel
