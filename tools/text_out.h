// Fast text output for dumps: numbers, labels and JSON strings appended to a large buffer
// without iostreams, printf or an allocation per item.
#ifndef SURVEY_TEXT_OUT_H
#define SURVEY_TEXT_OUT_H

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

class TextOut {
public:
    explicit TextOut(FILE *to, size_t size = 1 << 20) : to_(to), buf_(size), end_(buf_.data() + size) {}
    ~TextOut() {
        if (to_) flush();
    }
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;

    // Room for at least n more bytes at the write position.
    void reserve(size_t n) {
        if (static_cast<size_t>(end_ - at_()) < n) flush();
        if (static_cast<size_t>(end_ - at_()) < n) grow(n);
    }
    void put(char c) {
        reserve(1);
        buf_[used_++] = c;
    }
    void put(std::string_view s) {
        if (static_cast<size_t>(end_ - at_()) < s.size()) return putLong(s);
        copy(at_(), s.data(), s.size());
        used_ += s.size();
    }
    void fixed2(double v);     // as printf's %.2f
    void shortest(double v);   // the shortest form that reads back as the same double; null when not finite
    void integer(long long v);
    // A label for the text dump: quoted, with \", \\ and \xHH for control bytes and bytes
    // that are not UTF-8.
    void quoted(std::string_view s);
    // A JSON string; bytes that are not UTF-8 become U+FFFD. Returns false when there were any.
    bool jsonString(std::string_view s);
    void flush();
    // What is buffered, for a TextOut without a stream.
    const char *data() const { return buf_.data(); }
    size_t size() const { return used_; }
    void clear() { used_ = 0; }
    // False once a write to the stream failed.
    bool ok() const { return ok_; }

private:
    char *at_() { return buf_.data() + used_; }
    // Most pieces of a dump line are a few bytes: copied inline, in at most two overlapping
    // moves of a fixed size, rather than by a call.
    static void copy(char *to, const char *from, size_t n) {
        if (n >= 8 && n <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; ++i) to[i] = from[i];
        } else {
            std::memcpy(to, from, n);
        }
    }
    void grow(size_t n);
    // A piece that does not fit: one longer than the buffer goes to the stream as it is, so
    // that the buffer never grows to the longest name.
    void putLong(std::string_view s);
    FILE *to_;
    std::vector<char> buf_;
    char *end_;
    size_t used_ = 0;
    bool ok_ = true;
};

// A label quoted as the text dump writes it.
std::string Quoted(std::string_view s);
// A file name for a one-line message: as it is, or quoted when it holds control bytes or
// bytes that are not UTF-8, so that the message stays one line that can be read.
std::string ShownName(std::string_view name);

}  // namespace survey

#endif
