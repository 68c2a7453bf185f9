/*
 * Turns the command line into an Options value or a one-line usage error, and builds the help
 * texts. ParseArguments runs Parse, which finds the command word first and then walks the
 * arguments in order, looks each option up in Rules() and lets its apply function check and store
 * the value. The first mistake is thrown as a UsageError and caught in ParseArguments, so callers
 * see a status and a message. The help joins the wording in CommandHelps() and OptionHelps() with
 * the command lists in Rules(), so a new option needs an entry in both option tables.
 */
#include "cli/options.hpp"

#include "core/geometry.hpp"
#include "measure/sweep.hpp"
#include "platform/version.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>

namespace sonivel::cli {

namespace {

constexpr const char* kProgram = "sonivel-cli";

// A usage error: the message names the option.
struct UsageError {
    // The whole line for the user, program name included, but without a line end; main adds that.
    std::string message;
};

// Throwing lets a value check give up from inside a rule's apply function without passing a status
// back. Because of [[noreturn]], ChoiceOf can end in a call to this without a return statement.
[[noreturn]] void Fail(const std::string& option, const std::string& what) {
    throw UsageError{std::string(kProgram) + ": " + option + ": " + what};
}

// Numbers on the command line always use "." as the decimal separator, whatever the locale:
// scripts pass the same text on every machine.
bool ParseDecimal(std::string_view text, double& value) {
    // from_chars accepts no leading plus, so one is dropped here. The inner test refuses empty
    // text, a lone "+" and "+-5", which would otherwise be read as -5.
    if (text.empty() || text.front() == '+') {
        text.remove_prefix(text.empty() ? 0 : 1);
        if (text.empty() || text.front() == '-') {
            return false;
        }
    }
    const char* end = text.data() + text.size();
    // The fixed format knows no exponent: in "1e3" the reading stops at the e, ptr is not end, and
    // the text is refused. isfinite is needed because from_chars also reads "inf" and "nan".
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Succeeds when the whole text is one number that fits 32 bits: "1.5" stops at the point and
// "3000000000" overflows, so both give false. After false the value must not be used, since "12x"
// leaves 12 in it.
bool ParseWhole(std::string_view text, std::int32_t& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

std::string Quoted(std::string_view text) {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for "'" + string
    // (GCC bug 105329).
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

// std::to_string writes six decimals, so 100 arrives as "100.000000". Stripping zeros stops at the
// point, which protects the zeros of the 100 itself, and the bare point is then removed.
std::string FormatLimit(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// The high limit is an allowed value; the low one is too unless lowOpen is set. With 0 and 100 and
// lowOpen, "0" fails with "out of range (more than 0 up to 100)" and "100" passes.
double DecimalIn(const std::string& option, std::string_view text, double low, double high,
                 bool lowOpen) {
    double value = 0.0;
    if (!ParseDecimal(text, value)) {
        Fail(option, Quoted(text) + " is not a number");
    }
    if ((lowOpen ? value <= low : value < low) || value > high) {
        Fail(option, Quoted(text) + " is out of range (" + (lowOpen ? "more than " : "") +
                         FormatLimit(low) + (lowOpen ? " up to " : " to ") + FormatLimit(high) +
                         ")");
    }
    return value;
}

// Both limits are allowed values. The message prints the limits it was given, so it follows a
// changed constant by itself.
std::int32_t WholeIn(const std::string& option, std::string_view text, std::int32_t low,
                     std::int32_t high) {
    std::int32_t value = 0;
    if (!ParseWhole(text, value)) {
        Fail(option, Quoted(text) + " is not a whole number");
    }
    if (value < low || value > high) {
        Fail(option, Quoted(text) + " is out of range (" + std::to_string(low) + " to " +
                         std::to_string(high) + ")");
    }
    return value;
}

// Returns at the first exact match, case included. The names are collected on the way, so when the
// loop runs out, names holds the full list for the message, such as "text|csv|json". T has to be
// named by the caller, as it cannot be deduced from a braced list.
template <typename T>
T ChoiceOf(const std::string& option, std::string_view text,
           const std::vector<std::pair<std::string_view, T>>& choices) {
    std::string names;
    for (const auto& [name, value] : choices) {
        if (text == name) {
            return value;
        }
        names += names.empty() ? "" : "|";
        names += name;
    }
    Fail(option, Quoted(text) + " is not one of " + names);
}

std::int32_t RateOf(const std::string& option, std::string_view text) {
    std::int32_t value = 0;
    // The result is tested before the search, because "48000x" is refused and still leaves 48000
    // in value. The message below spells the rates out, as does the help entry of --rate, so a
    // change to kSupportedRates has to be made in those texts too.
    const bool whole = ParseWhole(text, value);
    if (!whole ||
        std::find(kSupportedRates.begin(), kSupportedRates.end(), value) == kSupportedRates.end()) {
        Fail(option, Quoted(text) + " is not one of 44100, 48000, 96000, 192000");
    }
    return value;
}

// Splits at the commas and keeps the order and duplicates as typed. The list has at least one
// entry on return: empty text, "100,,200" and a trailing comma each produce an empty item, which
// ParseWhole refuses.
std::vector<std::int32_t> FrequencyListOf(const std::string& option, std::string_view text) {
    std::vector<std::int32_t> list;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::int32_t value = 0;
        if (!ParseWhole(item, value) || value < kMinFrequency || value > kMaxFrequency) {
            Fail(option, Quoted(item) + " is not a frequency in Hz (" +
                             std::to_string(kMinFrequency) + " to " +
                             std::to_string(kMaxFrequency) + ")");
        }
        list.push_back(value);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return list;
}

// One option: the commands that take it (None: all), whether it takes a value, and what it
// does with the value.
struct OptionRule {
    std::vector<Command> commands; // empty: every command
    // FindCommand reads this too, to step over a value that stands as an argument of its own.
    bool takesValue = true;
    // Parse calls this after it has checked the command. The option name is passed for error
    // messages, and an option without a value gets an empty view. The view points into the
    // argument text, so whatever is kept has to be copied.
    std::function<void(Options&, const std::string& option, std::string_view value)> apply;
};

const std::map<std::string, OptionRule, std::less<>>& Rules() {
    using C = Command;
    // Built on the first call and shared afterwards; std::less<> allows a lookup by string_view
    // without making a string. Functions that choose a target by command treat their last branch
    // as "the remaining one". That holds because Parse has already checked the command against the
    // rule's list, so a command added to such a list needs a branch of its own, or its value lands
    // in another command's options.
    static const std::map<std::string, OptionRule, std::less<>> rules{
        {"--help", {{}, false, [](Options& o, auto&, auto) { o.help = true; }}},
        {"--version", {{}, false, [](Options& o, auto&, auto) { o.version = true; }}},
        {"--input", {{}, true, [](Options& o, auto&, auto v) { o.common.input = std::string(v); }}},
        {"--output",
         {{}, true, [](Options& o, auto&, auto v) { o.common.output = std::string(v); }}},
        {"--rate", {{}, true, [](Options& o, auto& n, auto v) { o.common.rate = RateOf(n, v); }}},
        {"--settings",
         {{},
          true,
          [](Options& o, auto& n, auto v) {
              // An empty name comes from "--settings=" or from an empty argument, and is a usage
              // error rather than a failed open later. The other options that name a file do the
              // same.
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.common.settings = std::string(v);
          }}},
        {"--audio",
         {{},
          true,
          [](Options& o, auto& n, auto v) {
              o.common.audio = ChoiceOf<AudioChoice>(n, v,
                                                     {{"pulse", AudioChoice::Pulse},
                                                      {"alsa", AudioChoice::Alsa},
                                                      {"loopback", AudioChoice::Loopback}});
          }}},
        {"--json",
         {{C::Devices, C::Response, C::Check},
          false,
          [](Options& o, auto&, auto) {
              (o.command == C::Devices    ? o.devices.json
               : o.command == C::Response ? o.response.json
                                          : o.check.json) = true;
          }}},
        {"--limits",
         {{C::Check},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.check.limitsPath = std::string(v);
          }}},
        {"--html",
         {{C::Check},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.check.htmlPath = std::string(v);
          }}},
        {"--fix-volume",
         {{C::Check}, false, [](Options& o, auto&, auto) { o.check.fixVolume = true; }}},
        {"--seconds",
         {{C::Meter, C::Tone, C::Analyse},
          true,
          [](Options& o, auto& n, auto v) {
              // analyse has limits of its own, both ends included, so it is handled before the
              // range that meter and tone share.
              if (o.command == C::Analyse) {
                  o.analyse.seconds =
                      DecimalIn(n, v, kMinAnalyseSeconds, kMaxAnalyseSeconds, false);
                  return;
              }
              // The low end is open: "--seconds 0" is refused instead of meaning an empty or an
              // endless run. Running without a time limit is asked for by leaving the option out.
              const double s = DecimalIn(n, v, 0.0, kMaxSeconds, true);
              (o.command == C::Meter ? o.meter.seconds : o.tone.seconds) = s;
          }}},
        {"--interval",
         {{C::Meter},
          true,
          [](Options& o, auto& n, auto v) {
              o.meter.intervalMs = WholeIn(n, v, kMinIntervalMs, kMaxIntervalMs);
          }}},
        {"--format",
         {{C::Meter, C::Analyse},
          true,
          [](Options& o, auto& n, auto v) {
              (o.command == C::Meter ? o.meter.format : o.analyse.format) =
                  ChoiceOf<OutputFormat>(n, v,
                                         {{"text", OutputFormat::Text},
                                          {"csv", OutputFormat::Csv},
                                          {"json", OutputFormat::Json}});
          }}},
        {"--freq",
         {{C::Tone, C::Analyse},
          true,
          [](Options& o, auto& n, auto v) {
              (o.command == C::Tone ? o.tone.frequency : o.analyse.frequency) =
                  WholeIn(n, v, kMinFrequency, kMaxFrequency);
          }}},
        {"--level",
         {{C::Tone, C::Response, C::Analyse, C::Check},
          true,
          [](Options& o, auto& n, auto v) {
              // One range, both ends included, serves all four commands; only the place of storage
              // differs.
              const double level = DecimalIn(n, v, kMinLevelDb, kMaxLevelDb, false);
              (o.command == C::Tone      ? o.tone.level
               : o.command == C::Analyse ? o.analyse.level
               : o.command == C::Check   ? o.check.level
                                         : o.response.level) = level;
          }}},
        {"--reading",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.reading = ChoiceOf<ReadingChoice>(n, v,
                                                           {{"selective", ReadingChoice::Selective},
                                                            {"rms", ReadingChoice::Rms},
                                                            {"peak", ReadingChoice::Peak}});
          }}},
        {"--thd-limit",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              // Zero is refused and 100 accepted, the same range as for --tolerance and --balance.
              o.response.thdLimit = DecimalIn(n, v, 0.0, 100.0, true);
          }}},
        {"--mute",
         {{C::Tone},
          true,
          [](Options& o, auto& n, auto v) {
              o.tone.mute = ChoiceOf<MuteChoice>(
                  n, v, {{"left", MuteChoice::Left}, {"right", MuteChoice::Right}});
          }}},
        {"--freqs",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              // Set for every form of the value, so a typed "standard" can be told from an option
              // that was left out.
              o.response.presetGiven = true;
              if (v == "standard") {
                  o.response.preset = FreqPreset::Standard;
              } else if (v == "third-octave") {
                  o.response.preset = FreqPreset::ThirdOctave;
              } else {
                  // Whatever is not one of the two names is read as a list, so a misspelt name
                  // fails in FrequencyListOf with the message that it is not a frequency.
                  o.response.preset = FreqPreset::List;
                  o.response.frequencies = FrequencyListOf(n, v);
              }
          }}},
        {"--dwell",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.dwellMs = WholeIn(n, v, kMinDwellMs, kMaxDwellMs);
          }}},
        {"--csv",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.response.csvPath = std::string(v);
          }}},
        {"--svg",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.response.svgPath = std::string(v);
          }}},
        {"--png",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.response.pngPath = std::string(v);
          }}},
        {"--reference",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.referenceHz = WholeIn(n, v, kMinFrequency, kMaxFrequency);
          }}},
        {"--tolerance",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.tolerance = DecimalIn(n, v, 0.0, 100.0, true);
          }}},
        {"--method",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.method = ChoiceOf<ResponseMethod>(
                  n, v, {{"stepped", ResponseMethod::Stepped}, {"sweep", ResponseMethod::Sweep}});
          }}},
        {"--sweep-seconds",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.sweepSeconds = DecimalIn(n, v, kMinSweepSeconds, kMaxSweepSeconds, false);
          }}},
        {"--smoothing",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              // A negative result stands for text that names no smoothing, and is stopped here
              // before it can be stored.
              const std::int32_t smoothing = ParseSmoothing(std::string(v));
              if (smoothing < 0) {
                  Fail(n, Quoted(std::string(v)) + " is not none, 1/48, 1/24, 1/12, 1/6 or 1/3");
              }
              o.response.smoothing = smoothing;
          }}},
        {"--ir",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              if (v.empty()) {
                  Fail(n, "the file name is empty");
              }
              o.response.irPath = std::string(v);
          }}},
        {"--harmonics",
         {{C::Response}, false, [](Options& o, auto&, auto) { o.response.harmonics = true; }}},
        {"--balance",
         {{C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              o.response.balance = DecimalIn(n, v, 0.0, 100.0, true);
          }}},
        {"--allow-noise",
         {{C::Response}, false, [](Options& o, auto&, auto) { o.response.allowNoise = true; }}},
    };
    return rules;
}

