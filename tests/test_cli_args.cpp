// sonivel-cli's command line without audio: the parser's table of arguments to status and
// message, the program's own answer (status, first line of standard error) to usage errors,
// --help and --version, and the text forms of its numbers and lines.

#include "cli/child_process.hpp"
#include "cli/commands.hpp"
#include "cli/format.hpp"
#include "cli/interval_meter.hpp"
#include "cli/options.hpp"
#include "cli/picture.hpp"
#include "cli/response.hpp"
#include "cli_process.hpp"
#include "generator/tone.hpp"
#include "measure/csv.hpp"
#include "separator_scope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

namespace sonivel {
namespace {

using cli::ParseArguments;
using testing::FirstLine;
using testing::RunCli;

// One row of the argument table: the arguments without the program's own name, as ParseArguments
// takes them, and the result they must give. A row names the whole message, so a change of wording
// or of a range in the parser has to be made in its row too.
struct ArgsCase {
    std::vector<std::string> arguments;
    int status;
    // Compared for equality, so an accepted command line also proves that no message was left
    // behind.
    std::string message; // the whole one-line message, empty for success
};

// Holds no state of its own. Each row runs as a separate test, so one failing row does not hide
// the rows after it.
class ArgumentTable : public ::testing::TestWithParam<ArgsCase> {};

// Only the parser runs here: no program is started, so a row costs almost nothing and needs no
// sound system.
TEST_P(ArgumentTable, GivesTheStatusAndTheMessage) {
    const ArgsCase& c = GetParam();
    const cli::ParseResult result = ParseArguments(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.message);
}

// The prefix of the error messages. The CliProgram tests further down use it too, to compare the
// program's standard error with the same texts.
const std::string P = "sonivel-cli: ";

// The accepted rows fix the grammar: options may come before the command, a value may follow "="
// or be the next argument, and such a value may begin with "-" ("-6.5", "-r.svg"). The refused
// rows fix which fault is named. "--input x" alone lacks a command, while "--freq 1000" alone is
// told that it needs one, because --freq belongs to particular commands and --input is common to
// them.
INSTANTIATE_TEST_SUITE_P(
    Cli, ArgumentTable,
    ::testing::Values(
        ArgsCase{{"devices"}, 0, ""}, ArgsCase{{"devices", "--json"}, 0, ""},
        ArgsCase{{"meter", "--seconds", "2.5", "--interval", "250", "--format", "csv"}, 0, ""},
        ArgsCase{{"--rate=96000", "meter", "--format=json"}, 0, ""},
        ArgsCase{{"--seconds", "3", "meter"}, 0, ""},
        ArgsCase{{"tone", "--freq", "997", "--level", "-6.5", "--mute", "left"}, 0, ""},
        ArgsCase{{"tone", "--audio", "loopback", "--output", "Loopback"}, 0, ""},
        ArgsCase{{"response", "--freqs", "100,1000,10000", "--tolerance", "0.1"}, 0, ""},
        ArgsCase{
            {"response", "--freqs", "third-octave", "--csv", "r.csv", "--dwell", "500"}, 0, ""},
        ArgsCase{{"response", "--json", "--png", "r.png", "--svg", "-r.svg"}, 0, ""},
        ArgsCase{{"--json", "response", "--png=r p;.png"}, 0, ""}, ArgsCase{{"--help"}, 0, ""},
        ArgsCase{{"--version"}, 0, ""},
        ArgsCase{{"meter", "--help", "--bogus-after-help-is-still-an-error"},
                 2,
                 P + "--bogus-after-help-is-still-an-error: unknown option"},
        ArgsCase{{}, 2, P + "no command given"},
        ArgsCase{{"--input", "x"}, 2, P + "no command given"},
        ArgsCase{{"measure"}, 2, P + "'measure': unknown command"},
        ArgsCase{{"devices", "extra"}, 2, P + "'extra': unexpected argument"},
        ArgsCase{{"devices", "-j"}, 2, P + "-j: unknown option"},
        ArgsCase{{"meter", "--bogus"}, 2, P + "--bogus: unknown option"},
        ArgsCase{{"meter", "--json"}, 2, P + "--json: not an option of 'meter'"},
        ArgsCase{{"devices", "--freq", "1000"}, 2, P + "--freq: not an option of 'devices'"},
        ArgsCase{{"--freq", "1000"}, 2, P + "--freq: needs a command before it"},
        ArgsCase{{"meter", "--seconds"}, 2, P + "--seconds: needs a value"},
        ArgsCase{{"meter", "--seconds", "abc"}, 2, P + "--seconds: 'abc' is not a number"},
        ArgsCase{{"meter", "--seconds", "1,5"}, 2, P + "--seconds: '1,5' is not a number"},
        ArgsCase{{"meter", "--seconds", "0"},
                 2,
                 P + "--seconds: '0' is out of range (more than 0 up to 10000000)"},
        ArgsCase{{"meter", "--seconds", "inf"}, 2, P + "--seconds: 'inf' is not a number"},
        ArgsCase{{"meter", "--interval", "50"},
                 2,
                 P + "--interval: '50' is out of range (100 to 60000)"},
        ArgsCase{{"meter", "--interval", "1.5"}, 2, P + "--interval: '1.5' is not a whole number"},
        ArgsCase{
            {"meter", "--format", "xml"}, 2, P + "--format: 'xml' is not one of text|csv|json"},
        ArgsCase{{"tone", "--level", "3"}, 2, P + "--level: '3' is out of range (-50 to 0)"},
        ArgsCase{{"tone", "--level", "-"}, 2, P + "--level: '-' is not a number"},
        ArgsCase{{"tone", "--freq", "0"}, 2, P + "--freq: '0' is out of range (1 to 96000)"},
        ArgsCase{{"tone", "--freq", "99999999999"},
                 2,
                 P + "--freq: '99999999999' is not a whole number"},
        ArgsCase{{"tone", "--mute", "both"}, 2, P + "--mute: 'both' is not one of left|right"},
        ArgsCase{{"tone", "--rate", "22050"},
                 2,
                 P + "--rate: '22050' is not one of 44100, 48000, 96000, 192000"},
        ArgsCase{{"tone", "--audio", "jack"},
                 2,
                 P + "--audio: 'jack' is not one of pulse|alsa|loopback"},
        ArgsCase{{"tone", "--settings="}, 2, P + "--settings: the file name is empty"},
        ArgsCase{{"devices", "--json=yes"}, 2, P + "--json: takes no value"},
        ArgsCase{{"response", "--json=yes"}, 2, P + "--json: takes no value"},
        ArgsCase{{"tone", "--json"}, 2, P + "--json: not an option of 'tone'"},
        ArgsCase{{"response", "--png="}, 2, P + "--png: the file name is empty"},
        ArgsCase{{"response", "--svg", ""}, 2, P + "--svg: the file name is empty"},
        ArgsCase{{"response", "--png"}, 2, P + "--png: needs a value"},
        ArgsCase{{"meter", "--svg", "r.svg"}, 2, P + "--svg: not an option of 'meter'"},
        ArgsCase{{"response", "--freqs", "100,,200"},
                 2,
                 P + "--freqs: '' is not a frequency in Hz (1 to 96000)"},
        ArgsCase{{"response", "--tolerance", "-1"},
                 2,
                 P + "--tolerance: '-1' is out of range (more than 0 up to 100)"},
        ArgsCase{{"response", "--dwell", "5"}, 2, P + "--dwell: '5' is out of range (10 to 60000)"},
        ArgsCase{
            {"response", "--reference", "x"}, 2, P + "--reference: 'x' is not a whole number"}));

// Several commands share option names (--seconds, --level, --json), and each command keeps its own
// copy. The test reads the field that should be set and also a field of the same name in another
// command, which must stay untouched.
TEST(CliArguments, CommandOptionsLandInTheirCommand) {
    const auto meter = ParseArguments({"meter", "--seconds", "2.5", "--interval", "250", "--format",
                                       "json", "--input", "Monitor of X"});
    ASSERT_EQ(meter.status, 0);
    EXPECT_EQ(meter.options.command, cli::Command::Meter);
    EXPECT_EQ(meter.options.meter.seconds, 2.5);
    EXPECT_EQ(meter.options.meter.intervalMs, 250);
    EXPECT_EQ(meter.options.meter.format, cli::OutputFormat::Json);
    EXPECT_EQ(meter.options.common.input, "Monitor of X");
    // tone takes --seconds as well; the 2.5 given to meter must not show up there.
    EXPECT_FALSE(meter.options.tone.seconds);

    const auto tone = ParseArguments({"tone", "--seconds=1", "--level=-20", "--mute=right"});
    ASSERT_EQ(tone.status, 0);
    EXPECT_EQ(tone.options.tone.seconds, 1.0);
    EXPECT_EQ(tone.options.tone.level, -20.0);
    EXPECT_EQ(tone.options.tone.mute, cli::MuteChoice::Right);
    // An option that was not given stays unset, so it can be told apart from one given with some
    // value.
    EXPECT_FALSE(tone.options.tone.frequency);

    const auto response = ParseArguments({"response", "--freqs", "20,1000,20000"});
    ASSERT_EQ(response.status, 0);
    // Plain numbers after --freqs select the List preset, and the frequencies keep the order in
    // which they were typed.
    EXPECT_EQ(response.options.response.preset, cli::FreqPreset::List);
    EXPECT_EQ(response.options.response.frequencies, (std::vector<std::int32_t>{20, 1000, 20000}));
    // --reference was not given: 1000 Hz is the default, which is why a judged run without a 1000
    // Hz point is refused in the program test below.
    EXPECT_EQ(response.options.response.referenceHz, 1000);
    EXPECT_FALSE(response.options.response.json);

    // "-a b.png" starts like an option and holds a space. The argument after --png is taken as its
    // value whatever it looks like.
    const auto json = ParseArguments({"response", "--json", "--png", "-a b.png", "--svg", "c.svg"});
    ASSERT_EQ(json.status, 0);
    EXPECT_TRUE(json.options.response.json);
    EXPECT_FALSE(json.options.devices.json);
    EXPECT_EQ(json.options.response.pngPath, "-a b.png");
    EXPECT_EQ(json.options.response.svgPath, "c.svg");
    const auto devices = ParseArguments({"devices", "--json"});
    ASSERT_EQ(devices.status, 0);
    EXPECT_TRUE(devices.options.devices.json);
    EXPECT_FALSE(devices.options.response.json);
}

// The program itself: usage errors before any audio is touched, the message first, then one
// line pointing to --help (not the whole usage); --help and --version on standard output.
TEST(CliProgram, UsageErrorsHelpAndVersion) {
    // What one run of the program must give. An empty expected line means that the stream must
    // start with nothing, so a success row also checks that standard error stays silent.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string firstErrLine;
        std::string firstOutLine;
    };
    // In the last row 30000 Hz is in the list asked for, but 44100 / 2 = 22050 Hz is the highest
    // the rate can play. The point drops out of the measurement and the reference is missing. The
    // settings path does not exist, so the settings of whoever runs the test cannot change the
    // outcome.
    const std::vector<Case> cases{
        {{"--version"}, 0, "", "sonivel-cli 1.25"},
        {{"--help"}, 0, "", "usage: sonivel-cli COMMAND [OPTIONS]"},
        {{"meter", "--help"}, 0, "", "usage: sonivel-cli meter [OPTIONS]"},
        {{"--help", "response"}, 0, "", "usage: sonivel-cli response [OPTIONS]"},
        {{"--bogus"}, 2, P + "--bogus: unknown option", ""},
        {{}, 2, P + "no command given", ""},
        {{"meter", "--interval", "10"},
         2,
         P + "--interval: '10' is out of range (100 to 60000)",
         ""},
        {{"tone", "--rate", "1"},
         2,
         P + "--rate: '1' is not one of 44100, 48000, 96000, 192000",
         ""},
        // Refused before any stream opens: a go/no-go without its reference point, a
        // reference the rate cannot play.
        {{"response", "--audio", "loopback", "--settings", "/nonexistent/none.ini", "--freqs",
          "100,200", "--tolerance", "1"},
         2,
         P + "--reference: 1000 Hz is not among the frequencies measured",
         ""},
        {{"response", "--audio", "loopback", "--settings", "/nonexistent/none.ini", "--rate",
          "44100", "--freqs", "100,30000", "--reference", "30000", "--tolerance", "1"},
         2,
         P + "--reference: 30000 Hz is not among the frequencies measured",
         ""},
    };
    for (const Case& c : cases) {
        // front() on an empty vector is undefined, and one row has no arguments.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        const auto result = RunCli(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(FirstLine(result.err), c.firstErrLine);
        EXPECT_EQ(FirstLine(result.out), c.firstOutLine);
        // Here the whole of standard error is compared, not just its first line: one extra line,
        // for instance from a sound library, fails the row.
        if (c.status == 2) {
            EXPECT_EQ(result.err,
                      c.firstErrLine + "\nTry 'sonivel-cli --help' for more information.\n");
        }
    }
}

// Each command's help lists the options that command takes, and no other command's; the
// common options follow in every one.
TEST(CliProgram, EachCommandsHelpShowsItsOwnOptions) {
    // The two lists are searched differently: own options must each start a help line, while
    // others must not occur anywhere in the command's part, not even inside a description.
    struct Case {
        std::string command;
        std::vector<std::string> own;
        std::vector<std::string> others;
    };
    // "--freq " for devices ends in a space so that it means that option alone and not the start
    // of "--freqs". In the tone row "--freq HZ" is wanted and "--freqs" forbidden, which works
    // because neither text contains the other.
    const std::vector<Case> cases{
        {"devices", {"--json"}, {"--seconds", "--freq ", "--tolerance", "--interval"}},
        {"meter", {"--seconds S", "--interval MS", "--format text|csv|json"}, {"--json", "--freq"}},
        {"tone",
         {"--freq HZ", "--level DB", "--seconds S", "--mute left|right"},
         {"--json", "--interval", "--freqs", "--dwell"}},
        {"response",
         {"--freqs standard|third-octave|F1,F2,...", "--level DB", "--dwell MS", "--csv FILE",
          "--svg FILE", "--png FILE", "--reference HZ", "--tolerance DB", "--json"},
         {"--seconds", "--mute", "--interval", "--format"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto result = RunCli({c.command, "--help"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::string& out = result.out;
        // The heading divides the text. Without it the cut below would take the whole help as the
        // command's own part, so the test stops if it is absent.
        const std::size_t common = out.find("\ncommon options:\n");
        ASSERT_NE(common, std::string::npos);
        const std::string ownPart = out.substr(0, common);
        for (const std::string& option : c.own) {
            // The line break and two spaces in front demand that the option begins a line of the
            // list; a mention in the middle of another option's description does not count.
            EXPECT_NE(ownPart.find("\n  " + option), std::string::npos) << option;
        }
        for (const std::string& option : c.others) {
            EXPECT_EQ(ownPart.find(option), std::string::npos) << option;
        }
        // Searched from the heading onward, so a common option that was listed among the command's
        // own ones would not be accepted.
        for (const char* option : {"--input NAME|ID", "--rate 44100|48000|96000|192000",
                                   "--settings FILE", "--audio pulse|alsa|loopback", "--help"}) {
            EXPECT_NE(out.find(option, common), std::string::npos) << option;
        }
        // Walks the text line by line. For "ab\ncd\n" the ends found are 2 and 5, giving two
        // lengths of 2, and start then reaches 6, the size, which ends the loop.
        std::size_t start = 0;
        while (start < out.size()) {
            const std::size_t end = out.find('\n', start);
            // The length leaves out the line break, so a line of 79 characters still fits an
            // 80-column terminal.
            EXPECT_LE(end - start, 79u) << out.substr(start, end - start);
            start = end + 1;
        }
    }
}

// Every option the parser knows has its help line, and the help names no option the parser
// does not know.
TEST(CliProgram, TheHelpDescribesEveryOption) {
    // Both lists are sorted because the help is arranged for reading and need not follow the
    // parser's order. Comparing vectors and not sets also catches an option that is listed twice
    // on one side only.
    std::vector<std::string> helped = cli::HelpedOptions();
    std::vector<std::string> known = cli::KnownOptions();
    std::sort(helped.begin(), helped.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(helped, known);
    const std::string usage = cli::UsageText();
    for (const char* command : {"devices", "meter", "tone", "response"}) {
        // The line break, the indent and " [" pin the command's own line in the usage, so a
        // command that is merely mentioned in running text is not enough.
        EXPECT_NE(usage.find(std::string("\n  ") + command + " ["), std::string::npos) << command;
    }
}

// The sound system: SONIVEL_AUDIO as the window reads it, --audio over it; an unknown value
// named, then the usual choice.
TEST(CliProgram, SoundSystemFromTheEnvironmentAndTheOption) {
    // An empty firstOutLine means that neither the status nor the output is checked. An empty
    // firstErrLine is still checked and demands silence.
    struct Case {
        const char* environment;
        std::vector<std::string> arguments;
        std::string firstOutLine;
        std::string firstErrLine;
    };
    // In the last row the program falls back to the usual choice, which depends on the machine the
    // test runs on. Only the warning is the same everywhere, so only that is expected.
    const std::vector<Case> cases{
        {"loopback", {"devices"}, "sound system: Loopback", ""},
        {"alsa", {"devices", "--audio", "loopback"}, "sound system: Loopback", ""},
        {"bogus",
         {"devices", "--audio", "loopback"},
         "sound system: Loopback",
         ""}, // the option decides: the variable is not read
        {"bogus",
         {"devices"},
         "",
         P + "SONIVEL_AUDIO=bogus is not one of pulse, alsa, loopback; choosing the sound "
             "system as usual"},
    };
    // The value is copied before the first setenv, which may invalidate the pointer getenv
    // returned. Afterwards the pointer serves only to tell whether the variable was set at all.
    const char* saved = std::getenv("SONIVEL_AUDIO");
    const std::string savedValue = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        // Set in this process, from whose environment the started program gets it. Every row
        // overwrites the value of the row before.
        setenv("SONIVEL_AUDIO", c.environment, 1);
        const auto result = RunCli(c.arguments);
        if (!c.firstOutLine.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(FirstLine(result.out), c.firstOutLine);
        }
        EXPECT_EQ(FirstLine(result.err), c.firstErrLine);
    }
    // Later tests in this process start programs too and must find the environment as it was. A
    // variable that was absent is removed again and not set to an empty text, because the two can
    // be told apart.
    if (saved != nullptr) {
        setenv("SONIVEL_AUDIO", savedValue.c_str(), 1);
    } else {
        unsetenv("SONIVEL_AUDIO");
    }
}

// A tone frequency above half the rate is refused before any device is opened.
TEST(CliProgram, RefusesAToneAboveHalfTheRate) {
    testing::TempFolder folder;
    // 44100 / 2 = 22050, so 22051 is the first frequency refused. The parser's own range for
    // --freq goes up to 96000 and lets it through; only the check against the rate can catch it.
    // The settings file named does not exist in the new folder, so no saved value takes part.
    const auto result = RunCli({"tone", "--audio", "loopback", "--rate", "44100", "--freq", "22051",
                                "--settings", folder / "none.ini"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(FirstLine(result.err),
              P + "--freq: 22051 Hz is not a frequency for the sample rate 44100 (1 to 22050)");
}

// Numbers always with ".", whatever the locale's separator; the read-outs' rounding.
TEST(CliFormat, DecimalsAlwaysWithADot) {
    // Puts the comma in force until the end of the test. With a dot in force, a conversion that
    // follows the locale would pass unnoticed.
    const SeparatorScope comma(',');
    EXPECT_EQ(cli::FixedDot(-20.0004L, 2), "-20.00");
    // Rounding gives a zero with a minus sign; the sign is dropped, so a read-out does not flicker
    // between "-0.00" and "0.00".
    EXPECT_EQ(cli::FixedDot(-0.004L, 2), "0.00");
    // A half in the last place goes away from zero: -6.025 becomes -6.03, not -6.02.
    EXPECT_EQ(cli::FixedDot(-6.025L, 2), "-6.03");
    EXPECT_EQ(cli::FixedDot(1234.5L, 1), "1234.5");
}

TEST(CliFormat, CsvAndJsonQuoting) {
    EXPECT_EQ(cli::CsvField("plain"), "plain");
    EXPECT_EQ(cli::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(cli::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(cli::JsonString("Monitor \"A\"\\\n\x01"), "\"Monitor \\\"A\\\"\\\\\\n\\u0001\"");
}

// The peak of an interval is the highest of its blocks, read with the window's arithmetic;
// the over count counts blocks; the RMS of a full-scale sine is 0 dB.
TEST(CliMeter, IntervalPeakOverAndRms) {
    // The two channels get different calibration factors, so a meter that mixed up left and right
    // would give wrong readings below.
    const std::int32_t factor = CalFactor(0.0);
    cli::IntervalMeter meter(factor, CalFactor(-1.0));
    // Samples are interleaved, left first: 1024 frames take 2048 values. Index 10 is therefore the
    // left and index 11 the right sample of frame 5.
    std::vector<std::int16_t> quiet(2 * 1024, 0);
    std::vector<std::int16_t> loud(2 * 1024, 0);
    quiet[0] = 1000;
    quiet[1] = -1000;
    loud[10] = 32767; // left over
    loud[11] = -5000;
    // The loud block stands between two quiet ones, so a meter that kept only the first or the
    // last block's peak would fail.
    meter.AddBlock(quiet.data(), 1024);
    meter.AddBlock(loud.data(), 1024);
    meter.AddBlock(quiet.data(), 1024);
    // Take hands out the reading and starts a new interval in one step, so nothing is counted
    // twice or lost between two readings.
    const cli::IntervalReading reading = meter.Take();
    EXPECT_EQ(reading.blocks, 3);
    EXPECT_EQ(reading.peakLeft.CalPeak, ReadingFromRawPeak(32767, factor).CalPeak);
    // The peak is a magnitude: the -5000 on the right counts as 5000 and beats the 1000 of the
    // quiet blocks.
    EXPECT_EQ(reading.peakRight.CalPeak, ReadingFromRawPeak(5000, CalFactor(-1.0)).CalPeak);
    // One block of the three reached full scale on the left, so the count is 1. It would stay 1
    // however many samples of that block were over.
    EXPECT_EQ(reading.overLeft, 1);
    EXPECT_EQ(reading.overRight, 0);
    // 32767 is one step short of 32768, about 0.0003 dB, which disappears in two decimals.
    EXPECT_EQ(cli::FixedDot(cli::PeakDb(reading.peakLeft), 2), "0.00");
    EXPECT_EQ(meter.Take().blocks, 0); // the next interval starts empty

    // A tenth of the full amplitude is 20 dB less. Silence has no logarithm, so it shows the floor
    // of -120 dB.
    struct RmsCase {
        double amplitude;
        const char* expected;
    };
    for (const RmsCase c :
         {RmsCase{32768.0, "0.00"}, RmsCase{3276.8, "-20.00"}, RmsCase{0.0, "-120.00"}}) {
        std::vector<std::int16_t> sine(2 * 48000);
        // 1000 Hz at 48000 frames per second is 48 samples a period, so the second holds exactly
        // 1000 periods and no partial one shifts the mean.
        for (std::size_t k = 0; k < 48000; ++k) {
            const double v =
                c.amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(k) / 48000.0);
            // The crest of the 32768 sine falls exactly on a sample (k = 12) and does not fit 16
            // bits; it is held at 32767. The trough, -32768, fits. Converting without the clamp
            // would turn the crest into a large negative value.
            sine[2 * k] = static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
            sine[2 * k + 1] = sine[2 * k];
        }
        cli::IntervalMeter sineMeter(factor, factor);
        // The second goes in as 48 blocks of 1000 frames, so the RMS has to come from a sum
        // carried across blocks.
        for (std::int32_t at = 0; at < 48000; at += 1000) {
            sineMeter.AddBlock(sine.data() + 2 * at, 1000);
        }
        const cli::IntervalReading sineReading = sineMeter.Take();
        EXPECT_EQ(cli::FixedDot(sineReading.rmsLeftDb, 2), c.expected) << c.amplitude;
        EXPECT_EQ(cli::FixedDot(sineReading.rmsRightDb, 2), c.expected) << c.amplitude;
        // The engine's own accumulation over the same frames: the same number.
        std::uint64_t squares = 0;
        // Summed in 64 bits: one square can reach 2^30, and 48000 of them go far beyond 32 bits.
        // The factor is widened before the multiplication for the same reason.
        for (std::size_t k = 0; k < 48000; ++k) {
            squares += static_cast<std::uint64_t>(std::int64_t{sine[2 * k]} * sine[2 * k]);
        }
        // Exact equality, not nearness. It holds because both sides start from the same
        // whole-number sum of squares; a meter that added up rounded values per block could miss
        // it.
        EXPECT_EQ(static_cast<double>(sineReading.rmsLeftDb), RmsLevelDb(squares, 48000, factor));
    }
}

// The reading is filled in by hand, so this checks the text forms alone, apart from the metering.
TEST(CliMeter, LinesInEachFormat) {
    cli::IntervalReading reading;
    reading.blocks = 47;
    // 3277 / 32768 is just above a tenth and shows as -20.00. The raw peak of 0 on the right shows
    // the peak scale's own floor, -89.00, which differs from the RMS floor of -120.00.
    reading.peakLeft = ReadingFromRawPeak(3277, CalFactor(0.0));
    reading.peakRight = ReadingFromRawPeak(0, CalFactor(0.0));
    reading.overLeft = 2;
    reading.rmsLeftDb = -23.0103L;
    reading.rmsRightDb = cli::kRmsFloorDb;
    // A fixed moment, the clock's epoch. Its expected text comes from LocalTimeStamp and not from
    // a literal, so the test holds in every time zone.
    const auto when = std::chrono::system_clock::time_point{};
    const std::string time = cli::LocalTimeStamp(when);
    EXPECT_EQ(cli::MeterLine(cli::OutputFormat::Csv, when, reading),
              time + ",-20.00,-89.00,-23.01,-120.00,2,0,47");
    // JSON numbers hold the same values to 0.01 dB (written by nlohmann-json: -20.0 for -20.00).
    EXPECT_EQ(cli::MeterLine(cli::OutputFormat::Json, when, reading),
              "{\"time\":\"" + time +
                  "\",\"left_peak_db\":-20.0,\"right_peak_db\":-89.0,\"left_rms_db\":-23.01,"
                  "\"right_rms_db\":-120.0,\"left_over\":2,\"right_over\":0,\"blocks\":47}");
    EXPECT_EQ(cli::MeterLine(cli::OutputFormat::Text, when, reading),
              time + "  peak L  -20.00 R  -89.00 dB  rms L  -23.01 R -120.00 dB  over L 2 R 0");
    // An interval that received nothing shows no level at all.
    const cli::IntervalReading empty;
    // The four levels are empty but their commas stay: the row keeps the eight columns of the
    // header, and the counts are still written as 0.
    EXPECT_EQ(cli::MeterLine(cli::OutputFormat::Csv, when, empty), time + ",,,,,0,0,0");
    // In JSON the key stays and holds null, so a reader can tell "nothing received" from a very
    // low level.
    EXPECT_NE(cli::MeterLine(cli::OutputFormat::Json, when, empty).find("\"left_peak_db\":null"),
              std::string::npos);
    EXPECT_EQ(cli::MeterHeader(cli::OutputFormat::Csv),
              "time,left_peak_db,right_peak_db,left_rms_db,right_rms_db,left_over,right_over,"
              "blocks");
}

// The go/no-go verdict of the response command, from given points: judged on the RMS levels
// (a high tone's sample peak reads low where the samples miss its crest), per channel against
// the reference point's same channel.
ResponsePoint Point(double hz, double rmsLeft, double rmsRight, double peakLeft, double peakRight) {
    // Nominal keeps the frequency as asked for, Frequency the whole number that is played. The
    // table names a point by the nominal one, as the 31.5 row below shows. Fields not set here
    // keep their defaults.
    ResponsePoint p;
    p.Nominal = hz;
    p.Frequency = PlayedFrequency(hz);
    p.RmsLeftDb = rmsLeft;
    p.RmsRightDb = rmsRight;
    p.PeakLeftDb = peakLeft;
    p.PeakRightDb = peakRight;
    return p;
}

TEST(CliResponse, ToleranceAgainstTheReference) {
    // Against 1000 Hz the largest RMS differences are -0.05 dB (100 Hz left) and -0.20 dB (10000
    // Hz right). Only the sample peaks at 8000 Hz are further off, by -1.25 dB.
    const std::vector<ResponsePoint> points{
        Point(100, -10.05, -10.00, -10.05, -10.00), Point(1000, -10.00, -10.00, -10.00, -10.00),
        Point(8000, -10.00, -10.00, -11.25, -11.25), Point(10000, -10.00, -10.20, -10.00, -10.20)};
    const auto loose = cli::CheckTolerance(points, 1000, 0.25);
    EXPECT_TRUE(loose.referenceFound);
    EXPECT_TRUE(loose.pass); // 8000 Hz's low sample peak does not count
    // At 0.1 dB the -0.05 still passes and the -0.20 does not. The failure text gives frequency,
    // channel and signed difference.
    const auto tight = cli::CheckTolerance(points, 1000, 0.1);
    EXPECT_FALSE(tight.pass);
    EXPECT_EQ(tight.failures, (std::vector<std::string>{"10000 Hz right: -0.20 dB"}));
    // The reference moves to 10000 Hz, whose right channel reads -10.20. Every other right channel
    // is now 0.20 dB above it, while the left ones stay within 0.05 dB.
    const auto other = cli::CheckTolerance(points, 10000, 0.1);
    EXPECT_EQ(other.failures,
              (std::vector<std::string>{"100 Hz right: 0.20 dB", "1000 Hz right: 0.20 dB",
                                        "8000 Hz right: 0.20 dB"}));
    // 400 Hz is not among the points. Without a reference there is nothing to compare with, and
    // that counts as not passed instead of passed for lack of failures.
    const auto missing = cli::CheckTolerance(points, 400, 1.0);
    EXPECT_FALSE(missing.referenceFound);
    EXPECT_FALSE(missing.pass);

    // A point that carries a note fails whatever it reads, and is named.
    const auto noted = cli::CheckTolerance(points, 1000, 0.25, LevelKind::Rms,
                                           {"", "", "8000 Hz: level unsteady", ""});
    // The notes run parallel to the points by index, so the third one belongs to 8000 Hz. That
    // point reads exactly the reference level and would pass without its note.
    EXPECT_FALSE(noted.pass);
    EXPECT_EQ(noted.failures,
              (std::vector<std::string>{"8000 Hz: the reading carries a note and cannot pass"}));

    // The rows keep the order given, 8000 before 31.5. L-R is taken from the rounded levels, so
    // that it agrees with the columns beside it: -10.00 less -10.01 is 0.01, although the
    // unrounded difference is only 0.002.
    EXPECT_EQ(cli::ResponseTable({points[2], Point(31.5, -10.004, -10.006, -10.0, -10.0)}),
              "Frequency Hz  Left RMS dB  Right RMS dB    L-R dB  Left peak dB  Right peak dB\n"
              "        8000       -10.00        -10.00      0.00        -11.25         -11.25\n"
              "        31.5       -10.00        -10.01      0.01        -10.00         -10.00\n");
}

// --balance: |left - right| of the RMS levels as the table shows them (each rounded to 0.01 dB
// first), at every point; the points outside are named with their difference.
TEST(CliResponse, BalanceAtEveryPoint) {
    // As shown, the differences are 2.75, then -10.00 less -10.51 = 0.51 (0.501 unrounded), then
    // -2.00. The peak of -30.0 in the last point must have no influence.
    const std::vector<ResponsePoint> points{Point(100, -10.00, -12.75, -10.0, -10.0),
                                            Point(1000, -10.004, -10.505, -10.0, -10.0),
                                            Point(10000, -12.00, -10.00, -30.0, -10.0)};
    struct Case {
        double limit;
        std::vector<std::string> failures;
    };
    // The limit itself still passes: 2.75 is accepted at 2.75 and refused at 2.74, and 0.51 is
    // accepted at 0.51. The last point fails by its magnitude but is reported with its sign, which
    // tells the louder channel.
    for (const Case& c : std::vector<Case>{
             {3.0, {}},
             {2.75, {}},
             {2.74, {"100 Hz: left - right 2.75 dB"}},
             {0.5,
              {"100 Hz: left - right 2.75 dB", "1000 Hz: left - right 0.51 dB",
               "10000 Hz: left - right -2.00 dB"}},
             {0.51, {"100 Hz: left - right 2.75 dB", "10000 Hz: left - right -2.00 dB"}}}) {
        SCOPED_TRACE(c.limit);
        const auto verdict = cli::CheckBalance(points, c.limit);
        EXPECT_EQ(verdict.pass, c.failures.empty());
        EXPECT_EQ(verdict.failures, c.failures);
    }
}

// The noise rule: an input that was not quiet before the first tone fails a judged run unless
// --allow-noise is given; a run without a tolerance or a balance is not judged.
TEST(CliResponse, NoiseBeforeTheTonesFailsUnlessAllowed) {
    // A single point that is its own reference and has equal channels: it meets any tolerance or
    // balance, so only the noise can fail this run.
    cli::ResponseOutcome outcome;
    outcome.points = {Point(1000, -10.0, -10.0, -10.0, -10.0)};
    outcome.notQuiet = true;
    // The two levels differ by 0.002 dB but round to different hundredths, -23.01 and -23.02,
    // which shows that the message rounds each channel separately.
    outcome.noiseLeftDb = -23.014;
    outcome.noiseRightDb = -23.016;
    // The arguments are the reference in Hz, the tolerance, the balance limit and whether noise is
    // allowed. A limit that is absent is not judged.
    const auto failed = cli::JudgeResponse(outcome, 1000, 0.5, std::nullopt, false);
    EXPECT_TRUE(failed.judged);
    EXPECT_FALSE(failed.pass);
    EXPECT_EQ(failed.failures,
              (std::vector<std::string>{"the input was not quiet before the first tone (-23.01 dB "
                                        "left, -23.02 dB right): another signal may be in every "
                                        "reading; --allow-noise judges anyway"}));
    EXPECT_TRUE(cli::JudgeResponse(outcome, 1000, 0.5, std::nullopt, true).pass);
    // A balance limit alone makes a run a judged one as well, so the noise fails it just as it
    // does with a tolerance.
    EXPECT_FALSE(cli::JudgeResponse(outcome, 1000, std::nullopt, 0.5, false).pass);
    // With neither limit there is no verdict, so pass means nothing here and only judged is looked
    // at.
    EXPECT_FALSE(cli::JudgeResponse(outcome, 1000, std::nullopt, std::nullopt, false).judged);
    // The document repeats the verdict passed to it and carries the noise levels as numbers
    // rounded to 0.01 dB.
    const auto document = nlohmann::json::parse(cli::ResponseJson(outcome, 1000, failed));
    EXPECT_EQ(document["input_quiet"], false);
    EXPECT_EQ(document["noise_left_db"], -23.01);
    EXPECT_EQ(document["pass"], false);
}

// The pictures come from the plot program beside this one (in the build folder): an SVG
// document of 800 x 500 with the chart's titles and the legend, a PNG of 800 x 500 pixels.
// (That they are the results window's own picture, pixel for pixel, test_cli_plot checks.)
TEST(CliResponse, PicturesFromThePlotProgram) {
    // The points are given out of frequency order and are drawn without being sorted first.
    const std::vector<ResponsePoint> points{Point(20000, -6.0, -7.0, -6.0, -7.0),
                                            Point(20, -6.5, -6.0, -6.5, -6.0),
                                            Point(1000, -6.0, -6.0, -6.0, -6.0)};
    testing::TempFolder folder;
    const std::string binaries = testing::BinaryFolder();
    // A name that a shell would split and a program would take for an option: only ever an
    // argument, it names the file as it is.
    const std::string svgPath = folder / "-r p; x.svg";
    // The kind is passed separately and the folder says where to look for the plot program. The
    // message is filled for a failure, so it is printed if the assertion stops the test.
    const cli::PictureResult svg =
        cli::DrawPicture(points, svgPath, cli::PictureKind::Svg, binaries);
    ASSERT_TRUE(svg.written) << svg.message;
    const std::string document = testing::ReadBytes(svgPath);
    const std::vector<std::string> elements = testing::XmlElements(document);
    ASSERT_FALSE(elements.empty()) << document;
    EXPECT_EQ(elements.front(), "svg");
    EXPECT_NE(document.find("viewBox=\"0 0 800 500\""), std::string::npos);
    // The angle brackets demand that the text fills its element completely. The title is searched
    // without them, so other text may stand beside it.
    for (const char* text :
         {"Frequency response", ">Frequency (Hz)<", ">RMS level (dB)<", ">Left<", ">Right<"}) {
        EXPECT_NE(document.find(text), std::string::npos) << text;
    }

    // Named .svg, asked for as PNG: a PNG all the same.
    const std::string pngPath = folder / "r.png.svg";
    const cli::PictureResult png =
        cli::DrawPicture(points, pngPath, cli::PictureKind::Png, binaries);
    ASSERT_TRUE(png.written) << png.message;
    // The size is read from the file's own bytes, which also proves that the content is a PNG in
    // spite of the name.
    EXPECT_EQ(testing::PngSize(testing::ReadBytes(pngPath)), std::make_pair(800, 500));

    // No points: still the chart with its axes.
    const cli::PictureResult empty =
        cli::DrawPicture({}, folder / "empty.svg", cli::PictureKind::Svg, binaries);
    ASSERT_TRUE(empty.written) << empty.message;
    EXPECT_FALSE(testing::XmlElements(testing::ReadBytes(folder / "empty.svg")).empty());
    // Exactly these three names: no temporary file is left over, and the name with a space and a
    // semicolon made one file and not several.
    EXPECT_EQ(folder.List(), (std::set<std::string>{"-r p; x.svg", "r.png.svg", "empty.svg"}));
}

// A picture that cannot be written, or no plot program: one line that says so, no file.
TEST(CliResponse, PictureFailuresSayWhy) {
    testing::TempFolder folder;
    const std::vector<ResponsePoint> points{Point(1000, -6.0, -6.0, -6.0, -6.0)};
    // The folder "missing" is never created, so it is the writing of the picture that fails, while
    // the plot program itself is there.
    const cli::PictureResult unwritable = cli::DrawPicture(
        points, folder / "missing/r.png", cli::PictureKind::Png, testing::BinaryFolder());
    EXPECT_FALSE(unwritable.written);
    // A failure and an interruption are kept apart: stopped is for a run that was asked to end.
    EXPECT_FALSE(unwritable.stopped);
    // rfind with position 0 is a test for the beginning. What follows the name is the system's
    // reason and is left open.
    EXPECT_EQ(unwritable.message.rfind("Cannot write " + folder / "missing/r.png", 0), 0u)
        << unwritable.message;
    EXPECT_EQ(unwritable.message.find('\n'), std::string::npos);

    // A folder without the program stands in for an installation that lacks it.
    const std::string empty = folder / "bin";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const cli::PictureResult missing =
        cli::DrawPicture(points, folder / "r.png", cli::PictureKind::Png, empty);
    EXPECT_FALSE(missing.written);
    // Both places searched are named in full, beside the executable first and then libexec, so the
    // reader of the message can see where the program would have to be.
    EXPECT_EQ(missing.message, "cannot draw " + folder / "r.png" +
                                   ": the plot program sonivel-plot is not installed (looked for " +
                                   empty + "/sonivel-plot or " + empty +
                                   "/../libexec/sonivel/sonivel-plot)");
    // Only the folder made here is left: neither failure leaves an empty or half-written picture.
    EXPECT_EQ(folder.List(), (std::set<std::string>{"bin"}));
}

// The plot program beside the executable first (the build folder), then in the installed
// libexec folder; only an executable file counts.
TEST(CliResponse, FindsThePlotProgramBesideOrInLibexec) {
    testing::TempFolder folder;
    // mkdir makes one level at a time, so the parents have to come first in the list.
    for (const char* dir : {"/usr", "/usr/bin", "/usr/libexec", "/usr/libexec/sonivel"}) {
        ASSERT_EQ(mkdir((folder.path() + dir).c_str(), 0755), 0) << dir;
    }
    const std::string bin = folder / "usr/bin";
    EXPECT_EQ(cli::FindPlotProgram(bin), std::nullopt);
    const std::string installed = folder / "usr/libexec/sonivel/sonivel-plot";
    testing::WriteBytes(installed, "#!/bin/false\n");
    EXPECT_EQ(cli::FindPlotProgram(bin), std::nullopt); // not executable
    ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    // The path comes back as it was put together, with "/../" in it, so it is compared as text and
    // not in resolved form.
    EXPECT_EQ(cli::FindPlotProgram(bin), bin + "/../libexec/sonivel/sonivel-plot");
    // A folder of mode 0755 has its execute bits set, so checking those bits alone would accept
    // it. The search must see that it is no file and go on to libexec.
    ASSERT_EQ(mkdir((bin + "/sonivel-plot").c_str(), 0755), 0); // a folder is no program
    EXPECT_EQ(cli::FindPlotProgram(bin), bin + "/../libexec/sonivel/sonivel-plot");
    ASSERT_EQ(rmdir((bin + "/sonivel-plot").c_str()), 0);
    // The installed program is still in place, so this shows that the one beside the executable
    // wins and is not merely the only one found.
    testing::WriteBytes(bin + "/sonivel-plot", "#!/bin/false\n");
    ASSERT_EQ(chmod((bin + "/sonivel-plot").c_str(), 0755), 0);
    EXPECT_EQ(cli::FindPlotProgram(bin), bin + "/sonivel-plot");
    // An empty folder name, as when the program's own folder is unknown, finds nothing instead of
    // searching from the root.
    EXPECT_EQ(cli::FindPlotProgram(""), std::nullopt);
    // This program's own folder, from /proc/self/exe.
    EXPECT_EQ(cli::ExecutableFolder(),
              std::filesystem::canonical(testing::BinaryFolder() + "/tests").string());
}

// The child process: arguments as they are (no shell between), the input on its standard
// input, its standard error kept, its status, a bounded wait, and no signal blocked in it.
TEST(CliChildProcess, StatusErrorsTimeoutAndStop) {
    using End = cli::ChildOutcome::End;
    using std::chrono::milliseconds;
    // After -c and the script, "sh" becomes $0 and the rest become "$@". printf repeats its format
    // for each of them, so "a b" comes back as one piece, and $HOME and * unexpanded. cat then
    // copies standard input to standard error, which is the stream RunChild keeps.
    const auto echo = cli::RunChild(
        "/bin/sh",
        {"-c", "printf '%s|' \"$@\" >&2; cat >&2; exit 3", "sh", "a b", "$HOME", ";", "*"},
        "the input\n", milliseconds(10000));
    EXPECT_EQ(echo.end, End::Exited);
    EXPECT_EQ(echo.code, 3);
    EXPECT_EQ(echo.errors, "a b|$HOME|;|*|the input\n");

    // SIGTERM blocked here (as sonivel-cli blocks it for its watcher thread) is not blocked in
    // the child.
    sigset_t term;
    // A blocked signal stays blocked across fork and exec. If RunChild did not clear the mask, the
    // shell's own SIGTERM would stay pending and it would go on to sleep and then exit normally.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &term, &before);
    const auto killed =
        cli::RunChild("/bin/sh", {"-c", "kill -TERM $$; sleep 5"}, "", milliseconds(10000));
    // Puts back exactly the mask from before, whatever it was, so the tests after this one are not
    // affected.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(killed.end, End::Signalled);
    // For a child ended by a signal the code is the signal's number, not an exit status, so end
    // has to be read before code.
    EXPECT_EQ(killed.code, SIGTERM);

    const auto start = std::chrono::steady_clock::now();
    // The child would sleep 30 s and is allowed 0.3 s. The 10 s bound below leaves room for a
    // loaded machine and still proves that the child was ended and not waited out.
    const auto slow = cli::RunChild("/bin/sleep", {"30"}, "", milliseconds(300));
    EXPECT_EQ(slow.end, End::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The callback is asked again and again while the child runs and says stop on its fourth call.
    // A single question at the start would never see it say so.
    int asked = 0;
    const auto stopped =
        cli::RunChild("/bin/sleep", {"30"}, "", milliseconds(30000), [&] { return ++asked > 3; });
    EXPECT_EQ(stopped.end, End::Stopped);
    EXPECT_GT(asked, 3);

    const auto none = cli::RunChild("/nonexistent/program", {}, "", milliseconds(1000));
    // A program that cannot be started is told apart from one that starts and exits with an error;
    // the reason is the system's own text.
    EXPECT_EQ(none.end, End::NotStarted);
    EXPECT_EQ(none.errors, "cannot start it: No such file or directory");
}

// Without the plot program (sonivel-cli alone in a folder): the table printed, the CSV
// written, one line about the picture, status 3.
TEST(CliProgram, ResponseWithoutThePlotProgram) {
    testing::TempFolder folder;
    // The program looks for its helper beside its own executable, so a copy alone in a new folder
    // has none, although the build folder does.
    const std::string lonely = folder / "sonivel-cli";
    // Only the bytes are copied, not the mode; without the chmod that follows the copy could not
    // be started.
    testing::WriteBytes(lonely, testing::ReadBytes(testing::CliProgram()));
    ASSERT_EQ(chmod(lonely.c_str(), 0755), 0);
    testing::CliProcess process({"response", "--audio", "loopback", "--settings",
                                 "/nonexistent/none.ini", "--freqs", "1000", "--dwell", "50",
                                 "--csv", folder / "r.csv", "--png", folder / "r.png"},
                                lonely);
    EXPECT_EQ(process.Wait(), cli::kExitDevice);
    // The whole of standard error: the missing picture is the only complaint, and the table and
    // the CSV file were finished in spite of it.
    EXPECT_EQ(process.Err(), P + "cannot draw " + folder / "r.png" +
                                 ": the plot program sonivel-plot is not installed (looked for " +
                                 folder.path() + "/sonivel-plot or " + folder.path() +
                                 "/../libexec/sonivel/sonivel-plot)\n");
    // A measured run adds the selective, THD, THD+N and phase columns after the six that the
    // hand-made points above show.
    EXPECT_EQ(FirstLine(process.Out()), "Frequency Hz  Left RMS dB  Right RMS dB    L-R dB  "
                                        "Left peak dB  Right peak dB  Left sel dB  Right sel dB  "
                                        "Left THD %  Right THD %  Left THD+N dB  Right THD+N dB  "
                                        "Phase deg");
    // The table after the lines that say where it came from.
    const std::string csv = testing::ReadBytes(folder / "r.csv");
    EXPECT_EQ(csv.rfind("# input: Loopback\r\n", 0), 0u) << csv;
    // The program line is the last of the "#" lines, directly followed by the column header, with
    // CRLF line ends throughout.
    EXPECT_NE(csv.find("\r\n# program: " + cli::VersionText() + "\r\nFrequency (Hz),"),
              std::string::npos)
        << csv;
    // No r.png, not even an empty one.
    EXPECT_EQ(folder.List(), (std::set<std::string>{"sonivel-cli", "r.csv"}));
}

// --json: the points as one JSON document instead of the table, with the verdict.
TEST(CliProgram, ResponseAsOneJsonDocument) {
    const auto result =
        RunCli({"response", "--audio", "loopback", "--settings", "/nonexistent/none.ini", "--freqs",
                "100,1000", "--dwell", "50", "--json", "--tolerance", "0.1"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Must come first: for an empty output size() - 1 would wrap round to npos, the value find
    // gives when it finds nothing, and the next check would pass.
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    // Compared as text because the parsed document no longer tells in which order the keys were
    // written.
    EXPECT_EQ(result.out.rfind("{\"reference_hz\":1000,\"points\":[{\"frequency_hz\":100,", 0), 0u)
        << result.out;
    EXPECT_NE(result.out.find("},{\"frequency_hz\":1000,\"played_hz\":1000,"), std::string::npos);
    const auto document = nlohmann::json::parse(result.out);
    // The reading the verdict judged (the default: the played frequency's own level).
    EXPECT_EQ(document["reading"], "selective");
    EXPECT_EQ(document["pass"], true);
    EXPECT_EQ(document["tolerance_pass"], true);
    EXPECT_EQ(document["input_quiet"], true);
    // The key is there even for a point without a note, so readers need not test for its presence.
    EXPECT_EQ(document["points"][1]["note"], nullptr);
    EXPECT_EQ(document["points"][1]["left_rms_db"], -10.0);
}

// The results say where they came from: the devices (Loopback, asked for), the sound system,
// rate, format, level, dwell, date and program, in the JSON, as the CSV file's leading "#"
// lines, and under the picture's title.
TEST(CliProgram, ResultsDescribeThemselves) {
    testing::TempFolder folder;
    const auto before = std::chrono::system_clock::now();
    const auto result =
        RunCli({"response", "--audio", "loopback", "--settings", folder / "none.ini", "--freqs",
                "100,1000", "--dwell", "50", "--level", "-12.5", "--rate", "44100", "--json",
                "--csv", folder / "r.csv", "--svg", folder / "r.svg"});
    // Stops here on a failed run, since parsing its output would throw and hide the message in
    // standard error.
    ASSERT_EQ(result.status, 0) << result.err;
    const auto source = nlohmann::json::parse(result.out)["source"];
    EXPECT_EQ(source["input"], "Loopback");
    EXPECT_EQ(source["output"], "Loopback");
    EXPECT_EQ(source["sound_system"], "Loopback");
    EXPECT_EQ(source["sample_rate"], 44100);
    EXPECT_EQ(source["sample_format"], "32-bit float");
    EXPECT_EQ(source["level_db"], -12.5);
    EXPECT_EQ(source["dwell_ms"], 50);
    EXPECT_EQ(source["program"], cli::VersionText());
    // The date: local, to the second, within the run.
    const std::string date = source["date"];
    std::tm parsed{};
    ASSERT_NE(strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S%z", &parsed), nullptr) << date;
    // timegm reads the fields as if they were UTC, and taking off the offset gives the true
    // moment: 12:00:00+0200 becomes 12:00 less 7200 s, which is 10:00 UTC. mktime would apply this
    // machine's zone instead.
    const auto stamp = std::chrono::system_clock::from_time_t(timegm(&parsed) - parsed.tm_gmtoff);
    // The stamp has no fraction of a second. A run begun at 10.7 s may be stamped 10, so the
    // earlier bound is rounded down as well.
    EXPECT_GE(stamp, std::chrono::floor<std::chrono::seconds>(before));
    EXPECT_LE(stamp, std::chrono::system_clock::now());

    const std::string csv = testing::ReadBytes(folder / "r.csv");
    // The date is the very text from the JSON document: one stamp is shared by all outputs of a
    // run and not taken anew for each file.
    EXPECT_EQ(csv.rfind("# input: Loopback\r\n# output: Loopback\r\n# sound system: Loopback\r\n"
                        "# sample rate: 44100 Hz\r\n# sample format: 32-bit float\r\n"
                        "# level: -12.5 dB\r\n# dwell: 50 ms\r\n# date: " +
                            date + "\r\n# program: " + cli::VersionText() + "\r\nFrequency (Hz),",
                        0),
              0u)
        << csv;
    // The leading "#" lines must not get in the way of reading the file back: two frequencies, two
    // points.
    EXPECT_EQ(sonivel::ParseResponseCsv(csv).size(), 2u);
    const std::string svg = testing::ReadBytes(folder / "r.svg");
    EXPECT_NE(svg.find("Input Loopback, output Loopback, Loopback"), std::string::npos);
    EXPECT_NE(svg.find("44100 Hz, 32-bit float, -12.5 dB, dwell 50 ms, " + date),
              std::string::npos);
}

// Every output option through sonivel-cli: a link is written through and stays a link (the
// picture too, drawn by the plot program), a device is written directly and stays a device.
TEST(CliProgram, OutputPathsOfEveryKind) {
    testing::TempFolder folder;
    // The targets are relative names that do not exist yet, so writing through the link has to
    // create them, in the folder of the link.
    std::filesystem::create_symlink("table.csv", folder / "csv-link");
    std::filesystem::create_symlink("picture.svg", folder / "svg-link");
    const auto result =
        RunCli({"response", "--audio", "loopback", "--settings", folder / "none.ini", "--freqs",
                "1000", "--dwell", "50", "--csv", folder / "csv-link", "--svg", folder / "svg-link",
                "--png", "/dev/null"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Writing a new file and renaming it over the given path would put a plain file in the link's
    // place.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "csv-link"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "svg-link"));
    EXPECT_NE(testing::ReadBytes(folder / "table.csv").find("\r\nFrequency (Hz),"),
              std::string::npos);
    EXPECT_EQ(testing::XmlElements(testing::ReadBytes(folder / "picture.svg")).front(), "svg");
    // The same danger for a device: it has to be opened and written to, not replaced by a file of
    // that name.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // The two links and their two targets, and no temporary file from the writing.
    EXPECT_EQ(folder.List(),
              (std::set<std::string>{"csv-link", "svg-link", "table.csv", "picture.svg"}));
}

TEST(CliResponse, WritesTheWholeFileOrNothing) {
    testing::TempFolder folder;
    cli::WriteFileAtomically(folder / "r.csv", "a\r\n");
    EXPECT_EQ(testing::ReadBytes(folder / "r.csv"), "a\r\n");
    // The folder does not exist, so nothing can be written; the caller learns it from an exception
    // and not from a return value.
    EXPECT_THROW(cli::WriteFileAtomically(folder / "missing/r.csv", "a"), std::runtime_error);
    // The failed write left no trace, and the earlier file is still the only one.
    EXPECT_EQ(folder.List(), (std::set<std::string>{"r.csv"}));
}

} // namespace
} // namespace sonivel

namespace sonivel {
namespace {

TEST(CliArguments, ReadingThdLimitAndAnalyse) {
    const auto response =
        ParseArguments({"response", "--reading", "rms", "--thd-limit", "0.5", "--json"});
    ASSERT_EQ(response.status, 0) << response.error;
    EXPECT_EQ(response.options.response.reading, cli::ReadingChoice::Rms);
    EXPECT_EQ(response.options.response.thdLimit, 0.5);
    const auto plain = ParseArguments({"response"});
    // Without --reading the level of the played frequency itself is judged, and without
    // --thd-limit distortion is not judged at all.
    EXPECT_EQ(plain.options.response.reading, cli::ReadingChoice::Selective);
    EXPECT_FALSE(plain.options.response.thdLimit);

    const auto analyse = ParseArguments(
        {"analyse", "--freq", "997", "--level", "-1", "--seconds", "2.5", "--format", "json"});
    ASSERT_EQ(analyse.status, 0) << analyse.error;
    EXPECT_EQ(analyse.options.command, cli::Command::Analyse);
    EXPECT_EQ(analyse.options.analyse.frequency, 997);
    EXPECT_EQ(analyse.options.analyse.level, -1.0);
    EXPECT_EQ(analyse.options.analyse.seconds, 2.5);
    EXPECT_EQ(analyse.options.analyse.format, cli::OutputFormat::Json);
    // tone and analyse both take --freq; the value must reach only the command that was given.
    EXPECT_FALSE(analyse.options.tone.frequency);
    EXPECT_EQ(ParseArguments({"analyse"}).options.analyse.seconds, 1.0);

    // In each row the second argument is the option at fault, which is what lets the loop look for
    // bad[1] in the message. The rows cover an unknown word, values beyond either end of a range,
    // and options that exist but belong to other commands.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"response", "--reading", "loud"},
                                               {"response", "--thd-limit", "0"},
                                               {"response", "--thd-limit", "101"},
                                               {"analyse", "--seconds", "0.01"},
                                               {"analyse", "--seconds", "61"},
                                               {"analyse", "--freq", "0"},
                                               {"analyse", "--json"},
                                               {"tone", "--reading", "rms"}}) {
        const auto result = ParseArguments(bad);
        EXPECT_EQ(result.status, cli::kExitUsage) << bad[1] << " " << bad.back();
        EXPECT_NE(result.error.find(bad[1]), std::string::npos) << result.error;
    }
}

TEST(CliResponse, ThdLimitAndTheSelectiveVerdict) {
    std::vector<ResponsePoint> points(3);
    // One row per point (100, 200 and 300 Hz), left then right.
    const double thd[3][2] = {{0.01, 0.02}, {0.5, 0.49996}, {71.2, 0.0}};
    const double selective[3][2] = {{-10.0, -10.0}, {-10.0, -10.0}, {-10.3, -9.96}};
    for (std::size_t i = 0; i < 3; ++i) {
        points[i].Nominal = 100.0 * static_cast<double>(i + 1);
        points[i].Frequency = static_cast<std::int32_t>(points[i].Nominal);
        points[i].Analysed = true;
        points[i].ThdLeftPercent = thd[i][0];
        points[i].ThdRightPercent = thd[i][1];
        points[i].SelectiveLeftDb = selective[i][0];
        points[i].SelectiveRightDb = selective[i][1];
        points[i].RmsLeftDb = points[i].RmsRightDb = -10.0; // broadband: flat
    }
    // Judged as shown, to four decimals: 0.49996 shows 0.5000, not above 0.5.
    EXPECT_EQ(cli::ThdAboveLimit(points, 0.5),
              (std::vector<std::string>{"300 Hz left: 71.2000 %"}));
    // The comparison is "above", on the rounded figure: 0.0100 at 100 Hz left equals the limit and
    // is not listed, while 0.0200 is. The 0.49996 is listed as 0.5000, the value it was judged by.
    EXPECT_EQ(cli::ThdAboveLimit(points, 0.01),
              (std::vector<std::string>{"100 Hz right: 0.0200 %", "200 Hz left: 0.5000 %",
                                        "200 Hz right: 0.5000 %", "300 Hz left: 71.2000 %"}));
    EXPECT_TRUE(cli::ThdAboveLimit(points, 100.0).empty());
    // Against 100 Hz the 300 Hz point is off by -0.30 dB on the left and +0.04 dB on the right, so
    // only the left one leaves the 0.1 dB.
    const auto selectiveVerdict = cli::CheckTolerance(points, 100, 0.1, LevelKind::Selective);
    EXPECT_FALSE(selectiveVerdict.pass);
    EXPECT_EQ(selectiveVerdict.failures, (std::vector<std::string>{"300 Hz left: -0.30 dB"}));
    // The same points and the same limit pass on the RMS levels, which are all -10.0: the kind of
    // level passed in decides what is compared.
    EXPECT_TRUE(cli::CheckTolerance(points, 100, 0.1, LevelKind::Rms).pass);
    EXPECT_EQ(cli::ReadingKind(cli::ReadingChoice::Selective), LevelKind::Selective);
    EXPECT_EQ(cli::ReadingKind(cli::ReadingChoice::Peak), LevelKind::Peak);
}

// analyse through the built-in loopback pair, which offers float: the generator's tone comes
// back as it was played, so the level is the tone's peak (TonePeak / 32768), both channels
// alike, and THD+N is the float samples' own rounding (at most -144.5 dB: each sample is off by
// at most 2^-24 of itself).
TEST(CliProgram, AnalyseThroughTheLoopback) {
    for (const char* format : {"json", "csv", "text"}) {
        SCOPED_TRACE(format);
        const auto result =
            RunCli({"analyse", "--audio", "loopback", "--settings", "/nonexistent/none.ini",
                    "--freq", "997", "--level", "-10", "--seconds", "0.5", "--format", format});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Worked out from the whole-number peak the generator really plays and not from the -10
        // asked for, so the rounding of that peak is part of the expectation.
        const std::string expected =
            cli::FixedDot(20.0L * std::log10(TonePeak(-10.0, 0.0) / 32768.0L), 2);
        if (std::string(format) == "json") {
            // Compared as text, because parsing would lose the two fixed decimals of -10.00.
            EXPECT_EQ(result.out.rfind("{\"frequency_hz\":997,\"level_db\":-10.00,", 0), 0u)
                << result.out;
            EXPECT_NE(result.out.find("\"left\":{\"level_db\":" + expected + ","),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("\"right\":{\"level_db\":" + expected + ","),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("\"phase_deg\":0.00,\"polarity\":\"same\""),
                      std::string::npos)
                << result.out;
            const std::size_t thdn = result.out.find("\"thdn_db\":");
            ASSERT_NE(thdn, std::string::npos);
            // 10 is the length of the key with its quotes and colon, so the conversion starts at
            // the value and ends by itself at the first character that is not part of a number.
            const double value = std::strtod(result.out.c_str() + thdn + 10, nullptr);
            // The bound is well above the -144.5 dB of float rounding but out of reach for 16-bit
            // samples, so it also shows that the path stayed in float.
            EXPECT_LT(value, -130.0);
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
        } else if (std::string(format) == "csv") {
            // Two line ends: the header and one row.
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
            EXPECT_EQ(result.out.rfind("frequency_hz,level_db,rate,format,", 0), 0u);
            EXPECT_NE(result.out.find("\n997,-10.00,48000,float32,"), std::string::npos)
                << result.out;
        } else {
            EXPECT_EQ(FirstLine(result.out).rfind("Tone 997 Hz at -10.00 dB, 48000 Hz float", 0),
                      0u)
                << result.out;
            // The value is right-aligned in 12 columns: one of six characters, such as -10.00,
            // gets six spaces in front.
            EXPECT_NE(result.out.find("Level dB        " + std::string(12 - expected.size(), ' ') +
                                      expected),
                      std::string::npos)
                << result.out;
        }
    }
}

} // namespace
} // namespace sonivel
