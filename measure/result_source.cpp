/*
 * Turns a ResultSource into text and back. SourceFields renders the record as ordered name and
 * text pairs, SourceCsvLines writes those pairs as "#" lines, and ParseSourceCsvLines rebuilds a
 * record from such lines. The names and the unit suffixes are what the parser matches on, so a
 * change to them on one side needs the same change on the other. The title functions compose their
 * captions straight from the record.
 */
#include "measure/result_source.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace sonivel {

namespace {

// Fixed notation with one decimal and "." whatever the locale.
std::string OneDecimal(double value) {
    const double rounded = std::nearbyint(value * 10.0) / 10.0;
    // The division by ten above can leave a value a hair off a whole number of tenths, so this
    // rounds again instead of truncating.
    const long tenths = std::lround(rounded * 10.0);
    const long whole = tenths / 10;
    const long part = tenths < 0 ? -(tenths % 10) : tenths % 10;
    // Integer division drops the sign when the whole part is zero: -0.5 gives tenths -5, whole 0
    // and part 5, so "-0" has to be spelled out to get "-0.5".
    std::string text = (tenths < 0 && whole == 0) ? "-0" : std::to_string(whole);
    return text + "." + std::to_string(part);
}

// Sample format, level, dwell and the incomplete note do not count here: a record holding just
// those still gets no title or subtitle.
bool Empty(const ResultSource& source) {
    return source.input.empty() && source.output.empty() && source.soundSystem.empty() &&
           source.sampleRate == 0 && source.date.empty() && source.program.empty();
}

} // namespace

std::string SourceDate(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // Fills the caller's own struct, where localtime would hand back a shared buffer that another
    // thread could overwrite.
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

std::vector<std::pair<std::string, std::string>> SourceFields(const ResultSource& source) {
    std::vector<std::pair<std::string, std::string>> fields{
        {"input", source.input},
        {"output", source.output},
        {"sound system", source.soundSystem},
        {"sample rate", std::to_string(source.sampleRate) + " Hz"},
        {"sample format", source.sampleFormat},
        {"level", OneDecimal(source.levelDb) + " dB"},
        {"dwell", std::to_string(source.dwellMs) + " ms"},
        {"date", source.date},
        {"program", source.program}};
    // Added only when there is a reason, so a complete run has nine fields and no blank
    // "incomplete" line.
    if (!source.incomplete.empty()) {
        fields.emplace_back("incomplete", source.incomplete);
    }
    return fields;
}

std::string SourceCsvLines(const ResultSource& source) {
    std::string text;
    for (const auto& [name, value] : SourceFields(source)) {
        // One line each: a line break in a device name would end the comment.
        std::string flat = value;
        for (char& c : flat) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        text += "# " + name + ": " + flat + "\r\n";
    }
    return text;
}

ResultSource ParseSourceCsvLines(std::string_view text) {
    ResultSource source;
    // Ends at the first line that does not start with "#", so such lines further down among the
    // data are not read.
    while (!text.empty() && text.front() == '#') {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a line break consumes all the remaining text, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line.remove_prefix(1);
        if (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        // The first ": " splits the line, so a value may contain ": " itself but a field name may
        // not.
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string value(line.substr(colon + 2));
        const auto number = [&](const char* unit) {
            double result = 0.0;
            const std::string suffix = std::string(" ") + unit;
            // Without the expected unit, or with nothing before it, the result stays 0: "48000 Hz"
            // gives 48000, a bare "48000" gives 0.
            if (value.size() > suffix.size() &&
                value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) {
                std::sscanf(value.c_str(), "%lf", &result);
            }
            return result;
        };
        if (name == "input") {
            source.input = value;
        } else if (name == "output") {
            source.output = value;
        } else if (name == "sound system") {
            source.soundSystem = value;
        } else if (name == "sample rate") {
            source.sampleRate = static_cast<std::int32_t>(number("Hz"));
        } else if (name == "sample format") {
            source.sampleFormat = value;
        } else if (name == "level") {
            source.levelDb = number("dB");
        } else if (name == "dwell") {
            source.dwellMs = static_cast<std::int32_t>(number("ms"));
        } else if (name == "date") {
            source.date = value;
        } else if (name == "program") {
            source.program = value;
        } else if (name == "incomplete") {
            source.incomplete = value;
        }
    }
    return source;
}

std::string SourceTitle(const ResultSource& source) {
    if (Empty(source)) {
        return {};
    }
    return "Input " + source.input + ", output " + source.output + ", " + source.soundSystem;
}

std::string ResultTitle(const std::string& title, const ResultSource& source) {
    return source.incomplete.empty() ? title : title + " (incomplete: " + source.incomplete + ")";
}

std::string SourceSubtitle(const ResultSource& source) {
    if (Empty(source)) {
        return {};
    }
    return std::to_string(source.sampleRate) + " Hz, " + source.sampleFormat + ", " +
           OneDecimal(source.levelDb) + " dB, dwell " + std::to_string(source.dwellMs) + " ms, " +
           source.date + ", " + source.program;
}

} // namespace sonivel
