/*
 * Carries out one command of the program and turns its result, or what went wrong, into an exit
 * status. RunCommand picks the command's function and is where the exceptions that leave it end.
 * The commands that play or record take the settings file as the default for their options, choose
 * devices through CliAudio, run a session that shares the Mailbox with them, then write results to
 * `out` and messages to `err`. A stop signal and a device failure reach them through that mailbox,
 * and a failed flush of `out` ends a command with the broken-pipe status.
 */
#include "cli/commands.hpp"

#include "cli/analyse.hpp"
#include "cli/audio_adapter.hpp"
#include "cli/card_check.hpp"
#include "cli/format.hpp"
#include "cli/picture.hpp"
#include "cli/response.hpp"
#include "cli/settings_source.hpp"
#include "cli/sweep_response.hpp"
#include "measure/csv.hpp"
#include "measure/wav.hpp"
#include "platform/errors.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

namespace sonivel::cli {

namespace {

using Clock = Mailbox::Clock;

// How long a capture stream may deliver nothing before it counts as failed.

constexpr int kStatusBrokenPipe = 128 + SIGPIPE;

// The shell's convention for a program ended by a signal: SIGINT, which is 2, gives 130.
int InterruptedStatus(int signal) {
    return 128 + signal;
}

void Message(std::FILE* err, const std::string& text) {
    std::fprintf(err, "sonivel-cli: %s\n", text.c_str());
    std::fflush(err);
}

// The status of a run that ended short: stopped by a signal (128 + the signal), or a device
// failure (said on `err`, status 3); none for a run that went to its end.
std::optional<int> EndedShort(bool interrupted, const std::optional<std::string>& failure,
                              const Mailbox& mailbox, std::FILE* err) {
    // Looked at before the failure: a run that was both stopped and failed counts as stopped, and
    // its failure is not printed.
    if (interrupted) {
        const int signal = mailbox.StopSignal();
        // SIGINT stands in when the mailbox holds no signal, so the status is 130 and not a bare
        // 128.
        return InterruptedStatus(signal != 0 ? signal : SIGINT);
    }
    if (failure) {
        Message(err, *failure);
        return kExitDevice;
    }
    return std::nullopt;
}

// A usage error found by a command: the one-line message naming the option, then where help
// is (as the parser's errors).
int UsageError(std::FILE* err, const std::string& text) {
    std::fprintf(err, "sonivel-cli: %s\n%s", text.c_str(), TryHelpText().c_str());
    std::fflush(err);
    return kExitUsage;
}

// Writes a whole line and flushes it; false when the output is gone.
bool WriteLine(std::FILE* out, const std::string& line) {
    // The flush after each line lets a reader at the other end of a pipe see it at once. ferror is
    // asked too, because an error left by one of the two writes need not show in the result of
    // fflush.
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

// A calibration text held as the set-up dialog's box holds it.
class CalibrationText final : public CalibrationBox {
public:
    explicit CalibrationText(std::string text)
        : text_(std::move(text)) {}
    std::string Text() const override { return text_; }
    // Keeps the colour as a flag only. Red marks a text that could not be read, and a later call
    // with another colour clears the mark.
    void SetColour(BoxColour colour) override { invalid_ = colour == BoxColour::Red; }
    bool Invalid() const { return invalid_; }

private:
    std::string text_;
    bool invalid_ = false;
};

// The input calibration factor of one channel, read as the window reads it: a text that is not
// a number reads as 0 dB (the window turns its box red; here a warning says so).
std::int32_t InputFactor(const std::string& text, const char* channel, std::FILE* err) {
    CalibrationText box(text);
    // The reading must come before Invalid(): a bad text is reported through the box's colour, not
    // through the number returned.
    const double db = ReadCalibration(box);
    if (box.Invalid()) {
        Message(err, std::string("the ") + channel + " input calibration '" + text +
                         "' is not a number; 0 dB is used");
    }
    return CalFactor(db);
}

CliSettings SettingsFor(const CommonOptions& common) {
    return LoadSettings(SettingsReadPath(common.settings));
}

// The device a command uses in one direction: the one given with --input/--output, else the
// one the settings file saved (CliAudio::Choose).
DeviceEntry ChooseDevice(CliAudio& audio, Direction direction, const CommonOptions& common,
                         const CliSettings& settings) {
    const bool capture = direction == Direction::Capture;
    return audio.Choose(direction, capture ? common.input : common.output,
                        capture ? settings.inputDeviceId : settings.outputDeviceId,
                        capture ? settings.inputDeviceName : settings.outputDeviceName,
                        settings.path);
}

// What a measuring command (response, analyse, check) plays and records through: the input
// calibration factors as the window reads them, the sound system chosen with --audio (a
// fallback nobody asked for is refused), the input and the output device (ChooseDevice).
struct MeasuringDevices {
    // Owned here, while the commands go on with a plain reference to it: this object must live
    // until the run and its report are done.
    std::unique_ptr<CliAudio> audio;
    std::int32_t calFactorLeft = 32768;
    std::int32_t calFactorRight = 32768;
    DeviceEntry input;
    DeviceEntry output;

    // Sets a run's plan to them.
    template <typename Plan>
    void Into(Plan& plan) const {
        // Fits a plan type that has these four field names; the plans need no common base.
        plan.calFactorLeft = calFactorLeft;
        plan.calFactorRight = calFactorRight;
        plan.input = input;
        plan.output = output;
    }
};

// Throws DeviceError (the sound system or a device) as CliAudio does.
MeasuringDevices ChooseMeasuringDevices(const CommonOptions& common, const CliSettings& settings,
                                        std::FILE* err) {
    MeasuringDevices chosen;
    // The calibrations are read before the sound system is opened, so their warnings come out even
    // when a device then fails.
    chosen.calFactorLeft = InputFactor(settings.inputCalLeft, "left", err);
    chosen.calFactorRight = InputFactor(settings.inputCalRight, "right", err);
    chosen.audio = std::make_unique<CliAudio>(common.audio, err);
    // Comes before the choice of devices, so that a refused fallback is reported as such and not
    // as a device that cannot be found in it.
    chosen.audio->RequireAsked();
    chosen.input = ChooseDevice(*chosen.audio, Direction::Capture, common, settings);
    chosen.output = ChooseDevice(*chosen.audio, Direction::Playback, common, settings);
    return chosen;
}

std::int32_t RateFor(const CommonOptions& common, const CliSettings& settings) {
    return common.rate ? *common.rate : settings.sampleRate;
}

// ---------------------------------------------------------------------------------------
// devices

std::string DevicesText(const DeviceLists& lists) {
    std::string text = "sound system: " + lists.system + "\n" + lists.statusLine + "\n";
    auto section = [&](const char* title, const std::vector<DeviceEntry>& entries) {
        text += title;
        text += ":\n";
        for (const DeviceEntry& e : entries) {
            std::string index = std::to_string(e.index);
            // Right-aligns the index in three columns: 7 gets two spaces, 12 gets one, and 100 or
            // more stays as it is. The size is tested first because the subtraction is unsigned
            // and would wrap for a longer index.
            index.insert(0, index.size() < 3 ? 3 - index.size() : 0, ' ');
            text += index + (e.isDefault ? " * " : "   ") + e.name + "  (" + e.system + ", id " +
                    JsonString(e.id) + ")\n";
        }
    };
    section("inputs", lists.inputs);
    section("outputs", lists.outputs);
    text += "* the default device\n";
    return text;
}

std::string DevicesJson(const DeviceLists& lists) {
    auto array = [](const std::vector<DeviceEntry>& entries) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DeviceEntry& e : entries) {
            list.push_back({{"index", e.index},
                            {"name", e.name},
                            {"id", e.id},
                            {"default", e.isDefault},
                            {"system", e.system}});
        }
        return list;
    };
    const nlohmann::ordered_json document{{"sound_system", lists.system},
                                          {"sound_system_line", lists.statusLine},
                                          {"fallback", lists.fallback},
                                          {"inputs", array(lists.inputs)},
                                          {"outputs", array(lists.outputs)}};
    return JsonText(document) + "\n";
}

// Lists what there is, without RequireAsked: a fallback sound system is accepted here, and the
// JSON form tells of it in `fallback`. No settings file is read, so a broken one does not stand in
// the way of the list.
int RunDevices(const Options& options, std::FILE* out, std::FILE* err) {
    CliAudio audio(options.common.audio, err);
    const DeviceLists lists = audio.Devices();
    const std::string text = options.devices.json ? DevicesJson(lists) : DevicesText(lists);
    std::fputs(text.c_str(), out);
    return std::fflush(out) == 0 ? kExitOk : kStatusBrokenPipe;
}

// ---------------------------------------------------------------------------------------
// meter

int RunMeter(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err) {
    // After this set-up a single loop does the work. Each round waits for a block or for the next
    // moment that matters, feeds the meter, then looks in turn at a failure, a stop, a stall, the
    // lines due and the end.
    const CliSettings settings = SettingsFor(options.common);
    const std::int32_t factorLeft = InputFactor(settings.inputCalLeft, "left", err);
    const std::int32_t factorRight = InputFactor(settings.inputCalRight, "right", err);
    CliAudio audio(options.common.audio, err);
    audio.RequireAsked();
    const DeviceEntry device = ChooseDevice(audio, Direction::Capture, options.common, settings);
    const std::int32_t rate = RateFor(options.common, settings);
    const MeterOptions& meterOptions = options.meter;

    IntervalMeter meter(factorLeft, factorRight);
    CaptureSession capture(audio.System(), device, rate, mailbox);
    // Written after the capture session is made, so that an error from making it does not leave a
    // header alone on the output. The text and JSON formats have an empty header, and no line is
    // written for them.
    const std::string header = MeterHeader(meterOptions.format);
    if (!header.empty() && !WriteLine(out, header)) {
        return kStatusBrokenPipe;
    }

    const auto interval = std::chrono::milliseconds(meterOptions.intervalMs);
    const Clock::time_point start = Clock::now();
    // Without a length the end is the largest time point there is, which `now` does not reach, so
    // the tests below need no special case.
    const Clock::time_point end =
        meterOptions.seconds ? start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(*meterOptions.seconds))
                             : Clock::time_point::max();
    // The lines fall due at start + interval, start + 2 intervals and so on. nextLine moves by
    // whole intervals and not from the time of writing, so slow output does not make the schedule
    // drift.
    Clock::time_point nextLine = start + interval;
    Clock::time_point lastBlock = start;
    // The line carries the wall-clock time, while the schedule around it runs on Mailbox::Clock.
    auto emit = [&] {
        return WriteLine(
            out, MeterLine(meterOptions.format, std::chrono::system_clock::now(), meter.Take()));
    };
    while (true) {
        // The earliest of the three moments, so that none is slept through: the next line, the end
        // of the run, and the point where an input that delivers nothing counts as failed.
        const Clock::time_point wake = std::min({nextLine, end, lastBlock + kStallTimeout});
        if (std::unique_ptr<CaptureBlock> block = mailbox.Wait(wake)) {
            // The block is given up to the session here and must not be used afterwards.
            capture.Handle(std::move(block), [&](const std::int16_t* frames, std::int32_t n) {
                meter.AddBlock(frames, n);
            });
            // Moved only by a block's arrival: the distance to `now` is how long the input has
            // delivered nothing.
            lastBlock = Clock::now();
        }
        // Looked at before the stop signal, so a failure wins when both are there. What the meter
        // holds is printed first, and if that write fails the broken-pipe status replaces the
        // device error.
        if (const std::optional<std::string> failure = mailbox.Failure()) {
            capture.Close();
            if (meter.Blocks() > 0 && !emit()) {
                return kStatusBrokenPipe;
            }
            throw DeviceError(*failure);
        }
        if (const int signal = mailbox.StopSignal(); signal != 0) {
            capture.Close();
            // The interval under way is written too: what was measured is not lost.
            if (meter.Blocks() > 0 && !emit()) {
                return kStatusBrokenPipe;
            }
            return InterruptedStatus(signal);
        }
        // Read afresh, as the wait and the handling of the block took time.
        const Clock::time_point now = Clock::now();
        // Counted from the last block, or from the start when none has come yet, so an input that
        // never begins to deliver is caught as well.
        if (now - lastBlock >= kStallTimeout) {
            capture.Close();
            throw DeviceError("input device \"" + device.name + "\": no audio arrives");
        }
        // A loop, because a late wake-up can leave several lines due: with 1000 ms intervals and a
        // first wake-up at 3.2 s, the lines for 1, 2 and 3 s are all written. A line due exactly
        // at the end still belongs to the run.
        while (now >= nextLine && nextLine <= end) {
            if (!emit()) {
                return kStatusBrokenPipe;
            }
            nextLine += interval;
        }
        // For a run of 2.5 s with 1000 ms intervals, the loop above has written the lines for 1 s
        // and 2 s and left nextLine at 3 s. As 3 - 1 is less than 2.5, the last half second gets a
        // line of its own. For a run of 2 s the difference equals the end, and no line is added.
        if (now >= end) {
            capture.Close();
            // The interval under way is written, also when no audio came in it (audio from an
            // idle source may take well over a second to start): a timed run always prints
            // its intervals.
            if (nextLine - interval < end && !emit()) {
                return kStatusBrokenPipe;
            }
            return kExitOk;
        }
    }
}

