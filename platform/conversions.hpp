#pragma once
// Text <-> number conversions and the extended-precision maths the program relies on.
// Every conversion uses the decimal separator of the user's locale (LC_NUMERIC), read
// once from the system, and never depends on the process's current C locale.
//
// Floating point: `long double` is the x86-64 80-bit extended type (64-bit significand);
// all rounding is to nearest with ties to even unless a function says otherwise.

#include <cstdint>
#include <string>
#include <string_view>

namespace sonivel {

static_assert(sizeof(long double) >= 10, "long double must be the 80-bit extended type");

// The decimal separator in use: the system locale's, or the one set by
// SetDecimalSeparator (tests, or a user preference).
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// Accepts optional leading and trailing blanks, an optional sign, digits with an optional
// fraction after the decimal separator (at least one digit in all) and an optional
// exponent (E or e, optional sign, digits). Anything else, the empty text and values out
// of the extended range throw ConvertError "'TEXT' is not a valid floating point value".
long double StrToFloat(std::string_view text);
// The same rules without throwing: false when the text does not convert.
bool TryStrToFloat(std::string_view text, long double& value);

// Accepts optional leading blanks, an optional sign and decimal digits in the signed 32-bit
// range. Trailing blanks, other characters and the empty text throw ConvertError
// "'TEXT' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, std::int32_t& value);

std::string IntToStr(std::int64_t value);

// Fixed notation with `digits` digits after the separator (precision 7 significant digits
// at most before the separator): rounded half away from zero on the value's exact decimal
// expansion, "-" before a negative value, at least one digit before the separator, no
// thousands separators, and never a negative zero ("0.0", not "-0.0").
std::string FloatToStrFixed(long double value, int digits);
// FormatFloat with the pattern "0.0": the same as FloatToStrFixed(value, 1).
std::string FormatFloat00(long double value);

// Nearest integer, halves to even. NaN gives 0; values beyond the 64-bit range saturate.
std::int64_t Round(long double value);

// base to the power exponent in extended precision; an exponent of exactly 0 gives exactly 1.
long double Power(long double base, long double exponent);

long double Log10(long double value);

// True when a double holds `value`'s magnitude (it may still round): |value| is at most the
// largest double. False for NaN and the infinities too.
bool FitsInDouble(long double value);

// `value` as a double, rounded to nearest (ties to even); beyond the double range it becomes
// the infinity of its sign rather than an undefined conversion. NaN stays NaN.
double NarrowToDouble(long double value);

} // namespace sonivel