// The one spelling of each command word, used for parsing, messages and help. None gives an empty
// string, which an empty argument would equal, so callers that compare must rule None out first. A
// new command needs a case here, a place in the list in CommandOf and an entry in CommandHelps().
const char* CommandName(Command command) {
    switch (command) {
    case Command::Devices:
        return "devices";
    case Command::Meter:
        return "meter";
    case Command::Tone:
        return "tone";
    case Command::Response:
        return "response";
    case Command::Analyse:
        return "analyse";
    case Command::Check:
        return "check";
    case Command::None:
        break;
    }
    return "";
}

// Matches the whole word, case included: "Meter" and "met" are not commands.
std::optional<Command> CommandOf(std::string_view word) {
    for (const Command c : {Command::Devices, Command::Meter, Command::Tone, Command::Response,
                            Command::Analyse, Command::Check}) {
        if (word == CommandName(c)) {
            return c;
        }
    }
    return std::nullopt;
}

// Finds the command word first, so that command options given before it are still checked
// against the right command ("--seconds 5 meter" works as "meter --seconds 5").
Command FindCommand(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.rfind("--", 0) == 0) {
            // Without a "=" find returns npos, and substr then takes the whole word. An unknown
            // option is passed over here without a message; Parse reports it when it gets there.
            const auto rule = Rules().find(std::string_view(word).substr(0, word.find('=')));
            // Without this step a value could pass for the command: in "--input meter tone" the
            // word "meter" is a device name and the command is tone. With "--input=meter" the
            // value is in the same argument, so nothing more is skipped.
            if (rule != Rules().end() && rule->second.takesValue &&
                word.find('=') == std::string::npos) {
                ++i; // skip the option's value
            }
            continue;
        }
        if (const auto command = CommandOf(word)) {
            return *command;
        }
        return Command::None; // reported by the main pass
    }
    return Command::None;
}