// ---------------------------------------------------------------------------------------
// tone

int RunTone(const Options& options, Mailbox& mailbox, std::FILE* err) {
    const CliSettings settings = SettingsFor(options.common);
    const std::int32_t rate = RateFor(options.common, settings);
    ToneSession::Tone tone;
    tone.frequency = options.tone.frequency ? *options.tone.frequency : settings.frequency;
    tone.level = options.tone.level ? *options.tone.level : settings.level;
    tone.calibrationText = settings.outputCal;
    tone.muteLeft = options.tone.mute == MuteChoice::Left;
    tone.muteRight = options.tone.mute == MuteChoice::Right;
    // Tested before the sound system is opened, so a wrong frequency is reported without touching
    // a device. The division is in whole numbers and the limit itself is allowed: at 44100 Hz,
    // 22050 passes and 22051 is refused.
    if (tone.frequency < kMinFrequency || tone.frequency > rate / 2) {
        return UsageError(err, "--freq: " + std::to_string(tone.frequency) +
                                   " Hz is not a frequency for the sample rate " +
                                   std::to_string(rate) + " (1 to " + std::to_string(rate / 2) +
                                   ")");
    }
    CliAudio audio(options.common.audio, err);
    audio.RequireAsked();
    const DeviceEntry device = ChooseDevice(audio, Direction::Playback, options.common, settings);
    // A pointer, so that the session can be made inside the try block, where a calibration text
    // that cannot be converted shows up, and still be used after it.
    std::unique_ptr<ToneSession> session;
    try {
        session = std::make_unique<ToneSession>(audio.System(), device, rate, mailbox, tone);
    } catch (const ConvertError& error) {
        Message(err, "the output calibration of " + settings.path + ": " + error.what());
        return kExitUsage;
    }
    // Taken once the session exists, so the time it took to make it is not cut from the tone's
    // length.
    const Clock::time_point end =
        options.tone.seconds
            ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(*options.tone.seconds))
            : Clock::time_point::max();
    // The wait can return before the end, so all three conditions are tested again after each
    // return.
    while (Clock::now() < end && mailbox.StopSignal() == 0 && !mailbox.Failure()) {
        // The tone's stream posts no blocks: this waits for the end, a stop or a failure.
        mailbox.Wait(end);
    }
    session->Close();
    // The failure goes before the stop signal here, the other way round than in EndedShort: with
    // both present the command ends as a device error.
    if (const std::optional<std::string> failure = mailbox.Failure()) {
        throw DeviceError(*failure);
    }
    const int signal = mailbox.StopSignal();
    return signal != 0 ? InterruptedStatus(signal) : kExitOk;
}

