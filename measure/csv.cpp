#include "measure/csv.hpp"

#include "platform/conversions.hpp"

namespace sonivel {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += CsvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

std::string CsvDb(double db) {
    return DbText(db, '.');
}

std::string CsvHz(double frequency) {
    const std::string text = DbText(frequency, '.');
    // Two decimals of a nominal frequency: "31.50" -> "31.5", "1000.00" -> "1000".
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '0') {
        trimmed.pop_back();
    }
    if (!trimmed.empty() && trimmed.back() == '.') {
        trimmed.pop_back();
    }
    return trimmed;
}

namespace {

// A level as shown, in hundredths of a dB.
std::int64_t Hundredths(double db) {
    std::string digits;
    for (const char c : DbText(db, '.')) {
        if (c != '.') {
            digits += c;
        }
    }
    return static_cast<std::int64_t>(StrToFloat(digits));
}

// Hundredths of a dB as text: "-0.05", "12.30".
std::string HundredthsText(std::int64_t hundredths) {
    const std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    std::string text = hundredths < 0 ? "-" : "";
    text += IntToStr(magnitude / 100);
    text += '.';
    const std::int64_t rest = magnitude % 100;
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a literal
    // concatenated with a std::string temporary (GCC bug 105329).
    if (rest < 10) {
        text += '0';
    }
    text += IntToStr(rest);
    return text;
}

} // namespace

std::string LeftMinusRightText(double leftDb, double rightDb) {
    return HundredthsText(Hundredths(leftDb) - Hundredths(rightDb));
}

std::string ResponseCsv(const std::vector<ResponsePoint>& points) {
    std::string text = CsvLine({"Frequency (Hz)", "Played (Hz)", "Left peak (dB)",
                                "Right peak (dB)", "Left - right (dB)", "Left RMS (dB)",
                                "Right RMS (dB)", "Left over blocks", "Right over blocks"});
    for (const ResponsePoint& point : points) {
        text += CsvLine({CsvHz(point.Nominal), IntToStr(point.Frequency), CsvDb(point.PeakLeftDb),
                         CsvDb(point.PeakRightDb),
                         LeftMinusRightText(point.PeakLeftDb, point.PeakRightDb),
                         CsvDb(point.RmsLeftDb), CsvDb(point.RmsRightDb),
                         IntToStr(point.OverBlocksLeft), IntToStr(point.OverBlocksRight)});
    }
    return text;
}

} // namespace sonivel
