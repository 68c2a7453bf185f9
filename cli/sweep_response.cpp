/*
 * Measures a frequency response with one played sweep and turns the result into text and JSON.
 * MeasureSweep feeds captured blocks to a SweepRun and carries out each command the run answers
 * with, so the run decides when the sweep sounds and when the output falls silent. Only a finished
 * run yields points, curves, latency and, on request, harmonics and impulses. HarmonicsTable and
 * SweepJsonMembers work from those stored results and touch no device.
 */
#include "cli/sweep_response.hpp"

#include "cli/audio_adapter.hpp"
#include "cli/format.hpp"
#include "measure/csv.hpp"
#include "measure/sweep_run.hpp"
#include "platform/conversions.hpp"

#include <cmath>

namespace sonivel::cli {

namespace {

std::string Fixed(double value, int decimals) {
    return FixedDot(static_cast<long double>(value), decimals);
}

// Adds blanks on the left, so Pad("400", 9) starts with six of them. Text already as wide as the
// column comes back uncut and pushes the rest of its row to the right.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string HarmonicText(double db) {
    return std::isfinite(db) ? Fixed(db, 1) : "-";
}

} // namespace

SweepOutcome MeasureSweep(AudioSystem& audio, const ResponsePlan& plan, const SweepOptions& sweep,
                          Mailbox& mailbox) {
    SweepRunPlan runPlan;
    runPlan.Sweep.Seconds = sweep.seconds;
    runPlan.Sweep.SampleRate = plan.rate;
    runPlan.Level = plan.level;
    // Text that is no number throws here, before either stream is opened.
    runPlan.OutputCalibration = NarrowToDouble(StrToFloat(plan.outputCalibration));
    runPlan.CalFactorLeft = plan.calFactorLeft;
    runPlan.CalFactorRight = plan.calFactorRight;
    SweepRun run(runPlan);
    SweepOutcome outcome;
    outcome.rate = plan.rate;
    ResponseOutcome& response = outcome.response;
    // The run may keep a shorter sweep than the one asked for. The 1e-9 margin stops a mere
    // rounding difference from producing a note.
    if (sweep.seconds > run.Sweep().Seconds + 1e-9) {
        response.notes.push_back("the sweep is held to " + Fixed(run.Sweep().Seconds, 2) +
                                 " s, the longest the output's buffer holds at " +
                                 std::to_string(plan.rate) + " Hz");
    }

    CaptureSession capture(audio, plan.input, plan.rate, mailbox);
    ToneSession output(audio, plan.output, plan.rate, mailbox);
    auto apply = [&](SweepCommand command) {
        switch (command) {
        case SweepCommand::Play:
            output.PlayOnce(run.Samples());
            break;
        // The three endings share the Silence branch, so the output stops whichever way the run
        // ends.
        case SweepCommand::Silence:
        case SweepCommand::Finished:
        case SweepCommand::Cancelled:
        case SweepCommand::Failed:
            output.Silence();
            break;
        case SweepCommand::None:
            break;
        }
    };
    std::vector<std::int16_t> samples;
    std::int64_t captured = 0;  // frames the capture handed over
    std::int64_t playedAt = -1; // ... when the sweep was played
    bool placed = false;        // the sound system told where its first frame went out
    apply(run.Start());
    FeedBlocks(
        capture, mailbox, plan.input.name, [&] { return run.Done(); },
        [&](const float* frames, std::int32_t count) {
            // The sweep runs on 16-bit streams: each float is a 16-bit sample / 32768, exactly.
            samples.resize(2 * static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<std::int16_t>(frames[i] * 32768.0f);
            }
            captured += count;
            // Once the sweep is played, this asks at each block until the start frame is known,
            // then no more. It comes before OnBlock, so the run has the start before it handles
            // this block. The run gets the offset from playedAt: with playedAt 3072 and a start at
            // capture frame 3500, that is 428.
            if (playedAt >= 0 && !placed) {
                if (const auto frame = capture.FrameOfPlayStart(output)) {
                    run.PlayBegan(*frame - playedAt);
                    placed = true;
                }
            }
            const SweepCommand command = run.OnBlock(samples.data(), count);
            if (command == SweepCommand::Play) {
                // The count already includes this block, so the mark is the first frame not yet
                // handed over: 3072 after three blocks of 1024.
                playedAt = captured;
            }
            apply(command);
        },
        [&] { apply(run.Cancel()); }, response);
    output.Close();
    capture.Close();
    response.notes.insert(response.notes.end(), run.Notes().begin(), run.Notes().end());
    if (run.Phase() == SweepPhase::Failed) {
        response.failure = "response: " + run.Message();
    }
    // A cancelled or failed run leaves here with its rate, its notes and any failure message,
    // before the readings are taken.
    if (run.Phase() != SweepPhase::Finished) {
        return outcome;
    }

    // The readings at the frequencies asked for, inside the swept band.
    std::vector<double> nominals;
    // Both ends of the band count as inside. Points, curves and harmonics are all read at this one
    // filtered list, so a skipped frequency is missing from each of them and they stay in step.
    for (const double hz : plan.frequencies) {
        if (hz >= run.Sweep().StartHz && hz <= run.Sweep().EndHz) {
            nominals.push_back(hz);
        } else {
            response.notes.push_back(CsvHz(hz) + " Hz: outside the sweep's " +
                                     Fixed(run.Sweep().StartHz, 0) + " Hz to " +
                                     Fixed(run.Sweep().EndHz, 0) + " Hz, not measured");
        }
    }
    response.points = SweepResponsePoints(run, nominals, sweep.smoothing);
    outcome.curves = SweepPointCurves(run, nominals, sweep.smoothing);
    response.roundTripFrames = run.Left().LatencyFrames;
    if (run.Left().LatencyFrames != run.Right().LatencyFrames) {
        response.notes.push_back("the channels' latencies differ: left " +
                                 std::to_string(run.Left().LatencyFrames) + ", right " +
                                 std::to_string(run.Right().LatencyFrames) + " frames");
    }
    if (sweep.harmonics) {
        outcome.harmonicsLeft = HarmonicResponseAt(run.Left().Impulse, nominals);
        outcome.harmonicsRight = HarmonicResponseAt(run.Right().Impulse, nominals);
    }
    if (sweep.impulse) {
        outcome.impulses = {LinearImpulse(run.Left().Impulse), LinearImpulse(run.Right().Impulse)};
    }
    return outcome;
}

