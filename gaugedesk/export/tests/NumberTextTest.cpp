// The CSV writer's number texts against the C library's "%.<p>g": fixed cases, ties and
// decade edges, and a deterministic sweep over floats, scaled values and wide doubles.
#include "NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace
{
// The string is built from the count that general returns, so nothing here relies on a terminator
// in the buffer, and a wrong count shows up as a wrong text.
std::string fast(double value, int precision)
{
    char text[48];
    return std::string(text, size_t(NumberText::general(text, value, precision)));
}

// The precision reaches snprintf as the int argument that the star consumes, so one format string
// serves every precision.
std::string reference(double value, int precision)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    return text;
}
} // namespace

TEST(NumberText, FixedCases)
{
    // The texts pin both notations: with exponent X after rounding, %g writes fixed notation when
    // -4 <= X < precision and drops trailing zeros. 999999.5 at 6 digits is a tie with an odd last
    // digit, so it rounds to 1000000; X is then 6, not below 6, hence "1e+06".
    struct Case {
        double value;
        int precision;
        const char *text;
    };
    const Case cases[] = {
        {0.0, 10, "0"},
        {-0.0, 10, "-0"},
        {1.0, 10, "1"},
        {-2.5, 6, "-2.5"},
        {double(1234.567f), 10, "1234.567017"},
        {double(14.7f), 10, "14.69999981"},
        {double(25.1f), 6, "25.1"},
        {100000.0, 6, "100000"},
        {1000000.0, 6, "1e+06"},
        {1234567890.0, 10, "1234567890"},
        {12345678901.0, 10, "1.23456789e+10"},
        {0.0001, 10, "0.0001"},
        {0.00001234, 6, "1.234e-05"},
        {9.9999999995, 10, "9.999999999"}, // below the tie as a double
        {9.99999999951, 10, "10"},
        {999999.5, 6, "1e+06"},
        {0.5, 1, "0.5"},
        {2.5, 1, "2"}, // a tie goes to the even digit
        {3.5, 1, "4"},
        {1e300, 10, "1e+300"},
        {1e-300, 10, "1e-300"},
        {std::numeric_limits<double>::infinity(), 10, "inf"},
        {-std::numeric_limits<double>::infinity(), 6, "-inf"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fast(c.value, c.precision), c.text) << c.value << " %." << c.precision << "g";
        // Comparing with the library as well ties the hand-written texts to what snprintf really
        // prints.
        EXPECT_EQ(fast(c.value, c.precision), reference(c.value, c.precision)) << c.value;
    }
}

TEST(NumberText, TiesAndDecadeEdgesMatchTheCLibrary)
{
    for (int precision = 1; precision <= 15; ++precision)
        for (int k = -8; k <= 17; ++k) {
            const double power = std::pow(10.0, k);
            // The neighbours on both sides of a power and the multiples just under ten catch a
            // carry into the next decade, which can change the exponent and the notation. The
            // others put a 5 behind the kept digits: 2.5 at one digit gives "2", 1.125 at three
            // gives "1.12".
            for (double v :
                 {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), power * 9.9999999995,
                  power * 9.99999995, power * 0.5, power * 1.5, power * 2.5, power * 1.25, power * 1.125}) {
                EXPECT_EQ(fast(v, precision), reference(v, precision)) << v << " p" << precision;
                EXPECT_EQ(fast(-v, precision), reference(-v, precision)) << -v << " p" << precision;
            }
        }
    // Exact halves at the last kept digit, as sensors' fixed-point steps make them.
    for (int i = 0; i < 20000; ++i) {
        // Sixteenths are exact in binary, so ties are real: 1000.5 at 4 digits must give "1000".
        // The product stays below 2^31, and as 7919 shares no factor with 2000000, no numerator
        // repeats.
        const double v = (i * 7919 % 2000000) / 16.0;
        EXPECT_EQ(fast(v, 4), reference(v, 4)) << v;
        EXPECT_EQ(fast(v, 6), reference(v, 6)) << v;
    }
}

