/*
 * Turns response points into comma-separated tables and reads such tables back. On the way out, a
 * header list and one list of field texts per point go through CsvLine, which quotes and joins
 * them; the lines that name the source may come first. On the way in, ParseResponseCsv skips those
 * leading lines, matches the header and converts each further line by fixed column positions,
 * throwing on the first bad one. The header lists, the field order in ResponseCsvFields and the
 * indices in ParseResponseCsv describe the same columns, so a change to one needs the same change
 * in the others.
 */
#include "measure/csv.hpp"

#include "platform/conversions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace sonivel {

// Line breaks stay in the text as they are, since the enclosing quotes keep them inside the field.
// As an example, the three characters a"b become "a""b", while an empty text comes back empty and
// without quotes.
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

// The separator goes before each field but the first, so empty fields still hold their place:
// three empty fields give two commas. An empty list gives a bare line end.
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
    // The loop stops at the point, so zeros of the whole part survive: "1000.00" shrinks to
    // "1000." and the step after it drops the point. "0.00" ends as "0" in the same way.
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
    // Works from the written text, so the rounding is exactly that of the level's own column.
    // Dropping the point multiplies by 100: "-0.05" becomes "-005" and then -5. With no separator
    // left, the conversion back does not depend on the locale either.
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
    // The sign is split off first because whole division would lose it for small values: -5 / 100
    // is 0, which has no minus. With the magnitude 5 the parts are "-", "0", ".", "0" and "5".
    const std::int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    std::string text = hundredths < 0 ? "-" : "";
    text += IntToStr(magnitude / 100);
    text += '.';
    const std::int64_t rest = magnitude % 100;
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a literal
    // concatenated with a std::string temporary (GCC bug 105329).
    if (rest < 10) {
        // Without this zero, 1205 would read "12.5" and not "12.05".
        text += '0';
    }
    text += IntToStr(rest);
    return text;
}

} // namespace

// Subtracts in whole hundredths, so no binary rounding enters. For -10.004 and -10.006 the columns
// show -10.00 and -10.01, and the result is "0.01", though the unrounded difference of 0.002 would
// have shown as "0.00".
std::string LeftMinusRightText(double leftDb, double rightDb) {
    return HundredthsText(Hundredths(leftDb) - Hundredths(rightDb));
}

