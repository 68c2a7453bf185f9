#include "cli/analyse.hpp"

#include "cli/format.hpp"
#include "core/geometry.hpp"
#include "generator/tone.hpp"
#include "measure/round_trip.hpp"
#include "platform/conversions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace sonivel::cli {

namespace {

using Clock = Mailbox::Clock;

// Silence before the tone: long enough for the streams to start and the input to calm.
constexpr double kQuietSeconds = 0.3;
// The part of the silence kept before the tone's start: the correlation's reference starts
// with it, so that a periodic tone's onset is pinned to the frame.
constexpr double kLeadSeconds = 0.05;
// The tone's first stretch the correlation matches.
constexpr double kMatchSeconds = 0.05;
// How long the tone may take to come back.
constexpr double kArrivalSeconds = 3.0;
// The burst of the tone whose round trip is read, after the lead of silence. With the lead it
// outlasts the output's buffer: a sound server may hold a stream back until its buffer is
// full (PulseAudio's prebuf, 500 ms here), and a shorter play would never sound.
constexpr double kBurstSeconds = 0.5;
// After its arrival, the tone settles this long before it is measured.
constexpr double kSettleSeconds = 0.1;

std::int64_t FramesOf(double seconds, std::int32_t rate) {
    return static_cast<std::int64_t>(std::ceil(seconds * rate));
}

} // namespace

