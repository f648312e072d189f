// Names are bytes: a file need not hold UTF-8. Whoever shows a name as text decodes it here.
#ifndef VORDA_MODEL_UTF8_H
#define VORDA_MODEL_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace model {

// What a byte that is not part of valid UTF-8 is shown as: U+FFFD.
inline constexpr std::string_view kUtf8Replacement = "\xef\xbf\xbd";

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not one;
// its code point goes to *cp when given.
inline size_t Utf8SequenceAt(std::string_view s, size_t i, uint32_t *cp = nullptr) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t v;
    if (c < 0x80) {
        n = 1, v = c;
    } else if ((c >> 5) == 6) {
        n = 2, v = c & 0x1f;
    } else if ((c >> 4) == 14) {
        n = 3, v = c & 0x0f;
    } else if ((c >> 3) == 30) {
        n = 4, v = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) return 0;
        v = (v << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    if ((n == 2 && v < 0x80) || (n == 3 && v < 0x800) || (n == 4 && v < 0x10000) || (v >= 0xd800 && v <= 0xdfff) ||
        v > 0x10ffff)
        return 0;
    if (cp) *cp = v;
    return n;
}

// Whether the bytes are UTF-8 throughout.
inline bool IsUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = Utf8SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
inline std::string ValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = Utf8SequenceAt(s, i);
        if (n == 0) {
            out += kUtf8Replacement;
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace model

#endif
