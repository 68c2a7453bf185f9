#pragma once
// Machine-readable text for sonivel-cli: numbers always with "." as the decimal separator
// (whatever the locale), CSV fields quoted as RFC 4180 asks, JSON through nlohmann-json, local
// time stamps in ISO 8601 with milliseconds.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace sonivel::cli {

// Fixed notation with `digits` digits after a "." (the program's own rounding: half away
// from zero on the value's exact decimal expansion, no "-0.00").
std::string FixedDot(long double value, int digits);

// A CSV field: as it is, or in double quotes (inner quotes doubled) when it holds a comma, a
// quote, CR or LF.
std::string CsvField(std::string_view text);

// A JSON string literal, quotes included (nlohmann-json's escaping; bytes that are not
// UTF-8 become U+FFFD).
std::string JsonString(std::string_view text);

// A level for a JSON document: the value as FixedDot shows it to 0.01 dB, as a number.
double JsonDb(long double value);

// A JSON document on one line (bytes that are not UTF-8 become U+FFFD).
std::string JsonText(const nlohmann::ordered_json& document);

// Local date and time with milliseconds: "2026-12-14T10:31:57.123".
std::string LocalTimeStamp(std::chrono::system_clock::time_point when);

} // namespace sonivel::cli
