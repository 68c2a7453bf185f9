#pragma once
// Where a measured result came from: the devices, the sound system, the stream format, the
// tone's level and dwell, the date and the program. The plain record the window and
// sonivel-cli both write beside their results: in the JSON document, as leading "#" lines of
// the CSV file (which the CSV reader skips, and the plot program reads back for its title),
// above the results window's table and on the picture.

#include "core/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonivel {

struct ResultSource {
    std::string input;       // the input device's name as listed
    std::string output;      // the output device's name
    std::string soundSystem; // "PulseAudio 16.1 on PipeWire 0.3.65", "ALSA", "Loopback"
    std::int32_t sampleRate = 0;
    std::string sampleFormat; // "16-bit integer"
    double levelDb = 0.0;     // the generator level played
    std::int32_t dwellMs = 0;
    std::string date;    // local, ISO 8601 with the offset: "2026-12-14T21:31:03+0100"
    std::string program; // "sonivel-cli 1.25", "Sonivel 1.25"
    // Why the points stop short of the run's plan ("5 of 18 frequencies measured; cancelled");
    // empty for a run that went to its end.
    std::string incomplete;
};

// The stream format the response runs in.
inline constexpr const char* kResponseSampleFormat = "16-bit integer";
inline constexpr const char* kFloatSampleFormat = "32-bit float";

// The results' name of a stream's sample format: kResponseSampleFormat or kFloatSampleFormat.
inline const char* SampleFormatText(SampleFormat sample) {
    return sample == SampleFormat::Float32 ? kFloatSampleFormat : kResponseSampleFormat;
}

// The local date and time as ResultSource holds it.
std::string SourceDate(std::chrono::system_clock::time_point when);

// The fields in a fixed order as name and text: "input", "output", "sound system",
// "sample rate" ("48000 Hz"), "sample format", "level" ("-10.0 dB"), "dwell" ("300 ms"),
// "date", "program", then "incomplete" for a run that stopped short. Numbers with ".".
std::vector<std::pair<std::string, std::string>> SourceFields(const ResultSource& source);

// The CSV file's leading lines: "# name: text" for each field, each ended by CR LF.
std::string SourceCsvLines(const ResultSource& source);

// Reads the leading "# name: text" lines of a CSV text back (unknown names and a text without
// them give empty fields).
ResultSource ParseSourceCsvLines(std::string_view text);

// For a picture or a window: "Input Monitor of X, output X, PulseAudio 16.1" and
// "48000 Hz, 16-bit integer, -10.0 dB, dwell 300 ms, 2026-12-14T21:31:03+0100, sonivel-cli
// 1.25". Empty for an empty record.
std::string SourceTitle(const ResultSource& source);
// A picture's title for a result: `title` itself, or for a run that stopped short
// "Frequency response (incomplete: 5 of 18 frequencies measured; cancelled)".
std::string ResultTitle(const std::string& title, const ResultSource& source);
std::string SourceSubtitle(const ResultSource& source);

} // namespace sonivel
