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

std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

const CardLimitSpec* SpecOf(const std::string& key) {
    for (const CardLimitSpec& spec : CardLimitSpecs()) {
        if (key == spec.Key) {
            return &spec;
        }
    }
    return nullptr;
}

std::string KnownKeys() {
    std::string keys;
    for (const CardLimitSpec& spec : CardLimitSpecs()) {
        keys += keys.empty() ? "" : ", ";
        keys += spec.Key;
    }
    return keys;
}

std::string BoundText(const CardFigure& f) {
    if (!f.Limit) {
        return "-";
    }
    switch (f.Kind) {
    case BoundKind::Max:
        return "<= " + Fixed(*f.Limit, 2);
    case BoundKind::Min:
        return ">= " + Fixed(*f.Limit, 2);
    case BoundKind::AbsMax:
        return "|x| <= " + Fixed(*f.Limit, 2);
    }
    return "-";
}

std::string ValueText(const CardFigure& f) {
    return f.Value ? Fixed(*f.Value, 2) + " " + f.Unit : f.NoneText;
}

bool AllPass(const std::vector<CardFigure>& figures) {
    return std::all_of(figures.begin(), figures.end(), [](const CardFigure& f) { return f.Pass; });
}

std::string Verdict(const CardResult& result, const std::vector<CardFigure>& figures) {
    if (result.Stop) {
        return "STOPPED: " + result.Stop->Name;
    }
    if (result.Cancelled || !result.Complete) {
        return "INCOMPLETE";
    }
    return AllPass(figures) ? "PASS" : "FAIL";
}

// A small line chart as inline SVG: a logarithmic frequency axis, one or two curves.
std::string SvgChart(const std::string& title, const std::vector<CurvePoint>& left,
                     const std::vector<CurvePoint>& right, double yLow, double yHigh, double xLow,
                     double xHigh) {
    const double w = 640.0;
    const double h = 300.0;
    const double ml = 50.0;
    const double mr = 10.0;
    const double mt = 24.0;
    const double mb = 30.0;
    const auto x = [&](double hz) {
        return ml + (std::log(std::clamp(hz, xLow, xHigh) / xLow) / std::log(xHigh / xLow)) *
                        (w - ml - mr);
    };
    const auto y = [&](double db) {
        return mt + (yHigh - std::clamp(db, yLow, yHigh)) / (yHigh - yLow) * (h - mt - mb);
    };
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
        << "\" viewBox=\"0 0 " << w << " " << h << "\" font-family=\"sans-serif\" font-size=\"11\">"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>"
        << "<text x=\"" << ml << "\" y=\"15\" font-size=\"13\">" << Escape(title) << "</text>";
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        if (hz < xLow || hz > xHigh) {
            continue;
        }
        svg << "<line x1=\"" << x(hz) << "\" y1=\"" << mt << "\" x2=\"" << x(hz) << "\" y2=\""
            << h - mb << "\" stroke=\"#ddd\"/><text x=\"" << x(hz) << "\" y=\"" << h - mb + 14
            << "\" text-anchor=\"middle\">"
            << (hz >= 1000.0 ? Fixed(hz / 1000.0, 0) + "k" : Fixed(hz, 0)) << "</text>";
    }
    const double step = (yHigh - yLow) > 60.0 ? 20.0 : ((yHigh - yLow) > 12.0 ? 5.0 : 1.0);
    for (double db = std::ceil(yLow / step) * step; db <= yHigh; db += step) {
        svg << "<line x1=\"" << ml << "\" y1=\"" << y(db) << "\" x2=\"" << w - mr << "\" y2=\""
            << y(db) << "\" stroke=\"#ddd\"/><text x=\"" << ml - 4 << "\" y=\"" << y(db) + 4
            << "\" text-anchor=\"end\">" << Fixed(db, 0) << "</text>";
    }
    for (const auto& [curve, colour] :
         {std::pair{&left, "#1f5fbf"}, std::pair{&right, "#c0392b"}}) {
        if (curve->empty()) {
            continue;
        }
        svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.2\" points=\"";
        for (const CurvePoint& p : *curve) {
            if (p.Hz >= xLow && p.Hz <= xHigh) {
                svg << Fixed(x(p.Hz), 1) << "," << Fixed(y(p.Db), 1) << " ";
            }
        }
        svg << "\"/>";
    }
    svg << "<text x=\"" << w - mr << "\" y=\"15\" text-anchor=\"end\"><tspan fill=\"#1f5fbf\">"
        << "left</tspan> <tspan fill=\"#c0392b\">right</tspan></text></svg>";
    return svg.str();
}

// Runs a function once: at Run(), or else when it goes (also when an exception passes).
class RunOnce {
public:
    explicit RunOnce(const std::function<void()>& function)
        : function_(function) {}
    ~RunOnce() { Run(); }
    RunOnce(const RunOnce&) = delete;
    RunOnce& operator=(const RunOnce&) = delete;
    void Run() {
        if (function_ && !ran_) {
            ran_ = true;
            function_();
        }
    }

private:
    const std::function<void()>& function_;
    bool ran_ = false;
};

nlohmann::ordered_json Number(std::optional<double> value) {
    return value ? nlohmann::ordered_json(std::stod(Fixed(*value, 2)))
                 : nlohmann::ordered_json(nullptr);
}

} // namespace