AnalyseOutcome MeasureTone(AudioSystem& audio, const AnalysePlan& plan, Mailbox& mailbox) {
    AnalyseOutcome outcome;
    const std::int64_t quiet = FramesOf(kQuietSeconds, plan.rate);
    const std::int64_t lead = FramesOf(kLeadSeconds, plan.rate);
    const std::int64_t match = FramesOf(kMatchSeconds, plan.rate);
    const std::int64_t arrival = FramesOf(kArrivalSeconds, plan.rate);
    const std::int64_t settle = FramesOf(kSettleSeconds, plan.rate);
    const std::int64_t measured = FramesOf(plan.seconds, plan.rate);

    // The reference: silence, then the tone from its first frame as the generator fills it
    // (its level does not matter to the correlation), left channel.
    std::vector<double> reference(static_cast<std::size_t>(lead), 0.0);
    {
        std::vector<std::int16_t> loop(ToneLoopValues(plan.rate));
        FillToneLoop(plan.frequency, 0.0, 0.0, false, false, plan.rate, loop.data());
        const std::int64_t frames = std::min<std::int64_t>(match, LoopFrames(plan.rate));
        for (std::int64_t k = 0; k < frames; ++k) {
            reference.push_back(loop[2 * static_cast<std::size_t>(k)]);
        }
    }

    outcome.sample = MeasuringSampleFormat(audio, plan.input.index, plan.output.index, plan.rate);
    CaptureSession capture(audio, plan.input, plan.rate, mailbox, outcome.sample);
    ToneSession output(audio, plan.output, plan.rate, mailbox, outcome.sample);
    output.Silence();
    ToneSession::Tone tone;
    tone.frequency = plan.frequency;
    tone.level = plan.level;
    tone.calibrationText = plan.outputCalibration;

    // The burst: the lead of silence, then the tone's first frames at its level, as the
    // output plays it (both channels alike).
    std::vector<double> burst;
    {
        std::vector<float> loop(2 * static_cast<std::size_t>(LoopFrames(plan.rate)));
        FillToneLoopFloat(plan.frequency, plan.level,
                          NarrowToDouble(StrToFloat(plan.outputCalibration)), false, false,
                          plan.rate, loop.data());
        const std::int64_t frames =
            std::min<std::int64_t>(FramesOf(kBurstSeconds, plan.rate), LoopFrames(plan.rate));
        std::vector<double> tonesStart;
        for (std::int64_t k = 0; k < frames; ++k) {
            tonesStart.push_back(loop[2 * static_cast<std::size_t>(k)]);
        }
        burst = WithRoundTripLead(tonesStart, plan.rate);
    }
    // The burst's capture: the last frames before its play (a pre-roll, where a capture
    // placed ahead of the play shows), then everything after.
    std::vector<double> burstLeft;
    std::vector<double> burstRight;
    std::int64_t burstZero = -1;   // the pre-roll's frames: the burst's play in its capture
    std::int64_t burstPlayed = -1; // the capture's frame count when the burst was played
    // The capture's frame at which the burst's first frame went out, as the sound system tells
    // it (none where it cannot: the count at the play is the zero then).
    std::optional<std::int64_t> burstStart;
    std::int64_t toneAt = -1; // the frame count from which the burst has died away
    // The calibrated samples since the tone's start, with the lead of silence before it.
    std::vector<double> left;
    std::vector<double> right;
    std::vector<double> before; // the last frames before a play, left and right in turn
    std::int64_t frames = 0;    // captured since the streams opened
    std::int64_t started = -1;  // the capture's frame count when the tone was started
    std::int64_t onset = -1;    // the tone's first frame on the input, from `started`
    // A float sample of 1.0 is 32768 steps of the calibration factor.
    const double factorLeft = std::max(plan.calFactorLeft, 1) / 32768.0;
    const double factorRight = std::max(plan.calFactorRight, 1) / 32768.0;
    // Hands the last frames before a play to the start of `l` and `r`.
    const auto takeBefore = [&](std::vector<double>& l, std::vector<double>& r) {
        for (std::size_t i = 0; i < before.size(); i += 2) {
            l.push_back(before[i]);
            r.push_back(before[i + 1]);
        }
    };
    bool done = false;
    Clock::time_point lastBlock = Clock::now();
    while (!done) {
        if (std::unique_ptr<CaptureBlock> block = mailbox.Wait(lastBlock + kStallTimeout)) {
            capture.HandleMeasure(std::move(block), [&](const float* data, std::int32_t count) {
                for (std::int32_t k = 0; k < count; ++k) {
                    const double l = static_cast<double>(data[2 * k]) / factorLeft;
                    const double r = static_cast<double>(data[2 * k + 1]) / factorRight;
                    if (started >= 0) {
                        left.push_back(l);
                        right.push_back(r);
                        continue;
                    }
                    before.push_back(l);
                    before.push_back(r);
                    if (burstPlayed >= 0 && toneAt < 0) {
                        burstLeft.push_back(l);
                        burstRight.push_back(r);
                    }
                }
                frames += count;
                if (started >= 0) {
                    return;
                }
                const auto keep = static_cast<std::size_t>(2 * lead);
                if (before.size() > keep) {
                    before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(keep));
                }
                if (burstPlayed < 0 && frames >= quiet) {
                    takeBefore(burstLeft, burstRight);
                    burstZero = static_cast<std::int64_t>(burstLeft.size());
                    burstPlayed = frames;
                    std::vector<float> interleaved(2 * burst.size());
                    for (std::size_t i = 0; i < burst.size(); ++i) {
                        interleaved[2 * i] = static_cast<float>(burst[i]);
                        interleaved[2 * i + 1] = static_cast<float>(burst[i]);
                    }
                    output.PlayOnceStereo(interleaved);
                } else if (toneAt >= 0 && frames >= toneAt) {
                    started = frames;
                    output.Play(tone);
                    takeBefore(left, right);
                }
            });
            lastBlock = Clock::now();
            if (burstPlayed >= 0 && toneAt < 0 && !burstStart) {
                burstStart = capture.FrameOfPlayStart(output);
            }
        }
        if (mailbox.StopSignal() != 0) {
            outcome.interrupted = true;
            break;
        }
        if (std::optional<std::string> failure = mailbox.Failure()) {
            outcome.failure = std::move(failure);
            break;
        }
        if (Clock::now() - lastBlock >= kStallTimeout) {
            outcome.failure = "input device \"" + plan.input.name + "\": no audio arrives";
            break;
        }
        if (burstPlayed < 0) {
            continue;
        }
        const std::string noTone = "analyse: no tone came back on the input within 3 s: check "
                                   "the input and output devices and their connection";
        if (toneAt < 0) {
            const auto captured = static_cast<std::int64_t>(burstLeft.size()) - burstZero;
            if (captured >= arrival) {
                outcome.failure = noTone;
                break;
            }
            if (captured < static_cast<std::int64_t>(burst.size())) {
                continue;
            }
            // The louder channel's round trip counts (a muted or unconnected channel has
            // none).
            const std::int64_t zero = burstZero + (burstStart ? *burstStart - burstPlayed : 0);
            const std::optional<std::int64_t> onLeft = RoundTripLatency(burst, burstLeft, zero);
            const std::optional<std::int64_t> onRight = RoundTripLatency(burst, burstRight, zero);
            if (!onLeft && !onRight) {
                continue;
            }
            const auto power = [](const std::vector<double>& x) {
                double sum = 0.0;
                for (const double v : x) {
                    sum += v * v;
                }
                return sum;
            };
            const bool useRight = onRight && (!onLeft || power(burstRight) > power(burstLeft));
            outcome.latencyFrames = useRight ? onRight : onLeft;
            // The tone starts once the burst has come back and a lead's silence followed it.
            toneAt = burstPlayed + (zero - burstZero) + *outcome.latencyFrames +
                     static_cast<std::int64_t>(burst.size()) + lead;
            burstLeft = {};
            burstRight = {};
            continue;
        }
        if (started < 0) {
            continue;
        }
        const auto captured = static_cast<std::int64_t>(left.size()) - lead;
        if (onset < 0 && captured >= arrival) {
            outcome.failure = noTone;
            break;
        }
        if (onset < 0 && captured >= match + plan.rate / 10) {
            // Search the stretch so far; a match must carry the tone, not the lead's noise.
            const auto at = DelayByCorrelation(reference, left);
            const auto atRight = DelayByCorrelation(reference, right);
            const auto energy = [&](const std::vector<double>& x, std::int64_t from) {
                double sum = 0.0;
                for (std::int64_t i = from; i < std::min<std::int64_t>(from + match, x.size());
                     ++i) {
                    sum += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
                }
                return sum;
            };
            // The louder channel's match counts (a muted or unconnected channel has none).
            const bool useRight =
                atRight >= 0 && (at < 0 || energy(right, atRight + lead) > energy(left, at + lead));
            const std::int64_t found = useRight ? atRight : at;
            // Matched with room behind it: the tone has arrived.
            const std::vector<double>& channel = useRight ? right : left;
            // The matched tone stands 10 dB above the silence before it.
            const auto perFrame = [&](std::int64_t from, std::int64_t count) {
                double sum = 0.0;
                for (std::int64_t i = from; i < from + count; ++i) {
                    sum +=
                        channel[static_cast<std::size_t>(i)] * channel[static_cast<std::size_t>(i)];
                }
                return sum / static_cast<double>(count);
            };
            if (found >= 0 && found + lead + match < static_cast<std::int64_t>(channel.size()) &&
                perFrame(found + lead, match) > 10.0 * perFrame(found, lead) &&
                perFrame(found + lead, match) > 0.0) {
                onset = found;
            }
        }
        if (onset >= 0 && captured >= onset + settle + measured) {
            done = true;
        }
    }
    output.Close();
    capture.Close();
    if (done) {
        // The tone is measured from its onset as found (a lost start is then not measured).
        const auto from = static_cast<std::ptrdiff_t>(lead + onset + settle);
        const std::vector<double> l(left.begin() + from, left.begin() + from + measured);
        const std::vector<double> r(right.begin() + from, right.begin() + from + measured);
        outcome.analysis = AnalyseTone(l, r, plan.rate, plan.frequency);
    }
    return outcome;
}

