#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
// Powers of ten that a double holds exactly.
constexpr double Exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int slowGeneral(char *out, double value, int precision)
{
    const auto result = std::to_chars(out, out + 48, value, std::chars_format::general, precision);
    return int(result.ptr - out);
}

// a * 10^k, one correctly rounded operation (|k| <= 22).
double scaled(double a, int k)
{
    return k >= 0 ? a * Exact[k] : a / Exact[-k];
}

// 10^-5 .. 10^16 as doubles, Decade[j] = 10^(j - 5) (the negative ones rounded).
constexpr double Decade[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                             1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// Powers of ten as integers.
constexpr std::uint64_t Power[] = {1ull,
                                   10ull,
                                   100ull,
                                   1000ull,
                                   10000ull,
                                   100000ull,
                                   1000000ull,
                                   10000000ull,
                                   100000000ull,
                                   1000000000ull,
                                   10000000000ull,
                                   100000000000ull,
                                   1000000000000ull,
                                   10000000000000ull,
                                   100000000000000ull,
                                   1000000000000000ull,
                                   10000000000000000ull,
                                   100000000000000000ull};

// The eight decimal digits of v (< 10^8), leading zeros kept, as ASCII bytes in a 64-bit
// word: the first digit in the lowest byte, so that a little-endian store writes them in order.
inline __attribute__((always_inline)) std::uint64_t eightDigits(std::uint32_t v)
{
    std::uint64_t x = std::uint64_t(v / 10000) | std::uint64_t(v % 10000) << 32; // two 4-digit lanes
    const std::uint64_t hundreds = (x * 10486) >> 20 & 0x0000007F0000007Full;    // lane / 100 (lanes < 10^4)
    x = hundreds | (x - hundreds * 100) << 16;                                   // four 2-digit lanes
    const std::uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Full;          // lane / 10 (lanes < 100)
    x = tens | (x - tens * 10) << 8;                                             // eight 1-digit lanes
    return x | 0x3030303030303030ull;
}

// "00" to "99", two characters each.
constexpr char Pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                         "8081828384858687888990919293949596979899";

void store16(char *at, unsigned __int128 bytes)
{
    std::memcpy(at, &bytes, 16); // little-endian: the lowest byte first
}

// The text of n (precision digits, no leading zero) times 10^(e - precision + 1), laid out
// as "%g" does: fixed for -4 <= e < precision, else with an exponent; trailing zeros dropped.
// The digits stay in registers and go out in whole 16-byte stores (`out` holds 48 bytes), so
// no byte is read back from memory just written.
inline __attribute__((always_inline)) int layout(char *out, bool negative, std::uint64_t n, int e,
                                                 int precision)
{
    // The 16 digits of n, leading zeros kept: byte 15 holds the last digit.
    std::uint64_t first = 0x3030303030303030ull;
    if (n >= 10000000000ull) {
        first = eightDigits(std::uint32_t(n / 100000000ull));
    } else if (n >= 100000000ull) {
        // Two digits above the last eight: bytes 6 and 7.
        std::uint16_t pair;
        std::memcpy(&pair, Pairs + 2 * (n / 100000000ull), 2);
        first = 0x0000303030303030ull | std::uint64_t(pair) << 48;
    }
    const unsigned __int128 all =
        (unsigned __int128)first | (unsigned __int128)eightDigits(std::uint32_t(n % 100000000ull)) << 64;
    // Digits that are '0' (and the leading padding) become zero bytes: the zero bytes at the top
    // are the trailing zeros, the first digit never among them.
    const unsigned __int128 zeros =
        all ^ ((unsigned __int128)0x3030303030303030ull << 64 | 0x3030303030303030ull);
    const std::uint64_t high = std::uint64_t(zeros >> 64);
    const int trailing =
        high != 0 ? __builtin_clzll(high) / 8 : 8 + __builtin_clzll(std::uint64_t(zeros)) / 8;
    const int kept = precision - trailing; // significant digits left once trailing zeros go
    const unsigned __int128 digits = all >> (8 * (16 - precision)); // byte 0: the first digit

    char *p = out;
    if (negative)
        *p++ = '-';
    if (e < -4 || e >= precision) {
        *p++ = char(digits);
        if (kept > 1) {
            *p++ = '.';
            store16(p, digits >> 8);
            p += kept - 1;
        }
        *p++ = 'e';
        int x = e;
        *p++ = x < 0 ? '-' : '+';
        if (x < 0)
            x = -x;
        if (x >= 100)
            *p++ = char('0' + x / 100);
        *p++ = char('0' + x / 10 % 10);
        *p++ = char('0' + x % 10);
    } else if (e >= 0) {
        store16(p, digits);
        p += e + 1;
        if (kept > e + 1) {
            *p++ = '.';
            store16(p, digits >> (8 * (e + 1)));
            p += kept - e - 1;
        }
    } else {
        // "0." and up to four zeros before the digits.
        std::memcpy(p, "0.0000", 6);
        p += 2 + (-e - 1);
        store16(p, digits);
        p += kept;
    }
    return int(p - out);
}

// A float's value of 1 <= |value| < 2^23 that is shown in fixed notation, rounded in integers:
// exact, ties to even as the C library does. The common case of the rows' cells, with no
// 128-bit arithmetic; false when the value lies outside its reach.
inline __attribute__((always_inline)) bool fixedFloat(char *out, std::uint32_t bits, int precision,
                                                      double magnitude, int *length)
{
    const int field = int(bits >> 23 & 0xFF);
    if (field < 127 || field > 149)
        return false;
    // 2^j <= |value| < 2^(j+1): the decimal exponent is floor(j log10 2) or one more.
    int e = ((field - 127) * 78913) >> 18;
    if (magnitude >= Exact[e + 1])
        ++e;
    if (e >= precision)
        return false;
    const int shift = 150 - field; // |value| = m / 2^shift, 1 <= shift <= 23
    const std::uint64_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const std::uint64_t x = m * Power[precision - 1 - e]; // < 2^24 * 10^11 < 2^61
    std::uint64_t n = x >> shift;
    const std::uint64_t remainder = x & ((1ull << shift) - 1), half = 1ull << (shift - 1);
    n += remainder > half || (remainder == half && (n & 1)) ? 1 : 0;
    if (n == Power[precision]) {
        n = Power[precision - 1];
        if (++e >= precision)
            return false;
    }
    // The digits of n in two words, the last digit in the top byte of the second; the
    // trailing zeros are the zero bytes at the top once the digits lose their '0' bits.
    std::uint64_t high = 0x3030303030303030ull;
    if (n >= 10000000000ull) {
        high = eightDigits(std::uint32_t(n / 100000000ull));
    } else if (n >= 100000000ull) {
        std::uint16_t pair; // the two digits above the last eight, in bytes 6 and 7
        std::memcpy(&pair, Pairs + 2 * (n / 100000000ull), 2);
        high = 0x0000303030303030ull | std::uint64_t(pair) << 48;
    }
    const std::uint64_t low = eightDigits(std::uint32_t(n % 100000000ull));
    const std::uint64_t lowZeros = low ^ 0x3030303030303030ull;
    const int trailing =
        lowZeros != 0 ? __builtin_clzll(lowZeros) / 8 : 8 + __builtin_clzll(high ^ 0x3030303030303030ull) / 8;
    char digits[32];
    std::memset(digits + 16, 0, 16);
    std::memcpy(digits, &high, 8);
    std::memcpy(digits + 8, &low, 8);
    const char *first = digits + 16 - precision;
    char *p = out;
    if (bits >> 31)
        *p++ = '-';
    std::memcpy(p, first, 16);
    p += e + 1;
    const int fraction = precision - e - 1 - trailing; // digits after the point once zeros go
    if (fraction > 0) {
        *p = '.';
        std::memcpy(p + 1, first + e + 1, 16);
        p += 1 + fraction;
    }
    *length = int(p - out);
    return true;
}

int otherGeneral(char *out, double value, int precision);

// A value that a float holds exactly, 1e-5 <= |value| < 1e15, rounded in integers: exact,
// ties to even as the C library does. False when out of its reach.
bool exactFloat(char *out, double value, int precision, int *length)
{
    const float f = float(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int field = int(bits >> 23 & 0xFF);
    if (field == 0 || field == 0xFF)
        return false;
    const std::uint64_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const int k = field - 150; // |value| = m * 2^k, 2^23 <= m < 2^24
    // floor(log10(2^(k+23))): the decimal exponent or one below it; one compare with the
    // next power mends most of the latter (a near miss is caught below).
    int e = ((k + 23) * 78913) >> 18;
    if (e >= -6 && e < 16 && std::fabs(value) >= Decade[e + 6])
        ++e;
    for (int attempt = 0; attempt < 2; ++attempt, ++e) {
        const int s = precision - 1 - e; // digits kept = value * 10^s
        std::uint64_t q;
        bool up;
        if (s >= 0 && s <= 11 && k < 0 && k > -64) {
            // m * 10^s < 2^61: all in 64 bits.
            const std::uint64_t x = m * Power[s];
            const int shift = -k;
            q = x >> shift;
            const std::uint64_t remainder = x & ((1ull << shift) - 1);
            const std::uint64_t half = 1ull << (shift - 1);
            up = remainder > half || (remainder == half && (q & 1));
        } else if (s >= 0) {
            if (s > 17)
                return false;
            unsigned __int128 scaledValue = (unsigned __int128)m * Power[s];
            if (k >= 0) {
                if (k > 40)
                    return false;
                scaledValue <<= k;
                if (scaledValue >> 64)
                    return false;
                q = std::uint64_t(scaledValue);
                up = false;
            } else {
                if (-k > 100)
                    return false;
                const int shift = -k;
                const unsigned __int128 quotient = scaledValue >> shift;
                if (quotient >> 64)
                    return false;
                q = std::uint64_t(quotient);
                const unsigned __int128 remainder = scaledValue - (quotient << shift);
                const unsigned __int128 half = (unsigned __int128)1 << (shift - 1);
                up = remainder > half || (remainder == half && (q & 1));
            }
        } else {
            if (-s > 17 || k < 0 || k > 40)
                return false;
            const unsigned __int128 whole = (unsigned __int128)m << k;
            const std::uint64_t divisor = Power[-s];
            const unsigned __int128 quotient = whole / divisor;
            if (quotient >> 64)
                return false;
            q = std::uint64_t(quotient);
            const std::uint64_t remainder = std::uint64_t(whole - quotient * divisor);
            up = remainder * 2 > divisor || (remainder * 2 == divisor && (q & 1));
        }
        if (q >= Power[precision])
            continue; // e was one too low
        if (q < Power[precision - 1])
            return false;
        std::uint64_t n = q + (up ? 1 : 0);
        int x = e;
        if (n == Power[precision]) {
            n = Power[precision - 1];
            ++x;
        }
        *length = layout(out, value < 0, n, x, precision);
        return true;
    }
    return false;
}
} // namespace

int NumberText::decimal(char *out, long long value)
{
    if (value <= 0 || value >= 100000000)
        return int(std::to_chars(out, out + 24, value).ptr - out);
    // Below 10^8: the eight digits at once, the leading zeros (the low bytes) shifted out.
    const std::uint64_t digits = eightDigits(std::uint32_t(value));
    const int leading = __builtin_ctzll(digits ^ 0x3030303030303030ull) / 8;
    const std::uint64_t kept = digits >> (8 * leading);
    std::memcpy(out, &kept, 8);
    return 8 - leading;
}

int NumberText::general(char *out, double value, int precision)
{
    const float f = float(value);
    if (double(f) == value && precision >= 1 && precision <= 12) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        int length;
        // The cells' precisions as constants: their powers and shifts fold away.
        const double magnitude = std::fabs(value);
        const bool done = precision == 10  ? fixedFloat(out, bits, 10, magnitude, &length)
                          : precision == 6 ? fixedFloat(out, bits, 6, magnitude, &length)
                                           : fixedFloat(out, bits, precision, magnitude, &length);
        if (done)
            return length;
    }
    return otherGeneral(out, value, precision);
}

