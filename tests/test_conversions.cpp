// Text <-> number conversions, Round and Power.

#include "platform/conversions.hpp"
#include "platform/errors.hpp"

#include "separator_scope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonivel {
namespace {

// Drives the conversions with tables of texts and values, for accepted and refused input alike.
// The decimal separator is shared state that the functions read for themselves, so the tests set
// it through a SeparatorScope around the calls. The Try functions report failure by their result,
// while StrToFloat and StrToInt throw a ConvertError that quotes the text. Two rounding rules live
// side by side and must not be merged: number to text rounds halves away from zero, Round takes
// them to the even neighbour.
struct FloatCase {
    const char* text;
    char separator;
    bool ok;
    long double value;
};

// Blanks are allowed at both ends but not inside, and a tab is not a blank. Only the separator in
// force is accepted, so "1.5" fails under a comma. Hex, inf and nan are refused although strtold
// would take them, and so is 1e99999, which lies beyond the range of long double.
TEST(StrToFloat, AcceptsAndRefusesTexts) {
    const FloatCase cases[] = {
        {"0", '.', true, 0.0L},
        {" -1", '.', true, -1.0L},
        {"-1 ", '.', true, -1.0L},
        {"  +2.5  ", '.', true, 2.5L},
        {"-12.34", '.', true, -12.34L},
        {".5", '.', true, 0.5L},
        {"5.", '.', true, 5.0L},
        {"1e3", '.', true, 1000.0L},
        {"1E-2", '.', true, 0.01L},
        {"-1.5e+1", '.', true, -15.0L},
        {"-1,5", ',', true, -1.5L},
        {"0,25", ',', true, 0.25L},
        {"", '.', false, 0},
        {"   ", '.', false, 0},
        {"abc", '.', false, 0},
        {"-", '.', false, 0},
        {".", '.', false, 0},
        {"1e", '.', false, 0},
        {"1e+", '.', false, 0},
        {"1 2", '.', false, 0},
        {"1.5", ',', false, 0},
        {"-1,5", '.', false, 0},
        {"\t1", '.', false, 0},
        {"0x10", '.', false, 0},
        {"1e99999", '.', false, 0},
        {"--1", '.', false, 0},
        {"inf", '.', false, 0},
        {"nan", '.', false, 0},
    };
    for (const auto& c : cases) {
        // The scope belongs to one row, so a comma row cannot leak its separator into the next.
        SeparatorScope scope(c.separator);
        long double value = 0;
        EXPECT_EQ(TryStrToFloat(c.text, value), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            // Exact comparison is intended: the parsed value must be the very number the compiler
            // makes of the same literal.
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        }
    }
}

// The blanks must survive into the message, so the text has to be quoted before any trimming.
TEST(StrToFloat, ErrorMessageQuotesTheTextAsGiven) {
    try {
        StrToFloat(" x1 ");
        FAIL() << "no error raised";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "' x1 ' is not a valid floating point value");
    }
}

// A detour through double would fail here: the double nearest 0.1 is off by about 5.6e-18, which
// long double can still tell apart.
TEST(StrToFloat, IsCorrectlyRoundedToExtended) {
    SeparatorScope scope('.');
    EXPECT_EQ(StrToFloat("0.1"), 0.1L);
    EXPECT_EQ(StrToFloat("-0.55"), -0.55L);
}

struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