std::string HarmonicsTable(const std::vector<HarmonicPoint>& left,
                           const std::vector<HarmonicPoint>& right) {
    std::string text = "\nharmonics (dB re the fundamental), THD:\n" + Pad("Hz", 9) + "  " +
                       "channel" + Pad("H2", 8) + Pad("H3", 8) + Pad("H4", 8) + Pad("H5", 8) +
                       Pad("THD %", 10) + "\n";
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        for (const auto* point : {&left[i], &right[i]}) {
            text += Pad(CsvHz(point->Hz), 9) + "  " + (point == &left[i] ? "left   " : "right  ");
            // The columns H2 to H5 are entries 0 to 3. A missing or non-finite entry prints "-" at
            // full width, which keeps THD in its column.
            for (std::size_t k = 0; k < 4; ++k) {
                text += Pad(
                    k < point->HarmonicsDb.size() ? HarmonicText(point->HarmonicsDb[k]) : "-", 8);
            }
            text += Pad(std::isfinite(point->ThdPercent) ? Fixed(point->ThdPercent, 4) : "-", 10) +
                    "\n";
        }
    }
    return text;
}

nlohmann::ordered_json SweepJsonMembers(const SweepOutcome& outcome) {
    nlohmann::ordered_json members{{"method", "sweep"},
                                   {"latency_frames", outcome.response.roundTripFrames}};
    // Without harmonics the key is left out altogether, not written as an empty array.
    if (outcome.harmonicsLeft.empty()) {
        return members;
    }
    // Goes through decimal text and back, so the JSON number carries only the given decimals. JSON
    // has no infinity or NaN, hence the null.
    const auto number = [](double value, int decimals) {
        return std::isfinite(value) ? nlohmann::ordered_json(std::stod(Fixed(value, decimals)))
                                    : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json harmonics = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < outcome.harmonicsLeft.size() && i < outcome.harmonicsRight.size();
         ++i) {
        const double hz = outcome.harmonicsLeft[i].Hz;
        // A whole frequency is stored as an integer, so 1000.0 is written as 1000, while 31.5
        // stays a fraction.
        nlohmann::ordered_json point{
            {"frequency_hz", hz == std::floor(hz)
                                 ? nlohmann::ordered_json(static_cast<std::int64_t>(hz))
                                 : nlohmann::ordered_json(hz)}};
        for (const auto& [name, p] : {std::pair{"left", &outcome.harmonicsLeft[i]},
                                      std::pair{"right", &outcome.harmonicsRight[i]}}) {
            nlohmann::ordered_json levels = nlohmann::ordered_json::array();
            for (const double db : p->HarmonicsDb) {
                levels.push_back(number(db, 2));
            }
            point[std::string(name) + "_db"] = levels;
            point[std::string(name) + "_thd_percent"] = number(p->ThdPercent, 4);
        }
        harmonics.push_back(point);
    }
    members["harmonics"] = harmonics;
    return members;
}

} // namespace sonivel::cli