// ---------------------------------------------------------------------------------------
// response

int RunResponse(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err) {
    const ResponseOptions& r = options.response;
    const CliSettings settings = SettingsFor(options.common);
    const bool sweep = r.method == ResponseMethod::Sweep;
    // The options that belong to the sweep are refused with another method instead of being passed
    // over. Each pair holds whether the option was given and its name, and the first one given, in
    // this order, is named. For --smoothing only the value tells, so a smoothing of 0 counts as
    // not given.
    if (!sweep) {
        for (const auto& [given, name] :
             {std::pair{r.sweepSeconds.has_value(), "--sweep-seconds"},
              std::pair{r.smoothing != 0, "--smoothing"}, std::pair{r.irPath.has_value(), "--ir"},
              std::pair{r.harmonics, "--harmonics"}}) {
            if (given) {
                return UsageError(err, std::string(name) + ": only with --method sweep");
            }
        }
    }
    ResponsePlan plan;
    // A sweep reads every third octave unless other frequencies are asked for.
    plan.frequencies = ResponseFrequencies(
        sweep && !r.presetGiven ? FreqPreset::ThirdOctave : r.preset, r.frequencies);
    plan.level = r.level ? *r.level : settings.level;
    plan.outputCalibration = settings.outputCal;
    plan.dwellMs = r.dwellMs;
    plan.rate = RateFor(options.common, settings);
    const auto reference = static_cast<double>(r.referenceHz);
    if (r.tolerance) {
        // The reference must be measured: among the frequencies asked for, and playable.
        const bool listed =
            std::any_of(plan.frequencies.begin(), plan.frequencies.end(), [&](double hz) {
                // An entry matches as it stands or through the frequency that is played for it.
                return hz == reference || PlayedFrequency(hz) == r.referenceHz;
            });
        // The frequency must lie below half the sample rate: at 48000 Hz, 23999 passes and 24000
        // is refused. Doubling it in 64 bits avoids an overflow for a very large value. Without
        // --tolerance the reference is not tested at all.
        if (!listed || r.referenceHz <= 0 ||
            2 * static_cast<std::int64_t>(r.referenceHz) >= static_cast<std::int64_t>(plan.rate)) {
            return UsageError(err, "--reference: " + std::to_string(r.referenceHz) +
                                       " Hz is not among the frequencies measured");
        }
    }
    const MeasuringDevices chosen = ChooseMeasuringDevices(options.common, settings, err);
    chosen.Into(plan);
    CliAudio& audio = *chosen.audio;

    ResponseOutcome outcome;
    // Keeps its default value when the method is not the sweep, so the code below can read its
    // curves, harmonics and impulses without asking for the method again.
    SweepOutcome swept;
    try {
        if (sweep) {
            SweepOptions how;
            how.seconds = r.sweepSeconds.value_or(kDefaultSweepSeconds);
            how.smoothing = r.smoothing;
            how.harmonics = r.harmonics;
            // The impulse responses are asked for only when there is a file to put them in.
            how.impulse = r.irPath.has_value();
            swept = MeasureSweep(audio.System(), plan, how, mailbox);
            // The part both methods have is copied out, so the messages, the verdicts and the
            // files below read `outcome` for either of them.
            outcome = swept.response;
        } else {
            outcome = MeasureResponse(audio.System(), plan, mailbox);
        }
    } catch (const ConvertError& error) {
        Message(err, "the output calibration of " + settings.path + ": " + error.what());
        return kExitUsage;
    }
    for (const std::string& note : outcome.notes) {
        Message(err, note);
    }
    // Where the result comes from, written with it.
    ResultSource source;
    source.input = plan.input.name;
    source.output = plan.output.name;
    source.soundSystem = audio.System().SoundSystemLine();
    // Takes the label off the front: "Sound system: X" becomes "X". rfind with position 0 looks at
    // the start alone, and a line without the label stays whole.
    if (const std::string prefix = "Sound system: "; source.soundSystem.rfind(prefix, 0) == 0) {
        source.soundSystem.erase(0, prefix.size());
    }
    source.sampleRate = plan.rate;
    source.sampleFormat = outcome.sampleFormat;
    source.levelDb = plan.level;
    source.dwellMs = plan.dwellMs;
    source.date = SourceDate(std::chrono::system_clock::now());
    source.program = VersionText();
    source.incomplete = outcome.incomplete;
    // The verdicts, when the run went to its end.
    const ResponseJudgement judgement =
        JudgeResponse(outcome, reference, r.tolerance, r.balance, r.allowNoise,
                      ReadingKind(r.reading), r.thdLimit);
    // What was measured is printed and written, also after a stop or a failure.
    std::string results =
        r.json ? ResponseJson(outcome, reference, judgement, source, r.reading,
                              sweep ? SweepJsonMembers(swept) : nlohmann::ordered_json::object(),
                              swept.curves)
               : ResponseTable(outcome.points);
    // For the table form only: the JSON document has already been given the sweep's members.
    if (!r.json && !swept.harmonicsLeft.empty()) {
        results += HarmonicsTable(swept.harmonicsLeft, swept.harmonicsRight);
    }
    std::fputs(results.c_str(), out);
    // An output that is gone ends the command here, before the CSV, the impulse responses or a
    // picture is written.
    if (std::fflush(out) != 0) {
        return kStatusBrokenPipe;
    }
    // A file that cannot be written does not keep the next ones from being tried. Each failure is
    // printed at once, and this flag turns the status into kExitDevice after the last of them.
    bool written = true;
    if (r.csvPath) {
        try {
            WriteFileAtomically(*r.csvPath,
                                sonivel::ResponseCsv(outcome.points, swept.curves, source));
        } catch (const std::runtime_error& error) {
            Message(err, error.what());
            written = false;
        }
    }
    if (r.irPath && !swept.impulses.empty()) {
        try {
            WriteFileAtomically(*r.irPath, FloatWav(swept.impulses, swept.rate));
        } catch (const std::runtime_error& error) {
            Message(err, error.what());
            written = false;
        }
    }
    // The pictures come from the plot program; a stop signal while it draws ends it (one that
    // came during the measurement does not: the points so far are drawn).
    const bool stoppedBefore = mailbox.StopSignal() != 0;
    const std::string folder = ExecutableFolder();
    bool stopped = false;
    for (const auto& [path, kind] :
         {std::pair{r.svgPath, PictureKind::Svg}, std::pair{r.pngPath, PictureKind::Png}}) {
        // A stop during the first picture skips the second one as well.
        if (!path || stopped) {
            continue;
        }
        const PictureResult picture = DrawPicture(
            outcome.points, *path, kind, folder,
            [&] { return !stoppedBefore && mailbox.StopSignal() != 0; }, source);
        // Carried on to EndedShort below, where it counts like an interrupted measurement. It is
        // not a failed file, so no message is printed and `written` stays as it is.
        stopped = picture.stopped;
        if (!picture.written && !picture.stopped) {
            Message(err, picture.message);
            written = false;
        }
    }
    // From here on the order ranks the statuses: a run that ended short, then a file not written,
    // then a reference not found, then the verdict. The results have already gone out, whichever
    // of them is returned.
    if (const std::optional<int> status =
            EndedShort(outcome.interrupted || stopped, outcome.failure, mailbox, err)) {
        return *status;
    }
    if (!written) {
        return kExitDevice;
    }
    // At the start the reference was looked up among the frequencies asked for; this is the
    // judgement's own answer, given after the run.
    if (judgement.tolerance && !judgement.tolerance->referenceFound) {
        Message(err, "--reference: " + std::to_string(r.referenceHz) +
                         " Hz is not among the frequencies measured");
        return kExitUsage;
    }
    for (const std::string& failure : judgement.failures) {
        Message(err, failure);
    }
    return judgement.pass ? kExitOk : kExitOutOfTolerance;
}

