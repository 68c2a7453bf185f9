#include "ui/response_controller.hpp"

#include "ui/error_guard.hpp"

#include <chrono>

namespace sonivel {

ResponseController::ResponseController(MeasureHost& host, MeasurePrompts& prompts, Prompts& boxes,
                                       QWidget* parentWindow)
    : host_(host)
    , prompts_(prompts)
    , boxes_(boxes)
    , parentWindow_(parentWindow) {
    watchdog_.setSingleShot(true);
    watchdog_.setInterval(kNoBlockTimeoutMs);
    connect(&watchdog_, &QTimer::timeout, this, [this] { RunGuarded([this] { NoBlocks(); }); });
}

ResponseController::~ResponseController() {
    // The host outlives the controller: a run still going gives its generator back.
    if (running_) {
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
        boxes_.ShowMessage("No input and output are open: choose the devices in Set-up first.",
                           kMeasureCaption);
        return;
    }
    const std::vector<double> frequencies = Frequencies(request.Source);
    if (request.Method == MeasureMethod::Sweep) {
        StartSweep(request, frequencies);
        return;
    }
    sweeping_ = false;
    run_ = std::make_unique<ResponseRun>(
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
    running_ = true;
    source_ = host_.MeasureSource();
    source_.levelDb = request.Level;
    source_.dwellMs = request.DwellMs;
    source_.date = SourceDate(std::chrono::system_clock::now());
    host_.BeginMeasuring();
    if (!progress_) {
        progress_ = new ResponseProgressDialog(parentWindow_);
        connect(progress_, &ResponseProgressDialog::cancelled, this,
                [this] { RunGuarded([this] { Cancel(); }); });
    }
    progress_->Show(run_->Progress());
    progress_->show();
    watchdog_.start();
    Apply(run_->Start());
}

void ResponseController::Cancel() {
    if (!running_) {
        return;
    }
    CancelRun();
    End(ResponseCommand::Cancelled, "cancelled");
}

void ResponseController::CancelRun() {
    if (sweeping_) {
        if (sweep_) {
            sweep_->Cancel();
        }
    } else if (run_) {
        run_->Cancel();
    }
}

void ResponseController::DeviceLost(const std::string& device) {
    if (!running_) {
        return;
    }
    CancelRun();
    const std::string why = "the device \"" + device + "\" was lost";
    End(ResponseCommand::Cancelled, why);
    ShowMessageLater("The measurement stopped: " + why + ".");
}

void ResponseController::Stop() {
    if (!running_) {
        return;
    }
    CancelRun();
    End(ResponseCommand::Cancelled, "stopped", false);
}

void ResponseController::OnBlock(const BlockMeasure& block) {
    if (!running_) {
        return;
    }
    watchdog_.start();
    if (sweeping_) {
        SweepBlock(block);
        return;
    }
    Apply(run_->OnBlock(block));
    if (running_ && progress_) {
        progress_->Show(run_->Progress());
    }
}

void ResponseController::Apply(const ResponseAction& action) {
    switch (action.Command) {
    case ResponseCommand::None:
        return;
    case ResponseCommand::Silence:
        host_.SilenceMeasuringTone();
        return;
    case ResponseCommand::Play:
        host_.PlayMeasuringTone(action.Frequency, action.Level);
        return;
    case ResponseCommand::Finished:
        End(action.Command, {});
        return;
    case ResponseCommand::Cancelled:
        End(action.Command, "cancelled");
        return;
    case ResponseCommand::Failed:
        End(action.Command, run_->Message());
        return;
    }
}

void ResponseController::End(ResponseCommand how, const std::string& why, bool showResults) {
    if (!running_) {
        return;
    }
    running_ = false;
    watchdog_.stop();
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

void ResponseController::NoBlocks() {
    if (!running_) {
        return;
    }
    // The run cannot go on without audio from the input; say so instead of waiting.
    CancelRun();
    const std::string why =
        "no audio came from the input for " + std::to_string(kNoBlockTimeoutMs / 1000) + " s";
    End(ResponseCommand::Cancelled, why);
    ShowMessageLater("The measurement stopped: " + why + ".");
}

} // namespace sonivel
