// The number forms of the tool's outputs, one family over one digit writer: fixed decimals for
// the exports, hundredths without trailing zeros for the pictures. Each writes into a buffer
// of kWidest bytes and gives back its text, with no call into printf or to_chars for the usual
// values (those cost several times as much over millions of coordinates).
#ifndef SURVEY_NUMBERS_H
#define SURVEY_NUMBERS_H

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace survey::numbers {

// Room for any double in fixed notation, with its sign, point and nine decimals.
inline constexpr size_t kWidest = 400;

// "00" to "99": two digits for each division, which halves the divisions of a number.
inline constexpr auto kDigitPairs = [] {
    std::array<char, 200> d{};
    for (int i = 0; i < 100; ++i) d[2 * i] = static_cast<char>('0' + i / 10), d[2 * i + 1] = static_cast<char>('0' + i % 10);
    return d;
}();

// The digits of n written backwards to end, the last `decimals` of them after a point (with
// trim, the fraction's trailing zeros, and a point with nothing after it, left out). Returns
// where they begin; they take at most 22 bytes. Inline: the dump writes millions.
inline char *DigitsBefore(char *end, uint64_t n, int decimals, bool trim = false) {
    char *p = end;
    if (decimals == 2 && !trim) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * (n % 100)], 2);
        n /= 100;
        *--p = '.';
    } else if (decimals > 0) {
        bool any = !trim;
        for (int i = 0; i < decimals; ++i, n /= 10) {
            const char d = static_cast<char>('0' + n % 10);
            if (any || d != '0') {
                *--p = d;
                any = true;
            }
        }
        if (any) *--p = '.';
    }
    while (n >= 100) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * (n % 100)], 2);
        n /= 100;
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * n], 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    return p;
}

// v rounded half away from zero to `decimals` (0 to 9) decimals, every one written; a value
// that rounds to zero has no "-". Not finite: as std::to_chars gives it.
std::string_view Fixed(double v, int decimals, char *buf);

// v rounded half away from zero to hundredths, in plain decimal without trailing zeros:
// "12.5", "-3", "0.07". Not finite: "0".
std::string_view Hundredths(double v, char *buf);

}  // namespace survey::numbers

#endif