// ---------------------------------------------------------------------------------------
// analyse

int RunAnalyse(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err) {
    const AnalyseOptions& a = options.analyse;
    const CliSettings settings = SettingsFor(options.common);
    AnalysePlan plan;
    plan.rate = RateFor(options.common, settings);
    plan.frequency = a.frequency ? *a.frequency : settings.frequency;
    plan.level = a.level ? *a.level : settings.level;
    plan.outputCalibration = settings.outputCal;
    plan.seconds = a.seconds;
    // Half the sample rate itself is refused, unlike in RunTone: at 48000 Hz, 23999 passes and
    // 24000 does not. The product is made in 64 bits, so it cannot overflow.
    if (plan.frequency < kMinFrequency ||
        2 * static_cast<std::int64_t>(plan.frequency) >= plan.rate) {
        return UsageError(err, "--freq: " + std::to_string(plan.frequency) +
                                   " Hz is not below half the sample rate " +
                                   std::to_string(plan.rate));
    }
    const MeasuringDevices chosen = ChooseMeasuringDevices(options.common, settings, err);
    chosen.Into(plan);
    CliAudio& audio = *chosen.audio;
    AnalyseOutcome outcome;
    try {
        outcome = MeasureTone(audio.System(), plan, mailbox);
    } catch (const ConvertError& error) {
        Message(err, "the output calibration of " + settings.path + ": " + error.what());
        return kExitUsage;
    }
    // Comes before the printing: unlike RunResponse, a run that ended short prints no results
    // here.
    if (const std::optional<int> status =
            EndedShort(outcome.interrupted, outcome.failure, mailbox, err)) {
        return *status;
    }
    std::fputs(AnalyseText(plan, outcome, a.format).c_str(), out);
    return std::fflush(out) == 0 ? kExitOk : kStatusBrokenPipe;
}

