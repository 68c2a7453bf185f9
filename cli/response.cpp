/*
 * Takes one frequency-response measurement from the command's choices to its results. A plan's
 * values build a ResponseRun, a runner steps that run over the audio streams, and what it gathered
 * is copied into a ResponseOutcome. JudgeResponse turns the outcome into a verdict, and
 * ResponseJson writes both as one document, while ResponseTable needs the points alone. The THD
 * limit and the per-channel tolerance lines are decided on the figures as printed, so that a
 * reported failure agrees with the number shown beside it.
 */
#include "cli/response.hpp"

#include "cli/format.hpp"
#include "generator/freq_list.hpp"
#include "measure/csv.hpp"
#include "platform/output_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sonivel::cli {

namespace {

// Levels go to text with two decimals. CheckTolerance parses this text back before comparing, so
// changing the decimals here also changes which channels it lists.
std::string Db(double value) {
    return FixedDot(static_cast<long double>(value), 2);
}

// Text already as wide as the column is returned whole, so an overlong number pushes the rest of
// its row to the right but loses no digits.
std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

// The order of the source list is kept, since it becomes the order of playing. An empty list gives
// an empty result.
std::vector<double> ResponseFrequencies(FreqPreset preset, const std::vector<std::int32_t>& list) {
    std::vector<double> frequencies;
    switch (preset) {
    case FreqPreset::Standard:
        for (const char* entry : kStandardFreqs) {
            frequencies.push_back(std::stod(entry)); // right-aligned: leading blanks
        }
        break;
    case FreqPreset::ThirdOctave:
        frequencies = ThirdOctaveCentres();
        break;
    case FreqPreset::List:
        for (const std::int32_t hz : list) {
            frequencies.push_back(static_cast<double>(hz));
        }
        break;
    }
    return frequencies;
}

// Level, dwell time and frequencies are not passed here: MeasureResponse gives those to
// MakeResponsePlan instead. The rate goes to both, so the run and the streams work from the same
// value.
ResponseRunSetup RunSetupOf(const ResponsePlan& plan) {
    ResponseRunSetup setup;
    setup.input = plan.input;
    setup.output = plan.output;
    setup.rate = plan.rate;
    setup.tone.calibrationText = plan.outputCalibration;
    setup.calFactorLeft = plan.calFactorLeft;
    setup.calFactorRight = plan.calFactorRight;
    return setup;
}

// The failure is only ever set here, never cleared, so a run that ended without one leaves
// whatever the outcome already held.
void EndOutcome(const ResponseRunEnd& end, ResponseOutcome& outcome) {
    outcome.interrupted = end.stopped;
    if (end.failure) {
        outcome.failure = end.failure;
    }
}

// The run holds the measured data and the runner only drives it, which is why the results are read
// from `run` after RunStepped has returned. A stopped or failed run takes the same path, so the
// points it did measure are still handed back.
ResponseOutcome MeasureResponse(AudioSystem& audio, const ResponsePlan& plan, Mailbox& mailbox) {
    ResponseRun run(MakeResponsePlan(plan.frequencies, plan.level, plan.dwellMs, plan.rate));
    ResponseOutcome outcome;

    // Float streams where the sound system offers them: the analysis's own floor then lies far
    // below any card's.
    ResponseRunner runner(audio, RunSetupOf(plan), &mailbox);
    const ResponseRunEnd end = runner.RunStepped(run);
    outcome.sampleFormat = SampleFormatText(end.sample);
    EndOutcome(end, outcome);
    // This comes after EndOutcome on purpose: when the run itself has failed, its own message
    // replaces a stream failure stored just before.
    if (run.Progress().Phase == ResponsePhase::Failed) {
        outcome.failure = "response: " + run.Message();
    }
    outcome.points = run.Points();
    // The notes of the whole run: those of the plan and those the measuring added.
    outcome.notes = run.Notes();
    outcome.pointNotes = run.PointNotes();
    outcome.notQuiet = run.InputNotQuiet();
    outcome.noiseLeftDb = run.NoiseLeftDb();
    outcome.noiseRightDb = run.NoiseRightDb();
    outcome.roundTripFrames = run.RoundTripFrames();
    // An interruption takes precedence over a failure in the text. The failure is dereferenced
    // only when the run was not interrupted, and the condition above then guarantees that it is
    // set.
    if (outcome.interrupted || outcome.failure) {
        outcome.incomplete =
            IncompleteText(run, outcome.interrupted ? "interrupted" : *outcome.failure);
    }
    return outcome;
}

LevelKind ReadingKind(ReadingChoice reading) {
    switch (reading) {
    case ReadingChoice::Rms:
        return LevelKind::Rms;
    case ReadingChoice::Peak:
        return LevelKind::Peak;
    case ReadingChoice::Selective:
        // Selective leaves the switch and shares the final return, so the function has a result on
        // every path.
        break;
    }
    return LevelKind::Selective;
}

// Each channel is tested by the four-decimal text, not by the raw value. With a limit of 0.5, a
// THD of 0.50001 is shown as 0.5000 and passes, because only a value strictly above the limit is
// listed. Points without the tone analysis are passed over, having no THD to judge.
std::vector<std::string> ThdAboveLimit(const std::vector<ResponsePoint>& points,
                                       double limitPercent) {
    std::vector<std::string> lines;
    for (const ResponsePoint& p : points) {
        if (!p.Analysed) {
            continue;
        }
        for (const auto& [thd, side] :
             {std::pair{p.ThdLeftPercent, "left"}, std::pair{p.ThdRightPercent, "right"}}) {
            const std::string shown = FixedDot(static_cast<long double>(thd), 4);
            if (std::stod(shown) > limitPercent) {
                lines.push_back(CsvHz(p.Nominal) + " Hz " + side + ": " + shown + " %");
            }
        }
    }
    return lines;
}

// The measuring engine decides which points fail; this function then works out which channel to
// name in the message. Levels are compared with the reference point channel by channel, so a
// constant difference between left and right does not count here.
ToleranceVerdict CheckTolerance(const std::vector<ResponsePoint>& points, double referenceHz,
                                double tolerance, LevelKind kind,
                                const std::vector<std::string>& pointNotes) {
    ToleranceVerdict verdict;
    const std::int32_t reference = FindPoint(points, referenceHz);
    // A negative index means that the reference frequency was not measured. The verdict then fails
    // with referenceFound still false and no failure lines, and the notes are not looked at.
    if (reference < 0) {
        verdict.pass = false;
        return verdict;
    }
    verdict.referenceFound = true;
    // The qualified name selects the engine's function, not the one being defined here under the
    // same name. Its Failing list holds indexes into `points`.
    const ToleranceResult result = sonivel::CheckTolerance(points, reference, tolerance, kind);
    const ResponsePoint& ref = points[static_cast<std::size_t>(reference)];
    // This has to pick the same level that `kind` stands for in the engine's check, otherwise the
    // messages would quote other figures than those that were judged.
    const auto level = [kind](const ResponsePoint& p, bool left) {
        switch (kind) {
        case LevelKind::Peak:
            return left ? p.PeakLeftDb : p.PeakRightDb;
        case LevelKind::Selective:
            if (p.Analysed) {
                return left ? p.SelectiveLeftDb : p.SelectiveRightDb;
            }
            break; // a point without the analysis is judged by its RMS level
        case LevelKind::Rms:
            break;
        }
        return left ? p.RmsLeftDb : p.RmsRightDb;
    };
    for (const std::int32_t index : result.Failing) {
        const ResponsePoint& p = points[static_cast<std::size_t>(index)];
        // Each channel as the relative table shows it.
        const std::string left = Db(level(p, true) - level(ref, true));
        const std::string right = Db(level(p, false) - level(ref, false));
        // The shown text is parsed back and compared, and a difference equal to the tolerance is
        // still inside. With a tolerance of 1, a reference at -10 dB and a point at -11.25 dB left
        // and -10.5 dB right, the left gives -1.25 and is listed, while the right gives -0.50 and
        // is not.
        const auto outside = [&](const std::string& shown) {
            return std::fabs(std::stod(shown)) > tolerance;
        };
        if (outside(left)) {
            verdict.failures.push_back(CsvHz(p.Nominal) + " Hz left: " + left + " dB");
        }
        if (outside(right)) {
            verdict.failures.push_back(CsvHz(p.Nominal) + " Hz right: " + right + " dB");
        }
    }
    // The engine's result is stored before the notes are examined. They can only turn it to false,
    // and assigning it after the loop would undo that.
    verdict.pass = result.Pass;
    // A reading that carries a note is not trusted, whatever it reads.
    for (std::size_t i = 0; i < points.size() && i < pointNotes.size(); ++i) {
        if (!pointNotes[i].empty()) {
            verdict.pass = false;
            verdict.failures.push_back(CsvHz(points[i].Nominal) +
                                       " Hz: the reading carries a note and cannot pass");
        }
    }
    return verdict;
}

// The balance is judged on RMS levels whatever reading was chosen for the tolerance, which matches
// the L-R column of the table.
BalanceVerdict CheckBalance(const std::vector<ResponsePoint>& points, double limit) {
    BalanceVerdict verdict;
    const BalanceResult result = sonivel::CheckBalance(points, limit, LevelKind::Rms);
    verdict.pass = result.Pass;
    for (const std::int32_t index : result.Failing) {
        const ResponsePoint& p = points[static_cast<std::size_t>(index)];
        verdict.failures.push_back(CsvHz(p.Nominal) + " Hz: left - right " +
                                   LeftMinusRightText(p.RmsLeftDb, p.RmsRightDb) + " dB");
    }
    return verdict;
}

std::string ResponseTable(const std::vector<ResponsePoint>& points) {
    // One analysed point is enough to add the extra columns to the header. Rows of points without
    // the analysis then simply end after the peak levels.
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    std::string text = "Frequency Hz  Left RMS dB  Right RMS dB    L-R dB  Left peak dB  Right "
                       "peak dB";
    if (analysed) {
        text += "  Left sel dB  Right sel dB  Left THD %  Right THD %  Left THD+N dB  Right "
                "THD+N dB  Phase deg";
    }
    text += "\n";
    for (const ResponsePoint& p : points) {
        // Each width equals the length of its header title with the blanks before it: "Frequency
        // Hz" is 12 and "  Left RMS dB" is 13. A change to a title needs the same change here, and
        // likewise in the analysed columns below.
        text += PadLeft(CsvHz(p.Nominal), 12) + PadLeft(Db(p.RmsLeftDb), 13) +
                PadLeft(Db(p.RmsRightDb), 14) +
                PadLeft(LeftMinusRightText(p.RmsLeftDb, p.RmsRightDb), 10) +
                PadLeft(Db(p.PeakLeftDb), 14) + PadLeft(Db(p.PeakRightDb), 15);
        if (analysed && p.Analysed) {
            const auto percent = [](double value) {
                return FixedDot(static_cast<long double>(value), 4);
            };
            text += PadLeft(Db(p.SelectiveLeftDb), 13) + PadLeft(Db(p.SelectiveRightDb), 14) +
                    PadLeft(percent(p.ThdLeftPercent), 12) +
                    PadLeft(percent(p.ThdRightPercent), 13) + PadLeft(Db(p.ThdnLeftDb), 15) +
                    PadLeft(Db(p.ThdnRightDb), 16) + PadLeft(Db(p.PhaseDeg), 11);
        }
        text += "\n";
    }
    return text;
}

std::string ResponseJson(const ResponseOutcome& outcome, double referenceHz,
                         const ResponseJudgement& judgement, const ResultSource& source,
                         ReadingChoice reading, const nlohmann::ordered_json& extra,
                         const std::vector<PointCurves>& curves) {
    // Whole frequencies are written as integers and others as fractions, so 1000.0 becomes 1000
    // while 31.5 stays 31.5.
    auto hz = [](double value) {
        return value == std::floor(value) ? nlohmann::ordered_json(static_cast<std::int64_t>(value))
                                          : nlohmann::ordered_json(value);
    };
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < outcome.points.size(); ++i) {
        const ResponsePoint& p = outcome.points[i];
        const std::string note = i < outcome.pointNotes.size() ? outcome.pointNotes[i] : "";
        // The JSON library reads a braced list as an object only if each entry is a pair whose
        // first part is a string, so a new member must keep that shape. The L-R figure is parsed
        // from the table's own text, which gives both outputs the same rounding.
        points.push_back(
            {{"frequency_hz", hz(p.Nominal)},
             {"played_hz", p.Frequency},
             {"left_rms_db", JsonDb(p.RmsLeftDb)},
             {"right_rms_db", JsonDb(p.RmsRightDb)},
             {"left_minus_right_db", std::stod(LeftMinusRightText(p.RmsLeftDb, p.RmsRightDb))},
             {"left_peak_db", JsonDb(p.PeakLeftDb)},
             {"right_peak_db", JsonDb(p.PeakRightDb)},
             {"note",
              note.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(note)}});
        if (p.Analysed) {
            // The reference is taken after the push and used before the next one, since growing
            // the array may move its elements.
            nlohmann::ordered_json& point = points.back();
            const auto percent = [](double value) {
                return std::stod(FixedDot(static_cast<long double>(value), 4));
            };
            point["left_selective_db"] = JsonDb(p.SelectiveLeftDb);
            point["right_selective_db"] = JsonDb(p.SelectiveRightDb);
            point["left_thd_percent"] = percent(p.ThdLeftPercent);
            point["right_thd_percent"] = percent(p.ThdRightPercent);
            point["left_thdn_db"] = JsonDb(p.ThdnLeftDb);
            point["right_thdn_db"] = JsonDb(p.ThdnRightDb);
            point["left_noise_db"] = JsonDb(p.NoiseLeftDb);
            point["right_noise_db"] = JsonDb(p.NoiseRightDb);
            point["phase_deg"] = JsonDb(p.PhaseDeg);
            point["inverted"] = p.Inverted;
        }
        // Curves are matched to points by index. Without a sweep the list is empty and these
        // members are left out altogether, which differs from a null value inside a sweep.
        if (i < curves.size()) {
            // As the CSV gives them: phases to 0.1 degree, THD to 0.01 dB.
            const auto figure = [](double value, int decimals) {
                // JSON has no way to write NaN or infinity, so a figure that is not finite becomes
                // null.
                return std::isfinite(value)
                           ? nlohmann::ordered_json(
                                 std::stod(FixedDot(static_cast<long double>(value), decimals)))
                           : nlohmann::ordered_json(nullptr);
            };
            nlohmann::ordered_json& point = points.back();
            point["left_phase_deg"] = figure(curves[i].PhaseLeftDeg, 1);
            point["right_phase_deg"] = figure(curves[i].PhaseRightDeg, 1);
            point["left_thd_db"] = figure(curves[i].ThdLeftDb, 2);
            point["right_thd_db"] = figure(curves[i].ThdRightDb, 2);
        }
    }
    nlohmann::ordered_json document{{"reference_hz", hz(referenceHz)}, {"points", points}};
    document["notes"] = outcome.notes;
    document["source"] = {{"input", source.input},
                          {"output", source.output},
                          {"sound_system", source.soundSystem},
                          {"sample_rate", source.sampleRate},
                          {"sample_format", source.sampleFormat},
                          {"level_db", source.levelDb},
                          {"dwell_ms", source.dwellMs},
                          {"date", source.date},
                          {"program", source.program}};
    if (!source.incomplete.empty()) {
        document["source"]["incomplete"] = source.incomplete;
    }
    // The quiet flag is always written, but the noise levels appear only when the input was not
    // quiet.
    document["input_quiet"] = !outcome.notQuiet;
    if (outcome.notQuiet) {
        document["noise_left_db"] = JsonDb(outcome.noiseLeftDb);
        document["noise_right_db"] = JsonDb(outcome.noiseRightDb);
    }
    document["reading"] = reading == ReadingChoice::Rms    ? "rms"
                          : reading == ReadingChoice::Peak ? "peak"
                                                           : "selective";
    // A verdict member exists only if that check was made, so a reader can tell "not asked for"
    // from "failed".
    if (judgement.tolerance) {
        document["tolerance_pass"] = judgement.tolerance->pass;
    }
    if (judgement.thdLimit) {
        document["thd_pass"] = judgement.thdAbove.empty();
    }
    if (judgement.balance) {
        document["balance_pass"] = judgement.balance->pass;
    }
    // An unjudged run has `pass` at its default of true. Writing it without this condition would
    // report a pass for a run that nobody judged.
    if (judgement.judged) {
        document["pass"] = judgement.pass;
    }
    // Extra members are assigned last, so one with a key already in the document replaces that
    // value.
    for (const auto& [key, value] : extra.items()) {
        document[key] = value;
    }
    return JsonText(document) + "\n";
}