std::string AnalyseText(const AnalysePlan& plan, const AnalyseOutcome& outcome,
                        OutputFormat format) {
    if (!outcome.analysis) {
        return {};
    }
    const ToneAnalysis& a = *outcome.analysis;
    const auto db = [](double value) { return FixedDot(static_cast<long double>(value), 2); };
    const auto percent = [](double value) { return FixedDot(static_cast<long double>(value), 4); };
    // A capture placed ahead of the play gives no round trip: no figure, never a negative one.
    const bool measurable = outcome.latencyFrames && *outcome.latencyFrames >= 0;
    const std::int64_t frames = measurable ? *outcome.latencyFrames : 0;
    const std::string latency = measurable ? std::to_string(frames) : "";
    const std::string latencyMs =
        measurable ? FixedDot(1000.0L * frames / static_cast<long double>(plan.rate), 2) : "";
    const std::string latencyJson = measurable ? latency : "null";
    const std::string latencyMsJson = measurable ? latencyMs : "null";
    const std::string latencyText =
        measurable ? latency + " frames (" + latencyMs + " ms)"
                   : "not measurable: the sound system places the capture ahead of the play";
    const std::string polarity = a.Inverted ? "inverted" : "same";
    const std::string seconds =
        FixedDot(static_cast<long double>(a.Frames) / static_cast<long double>(plan.rate), 3);
    const bool isFloat = outcome.sample == SampleFormat::Float32;
    const std::string sample = isFloat ? "float32" : "s16";
    switch (format) {
    case OutputFormat::Csv:
        return "frequency_hz,level_db,rate,format,seconds,left_level_db,right_level_db,"
               "left_rms_db,right_rms_db,left_thd_percent,right_thd_percent,left_thd_db,"
               "right_thd_db,left_thdn_db,right_thdn_db,left_noise_db,right_noise_db,"
               "phase_deg,polarity,latency_frames,latency_ms\n" +
               std::to_string(plan.frequency) + "," + db(plan.level) + "," +
               std::to_string(plan.rate) + "," + sample + "," + seconds + "," + db(a.Left.LevelDb) +
               "," + db(a.Right.LevelDb) + "," + db(a.Left.RmsDb) + "," + db(a.Right.RmsDb) + "," +
               percent(a.Left.ThdPercent) + "," + percent(a.Right.ThdPercent) + "," +
               db(a.Left.ThdDb) + "," + db(a.Right.ThdDb) + "," + db(a.Left.ThdnDb) + "," +
               db(a.Right.ThdnDb) + "," + db(a.Left.NoiseDb) + "," + db(a.Right.NoiseDb) + "," +
               db(a.PhaseDeg) + "," + polarity + "," + latency + "," + latencyMs + "\n";
    case OutputFormat::Json:
        return "{\"frequency_hz\":" + std::to_string(plan.frequency) +
               ",\"level_db\":" + db(plan.level) + ",\"rate\":" + std::to_string(plan.rate) +
               ",\"format\":\"" + sample + "\",\"seconds\":" + seconds +
               ",\"left\":{\"level_db\":" + db(a.Left.LevelDb) + ",\"rms_db\":" + db(a.Left.RmsDb) +
               ",\"thd_percent\":" + percent(a.Left.ThdPercent) +
               ",\"thd_db\":" + db(a.Left.ThdDb) + ",\"thdn_db\":" + db(a.Left.ThdnDb) +
               ",\"noise_db\":" + db(a.Left.NoiseDb) +
               "},\"right\":{\"level_db\":" + db(a.Right.LevelDb) +
               ",\"rms_db\":" + db(a.Right.RmsDb) +
               ",\"thd_percent\":" + percent(a.Right.ThdPercent) +
               ",\"thd_db\":" + db(a.Right.ThdDb) + ",\"thdn_db\":" + db(a.Right.ThdnDb) +
               ",\"noise_db\":" + db(a.Right.NoiseDb) + "},\"phase_deg\":" + db(a.PhaseDeg) +
               ",\"polarity\":\"" + polarity + "\",\"latency_frames\":" + latencyJson +
               ",\"latency_ms\":" + latencyMsJson + "}\n";
    case OutputFormat::Text:
        break;
    }
    const auto row = [](const std::string& name, const std::string& l, const std::string& r) {
        std::string line = name;
        line.resize(16, ' ');
        const auto pad = [](const std::string& text) {
            return text.size() >= 12 ? text : std::string(12 - text.size(), ' ') + text;
        };
        return line + pad(l) + pad(r) + "\n";
    };
    return "Tone " + std::to_string(plan.frequency) + " Hz at " + db(plan.level) + " dB, " +
           std::to_string(plan.rate) + (isFloat ? " Hz float, " : " Hz S16, ") + seconds +
           " s measured\n" + row("", "Left", "Right") +
           row("Level dB", db(a.Left.LevelDb), db(a.Right.LevelDb)) +
           row("RMS dB", db(a.Left.RmsDb), db(a.Right.RmsDb)) +
           row("THD %", percent(a.Left.ThdPercent), percent(a.Right.ThdPercent)) +
           row("THD dB", db(a.Left.ThdDb), db(a.Right.ThdDb)) +
           row("THD+N dB", db(a.Left.ThdnDb), db(a.Right.ThdnDb)) +
           row("Noise dB", db(a.Left.NoiseDb), db(a.Right.NoiseDb)) + "Phase R-L       " +
           db(a.PhaseDeg) + " deg (" + polarity + " polarity)\n" + "Latency         " +
           latencyText + "\n";
}

} // namespace sonivel::cli