CheckOutcome RunCheck(AudioSystem& audio, const CheckPlan& plan, Mailbox& mailbox,
                      const std::function<void()>& opened, const std::function<void()>& closing) {
    CheckOutcome outcome;
    const std::int32_t rate = plan.card.Rate;
    CaptureSession capture(audio, plan.input, rate, mailbox);
    ToneSession output(audio, plan.output, rate, mailbox);
    // Before the streams close, however the run ends.
    RunOnce beforeClosing(closing);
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
    beforeClosing.Run();
    output.Close();
    capture.Close();
    return outcome;
}

CardLimits ParseLimits(const std::string& text) {
    CardLimits limits = DefaultCardLimits();
    const auto set = [&](const std::string& key, std::optional<double> value,
                         const std::string& where) {
        if (SpecOf(key) == nullptr) {
            throw std::invalid_argument(where + "'" + key + "' is not a limit (the limits are " +
                                        KnownKeys() + ")");
        }
        if (value) {
            limits[key] = *value;
        } else {
            limits.erase(key);
        }
    };
    const std::string trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '{') {
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(trimmed);
        } catch (const nlohmann::json::exception& error) {
            throw std::invalid_argument(std::string("not valid JSON: ") + error.what());
        }
        if (!document.is_object()) {
            throw std::invalid_argument("the JSON is not one object of limits");
        }
        for (const auto& [key, value] : document.items()) {
            if (value.is_null()) {
                set(key, std::nullopt, "");
            } else if (value.is_number() && std::isfinite(value.get<double>())) {
                set(key, value.get<double>(), "");
            } else {
                throw std::invalid_argument("'" + key + "': the limit is not a number");
            }
        }
        return limits;
    }
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        line = Trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line != "[limits]") {
                throw std::invalid_argument(where + "the only section is [limits]");
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            throw std::invalid_argument(where + "not 'name = value'");
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (value == "none") {
            set(key, std::nullopt, where);
            continue;
        }
        std::size_t used = 0;
        double number_value = 0.0;
        try {
            number_value = std::stod(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size() || !std::isfinite(number_value) ||
            value.find_first_of(",xXpPnN") != std::string::npos) {
            throw std::invalid_argument(where + "'" + value + "' is not a number");
        }
        set(key, number_value, where);
    }
    return limits;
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
        std::string value = ValueText(f);
        value.resize(std::max<std::size_t>(value.size() + 1, 32), ' ');
        text += label + value + BoundText(f) + (f.Pass ? "  pass" : "  FAIL") + "\n";
    }
    text += "verdict: " + Verdict(result, figures) + "\n";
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
        {"verdict", Verdict(result, figures)},
        {"warnings", warnings},
        {"stopped", result.Stop ? nlohmann::ordered_json{{"name", result.Stop->Name},
                                                         {"text", result.Stop->Text}}
                                : nlohmann::ordered_json(nullptr)},
        {"figures", list}};
    return JsonText(document) + "\n";
}

std::string CheckHtml(const CardResult& result, const std::vector<CardFigure>& figures,
                      const ResultSource& source) {
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sound-card "
                       "test</title><style>body{font-family:sans-serif;margin:2em}"
                       "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px "
                       "8px;text-align:left}.fail{color:#c0392b;font-weight:bold}"
                       ".warn{color:#b9770e}</style></head><body>\n<h1>Sound-card test: " +
                       Escape(Verdict(result, figures)) + "</h1>\n<table>";
    for (const auto& [name, value] : SourceFields(source)) {
        html += "<tr><th>" + Escape(name) + "</th><td>" + Escape(value) + "</td></tr>";
    }
    html += "</table>\n";
    if (!result.Warnings.empty() || result.Stop) {
        html += "<h2>Set-up checks</h2><ul>";
        for (const CardFinding& w : result.Warnings) {
            html += "<li class=\"warn\">" + Escape(w.Name) + ": " + Escape(w.Text) + "</li>";
        }
        if (result.Stop) {
            html += "<li class=\"fail\">" + Escape(result.Stop->Name) +
                    " (stopped): " + Escape(result.Stop->Text) + "</li>";
        }
        html += "</ul>\n";
    }
    html += "<h2>Figures</h2><table><tr><th>figure</th><th>value</th><th>limit</th><th>"
            "</th></tr>";
    for (const CardFigure& f : figures) {
        html += "<tr><td>" + Escape(f.Label) + "</td><td>" + Escape(ValueText(f)) + "</td><td>" +
                Escape(BoundText(f)) + "</td><td" + (f.Pass ? ">pass" : " class=\"fail\">fail") +
                "</td></tr>";
    }
    html += "</table>\n";
    if (result.Complete) {
        const double top = result.Rate / 2.0;
        html += "<h2>Pictures</h2>\n<p>" +
                SvgChart("Frequency response (dB re 1 kHz)", result.Left.Response,
                         result.Right.Response, -6.0, 3.0, result.ResponseStartHz,
                         result.ResponseEndHz) +
                "</p>\n<p>" +
                SvgChart("Noise spectrum (dBFS per line)", result.Left.NoiseSpectrum,
                         result.Right.NoiseSpectrum, -180.0, 0.0, 10.0, top) +
                "</p>\n<p>" +
                SvgChart("THD tone spectrum (dBFS per line)", result.Left.ToneSpectrum,
                         result.Right.ToneSpectrum, -180.0, 0.0, 10.0, top) +
                "</p>\n";
    }
    html += "</body></html>\n";
    return html;
}

} // namespace sonivel::cli
