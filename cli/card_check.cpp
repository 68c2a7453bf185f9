/*
 * Runs the sound-card test between the opening and the closing of its two streams, and turns the
 * graded result into a plain text report or a JSON document. RunCheck settles the sample format
 * first, then opens the session, calls `opened`, runs the test, calls `closing` and closes the
 * session, in that order. A stop or a device failure during the test becomes a field of the
 * outcome, while an error from opening leaves as an exception. The two report functions hold no
 * state and read the same three inputs: the result, the figures graded from it and its source.
 */
#include "cli/card_check.hpp"

#include "cli/format.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace sonivel::cli {

namespace {

std::string Fixed(double value, int decimals) {
    return FixedDot(static_cast<long double>(value), decimals);
}

// Runs a function once: at Run(), or else when it goes (also when an exception passes).
class RunOnce {
public:
    // Keeps a reference, not a copy: the function must outlive this object.
    explicit RunOnce(const std::function<void()>& function)
        : function_(function) {}
    ~RunOnce() { Run(); }
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;
    void Run() {
        if (function_ && !ran_) {
            // Set before the call, so that a function which throws from Run() is not called again
            // by the destructor.
            ran_ = true;
            function_();
        }
    }

private:
    const std::function<void()>& function_;
    bool ran_ = false;
};

// Rounds through text: 1.23456 is printed as 1.23 and read back as a number, so the document
// carries two decimals at most. No value gives null.
nlohmann::ordered_json Number(std::optional<double> value) {
    return value ? nlohmann::ordered_json(std::stod(Fixed(*value, 2)))
                 : nlohmann::ordered_json(nullptr);
}

} // namespace

CheckOutcome RunCheck(AudioSystem& audio, const CheckPlan& plan, Mailbox& mailbox,
                      const std::function<void()>& opened, const std::function<void()>& closing) {
    CheckOutcome outcome;
    outcome.sample =
        MeasuringSampleFormat(audio, plan.input.index, plan.output.index, plan.card.Rate);
    // Made before `beforeClosing` and so destroyed after it: when an exception leaves this
    // function, `closing` still finds the session there.
    MeasureSession session(audio, plan.input, plan.output, plan.card.Rate, outcome.sample, mailbox);
    // Before the streams close, however the run ends.
    RunOnce beforeClosing(closing);
    if (opened) {
        opened();
    }
    // On either exception the assignment does not happen, and outcome.result keeps its default
    // value.
    try {
        outcome.result = RunCardTest(
            plan.card, CardPlayAndCapture(session, plan.calFactorLeft, plan.calFactorRight));
    } catch (const MeasureStopped&) {
        outcome.interrupted = true;
    } catch (const DeviceError& error) {
        outcome.failure = error.what();
    }
    // Called by hand, since the destructor would run it after session.Close().
    beforeClosing.Run();
    session.Close();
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
        // At least one space follows the label: 10 characters are padded to 40, but 45 to 46.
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
        // Only a figure without a value has this member, which says why its value is null.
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
        {"format", source.sampleFormat == kFloatSampleFormat ? "float32" : "s16"},
        {"sample_format", source.sampleFormat},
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
