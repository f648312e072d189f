// Names as JSON strings and as XML text: the one escaper of each for the viewer's payloads, the
// dumps, the exports and the pictures. Each hands its output to put(std::string_view) in pieces,
// a run of bytes that need no care as one piece, so that any buffer can take it.
#ifndef VORDA_MODEL_ESCAPE_H
#define VORDA_MODEL_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "utf8.h"

namespace model {

// Whether the eight bytes at p are ASCII that a JSON string holds as it is: none is a control
// byte, '"', '\\' or above 0x7f.
inline bool PlainJsonAscii8(const char *p) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Whether any byte of x is below n (n at most 0x80); whether any byte of w is n.
    auto below = [&](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
    auto equal = [&](uint64_t n) { return below(w ^ (kOnes * n), 1); };
    return ((w & kHighs) | below(w, 0x20) | equal('"') | equal('\\')) == 0;
}

// s as a JSON string, quotes included: '"' and '\' escaped, control bytes as \u00XX, each byte
// that is not part of valid UTF-8 as U+FFFD. False when there were any such bytes.
template <class Put>
bool PutJsonChars(std::string_view s, Put &&put);

template <class Put>
bool PutJsonString(std::string_view s, Put &&put) {
    put(std::string_view("\"", 1));
    const bool clean = PutJsonChars(s, put);
    put(std::string_view("\"", 1));
    return clean;
}

// The same without the quotes, for a string written in pieces (each whole UTF-8).
template <class Put>
bool PutJsonChars(std::string_view s, Put &&put) {
    static constexpr char kHex[] = "0123456789abcdef";
    bool clean = true;
    size_t run = 0;  // the start of the bytes not yet put
    for (size_t i = 0; i < s.size();) {
        // Eight bytes at a time while they are plain ASCII: names are mostly that.
        while (i + 8 <= s.size() && PlainJsonAscii8(s.data() + i)) i += 8;
        if (i == s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (size_t n = Utf8SequenceAt(s, i); n > 1) {
                i += n;
                continue;
            }
        }
        if (run < i) put(s.substr(run, i - run));
        if (c == '"' || c == '\\') {
            const char e[2] = {'\\', static_cast<char>(c)};
            put(std::string_view(e, 2));
        } else if (c < 0x20) {
            const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(e, 6));
        } else {
            put(kUtf8Replacement);
            clean = false;
        }
        run = ++i;
    }
    if (run < s.size()) put(s.substr(run));
    return clean;
}

// s as XML character data or an attribute value: the five markup characters as entities, and
// what XML cannot hold (control bytes other than tab, line feed and carriage return, U+FFFE,
// U+FFFF, bytes that are not part of valid UTF-8) as U+FFFD.
template <class Put>
void PutXmlText(std::string_view s, Put &&put) {
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::string_view with;
        size_t n = 1;
        switch (c) {
        case '<': with = "&lt;"; break;
        case '>': with = "&gt;"; break;
        case '&': with = "&amp;"; break;
        case '"': with = "&quot;"; break;
        case '\'': with = "&apos;"; break;
        default:
            if (c >= 0x80) {
                uint32_t cp = 0;
                n = Utf8SequenceAt(s, i, &cp);
                if (n > 1 && cp != 0xfffe && cp != 0xffff) {
                    i += n;
                    continue;
                }
                if (n == 0) n = 1;
                with = kUtf8Replacement;
            } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                with = kUtf8Replacement;
            } else {
                ++i;
                continue;
            }
        }
        if (run < i) put(s.substr(run, i - run));
        put(with);
        i += n;
        run = i;
    }
    if (run < s.size()) put(s.substr(run));
}

}  // namespace model

#endif