// Stricter than StrToFloat: leading blanks pass, but "1000 " with a trailing one is refused. Both
// ends of the 32-bit range are accepted and one step beyond each is not; the twenty nines do not
// fit in 64 bits either, so a wider intermediate alone would not catch them.
TEST(StrToInt, AcceptsAndRefusesTexts) {
    const IntCase cases[] = {
        {"0", true, 0},
        {"1000", true, 1000},
        {"   1000", true, 1000},
        {"-5", true, -5},
        {"+7", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"1000 ", false, 0},
        {"10.5", false, 0},
        {"1e3", false, 0},
        {"$10", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        }
    }
    try {
        StrToInt("12a");
        FAIL() << "no error raised";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
}

struct FixedCase {
    long double value;
    char separator;
    const char* text;
};

// The sign is dropped when all the digits shown are zero: -0.04 gives "0.0", but -0.05 rounds to
// "-0.1" and keeps it. A carry may lengthen the number, as 9.96 becomes "10.0".
TEST(FloatToStrFixed, RoundsHalfAwayFromZeroWithoutNegativeZero) {
    const FixedCase cases[] = {
        {0.0L, '.', "0.0"},
        {-0.0L, '.', "0.0"},
        {-0.04L, '.', "0.0"},
        {-0.000265L, '.', "0.0"},
        {0.25L, '.', "0.3"},
        {-0.25L, '.', "-0.3"},
        {0.75L, '.', "0.8"},
        {-89.0L, '.', "-89.0"},
        {-90.309L, '.', "-90.3"},
        {-6.0206L, '.', "-6.0"},
        {-0.05L, '.', "-0.1"},
        {9.96L, '.', "10.0"},
        {-99.96L, '.', "-100.0"},
        {-12.34L, '.', "-12.3"},
        {-12.34L, ',', "-12,3"},
        {-10.0L, '.', "-10.0"},
        {1234567.0L, '.', "1234567.0"},
    };
    for (const auto& c : cases) {
        SeparatorScope scope(c.separator);
        EXPECT_EQ(FloatToStrFixed(c.value, 1), c.text) << c.value;
        // FormatFloat00 must agree with FloatToStrFixed at one decimal on every row, the separator
        // included.
        EXPECT_EQ(FormatFloat00(c.value), c.text) << c.value;
    }
    // The double nearest 0.15 lies below the half: it rounds down, not up.
    EXPECT_EQ(FloatToStrFixed(static_cast<long double>(0.15), 1), "0.1");
    // With no decimals the separator goes too. Round(2.5L) gives 2 for the same value.
    EXPECT_EQ(FloatToStrFixed(2.5L, 0), "3");
}

// Input that has no integer result is still defined: NaN gives 0, and values beyond 64 bits, such
// as 1e30 against a maximum of about 9.2e18, stop at the nearer limit.
TEST(Round, HalvesGoToEven) {
    EXPECT_EQ(Round(0.5L), 0);
    EXPECT_EQ(Round(1.5L), 2);
    EXPECT_EQ(Round(2.5L), 2);
    EXPECT_EQ(Round(-2.5L), -2);
    EXPECT_EQ(Round(-3.5L), -4);
    EXPECT_EQ(Round(10361.85L), 10362);
    EXPECT_EQ(Round(std::numeric_limits<long double>::quiet_NaN()), 0);
    EXPECT_EQ(Round(1e30L), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Round(-1e30L), std::numeric_limits<std::int64_t>::min());
}

// The first four results must be exact, without a tolerance. In the last check the subtraction is
// done in long double and only the tiny difference is cast; casting both sides first would hide
// errors, as doubles near 0.316 are about 5.6e-17 apart and the tolerance is 1e-19.
TEST(Power, ExactCasesAndExtendedPrecision) {
    EXPECT_EQ(Power(10.0L, 0.0L), 1.0L);
    EXPECT_EQ(Power(0.0L, 0.0L), 1.0L);
    EXPECT_EQ(Power(10.0L, 2.0L), 100.0L);
    EXPECT_EQ(Power(16384.0L, 0.5L), 128.0L);
    // 10^-0.5 to extended precision.
    EXPECT_NEAR(static_cast<double>(Power(10.0L, -0.5L) - 0.316227766016837933199889354L), 0.0,
                1e-19);
}

TEST(NarrowToDouble, RoundsInRangeAndSaturatesBeyondIt) {
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Doubling this limit stays finite in long double, whose exponent range is wider, so the rows
    // below reach past double without being infinite themselves.
    const long double maxL = static_cast<long double>(kMax);
    struct Case {
        long double value;
        double narrowed;
        bool fits;
    };
    const Case cases[] = {
        {0.0L, 0.0, true},
        {-12.5L, -12.5, true},
        {0.1L, 0.1, true}, // the extended value rounds to the nearest double
        {maxL, kMax, true},
        {-maxL, -kMax, true},
        {maxL * 2.0L, kInf, false},
        {-maxL * 2.0L, -kInf, false},
        {static_cast<long double>(kInf), kInf, false},
        {1e4000L, kInf, false},
        {-1e4000L, -kInf, false},
    };
    // Infinity narrows to itself and yet does not fit: FitsInDouble asks for a finite result.
    for (const Case& c : cases) {
        EXPECT_EQ(NarrowToDouble(c.value), c.narrowed) << c.value;
        EXPECT_EQ(FitsInDouble(c.value), c.fits) << c.value;
    }
    // NaN is unequal even to itself, so it cannot be a row of the table and is tested with isnan.
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(NarrowToDouble(nan)));
    EXPECT_FALSE(FitsInDouble(nan));
}

// The last character alone decides. A closing bracket, a blank or existing punctuation leaves the
// text as it is, and an empty text stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterALetterOrDigit) {
    EXPECT_EQ(ErrorBoxText("'x' is not a valid integer value"),
              "'x' is not a valid integer value.");
    EXPECT_EQ(ErrorBoxText("Unable to write to /a/b.ini"), "Unable to write to /a/b.ini.");
    EXPECT_EQ(ErrorBoxText("ends with a blank "), "ends with a blank ");
    EXPECT_EQ(ErrorBoxText("done."), "done.");
    EXPECT_EQ(ErrorBoxText("stop!"), "stop!");
    EXPECT_EQ(ErrorBoxText("(x)"), "(x)");
    EXPECT_EQ(ErrorBoxText("value 5"), "value 5.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

} // namespace
} // namespace sonivel