// Works strictly from left to right and throws at the first mistake, so a --help further on does
// not hide an earlier error. A repeated option is simply applied again, and the last value wins.
Options Parse(const std::vector<std::string>& arguments) {
    Options options;
    options.command = FindCommand(arguments);
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // A lone "--" is no end-of-options mark here: it takes this branch and ends as an unknown
        // option.
        if (word.rfind("--", 0) != 0 || word == "--") {
            // None is excluded because its name is empty and would match an empty argument. In
            // "meter meter" the first word is consumed as the command, and the second goes on to
            // the errors below.
            if (!commandSeen && options.command != Command::None &&
                word == CommandName(options.command)) {
                commandSeen = true;
                continue;
            }
            if (!word.empty() && word.front() == '-') {
                throw UsageError{std::string(kProgram) + ": " + word + ": unknown option"};
            }
            if (commandSeen) {
                throw UsageError{std::string(kProgram) + ": " + Quoted(word) +
                                 ": unexpected argument"};
            }
            // Reached only when no command was found. FindCommand decides at the first plain word,
            // so a valid command would have been consumed before another plain word could turn up.
            throw UsageError{std::string(kProgram) + ": " + Quoted(word) + ": unknown command"};
        }
        // Only the first "=" splits, so "--csv=a=b.csv" names the file "a=b.csv".
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const auto rule = Rules().find(name);
        if (rule == Rules().end()) {
            throw UsageError{std::string(kProgram) + ": " + name + ": unknown option"};
        }
        const OptionRule& r = rule->second;
        // This must come before apply, whose choice between commands relies on it. An empty list
        // marks a common option, which is accepted with or without a command.
        if (!r.commands.empty() &&
            std::find(r.commands.begin(), r.commands.end(), options.command) == r.commands.end()) {
            if (options.command == Command::None) {
                throw UsageError{std::string(kProgram) + ": " + name +
                                 ": needs a command before it"};
            }
            throw UsageError{std::string(kProgram) + ": " + name + ": not an option of '" +
                             CommandName(options.command) + "'"};
        }
        std::string_view value;
        if (r.takesValue) {
            if (equals != std::string::npos) {
                value = std::string_view(word).substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is the value whatever it starts with, so "--level -20" works
                // without a "=". Moving i on keeps the loop from reading the value again as an
                // option or a command.
                value = arguments[++i];
            } else {
                Fail(name, "needs a value");
            }
        } else if (equals != std::string::npos) {
            // Refused rather than ignored, so "--json=false" cannot switch the option on.
            Fail(name, "takes no value");
        }
        r.apply(options, name, value);
    }
    // Help and version are the two requests that make sense without a command. The test has to
    // wait until the loop has ended, because either may be the last argument.
    if (options.command == Command::None && !options.help && !options.version) {
        throw UsageError{std::string(kProgram) + ": no command given"};
    }
    return options;
}

} // namespace