// ---------------------------------------------------------------------------------------
// check

// Puts a device's or a stream's volume and mute back as they were, when it goes.
class VolumeRestore {
public:
    explicit VolumeRestore(std::function<void()> restore)
        : restore_(std::move(restore)) {}
    // The function is empty in an object that was moved from. Calling it would throw, and an
    // exception that leaves a destructor ends the program.
    ~VolumeRestore() {
        if (restore_) {
            restore_();
        }
    }
    // Lets a vector of these grow. std::exchange empties the other object, so its destructor
    // restores nothing and the volume is put back once, by the new owner.
    VolumeRestore(VolumeRestore&& other) noexcept
        : restore_(std::exchange(other.restore_, nullptr)) {}
    VolumeRestore(const VolumeRestore&) = delete;
    VolumeRestore& operator=(const VolumeRestore&) = delete;
    VolumeRestore& operator=(VolumeRestore&&) = delete;

private:
    std::function<void()> restore_;
};

int RunCheckCommand(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err) {
    const CheckOptions& c = options.check;
    // The limits are settled before the settings and the devices, so a file that cannot be used is
    // reported before a stream opens. Without --limits the default ones stand.
    CardLimits limits = DefaultCardLimits();
    if (c.limitsPath) {
        std::ifstream file(*c.limitsPath, std::ios::binary);
        std::ostringstream read;
        if (file) {
            // An empty file sets the fail bit of `read` and not that of `file`, so it passes the
            // test below and reaches ParseLimits as an empty text.
            read << file.rdbuf();
        }
        if (!file || file.bad()) {
            return UsageError(err, "--limits: cannot read " + *c.limitsPath);
        }
        const std::string text = read.str();
        try {
            limits = ParseLimits(text);
        } catch (const std::invalid_argument& error) {
            return UsageError(err, "--limits: " + *c.limitsPath + ": " + error.what());
        }
    }
    const CliSettings settings = SettingsFor(options.common);
    CheckPlan plan;
    plan.card.Rate = RateFor(options.common, settings);
    // The level in the settings file is not used here, unlike in the other commands that play:
    // without the option it is -1 dB.
    plan.card.LevelDb = c.level.value_or(-1.0);
    const MeasuringDevices chosen = ChooseMeasuringDevices(options.common, settings, err);
    chosen.Into(plan);
    CliAudio& audio = *chosen.audio;
    // The sound system's side of the set-up, once the streams are open (the server may then
    // have changed a device's own rate to the stream's): each device's own rate against the
    // stream's, and the volume and mute of each device and of the check's own streams on it
    // (a sound server may keep a volume per program: PulseAudio's module-stream-restore). With
    // --fix-volume they are set to 100 % for the run and restored after it: the streams' before
    // they close, the devices' after.
    std::vector<CardFinding> setup;
    // There are two lists because the undoing happens at two moments. Both are declared after
    // `chosen` and so destroyed before it: when an exception ends the command, the restores still
    // have a sound system to call.
    std::vector<VolumeRestore> restores;
    std::vector<VolumeRestore> streamRestores;
    using SetVolume = std::function<bool(const DeviceCondition&)>;
    // Deals with one volume. At 100 % and not muted it is passed over; otherwise it is either set
    // for the run, with its undo added to `undo`, or becomes a finding. With --fix-volume a
    // setting that fails gets a message and then goes on to the finding.
    const auto checkVolume = [&](const std::string& label, const DeviceCondition& condition,
                                 const SetVolume& set, std::vector<VolumeRestore>& undo) {
        const double percent = condition.VolumePercent();
        // Half a percent is allowed for rounding: 99.6 passes and 99.4 does not. A muted device or
        // stream is dealt with whatever its volume.
        if (!condition.Muted && std::fabs(percent - 100.0) <= 0.5) {
            return;
        }
        const std::string state = condition.Muted
                                      ? "is muted (volume " + FixedDot(percent, 0) + " %)"
                                      : "is at volume " + FixedDot(percent, 0) + " %";
        if (c.fixVolume) {
            // A copy, so that `condition` keeps the state from before with the volume of each
            // channel, which is what the undo below writes back.
            DeviceCondition full = condition;
            std::fill(full.ChannelVolume.begin(), full.ChannelVolume.end(), full.NormalVolume);
            full.Muted = false;
            if (set(full)) {
                // Added only after a setting that worked, so nothing is put back that was not
                // changed. The captures are copies because the function runs long after this call,
                // when the references passed in may be gone.
                undo.emplace_back([set, condition, label, err] {
                    if (!set(condition)) {
                        Message(err, label + ": its volume could not be put back");
                    }
                });
                Message(err,
                        label + " " + state + ": set to 100 % for the check, restored after it");
                return;
            }
            Message(err, label + ": its volume cannot be set");
        }
        setup.push_back({"volume", label + " " + state + ", not 100 %" +
                                       (c.fixVolume ? "" : " (--fix-volume sets it for the run)")});
    };
    // Passed to RunCheck as `opened`: the check's own streams must exist before StreamConditions
    // can list them.
    const auto checkDevices = [&] {
        for (const auto& [way, entry, kind] :
             {std::tuple{Direction::Playback, &plan.output, "output"},
              std::tuple{Direction::Capture, &plan.input, "input"}}) {
            // Plain variables for the lambdas below to capture; in C++17 a structured binding
            // cannot be captured.
            const Direction direction = way;
            const std::int32_t index = entry->index;
            const std::string& name = entry->name;
            // Where the sound system gives no condition for the device, its rate and volume are
            // passed over without a finding. Its streams are still asked for below.
            if (const std::optional<DeviceCondition> condition =
                    audio.System().Condition(direction, index)) {
                const std::string label = std::string("the ") + kind + " device \"" + name + "\"";
                // A rate of 0 counts as not known. A device at 44100 Hz under a stream at 48000 Hz
                // gives a finding, and the run goes on.
                if (condition->Rate > 0 && condition->Rate != plan.card.Rate) {
                    setup.push_back({"resampling",
                                     label + " runs at " + std::to_string(condition->Rate) +
                                         " Hz and the stream at " + std::to_string(plan.card.Rate) +
                                         " Hz: the sound server resamples"});
                }
                checkVolume(
                    label, *condition,
                    [&audio, direction, index](const DeviceCondition& set) {
                        return audio.System().SetCondition(direction, index, set);
                    },
                    restores);
            }
            for (const StreamCondition& stream :
                 audio.System().StreamConditions(direction, index)) {
                // Copied for the lambda, which may run again as the undo, after this loop and its
                // `stream` are gone.
                const std::uint32_t id = stream.Stream;
                checkVolume(
                    std::string("the check's own ") + kind + " stream " +
                        (direction == Direction::Capture ? "from" : "to") + " \"" + name + "\"",
                    stream.Condition,
                    [&audio, direction, index, id](const DeviceCondition& set) {
                        return audio.System().SetStreamCondition(direction, index, id, set);
                    },
                    streamRestores);
            }
        }
    };
    CheckOutcome outcome =
        RunCheck(audio.System(), plan, mailbox, checkDevices, [&] { streamRestores.clear(); });
    // Clearing the list runs the destructors, and these put the volumes back. Doing it here has
    // the devices restored before the report is made, not at the end of the function.
    restores.clear();
    // The set-up findings go in front of the run's own, before the grading and the reports read
    // the list.
    outcome.result.Warnings.insert(outcome.result.Warnings.begin(), setup.begin(), setup.end());
    // A run that ended short prints no report, and the warnings gathered so far are not printed
    // either.
    if (const std::optional<int> status =
            EndedShort(outcome.interrupted, outcome.failure, mailbox, err)) {
        return *status;
    }
    ResultSource source;
    source.input = plan.input.name;
    source.output = plan.output.name;
    source.soundSystem = audio.System().SoundSystemLine();
    if (const std::string prefix = "Sound system: "; source.soundSystem.rfind(prefix, 0) == 0) {
        source.soundSystem.erase(0, prefix.size());
    }
    source.sampleRate = plan.card.Rate;
    source.sampleFormat = SampleFormatText(outcome.sample);
    source.levelDb = plan.card.LevelDb;
    source.date = SourceDate(std::chrono::system_clock::now());
    source.program = VersionText();
    const CardResult& result = outcome.result;
    const std::vector<CardFigure> figures = GradeCard(result, limits);
    // The warnings are in the report too; on `err` they are seen even when `out` goes to a file.
    for (const CardFinding& warning : result.Warnings) {
        Message(err, "warning: " + warning.Name + ": " + warning.Text);
    }
    const std::string report =
        c.json ? CheckJson(result, figures, source) : CheckText(result, figures, source);
    std::fputs(report.c_str(), out);
    if (std::fflush(out) != 0) {
        return kStatusBrokenPipe;
    }
    bool written = true;
    if (c.htmlPath) {
        try {
            WriteFileAtomically(*c.htmlPath, CheckHtml(result, figures, source));
        } catch (const std::runtime_error& error) {
            Message(err, error.what());
            written = false;
        }
    }
    // Comes after the report and the HTML page, so both are there to explain the stop. The figures
    // no longer count towards the status then.
    if (result.Stop) {
        Message(err, "the set-up check stopped the run: " + result.Stop->Name + ": " +
                         result.Stop->Text);
        return kExitDevice;
    }
    if (!written) {
        return kExitDevice;
    }
    // Each figure outside its limit gets its own message, while the status below is one for all of
    // them. all_of is true for an empty list, so a result without figures ends with kExitOk.
    for (const CardFigure& figure : figures) {
        if (!figure.Pass) {
            Message(err, figure.Label + " is outside its limit");
        }
    }
    return std::all_of(figures.begin(), figures.end(), [](const CardFigure& f) { return f.Pass; })
               ? kExitOk
               : kExitOutOfTolerance;
}

} // namespace