// The checks only ever turn `pass` to false, so their order affects the order of the failure lines
// but not the verdict. All of them run even after one has failed, which lets the user see every
// reason at once.
ResponseJudgement JudgeResponse(const ResponseOutcome& outcome, double referenceHz,
                                std::optional<double> tolerance, std::optional<double> balance,
                                bool allowNoise, LevelKind kind, std::optional<double> thdLimit) {
    ResponseJudgement judgement;
    // The early return leaves `judged` false and `pass` true. Callers must therefore look at
    // `judged` before they rely on `pass`.
    if (outcome.interrupted || outcome.failure || (!tolerance && !balance && !thdLimit)) {
        return judgement;
    }
    judgement.judged = true;
    if (thdLimit) {
        // The limit is kept in the judgement as the sign that this check was made; ResponseJson
        // writes "thd_pass" only when it finds it.
        judgement.thdLimit = thdLimit;
        judgement.thdAbove = ThdAboveLimit(outcome.points, *thdLimit);
        judgement.pass = judgement.pass && judgement.thdAbove.empty();
        for (const std::string& line : judgement.thdAbove) {
            judgement.failures.push_back("THD above the limit: " + line);
        }
    }
    if (tolerance) {
        judgement.tolerance =
            CheckTolerance(outcome.points, referenceHz, *tolerance, kind, outcome.pointNotes);
        judgement.pass = judgement.pass && judgement.tolerance->pass;
        for (const std::string& failure : judgement.tolerance->failures) {
            judgement.failures.push_back("outside the tolerance: " + failure);
        }
    }
    if (balance) {
        judgement.balance = cli::CheckBalance(outcome.points, *balance);
        judgement.pass = judgement.pass && judgement.balance->pass;
        for (const std::string& failure : judgement.balance->failures) {
            judgement.failures.push_back("outside the balance: " + failure);
        }
    }
    // The noise rule is reached only when some verdict was asked for. It fails the run even if
    // every point was within its limits.
    if (outcome.notQuiet && !allowNoise) {
        judgement.pass = false;
        judgement.failures.push_back(
            "the input was not quiet before the first tone (" + Db(outcome.noiseLeftDb) +
            " dB left, " + Db(outcome.noiseRightDb) +
            " dB right): another signal may be in every reading; --allow-noise judges anyway");
    }
    return judgement;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
    // WriteOutputFile returns zero on success and otherwise an errno value, which strerror turns
    // into the reason in the message.
    if (const int error = WriteOutputFile(path, text); error != 0) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

} // namespace sonivel::cli