namespace
{
// The values fixedFloat does not take.
__attribute__((noinline)) int otherGeneral(char *out, double value, int precision)
{
    if (precision < 1 || precision > 12 || !std::isfinite(value) || value == 0.0)
        return slowGeneral(out, value, precision);
    const double a = std::fabs(value);
    if (a < 1e-5 || a >= 1e15)
        return slowGeneral(out, value, precision);
    int length;
    if (double(float(value)) == value && exactFloat(out, value, precision, &length))
        return length;

    // Other values: a scaled copy rounded once, with an error of at most
    // 10^precision * 2^-53, far below the distance to a tie that this path demands. Ties
    // and near ties go to the exact formatter.
    int e; // the decimal exponent, 10^e <= a < 10^(e+1), first from the exact powers
    if (a >= 1.0) {
        e = 0;
        while (e < 15 && Exact[e + 1] <= a)
            ++e;
    } else {
        e = -1;
        while (e > -5 && a * Exact[-e] < 1.0)
            --e;
    }
    const double low = Exact[precision - 1], high = Exact[precision];
    double s = scaled(a, precision - 1 - e);
    if (s < low) {
        --e;
        s = scaled(a, precision - 1 - e);
    } else if (s >= high) {
        ++e;
        s = scaled(a, precision - 1 - e);
    }
    const double whole = std::floor(s);
    const double fraction = s - whole;
    if (std::fabs(fraction - 0.5) < 1e-3)
        return slowGeneral(out, value, precision);
    std::uint64_t n = std::uint64_t(whole) + (fraction > 0.5 ? 1 : 0);
    if (double(n) >= high) {
        n /= 10;
        ++e;
    }
    if (double(n) < low || double(n) >= high)
        return slowGeneral(out, value, precision);
    return layout(out, value < 0, n, e, precision);
}
} // namespace
