#include "text_out.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "escape.h"
#include "numbers.h"
#include "utf8.h"

namespace survey {

void TextOut::grow(size_t n) {
    buf_.resize(used_ + n);
    end_ = buf_.data() + buf_.size();
}

void TextOut::putLong(std::string_view s) {
    flush();
    if (to_ && s.size() >= buf_.size()) {
        if (ok_ && std::fwrite(s.data(), 1, s.size(), to_) != s.size()) ok_ = false;
        return;
    }
    reserve(s.size());
    copy(at_(), s.data(), s.size());
    used_ += s.size();
}

void TextOut::flush() {
    if (used_ == 0 || !to_) return;
    if (ok_ && std::fwrite(buf_.data(), 1, used_, to_) != used_) ok_ = false;
    used_ = 0;
}

namespace {

constexpr auto kPowersOf10 = [] {
    std::array<unsigned long long, 20> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

}  // namespace

void TextOut::fixed2(double v) {
    // Survey coordinates are whole centimetres: those are written from their integer, which
    // gives the same digits as printf's %.2f (a double that near a whole centimetre is never
    // near half of one).
    double c = v * 100;
    if (c > -9e15 && c < 9e15) {
        // The nearest whole number, or one next to it when c is about half way, which then
        // fails the test below; cheaper than a call to nearbyint.
        long long n = static_cast<long long>(c + (c < 0 ? -0.5 : 0.5));
        if (std::fabs(c - static_cast<double>(n)) < 1e-6 && !(n == 0 && std::signbit(v))) {
            bool negative = n < 0;
            unsigned long long q = negative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
            // Straight into the buffer, backwards: the cents, the point, the metres.
            unsigned long long m = q / 100;
            size_t digits = 1;
            while (digits < 20 && m >= kPowersOf10[digits]) ++digits;
            const size_t len = (negative ? 1 : 0) + digits + 3;
            reserve(len);
            char *p = numbers::DigitsBefore(at_() + len, q, 2);
            if (negative) *--p = '-';
            used_ += len;
            return;
        }
    }
    reserve(350);  // the widest double in fixed notation
    auto r = std::to_chars(at_(), end_, v, std::chars_format::fixed, 2);
    used_ = static_cast<size_t>(r.ptr - buf_.data());
}

void TextOut::shortest(double v) {
    if (!std::isfinite(v)) return put("null");
    reserve(32);
    auto r = std::to_chars(at_(), end_, v);
    used_ = static_cast<size_t>(r.ptr - buf_.data());
}

void TextOut::integer(long long v) {
    reserve(24);
    auto r = std::to_chars(at_(), end_, v);
    used_ = static_cast<size_t>(r.ptr - buf_.data());
}

static const char kHex[] = "0123456789abcdef";

// Long text is escaped a piece at a time, so that a label of any length needs no more than a
// piece's room beyond the buffer; a piece may end inside a UTF-8 sequence, which then runs
// on by at most three bytes.
constexpr size_t kPiece = 1 << 16;

namespace {

// Whether none of the 8 bytes of w needs escaping in a quoted label: each is printable ASCII
// (0x20 to 0x7e) and neither '"' nor '\\'. hasZero(w) is not 0 exactly when a byte of w is 0.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t hasZero(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline bool plainWord(uint64_t w) {
    uint64_t bad = (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | hasZero(w ^ (0x22 * kOnes)) |
                   hasZero(w ^ (0x5c * kOnes)) | hasZero(w ^ (0x7f * kOnes));
    return bad == 0;
}

}  // namespace

void TextOut::quoted(std::string_view s) {
    put('"');
    for (size_t i = 0; i < s.size();) {
        size_t stop = std::min(s.size(), i + kPiece);
        reserve(4 * (stop - i) + 16);
        char *o = at_();
        while (i < stop) {
            // Most labels are plain ASCII: eight bytes at a time while they are.
            if (i + 8 <= stop) {
                uint64_t w;
                std::memcpy(&w, s.data() + i, 8);
                if (plainWord(w)) {
                    std::memcpy(o, &w, 8);
                    o += 8, i += 8;
                    continue;
                }
            }
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x7f) {
                if (c == '"' || c == '\\') *o++ = '\\';
                *o++ = static_cast<char>(c);
                ++i;
                continue;
            }
            size_t n = c >= 0x80 ? model::Utf8SequenceAt(s, i) : 0;
            if (n > 1) {
                for (size_t k = 0; k < n; ++k) *o++ = s[i + k];
                i += n;
                continue;
            }
            *o++ = '\\', *o++ = 'x', *o++ = kHex[c >> 4], *o++ = kHex[c & 15];
            ++i;
        }
        used_ = static_cast<size_t>(o - buf_.data());
    }
    put('"');
}

bool TextOut::jsonString(std::string_view s) {
    return model::PutJsonString(s, [this](std::string_view piece) {
        // A long name goes through the buffer a piece at a time rather than growing it.
        for (; piece.size() > kPiece; piece.remove_prefix(kPiece)) put(piece.substr(0, kPiece));
        put(piece);
    });
}

std::string Quoted(std::string_view s) {
    // A TextOut without a stream keeps what it formats, growing as it goes.
    TextOut t(nullptr, std::min<size_t>(s.size() + 2, 1 << 20));
    t.quoted(s);
    return std::string(t.data(), t.size());
}

std::string ShownName(std::string_view name) {
    bool plain = model::IsUtf8(name);
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) plain = false;
    return plain ? std::string(name) : Quoted(name);
}

}  // namespace survey
