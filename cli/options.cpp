#include "cli/options.hpp"

#include "core/geometry.hpp"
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
    std::string message;
};

[[noreturn]] void Fail(const std::string& option, const std::string& what) {
    throw UsageError{std::string(kProgram) + ": " + option + ": " + what};
}

// Numbers on the command line always use "." as the decimal separator, whatever the locale:
// scripts pass the same text on every machine.
bool ParseDecimal(std::string_view text, double& value) {
    if (text.empty() || text.front() == '+') {
        text.remove_prefix(text.empty() ? 0 : 1);
        if (text.empty() || text.front() == '-') {
            return false;
        }
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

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

std::string FormatLimit(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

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
    const bool whole = ParseWhole(text, value);
    if (!whole ||
        std::find(kSupportedRates.begin(), kSupportedRates.end(), value) == kSupportedRates.end()) {
        Fail(option, Quoted(text) + " is not one of 44100, 48000, 96000, 192000");
    }
    return value;
}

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
    bool takesValue = true;
    std::function<void(Options&, const std::string& option, std::string_view value)> apply;
};

const std::map<std::string, OptionRule, std::less<>>& Rules() {
    using C = Command;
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
         {{C::Devices, C::Response},
          false,
          [](Options& o, auto&, auto) {
              (o.command == C::Devices ? o.devices.json : o.response.json) = true;
          }}},
        {"--seconds",
         {{C::Meter, C::Tone},
          true,
          [](Options& o, auto& n, auto v) {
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
         {{C::Meter},
          true,
          [](Options& o, auto& n, auto v) {
              o.meter.format = ChoiceOf<OutputFormat>(n, v,
                                                      {{"text", OutputFormat::Text},
                                                       {"csv", OutputFormat::Csv},
                                                       {"json", OutputFormat::Json}});
          }}},
        {"--freq",
         {{C::Tone},
          true,
          [](Options& o, auto& n, auto v) {
              o.tone.frequency = WholeIn(n, v, kMinFrequency, kMaxFrequency);
          }}},
        {"--level",
         {{C::Tone, C::Response},
          true,
          [](Options& o, auto& n, auto v) {
              const double level = DecimalIn(n, v, kMinLevelDb, kMaxLevelDb, false);
              (o.command == C::Tone ? o.tone.level : o.response.level) = level;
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
              if (v == "standard") {
                  o.response.preset = FreqPreset::Standard;
              } else if (v == "third-octave") {
                  o.response.preset = FreqPreset::ThirdOctave;
              } else {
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
    case Command::None:
        break;
    }
    return "";
}

std::optional<Command> CommandOf(std::string_view word) {
    for (const Command c : {Command::Devices, Command::Meter, Command::Tone, Command::Response}) {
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
            const auto rule = Rules().find(std::string_view(word).substr(0, word.find('=')));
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

Options Parse(const std::vector<std::string>& arguments) {
    Options options;
    options.command = FindCommand(arguments);
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.rfind("--", 0) != 0 || word == "--") {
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
            throw UsageError{std::string(kProgram) + ": " + Quoted(word) + ": unknown command"};
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const auto rule = Rules().find(name);
        if (rule == Rules().end()) {
            throw UsageError{std::string(kProgram) + ": " + name + ": unknown option"};
        }
        const OptionRule& r = rule->second;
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
                value = arguments[++i];
            } else {
                Fail(name, "needs a value");
            }
        } else if (equals != std::string::npos) {
            Fail(name, "takes no value");
        }
        r.apply(options, name, value);
    }
    if (options.command == Command::None && !options.help && !options.version) {
        throw UsageError{std::string(kProgram) + ": no command given"};
    }
    return options;
}

} // namespace

ParseResult ParseArguments(const std::vector<std::string>& arguments) {
    ParseResult result;
    try {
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

std::string UsageText() {
    return "usage: sonivel-cli COMMAND [OPTIONS]\n"
           "\n"
           "commands:\n"
           "  devices [--json]\n"
           "      the input and output devices of the sound system\n"
           "  meter [--seconds S] [--interval MS] [--format text|csv|json]\n"
           "      the calibrated peak and RMS levels and the over counts, every interval\n"
           "  tone [--freq HZ] [--level DB] [--seconds S] [--mute left|right]\n"
           "      plays the generator's sine tone\n"
           "  response [--freqs standard|third-octave|F1,F2,...] [--level DB] [--dwell MS]\n"
           "           [--csv FILE] [--svg FILE] [--png FILE] [--reference HZ] [--tolerance DB]\n"
           "           [--balance DB] [--allow-noise] [--json]\n"
           "      measures the frequency response: a table, or one JSON document;\n"
           "      the pictures as the results window saves them (800 x 500)\n"
           "\n"
           "common options:\n"
           "  --input NAME|ID      the input device (a name as listed, or its id)\n"
           "  --output NAME|ID     the output device\n"
           "  --rate 44100|48000|96000|192000\n"
           "  --settings FILE      the settings file (default: the window's)\n"
           "  --audio pulse|alsa|loopback\n"
           "  --help, --version\n"
           "\n"
           "exit status: 0 success, 1 outside the tolerance, 2 usage error,\n"
           "3 device or stream error, or a file or picture not written, 130/143 interrupted\n";
}

} // namespace sonivel::cli
