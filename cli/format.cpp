/*
 * Builds the pieces of machine-readable output: plain numbers, CSV fields, JSON strings and
 * documents, and time stamps. The functions keep nothing between calls, so they can be used in any
 * order. Both JSON writers pass the replace handler, since dump would otherwise throw on bytes
 * that are not UTF-8.
 */
#include "cli/format.hpp"

#include "platform/conversions.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace sonivel::cli {

std::string FixedDot(long double value, int digits) {
    std::string text = FloatToStrFixed(value, digits);
    // The conversion writes the locale's separator and no thousands separators, so the only
    // separator in the text is the decimal one.
    const char separator = DecimalSeparator();
    if (separator != '.') {
        for (char& c : text) {
            if (c == separator) {
                c = '.';
            }
        }
    }
    return text;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    // Inner quotes are written twice, so a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string JsonString(std::string_view text) {
    // Bytes that are not UTF-8 become U+FFFD rather than an invalid document.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(const nlohmann::ordered_json& document) {
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double JsonDb(long double value) {
    return std::stod(FixedDot(value, 2));
}

std::string LocalTimeStamp(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    // floor rounds towards the past, which keeps the milliseconds between 0 and 999 before 1970
    // too: half a second before the epoch gives second -1 and 500 ms, where a plain cast would
    // give 0 and -500.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

} // namespace sonivel::cli