// An empty string tells RunMeter that the format has no header line.
std::string MeterHeader(OutputFormat format) {
    if (format == OutputFormat::Csv) {
        // The columns must stay in the order in which the CSV case of MeterLine writes its fields.
        return "time,left_peak_db,right_peak_db,left_rms_db,right_rms_db,left_over,right_over,"
               "blocks";
    }
    return {};
}

std::string MeterLine(OutputFormat format, std::chrono::system_clock::time_point when,
                      const IntervalReading& reading) {
    const std::string time = LocalTimeStamp(when);
    const bool live = reading.blocks > 0;
    // In an interval without blocks there is no level to print, so `none` is given back. The CSV
    // case passes an empty text: its fields are left blank and the line still has all eight.
    auto db = [&](long double value, const char* none) {
        return live ? FixedDot(value, 2) : std::string(none);
    };
    const std::string blocks = std::to_string(reading.blocks);
    const std::string overLeft = std::to_string(reading.overLeft);
    const std::string overRight = std::to_string(reading.overRight);
    switch (format) {
    case OutputFormat::Csv:
        return time + "," + db(PeakDb(reading.peakLeft), "") + "," +
               db(PeakDb(reading.peakRight), "") + "," + db(reading.rmsLeftDb, "") + "," +
               db(reading.rmsRightDb, "") + "," + overLeft + "," + overRight + "," + blocks;
    case OutputFormat::Json: {
        // The JSON counterpart of `db`: null marks an interval without audio, while the counts
        // stay numbers.
        auto level = [&](long double value) {
            return live ? nlohmann::ordered_json(JsonDb(value)) : nlohmann::ordered_json(nullptr);
        };
        const nlohmann::ordered_json line{{"time", time},
                                          {"left_peak_db", level(PeakDb(reading.peakLeft))},
                                          {"right_peak_db", level(PeakDb(reading.peakRight))},
                                          {"left_rms_db", level(reading.rmsLeftDb)},
                                          {"right_rms_db", level(reading.rmsRightDb)},
                                          {"left_over", reading.overLeft},
                                          {"right_over", reading.overRight},
                                          {"blocks", reading.blocks}};
        return JsonText(line);
    }
    case OutputFormat::Text:
        // The text form is put together after the switch.
        break;
    }
    if (!live) {
        return time + "  no audio in this interval";
    }
    // Right-aligns a level in seven columns, so that lines below one another stay in step: -12.34
    // gets one space in front and -100.00 fills the width. A longer text is not cut.
    auto field = [](const std::string& text) {
        return text.size() >= 7 ? text : std::string(7 - text.size(), ' ') + text;
    };
    return time + "  peak L " + field(FixedDot(PeakDb(reading.peakLeft), 2)) + " R " +
           field(FixedDot(PeakDb(reading.peakRight), 2)) + " dB  rms L " +
           field(FixedDot(reading.rmsLeftDb, 2)) + " R " + field(FixedDot(reading.rmsRightDb, 2)) +
           " dB  over L " + overLeft + " R " + overRight;
}

