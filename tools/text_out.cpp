#include "text_out.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "escape.h"
#include "utf8.h"

namespace survey {

void TextOut::grow(size_t n) {
    buf_.resize(used_ + n);
    end_ = buf_.data() + buf_.size();
}

void TextOut::flush() {
    if (used_ == 0 || !to_) return;
    if (ok_ && std::fwrite(buf_.data(), 1, used_, to_) != used_) ok_ = false;
    used_ = 0;
}

namespace {

// "00" to "99": two digits for each division, which halves the divisions of a number.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> d{};
    for (int i = 0; i < 100; ++i) d[2 * i] = static_cast<char>('0' + i / 10), d[2 * i + 1] = static_cast<char>('0' + i % 10);
    return d;
}();

}  // namespace

void TextOut::fixed2(double v) {
    // Survey coordinates are whole centimetres: those are written from their integer, which
    // gives the same digits as printf's %.2f (a double that near a whole centimetre is never
    // near half of one).
    double c = v * 100;
    if (c > -9e15 && c < 9e15) {
        double r = std::nearbyint(c);
        if (std::fabs(c - r) < 1e-6 && !(r == 0 && std::signbit(v))) {
            long long n = static_cast<long long>(r);
            bool negative = n < 0;
            unsigned long long q = negative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
            // Backwards from the end of a scratch buffer: the cents, the point, the metres.
            char tmp[24];
            char *end = tmp + sizeof tmp, *p = end - 2;
            std::memcpy(p, &kDigitPairs[2 * (q % 100)], 2);
            q /= 100;
            *--p = '.';
            if (q == 0) *--p = '0';
            while (q >= 100) {
                p -= 2;
                std::memcpy(p, &kDigitPairs[2 * (q % 100)], 2);
                q /= 100;
            }
            if (q >= 10) {
                p -= 2;
                std::memcpy(p, &kDigitPairs[2 * q], 2);
            } else if (q > 0) {
                *--p = static_cast<char>('0' + q);
            }
            if (negative) *--p = '-';
            size_t len = static_cast<size_t>(end - p);
            reserve(len);
            std::memcpy(at_(), p, len);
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

void TextOut::quoted(std::string_view s) {
    put('"');
    for (size_t i = 0; i < s.size();) {
        size_t stop = std::min(s.size(), i + kPiece);
        reserve(4 * (stop - i) + 16);
        char *o = at_();
        while (i < stop) {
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
