/*
 * Turns doubles into decimal text by scaling them to a whole number and writing its digits
 * backwards from the end of the caller's buffer. The returned view therefore usually starts inside
 * the buffer, which must outlive it. Values too large to scale go through std::to_chars.
 */
#include "numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace survey::numbers {

namespace {

constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Below this, a scaled value is held exactly by its uint64_t and by the double it came from.
constexpr double kExact = 9e15;

}  // namespace

std::string_view Fixed(double v, int decimals, char *buf) {
    const double scaled = std::fabs(v) * kScale[decimals];
    // Negated so that NaN, which fails every comparison, also goes to std::to_chars.
    if (!(scaled < kExact)) {
        auto r = std::to_chars(buf, buf + kWidest, v, std::chars_format::fixed, decimals);
        return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
    }
    const uint64_t n = static_cast<uint64_t>(scaled + 0.5);
    char *end = buf + kWidest;
    char *p = DigitsBefore(end, n, decimals);
    // -0.001 at two decimals gives n = 0, hence "0.00".
    if (v < 0 && n != 0) *--p = '-';
    return std::string_view(p, static_cast<size_t>(end - p));
}

std::string_view Hundredths(double v, char *buf) {
    if (!std::isfinite(v)) return "0";
    const double r = std::round(v * 100);
    // A product that overflowed to infinity lands here too, while v itself is finite.
    if (std::fabs(r) >= kExact) {
        auto res = std::to_chars(buf, buf + kWidest, std::round(v), std::chars_format::fixed, 0);
        return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
    }
    const int64_t n = static_cast<int64_t>(r);
    const uint64_t u = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    char *end = buf + kWidest;
    // 12.5 arrives as 1250 and becomes "12.5"; 3 arrives as 300 and becomes "3".
    char *p = DigitsBefore(end, u, 2, true);
    if (n < 0) *--p = '-';
    return std::string_view(p, static_cast<size_t>(end - p));
}

}  // namespace survey::numbers
