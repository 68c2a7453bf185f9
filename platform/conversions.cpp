/*
 * Converts between text and numbers with a decimal separator of its own, and narrows or rounds
 * extended values with defined results at the limits. Parsing first rewrites the user's text into
 * C syntax and then hands it to the C library under a fixed "C" locale; printing goes the other
 * way, putting the separator in last. The separator is one process-wide atomic, filled on first
 * use, and SetDecimalSeparator changes it for both directions.
 */
#include "platform/conversions.hpp"

#include "platform/errors.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace sonivel {

namespace {

// The "C" locale as an object, for strtold_l and for printf under uselocale: the process
// locale (which Qt sets from the environment) never reaches our number formats.
locale_t CLocale() {
    // Built once on first use and kept for the life of the process, since callers go on using the
    // handle.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

char SystemDecimalSeparator() {
    // An empty name selects the locale from the environment without changing the process's own
    // locale.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", locale_t{});
    if (user == locale_t{}) {
        return '.';
    }
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // A separator of more than one byte cannot appear in the program's 8-bit texts.
    const char separator =
        (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
    // The radix text belongs to the locale object, so its character is copied out before the
    // object is freed.
    freelocale(user);
    return separator;
}

std::atomic<char>& SeparatorSlot() {
    static std::atomic<char> slot{SystemDecimalSeparator()};
    return slot;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

[[noreturn]] void ThrowNotFloat(std::string_view text) {
    throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Prints with the C locale whatever the process locale is.
std::string PrintFixedC(int precision, long double value) {
    // uselocale switches the calling thread only; the previous locale must be put back before
    // returning.
    const locale_t previous = uselocale(CLocale());
    char small[128];
    int n = std::snprintf(small, sizeof small, "%.*Lf", precision, value);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // snprintf returned the length it needs, so the second call fits; the extra byte is for
        // the terminating zero. A value such as 1e300 with 46 decimals takes this path.
        out.resize(static_cast<std::size_t>(n) + 1);
        n = std::snprintf(out.data(), out.size(), "%.*Lf", precision, value);
        out.resize(static_cast<std::size_t>(n));
    }
    uselocale(previous);
    return out;
}

} // namespace

char DecimalSeparator() {
    return SeparatorSlot().load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char separator) {
    SeparatorSlot().store(separator, std::memory_order_relaxed);
}

// Checks the grammar by hand while building the C form: with ',' as separator, " 3,5e2 " becomes
// "3.5e2" and gives 350. Since only checked characters are copied, forms that strtold would take,
// such as "inf" or "0x10", are refused. `value` is written only on success.
bool TryStrToFloat(std::string_view text, long double& value) {
    const char separator = DecimalSeparator();
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    std::string normal; // the number in C syntax
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        normal += text[i++];
    }
    int digits = 0;
    while (i < n && IsDigit(text[i])) {
        normal += text[i++];
        ++digits;
    }
    if (i < n && text[i] == separator) {
        normal += '.';
        ++i;
        while (i < n && IsDigit(text[i])) {
            normal += text[i++];
            ++digits;
        }
    }
    // Digits on either side of the separator count, so "5." and ".5" pass while a lone separator
    // does not.
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            normal += text[i++];
        }
        int exponentDigits = 0;
        while (i < n && IsDigit(text[i])) {
            normal += text[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    while (i < n && text[i] == ' ') {
        ++i;
    }
    // Anything left after the trailing blanks makes the whole text invalid.
    if (i != n) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long double parsed = strtold_l(normal.c_str(), &end, CLocale());
    if (end == nullptr || *end != '\0' || std::isinf(parsed)) {
        return false; // out of the extended range
    }
    value = parsed;
    return true;
}

long double StrToFloat(std::string_view text) {
    long double value = 0;
    if (!TryStrToFloat(text, value)) {
        ThrowNotFloat(text);
    }
    return value;
}

bool TryStrToInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) {
        return false;
    }
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked at each digit so that a long text cannot overflow the 64-bit sum. 2^31 itself is
        // let through here because "-2147483648" is valid; without the minus sign it is refused
        // below.
        if (magnitude > std::int64_t{1} << 31) {
            return false;
        }
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

std::int32_t StrToInt(std::string_view text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        ThrowNotInteger(text);
    }
    return value;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// Rounds on decimal text instead of on the binary value. For 9.96875 and one digit, `kept` is "99"
// and the next digit is 6, so the carry turns it into "100" and the result is "10.0".
std::string FloatToStrFixed(long double value, int digits) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (digits < 0) {
        digits = 0;
    }
    const bool negative = std::signbit(value);
    // The exact decimal expansion far past the digits kept: a long double of magnitude
    // 1e-7 or more lies at least 1e-28 from any rounding boundary it does not sit on, so
    // 45 extra places show exactly which side of the half it is on.
    std::string exact = PrintFixedC(digits + 45, std::fabs(value));
    const std::size_t point = exact.find('.');
    std::string kept =
        exact.substr(0, point) + exact.substr(point + 1, static_cast<std::size_t>(digits));
    // The first dropped digit alone decides: 5 or more rounds the magnitude up, so 0.25 gives
    // "0.3" and -0.25 gives "-0.3".
    const bool roundUp = exact[point + 1 + static_cast<std::size_t>(digits)] >= '5';
    if (roundUp) {
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9') {
            kept[--k] = '0';
        }
        // All digits were nines, so the number grows by one place at the front.
        if (k == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[k - 1];
        }
    }
    // Counted after the carry, which may have lengthened the integer part.
    const std::size_t intDigits = kept.size() - static_cast<std::size_t>(digits);
    std::string out = kept.substr(0, intDigits);
    if (digits > 0) {
        out += DecimalSeparator();
        out += kept.substr(intDigits);
    }
    // The sign depends on the rounded digits: -0.03125 with one digit keeps "00" and prints as
    // "0.0".
    const bool allZero = kept.find_first_not_of('0') == std::string::npos;
    if (negative && !allZero) {
        out.insert(out.begin(), '-');
    }
    return out;
}

std::string FormatFloat00(long double value) {
    return FloatToStrFixed(value, 1);
}

std::int64_t Round(long double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Rounding comes before the range check because it can reach the limit: 2^63 - 0.5 rounds to
    // 2^63 and must saturate.
    const long double r = std::nearbyint(value);          // the default mode: nearest, ties to even
    constexpr long double limit = 9223372036854775808.0L; // 2^63
    if (r >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Exactly -2^63 is a valid 64-bit value, so only results below it saturate here.
    if (r < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

long double Power(long double base, long double exponent) {
    // Covers every base, zero and NaN included.
    if (exponent == 0.0L) {
        return 1.0L;
    }
    return std::pow(base, exponent);
}

long double Log10(long double value) {
    // Zero gives minus infinity and a negative value gives NaN.
    return std::log10(value);
}

bool FitsInDouble(long double value) {
    return std::fabs(value) <= static_cast<long double>(std::numeric_limits<double>::max());
}

double NarrowToDouble(long double value) {
    constexpr auto largest = static_cast<long double>(std::numeric_limits<double>::max());
    // Any value above the largest double becomes infinite, even one that rounding to nearest would
    // bring back to it. NaN fails both comparisons and reaches the cast.
    if (value > largest) {
        return std::numeric_limits<double>::infinity();
    }
    if (value < -largest) {
        return -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(value);
}

} // namespace sonivel