// The statuses follow the kind of error: a settings file that cannot be used counts as a usage
// error, and a device error or another standard exception gives kExitDevice. A ConvertError from
// the output calibration is caught earlier, in the commands, where the path of the settings file
// is at hand for the message. The handlers are tried in order, so the one for std::exception must
// stay last.
int RunCommand(const Options& options, Mailbox& mailbox, std::FILE* out, std::FILE* err) {
    try {
        switch (options.command) {
        case Command::Devices:
            return RunDevices(options, out, err);
        case Command::Meter:
            return RunMeter(options, mailbox, out, err);
        case Command::Tone:
            return RunTone(options, mailbox, err);
        case Command::Response:
            return RunResponse(options, mailbox, out, err);
        case Command::Analyse:
            return RunAnalyse(options, mailbox, out, err);
        case Command::Check:
            return RunCheckCommand(options, mailbox, out, err);
        case Command::None:
            break;
        }
        // Reached with Command::None: a call that names no command is a usage error, and nothing
        // is printed for it here.
        return kExitUsage;
    } catch (const SettingsFileError& error) {
        Message(err, error.what());
        return kExitUsage;
    } catch (const DeviceError& error) {
        Message(err, error.what());
        return kExitDevice;
    } catch (const std::exception& error) {
        Message(err, error.what());
        return kExitDevice;
    }
}

} // namespace sonivel::cli
