#pragma once
// CSV as the measurements write it: comma-separated, "." as the decimal separator whatever
// the locale, UTF-8 text as given, RFC 4180 quoting, lines ended by CR LF.

#include "measure/response.hpp"
#include "measure/result_source.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace sonivel {

// A field as written: enclosed in double quotes, with its quotes doubled, when it holds a
// comma, a double quote, a CR or an LF; otherwise as it is.
std::string CsvField(std::string_view text);

// Fields joined by commas (each quoted as needed) and ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

// A level in dB with two decimals and "." as the separator ("-20.00", "0.00").
std::string CsvDb(double db);

// A frequency as asked: whole numbers without decimals ("1000"), others with as many as
// they need, at most one ("31.5").
std::string CsvHz(double frequency);

// The difference of two levels as shown (each rounded to 0.01 dB first), so that the
// column agrees with the two beside it: "0.05", "-1.20".
std::string LeftMinusRightText(double leftDb, double rightDb);

// The response table: a header line, then one line per point:
// nominal Hz, played Hz, left dB, right dB, left - right dB (peaks, as the read-outs
// compute them), left RMS dB, right RMS dB, left and right over blocks; when any point
// carries the tone analysis, then: left and right selective dB, THD % (four decimals),
// THD+N dB, noise dB, and the right - left phase in degrees (a point without it leaves
// those fields empty).
std::string ResponseCsv(const std::vector<ResponsePoint>& points);
// The same, after the leading "# name: text" lines that say where it came from.
std::string ResponseCsv(const std::vector<ResponsePoint>& points, const ResultSource& source);

// The table's header and a point's fields as ResponseCsv writes them; with `analysis`, the
// tone analysis's columns too (empty for a point without it).
std::vector<std::string> ResponseCsvHeader(bool analysis);
std::vector<std::string> ResponseCsvFields(const ResponsePoint& point, bool analysis);

// What a sweep run reads at a point besides the levels, as a results table adds it after
// ResponseCsv's columns: each channel's phase in degrees (the latency removed, -180 ... 180)
// and THD in dB. NaN where a run has none: the field is left empty.
struct PointCurves {
    double PhaseLeftDeg = std::numeric_limits<double>::quiet_NaN();
    double PhaseRightDeg = std::numeric_limits<double>::quiet_NaN();
    double ThdLeftDb = std::numeric_limits<double>::quiet_NaN();
    double ThdRightDb = std::numeric_limits<double>::quiet_NaN();
};
// "Left phase (deg)", "Right phase (deg)", "Left THD (dB)", "Right THD (dB)".
const std::vector<std::string>& CurvesHeader();
// Phases with one decimal, THD with two; "" for NaN.
std::vector<std::string> CurvesFields(const PointCurves& curves);

// A sweep run's table: ResponseCsv's columns, then CurvesHeader's, each point's row ending
// in CurvesFields of its curves (`curves` parallel to `points`; a point without them leaves
// them empty). Without curves it is ResponseCsv's table, byte for byte.
std::string ResponseCsv(const std::vector<ResponsePoint>& points,
                        const std::vector<PointCurves>& curves);
// The same, after the leading "# name: text" lines that say where it came from.
std::string ResponseCsv(const std::vector<ResponsePoint>& points,
                        const std::vector<PointCurves>& curves, const ResultSource& source);

// Reads the response table back: leading "#" lines skipped (line numbers count them), either
// header ResponseCsv writes (further columns after it are allowed and not read; every line
// then has as many fields as the header), then one line per point
// (lines ended by CR LF or LF, numbers with "." and any number of decimals; the left - right
// column is not read, the levels give it). Throws std::runtime_error naming the line and what
// is wrong ("line 3: 'abc' is not a number").
std::vector<ResponsePoint> ParseResponseCsv(std::string_view text);

} // namespace sonivel