ParseResult ParseArguments(const std::vector<std::string>& arguments) {
    ParseResult result;
    try {
        // When Parse throws, the assignment does not happen and options keeps its defaults, so
        // check status before using it. Exceptions other than UsageError, such as a failed
        // allocation, pass through to the caller.
        result.options = Parse(arguments);
    } catch (const UsageError& error) {
        result.status = kExitUsage;
        result.error = error.message;
    }
    return result;
}

std::string VersionText() {
    return std::string(kProgram) + " " + kVersion;
}

namespace {

// The help texts: one entry per command and one per option. Which commands take an option
// comes from Rules(); the synopses and the option lists are made from these.
struct CommandHelp {
    Command command;
    const char* summary; // lines of at most 72 characters
};

// The order here is the order in the general help. A summary may hold line breaks but must not end
// with one, since the functions that print it add the last line end themselves.
const std::vector<CommandHelp>& CommandHelps() {
    static const std::vector<CommandHelp> helps{
        {Command::Devices, "the input and output devices of the sound system"},
        {Command::Meter, "the calibrated peak and RMS levels and the over counts, every interval"},
        {Command::Tone, "plays the generator's sine tone"},
        {Command::Response, "measures the frequency response: a table, or one JSON document;\n"
                            "the pictures as the results window saves them (800 x 500)"},
        {Command::Analyse, "plays one tone and reads it back: level, THD, THD+N, noise, the\n"
                           "phase between the channels and the round-trip latency"},
        {Command::Check, "the sound-card test: checks the set-up, then measures response,\n"
                         "noise, dynamic range, THD, IMD, crosstalk and latency; exit 1\n"
                         "when a limit fails, 3 when the set-up check stops it"},
    };
    return helps;
}

struct OptionHelp {
    const char* option;
    const char* argument; // "" for an option without a value
    const char* text;
};

// In the order the help lists them.
const std::vector<OptionHelp>& OptionHelps() {
    // Ranges and defaults are plain text here, so changing a limit or a default elsewhere means
    // changing its line too. An option may appear once although several commands take it, so its
    // wording has to suit each of them.
    static const std::vector<OptionHelp> helps{
        {"--freq", "HZ", "the frequency (default: the window's)"},
        {"--freqs", "standard|third-octave|F1,F2,...", "the frequencies (default standard)"},
        {"--level", "DB", "the generator level, -50 to 0 (default: the window's)"},
        {"--seconds", "S", "stops after S seconds (default: runs until interrupted)"},
        {"--interval", "MS", "one line every MS ms (100 to 60000, default 1000)"},
        {"--format", "text|csv|json", "the form of the lines (default text)"},
        {"--mute", "left|right", "silences one channel"},
        {"--dwell", "MS", "each frequency's reading time (10 to 60000, default 100)"},
        {"--csv", "FILE", "writes the table to FILE as CSV"},
        {"--svg", "FILE", "writes the plot to FILE as SVG"},
        {"--png", "FILE", "writes the plot to FILE as PNG"},
        {"--reference", "HZ", "the frequency levels are judged against (default 1000)"},
        {"--tolerance", "DB", "exit 1 when a level differs from the reference's by more"},
        {"--reading", "selective|rms|peak", "the level --tolerance judges (default selective)"},
        {"--thd-limit", "PCT", "exit 1 when a point's THD is above PCT per cent"},
        {"--method", "stepped|sweep", "stepped sines or one sweep (default stepped)"},
        {"--sweep-seconds", "S", "the sweep's length (default 2)"},
        {"--smoothing", "none|1/48|1/24|1/12|1/6|1/3", "the sweep's octave smoothing"},
        {"--ir", "FILE", "writes the sweep's impulse responses as a float WAV"},
        {"--harmonics", "", "adds the sweep's harmonics H2 to H5 and THD"},
        {"--balance", "DB", "exit 1 when |left - right| at a point is more than DB"},
        {"--allow-noise", "", "judges even when the input was not quiet before the run"},
        {"--limits", "FILE", "the check's limits, INI or JSON (default: built in)"},
        {"--html", "FILE", "writes the check's report to FILE as one HTML page"},
        {"--fix-volume", "",
         "sets the devices and streams to 100 % for the check, then restores them"},
        {"--json", "", "one JSON document instead of the text"},
        {"--input", "NAME|ID", "the input device (a name as listed, or its id)"},
        {"--output", "NAME|ID", "the output device"},
        {"--rate", "44100|48000|96000|192000", "the sample rate (default: the window's)"},
        {"--settings", "FILE", "the settings file (default: the window's)"},
        {"--audio", "pulse|alsa|loopback", "the sound system"},
        {"--help", "", "prints this help, or a command's after its name"},
        {"--version", "", "prints the version and exits"},
    };
    return helps;
}

// A synopsis line may be exactly this long; one character more moves the item to a new line.
constexpr std::size_t kHelpWidth = 79;
// The number of characters before the help text. An option and its argument share the line with
// the text when they take at most 22, the two leading spaces included, which leaves at least one
// space between.
constexpr std::size_t kOptionColumn = 23;

// False for common options, because their command list is empty and the search finds nothing. This
// keeps them out of the synopses and the per-command lists; CommonOptionsText prints them instead.
bool TakesOption(Command command, const std::string& option) {
    const auto rule = Rules().find(option);
    if (rule == Rules().end()) {
        return false;
    }
    const std::vector<Command>& commands = rule->second.commands;
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// An option without a rule is neither common nor a command's own, so an entry in OptionHelps()
// alone is printed nowhere.
bool IsCommon(const std::string& option) {
    const auto rule = Rules().find(option);
    return rule != Rules().end() && rule->second.commands.empty();
}

std::string OptionWithArgument(const OptionHelp& help) {
    std::string text = help.option;
    if (*help.argument != '\0') {
        text += ' ';
        text += help.argument;
    }
    return text;
}

// "  meter [--seconds S] [--interval MS] ...", wrapped below the first option.
std::string Synopsis(Command command) {
    const std::string head = std::string("  ") + CommandName(command);
    std::string text = head;
    std::size_t lineStart = 0;
    for (const OptionHelp& help : OptionHelps()) {
        if (!TakesOption(command, help.option)) {
            continue;
        }
        // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for "x" + string
        // (GCC bug 105329).
        std::string item(1, '[');
        item += OptionWithArgument(help);
        item += ']';
        // The 1 is the space before the item, and the second test keeps the first option on the
        // command's line. For response, the line holds 65 characters after --level; "[--dwell MS]"
        // brings it to 78 and fits, while "[--csv FILE]" would make 91 and wraps. The new line is
        // indented by the length of head, so the items line up under the first one.
        if (text.size() - lineStart + 1 + item.size() > kHelpWidth && text.size() > head.size()) {
            text += "\n";
            lineStart = text.size();
            text += std::string(head.size(), ' ');
        }
        text += ' ';
        text += item;
    }
    return text + "\n";
}

// "  --interval MS        one line every ...": the text in its column, or on the next line
// when the option is too long.
std::string OptionLine(const OptionHelp& help) {
    std::string line(2, ' ');
    line += OptionWithArgument(help);
    // The 1 reserves a space before the text. "  --interval MS" has 15 characters and gets 8
    // spaces; "  --format text|csv|json" has 24, so its text starts on the next line, in the same
    // column.
    if (line.size() + 1 > kOptionColumn) {
        line += "\n";
        line += std::string(kOptionColumn, ' ');
    } else {
        line += std::string(kOptionColumn - line.size(), ' ');
    }
    return line + help.text + "\n";
}

// Shared by the general help and each command's help, so both show the same list in the order of
// OptionHelps().
std::string CommonOptionsText() {
    std::string text = "common options:\n";
    for (const OptionHelp& help : OptionHelps()) {
        if (IsCommon(help.option)) {
            text += OptionLine(help);
        }
    }
    return text;
}

// Puts the indent at the start and after each line break, then ends the last line. Text that
// already ended with a line break would leave an extra line of spaces.
std::string Indented(const std::string& lines, const std::string& indent) {
    std::string text = indent;
    for (const char c : lines) {
        text += c;
        if (c == '\n') {
            text += indent;
        }
    }
    return text + "\n";
}

// The last two are 128 plus the signal number: SIGINT is 2 and SIGTERM is 15.
const char* const kExitStatusText =
    "exit status: 0 success, 1 outside the tolerance, the balance or the THD limit,\n"
    "2 usage error, 3 device or stream error, or a file or picture not written,\n"
    "130/143 interrupted\n";

} // namespace

// Each command gets its wrapped synopsis and, indented below it, its summary. The options
// themselves are explained here only when they are common; the closing hint sends the reader to
// CommandUsageText for the rest.
std::string UsageText() {
    std::string text = "usage: sonivel-cli COMMAND [OPTIONS]\n\ncommands:\n";
    for (const CommandHelp& command : CommandHelps()) {
        text += Synopsis(command.command) + Indented(command.summary, "      ");
    }
    text += '\n';
    text += CommonOptionsText();
    text += "\nRun 'sonivel-cli COMMAND --help' for the options of one command.\n\n";
    return text + kExitStatusText;
}

std::string CommandUsageText(Command command) {
    const auto help =
        std::find_if(CommandHelps().begin(), CommandHelps().end(),
                     [command](const CommandHelp& h) { return h.command == command; });
    // Command::None has no entry and gets the general help, so CommandName is never asked for its
    // empty name below.
    if (help == CommandHelps().end()) {
        return UsageText();
    }
    std::string text = std::string("usage: sonivel-cli ") + CommandName(command) + " [OPTIONS]\n";
    text += std::string(help->summary) + "\n\n";
    // Collected first, so that the heading is printed only when there is an option to put under
    // it.
    std::string own;
    for (const OptionHelp& option : OptionHelps()) {
        if (TakesOption(command, option.option)) {
            own += OptionLine(option);
        }
    }
    if (!own.empty()) {
        text += "options:\n" + own + "\n";
    }
    return text + CommonOptionsText() + "\n" + kExitStatusText;
}

// Brings its own line end, because main prints it as the last thing after the error line.
std::string TryHelpText() {
    return "Try 'sonivel-cli --help' for more information.\n";
}

// The names in the order of the help, while KnownOptions follows the map and is sorted by name.
// Sort this one before comparing the two.
std::vector<std::string> HelpedOptions() {
    std::vector<std::string> options;
    for (const OptionHelp& help : OptionHelps()) {
        options.emplace_back(help.option);
    }
    return options;
}

// Taken from the rules, so this is exactly the set of options that Parse accepts, dashes included.
std::vector<std::string> KnownOptions() {
    std::vector<std::string> options;
    for (const auto& [name, rule] : Rules()) {
        options.push_back(name);
    }
    return options;
}

} // namespace sonivel::cli
