#pragma once
// The command line of sonivel-cli: a pure parser from the argument list to the options of one
// command, or a usage error with a one-line message that names the offending option. No audio,
// no files, no output: main() prints what the parser answers.

#include "audio/audio_choice.hpp"
#include "measure/response.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonivel::cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitOutOfTolerance = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDevice = 3;

enum class Command { None, Devices, Meter, Tone, Response, Analyse, Check };
enum class OutputFormat { Text, Csv, Json };
// The sound system asked for with --audio (Automatic: not given).
using AudioChoice = sonivel::AudioChoice;
enum class MuteChoice { None, Left, Right };
enum class FreqPreset { Standard, ThirdOctave, List };
enum class ResponseMethod { Stepped, Sweep };
// The level a response point is read by: the played frequency's own (selective), or the
// broadband RMS or sample peak.
enum class ReadingChoice { Selective, Rms, Peak };

// Options every command takes.
struct CommonOptions {
    std::optional<std::string> input;  // a device name as listed, or its id
    std::optional<std::string> output; // the same for the output
    std::optional<std::int32_t> rate;  // one of the supported rates
    std::optional<std::string> settings;
    AudioChoice audio = AudioChoice::Automatic;
};

struct DevicesOptions {
    bool json = false;
};

struct MeterOptions {
    std::optional<double> seconds; // none: until interrupted
    std::int32_t intervalMs = 1000;
    OutputFormat format = OutputFormat::Text;
};

struct ToneOptions {
    std::optional<std::int32_t> frequency; // none: the window's frequency
    std::optional<double> level;           // none: the window's level
    std::optional<double> seconds;         // none: until interrupted
    MuteChoice mute = MuteChoice::None;
};

struct ResponseOptions {
    FreqPreset preset = FreqPreset::Standard;
    std::vector<std::int32_t> frequencies; // the list given with --freqs F1,F2,...
    std::optional<double> level;
    std::int32_t dwellMs = kDefaultDwellMs;
    std::optional<std::string> csvPath;
    std::optional<std::string> svgPath;
    std::optional<std::string> pngPath;
    std::int32_t referenceHz = 1000;
    std::optional<double> tolerance;
    std::optional<double> balance; // |left - right| limit in dB at every point
    bool allowNoise = false;       // judge even when the input was not quiet before the tones
    bool json = false;             // one JSON document instead of the table
    // The exponential sweep instead of stepped sines (--method sweep); its options.
    ResponseMethod method = ResponseMethod::Stepped;
    bool presetGiven = false;           // --freqs given (a sweep reads third octaves otherwise)
    std::optional<double> sweepSeconds; // none: 2 s
    std::int32_t smoothing = 0;         // 1/N octave, 0 for none
    std::optional<std::string> irPath;  // the impulse responses as a float WAV
    bool harmonics = false;             // H2 ... H5 and THD at each frequency
    ReadingChoice reading = ReadingChoice::Selective; // what --tolerance judges
    std::optional<double> thdLimit;                   // in per cent, on either channel
};

// analyse: one tone played and read back: level, THD, THD+N, noise, phase, latency.
struct AnalyseOptions {
    std::optional<std::int32_t> frequency; // none: the window's frequency
    std::optional<double> level;           // none: the window's level
    double seconds = 1.0;                  // measured after the tone has settled
    OutputFormat format = OutputFormat::Text;
};

// check: the sound-card test, graded by limits.
struct CheckOptions {
    std::optional<std::string> limitsPath; // INI or JSON; none: the default limits
    std::optional<std::string> htmlPath;
    std::optional<double> level; // the THD tone's level in dB (default -1)
    bool json = false;
    bool fixVolume = false; // sets the devices and streams to 100 % for the run, restored after
};

struct Options {
    Command command = Command::None;
    bool help = false;
    bool version = false;
    CommonOptions common;
    DevicesOptions devices;
    MeterOptions meter;
    ToneOptions tone;
    ResponseOptions response;
    AnalyseOptions analyse;
    CheckOptions check;
};

// What the parser answers: status kExitOk with the options, or kExitUsage with a one-line
// message ("sonivel-cli: --rate: ...").
struct ParseResult {
    int status = kExitOk;
    Options options;
    std::string error;
};

// Parses the arguments after the program name. Options take their value as the next argument
// or after "=" ("--rate 48000", "--rate=48000"); common options may stand before or after the
// command. "--help" and "--version" win over everything else that parses.
ParseResult ParseArguments(const std::vector<std::string>& arguments);

// The usage text printed by --help: every command with its options, the common options.
std::string UsageText();
// The help of one command ("sonivel-cli meter --help"): its own options, then the common ones.
std::string CommandUsageText(Command command);
// The line after a usage error's message, pointing to --help.
std::string TryHelpText();
// The options the help describes, and the options the parser knows (the same set).
std::vector<std::string> HelpedOptions();
std::vector<std::string> KnownOptions();

// "sonivel-cli 1.25": the program's name and version.
std::string VersionText();

// The limits the parser holds numbers to.
inline constexpr std::int32_t kMinIntervalMs = 100;
inline constexpr std::int32_t kMaxIntervalMs = 60000;
inline constexpr double kMinLevelDb = -50.0;
inline constexpr double kMaxLevelDb = 0.0;
inline constexpr std::int32_t kMinFrequency = 1;
inline constexpr std::int32_t kMaxFrequency = 96000;
inline constexpr std::int32_t kMinDwellMs = 10;
inline constexpr std::int32_t kMaxDwellMs = 60000;
inline constexpr double kMaxSeconds = 1e7; // about 116 days
inline constexpr double kMinAnalyseSeconds = 0.05;
inline constexpr double kMaxAnalyseSeconds = 60.0;

} // namespace sonivel::cli