namespace {

// These nine names are both what is written and what the reader compares exactly, so renaming one
// makes tables written earlier unreadable. None holds a comma or a quote, which lets the reader
// split the header at its commas alone.
const std::vector<std::string>& ResponseHeader() {
    static const std::vector<std::string> header{
        "Frequency (Hz)",  "Played (Hz)",       "Left peak (dB)",
        "Right peak (dB)", "Left - right (dB)", "Left RMS (dB)",
        "Right RMS (dB)",  "Left over blocks",  "Right over blocks"};
    return header;
}

// The tone analysis's columns, written after the others when the points carry it.
const std::vector<std::string>& AnalysisHeader() {
    // The length of this list also sets how many empty fields a point without the analysis gets.
    static const std::vector<std::string> header{
        "Left selective (dB)", "Right selective (dB)", "Left THD (%)",
        "Right THD (%)",       "Left THD+N (dB)",      "Right THD+N (dB)",
        "Left noise (dB)",     "Right noise (dB)",     "Right - left phase (deg)"};
    return header;
}

// Works on a copy, since the shared nine-column list must stay as it is for tables without the
// analysis. The result has 18 names, the analysis starting at index 9.
std::vector<std::string> FullHeader() {
    std::vector<std::string> header = ResponseHeader();
    header.insert(header.end(), AnalysisHeader().begin(), AnalysisHeader().end());
    return header;
}

// A number with `digits` decimals and "." as the separator.
std::string DotFixed(double value, int digits) {
    // Formatted with the locale's separator first, which is then replaced, so the text is the same
    // under every locale.
    std::string text = FloatToStrFixed(static_cast<long double>(value), digits);
    const char local = DecimalSeparator();
    std::replace(text.begin(), text.end(), local, '.');
    // A value that rounds to zero is written without a sign ("-0.0" is "0.0").
    if (!text.empty() && text.front() == '-' &&
        text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// Being marked as never returning, it lets callers go on after a failed check as if the value were
// good.
[[noreturn]] void BadLine(std::size_t line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// The views point into the caller's text and are valid only as long as it is. Quotes are not
// interpreted. There is one field more than there are commas, so an empty line gives one empty
// field and a trailing comma gives an empty last one.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                            : comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// A field in quotes for a message. Appended piece by piece: g++ 12 at -O3 reports a false
// -Wrestrict for "'" + string (GCC bug 105329).
std::string QuotedField(std::string_view field) {
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted += '\'';
    quoted += field;
    quoted += '\'';
    return quoted;
}

// Parsing must consume the whole field: the fixed format stops at the "e" of "1e3", so that is
// refused, as are leading blanks and trailing units. The parser does accept "inf" and "nan", hence
// the separate test for a finite value. The locale plays no part.
double DecimalField(std::string_view field, std::size_t line) {
    double value = 0.0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value, std::chars_format::fixed);
    if (field.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        BadLine(line, QuotedField(field) + " is not a number");
    }
    return value;
}

// A decimal such as "3.0" stops at the point and is refused. A number beyond 32 bits comes back as
// a range error and is refused too, as is one below zero.
std::int32_t WholeField(std::string_view field, std::size_t line) {
    std::int32_t value = 0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (field.empty() || ec != std::errc() || ptr != end || value < 0) {
        BadLine(line, QuotedField(field) + " is not a whole number");
    }
    return value;
}

} // namespace

std::vector<ResponsePoint> ParseResponseCsv(std::string_view text) {
    std::vector<ResponsePoint> points;
    std::size_t number = 0;
    bool analysed = false; // the header has the analysis's columns
    std::size_t columns = 0;
    // The leading "#" lines describe where the result came from (SourceCsvLines).
    while (!text.empty() && text.front() == '#') {
        ++number;
        const std::size_t newline = text.find('\n');
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    bool header = true;
    // Each pass takes one line, the first being the header. A last line without a line feed is
    // still read, and a final line feed adds no empty line. An empty line in between counts as a
    // row with one field and fails the field count.
    while (!text.empty()) {
        ++number;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        if (header) {
            header = false;
            // A known header, perhaps followed by columns this reader does not read.
            const auto begins = [&fields](const std::vector<std::string>& known) {
                return fields.size() >= known.size() &&
                       std::equal(known.begin(), known.end(), fields.begin());
            };
            // The longer header is tried first, because a table with the analysis also begins with
            // the nine basic names and would pass the second test as well.
            analysed = begins(FullHeader());
            if (!analysed && !begins(ResponseHeader())) {
                BadLine(number, "not the header of a response table");
            }
            // Taken from the header found, not from the known lists, so rows must also fill
            // columns that are not read. A table with the four curve columns but no analysis has
            // 13.
            columns = fields.size();
            continue;
        }
        const std::size_t expected = columns;
        if (fields.size() != expected) {
            BadLine(number, std::to_string(expected) + " fields expected, " +
                                std::to_string(fields.size()) + " found");
        }
        ResponsePoint point;
        point.Nominal = DecimalField(fields[0], number);
        if (!(point.Nominal > 0.0)) {
            BadLine(number, QuotedField(fields[0]) + " is not a frequency");
        }
        point.Frequency = WholeField(fields[1], number);
        point.PeakLeftDb = DecimalField(fields[2], number);
        point.PeakRightDb = DecimalField(fields[3], number);
        point.RmsLeftDb = DecimalField(fields[5], number);
        point.RmsRightDb = DecimalField(fields[6], number);
        point.OverBlocksLeft = WholeField(fields[7], number);
        point.OverBlocksRight = WholeField(fields[8], number);
        // A point without the analysis has its columns empty.
        if (analysed && !fields[9].empty()) {
            point.Analysed = true;
            // The first analysis field decides for all nine: once it is filled, an empty one among
            // the other eight is an error. The check of the header matters as well, because in a
            // table with curves but no analysis index 9 holds a phase.
            point.SelectiveLeftDb = DecimalField(fields[9], number);
            point.SelectiveRightDb = DecimalField(fields[10], number);
            point.ThdLeftPercent = DecimalField(fields[11], number);
            point.ThdRightPercent = DecimalField(fields[12], number);
            point.ThdnLeftDb = DecimalField(fields[13], number);
            point.ThdnRightDb = DecimalField(fields[14], number);
            point.NoiseLeftDb = DecimalField(fields[15], number);
            point.NoiseRightDb = DecimalField(fields[16], number);
            point.PhaseDeg = DecimalField(fields[17], number);
            // The table has no column for this, so it is derived from the phase: -179.5 degrees
            // counts as inverted, exactly 90 does not.
            point.Inverted = std::fabs(point.PhaseDeg) > 90.0;
        }
        points.push_back(point);
    }
    if (number == 0) {
        BadLine(1, "not the header of a response table");
    }
    return points;
}

std::string ResponseCsv(const std::vector<ResponsePoint>& points, const ResultSource& source) {
    return SourceCsvLines(source) + ResponseCsv(points);
}

std::vector<std::string> ResponseCsvHeader(bool analysis) {
    return analysis ? FullHeader() : ResponseHeader();
}

// The flag comes from the whole table, not from this point, so that every row gets as many fields
// as the header. An analysed point loses its analysis figures here when the flag is false.
std::vector<std::string> ResponseCsvFields(const ResponsePoint& point, bool analysis) {
    std::vector<std::string> fields{CsvHz(point.Nominal),
                                    IntToStr(point.Frequency),
                                    CsvDb(point.PeakLeftDb),
                                    CsvDb(point.PeakRightDb),
                                    LeftMinusRightText(point.PeakLeftDb, point.PeakRightDb),
                                    CsvDb(point.RmsLeftDb),
                                    CsvDb(point.RmsRightDb),
                                    IntToStr(point.OverBlocksLeft),
                                    IntToStr(point.OverBlocksRight)};
    if (analysis) {
        const std::vector<std::string> fromAnalysis =
            point.Analysed ? std::vector<std::string>{CsvDb(point.SelectiveLeftDb),
                                                      CsvDb(point.SelectiveRightDb),
                                                      DotFixed(point.ThdLeftPercent, 4),
                                                      DotFixed(point.ThdRightPercent, 4),
                                                      CsvDb(point.ThdnLeftDb),
                                                      CsvDb(point.ThdnRightDb),
                                                      CsvDb(point.NoiseLeftDb),
                                                      CsvDb(point.NoiseRightDb),
                                                      CsvDb(point.PhaseDeg)}
                           : std::vector<std::string>(AnalysisHeader().size());
        fields.insert(fields.end(), fromAnalysis.begin(), fromAnalysis.end());
    }
    return fields;
}

const std::vector<std::string>& CurvesHeader() {
    static const std::vector<std::string> header{"Left phase (deg)", "Right phase (deg)",
                                                 "Left THD (dB)", "Right THD (dB)"};
    return header;
}

// Infinite values are left empty as well as NaN, so a number written here is one the reader's
// finite test would accept.
std::vector<std::string> CurvesFields(const PointCurves& curves) {
    const auto field = [](double value, int digits) {
        return std::isfinite(value) ? DotFixed(value, digits) : std::string();
    };
    return {field(curves.PhaseLeftDeg, 1), field(curves.PhaseRightDeg, 1),
            field(curves.ThdLeftDb, 2), field(curves.ThdRightDb, 2)};
}

// One analysed point is enough to widen the whole table to 18 columns; the others then get nine
// empty fields. Without points the result is the header line alone.
std::string ResponseCsv(const std::vector<ResponsePoint>& points) {
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    std::string text = CsvLine(ResponseCsvHeader(analysed));
    for (const ResponsePoint& point : points) {
        text += CsvLine(ResponseCsvFields(point, analysed));
    }
    return text;
}

std::string ResponseCsv(const std::vector<ResponsePoint>& points,
                        const std::vector<PointCurves>& curves) {
    if (curves.empty()) {
        return ResponseCsv(points);
    }
    const bool analysed = std::any_of(points.begin(), points.end(),
                                      [](const ResponsePoint& p) { return p.Analysed; });
    std::vector<std::string> header = ResponseCsvHeader(analysed);
    // The curve names go last, so the table still begins with a header that ParseResponseCsv
    // knows, and it can be read back without the curves.
    header.insert(header.end(), CurvesHeader().begin(), CurvesHeader().end());
    std::string text = CsvLine(header);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::vector<std::string> fields = ResponseCsvFields(points[i], analysed);
        // A point beyond the end of the curves gets a default PointCurves, whose NaNs become four
        // empty fields. Curves beyond the last point are not written.
        const std::vector<std::string> more =
            CurvesFields(i < curves.size() ? curves[i] : PointCurves{});
        fields.insert(fields.end(), more.begin(), more.end());
        text += CsvLine(fields);
    }
    return text;
}

std::string ResponseCsv(const std::vector<ResponsePoint>& points,
                        const std::vector<PointCurves>& curves, const ResultSource& source) {
    return SourceCsvLines(source) + ResponseCsv(points, curves);
}

} // namespace sonivel
