#include "cli/card_check.hpp"

#include "cli/format.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace sonivel::cli {

namespace {

using Clock = Mailbox::Clock;

// Thrown inside the play-and-capture function when a stop signal arrives.
struct Interrupted {};

std::string Fixed(double value, int decimals) {
    return FixedDot(static_cast<long double>(value), decimals);
}

nlohmann::ordered_json Number(std::optional<double> value) {
    return value ? nlohmann::ordered_json(std::stod(Fixed(*value, 2)))
                 : nlohmann::ordered_json(nullptr);
}

} // namespace

CheckOutcome RunCheck(AudioSystem& audio, const CheckPlan& plan, Mailbox& mailbox,
                      const std::function<void()>& opened) {
    CheckOutcome outcome;
    const std::int32_t rate = plan.card.Rate;
    CaptureSession capture(audio, plan.input, rate, mailbox);
    ToneSession output(audio, plan.output, rate, mailbox);
    output.Silence();
    if (opened) {
        opened();
    }
    const double factorLeft = std::max(plan.calFactorLeft, 1);
    const double factorRight = std::max(plan.calFactorRight, 1);
    Clock::time_point lastBlock = Clock::now();
    // Everything recorded since the last play's pre-roll began.
    StereoSignal recorded;
    const MeterStep record = [&](const std::int16_t* data, std::int32_t count) {
        for (std::int32_t k = 0; k < count; ++k) {
            recorded.Left.push_back(data[2 * k] / factorLeft);
            recorded.Right.push_back(data[2 * k + 1] / factorRight);
        }
    };
    // Hands the next block to `record`, waiting at most until `deadline`; throws when the
    // input stalls, a stream fails or a stop signal comes. True when a block came.
    const auto pump = [&](Clock::time_point deadline) {
        bool came = false;
        if (std::unique_ptr<CaptureBlock> block =
                mailbox.Wait(std::min(deadline, lastBlock + kStallTimeout))) {
            capture.Handle(std::move(block), record);
            lastBlock = Clock::now();
            came = true;
        }
        if (mailbox.StopSignal() != 0) {
            throw Interrupted{};
        }
        if (std::optional<std::string> failure = mailbox.Failure()) {
            throw DeviceError(*failure);
        }
        if (Clock::now() - lastBlock >= kStallTimeout) {
            throw DeviceError("input device \"" + plan.input.name + "\": no audio arrives");
        }
        return came;
    };
    // The input settles on silence first.
    const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settled) {
        pump(settled);
    }
    const auto preRoll = static_cast<std::size_t>(CardPreRollFrames(rate));
    const PlayAndCapture playCapture = [&](const StereoSignal& signal, std::int64_t frames) {
        // What the input holds already was recorded before the play.
        while (pump(Clock::now())) {
        }
        for (auto* channel : {&recorded.Left, &recorded.Right}) {
            if (channel->size() >= preRoll) {
                channel->erase(channel->begin(),
                               channel->end() - static_cast<std::ptrdiff_t>(preRoll));
            } else {
                channel->insert(channel->begin(), preRoll - channel->size(), 0.0);
            }
        }
        std::vector<std::int16_t> interleaved(2 * signal.Left.size());
        for (std::size_t i = 0; i < signal.Left.size(); ++i) {
            for (const auto& [value, at] :
                 {std::pair{signal.Left[i], 2 * i}, std::pair{signal.Right[i], 2 * i + 1}}) {
                interleaved[at] =
                    static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
            }
        }
        output.PlayOnceStereo(interleaved);
        while (static_cast<std::int64_t>(recorded.Left.size()) < frames) {
            pump(Clock::time_point::max());
        }
        output.Silence();
        return recorded;
    };
    try {
        outcome.result = RunCardTest(plan.card, playCapture);
    } catch (const Interrupted&) {
        outcome.interrupted = true;
    } catch (const DeviceError& error) {
        outcome.failure = error.what();
    }
    output.Close();
    capture.Close();
    return outcome;
}

std::string CheckText(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source) {
    std::string text = "Sound-card test: " + source.output + " -> " + source.input + ", " +
                       source.soundSystem + ", " + std::to_string(source.sampleRate) + " Hz " +
                       source.sampleFormat + "\n";
    for (const CardFinding& w : result.Warnings) {
        text += "warning: " + w.Name + ": " + w.Text + "\n";
    }
    if (result.Stop) {
        text += "stopped: " + result.Stop->Name + ": " + result.Stop->Text + "\n";
    }
    for (const CardFigure& f : figures) {
        std::string label = f.Label;
        label.resize(std::max<std::size_t>(label.size() + 1, 40), ' ');
        std::string value = CardValueText(f);
        value.resize(std::max<std::size_t>(value.size() + 1, 32), ' ');
        text += label + value + CardBoundText(f) + (f.Pass ? "  pass" : "  FAIL") + "\n";
    }
    text += "verdict: " + CardVerdict(result, figures) + "\n";
    return text;
}

std::string CheckJson(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source) {
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const CardFinding& w : result.Warnings) {
        warnings.push_back({{"name", w.Name}, {"text", w.Text}});
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CardFigure& f : figures) {
        nlohmann::ordered_json figure{
            {"key", f.Key},   {"label", f.Label},         {"value", Number(f.Value)},
            {"unit", f.Unit}, {"limit", Number(f.Limit)}, {"pass", f.Pass}};
        if (!f.Value) {
            figure["note"] = f.NoneText;
        }
        list.push_back(figure);
    }
    nlohmann::ordered_json document{
        {"input", source.input},
        {"output", source.output},
        {"sound_system", source.soundSystem},
        {"rate", source.sampleRate},
        {"format", source.sampleFormat},
        {"date", source.date},
        {"program", source.program},
        {"level_db", Number(result.Plan.LevelDb)},
        {"latency_frames", result.LatencyFrames < 0 ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(result.LatencyFrames)},
        {"verdict", CardVerdict(result, figures)},
        {"warnings", warnings},
        {"stopped", result.Stop ? nlohmann::ordered_json{{"name", result.Stop->Name},
                                                         {"text", result.Stop->Text}}
                                : nlohmann::ordered_json(nullptr)},
        {"figures", list}};
    return JsonText(document) + "\n";
}

} // namespace sonivel::cli