TEST(NumberText, SweepMatchesTheCLibrary)
{
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> exponent(-12.0, 18.0);
    int mismatches = 0;
    // Every mismatch is counted but only the first ten are printed, so a broad failure doesn't
    // flood the log; the count is checked after the loop.
    auto check = [&](double v, int precision) {
        const std::string got = fast(v, precision), want = reference(v, precision);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << "%.17g " << v << " p" << precision << ": " << got << " instead of " << want;
    };
    for (int i = 0; i < 100000; ++i) {
        // Drawing the exponent evenly gives each decade the same share; drawing the value evenly
        // would leave nearly all samples in the top decades.
        const double wide = std::pow(10.0, exponent(random)) * ((random() & 1) ? -1.0 : 1.0);
        check(wide, 10);
        check(wide, 6);
        // Raw bits reach subnormals, infinities and NaNs too. The check compares texts, so a NaN
        // can still match.
        const std::uint32_t bits = std::uint32_t(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        check(double(f), 10);
        check(double(f), 6);
        // The product usually needs more bits than a float has, so this covers doubles that aren't
        // widened floats.
        check(double(f) * 6.894757 + 3.0, 10); // a linear unit conversion
        check(double(f) * 1.8 + 32.0, 6);
        check(double(float(wide)), 10);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, FloatsAtEveryPrecisionMatchTheCLibrary)
{
    std::mt19937 random(20261228);
    int mismatches = 0;
    for (int i = 0; i < 50000; ++i) {
        const std::uint32_t bits = std::uint32_t(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        for (int precision = 1; precision <= 12; ++precision) {
            const std::string got = fast(double(f), precision), want = reference(double(f), precision);
            if (got != want && ++mismatches <= 10)
                ADD_FAILURE() << "%.9g " << f << " p" << precision << ": " << got << " instead of " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The readings' common range, float by float in steps, and every float beside the decade
// edges and the halves at the last kept digit: each in fixed and exponent notation.
TEST(NumberText, FloatsOfTheReadingsRangeMatchTheCLibrary)
{
    int mismatches = 0;
    auto check = [&](float f) {
        for (int precision : {1, 4, 6, 7, 9, 10, 12}) {
            for (const double v : {double(f), -double(f)}) {
                const std::string got = fast(v, precision), want = reference(v, precision);
                if (got != want && ++mismatches <= 10)
                    ADD_FAILURE() << "%.9g " << v << " p" << precision << ": " << got << " instead of "
                                  << want;
            }
        }
    };
    std::uint32_t from, to;
    const float low = 0.5f, high = 16777216.0f;
    std::memcpy(&from, &low, 4);
    std::memcpy(&to, &high, 4);
    // Positive floats sort like their bit patterns, so adding to the bits walks upwards through
    // the range, with about 2800 samples between successive powers of two.
    for (std::uint32_t bits = from; bits <= to; bits += 3001) {
        float f;
        std::memcpy(&f, &bits, 4);
        check(f);
    }
    for (int k = 0; k <= 8; ++k) {
        const float edge = float(std::pow(10.0, k));
        float f = edge;
        for (int i = 0; i < 64; ++i)
            f = std::nextafter(f, 0.0f);
        // Starting 64 floats below the edge, 128 steps cover those 64, the edge itself and 63
        // above it.
        for (int i = 0; i < 128; ++i, f = std::nextafter(f, 1e30f))
            check(f);
    }
    // Exact halves: n + 0.5 at precision digits, for values that floats hold exactly.
    for (int i = 1; i < 20000; ++i)
        for (float step : {0.5f, 0.25f, 0.125f, 0.0625f})
            check(float(i * 37) + step);
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, DecimalsMatchTheCLibrary)
{
    auto check = [](long long v) {
        char text[24];
        char want[32];
        std::snprintf(want, sizeof want, "%lld", v);
        EXPECT_EQ(std::string(text, size_t(NumberText::decimal(text, v))), want) << v;
    };
    // The minimum has no positive counterpart in long long, so plain negation would overflow;
    // 99999999 and 100000000 straddle a change in digit count.
    for (long long v : {0LL, 1LL, -1LL, 9LL, 10LL, 99999999LL, 100000000LL, 86399LL, -86399LL,
                        std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min()})
        check(v);
    // Roughly tripling v visits each digit length with few values, while the neighbours and the
    // tenfold value vary the last digits.
    for (long long v = 1; v < 100000000; v = v * 3 + 7)
        for (long long w : {v - 1, v, v + 1, v * 10, -v})
            check(w);
    for (long long v = 0; v < 200000; ++v)
        check(v);
}
