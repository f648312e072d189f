// The number forms of the tool's outputs, one family over one digit writer: fixed decimals for
// the exports, hundredths without trailing zeros for the pictures. Each writes into a buffer
// of kWidest bytes and gives back its text, with no call into printf or to_chars for the usual
// values (those cost several times as much over millions of coordinates).
#ifndef SURVEY_NUMBERS_H
#define SURVEY_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace survey::numbers {

// Room for any double in fixed notation, with its sign, point and nine decimals.
inline constexpr size_t kWidest = 400;

// The digits of n written backwards to end, the last `decimals` of them after a point (with
// trim, the fraction's trailing zeros, and a point with nothing after it, left out). Returns
// where they begin; they take at most 22 bytes.
char *DigitsBefore(char *end, uint64_t n, int decimals, bool trim = false);

// v rounded half away from zero to `decimals` (0 to 9) decimals, every one written; a value
// that rounds to zero has no "-". Not finite: as std::to_chars gives it.
std::string_view Fixed(double v, int decimals, char *buf);

// v rounded half away from zero to hundredths, in plain decimal without trailing zeros:
// "12.5", "-3", "0.07". Not finite: "0".
std::string_view Hundredths(double v, char *buf);

}  // namespace survey::numbers

#endif
