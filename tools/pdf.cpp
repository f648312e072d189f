/*
 * Builds the file strictly front to back, with no seeking. The constructor writes the fixed
 * objects and opens the content stream; operators then gather in buf_, deflateSome compresses them
 * in chunks, and finish closes the stream and adds what is known only by then: its length and the
 * objects' offsets. Bytes reach the file through write alone, whose running offset_ supplies those
 * numbers. The first failure clears ok_, which turns later writes into no-ops, so a caller need
 * only look at what finish returns.
 */
#include "pdf.h"

#include <zlib.h>

#include <charconv>
#include <cmath>

#include "numbers.h"
#include "utf8.h"

namespace survey::pdf {

void AppendNumber(std::string &out, double v) {
    char b[numbers::kWidest];
    out.append(numbers::Hundredths(v, b));
}

namespace {

// WinAnsi's 0x80 to 0x9f, as Unicode; 0 where the code is unused.
constexpr uint16_t kHigh[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

char WinAnsiOf(uint32_t cp) {
    if ((cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<char>(cp);
    // Without the test for 0, U+0000 would match the unused second slot and come out as 0x81. A
    // real match: U+20AC sits in slot 0 and gives 0x80.
    for (unsigned k = 0; k < 32; ++k)
        if (kHigh[k] != 0 && kHigh[k] == cp) return static_cast<char>(0x80 + k);
    return '?';
}

}  // namespace

std::string WinAnsi(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        size_t n = model::Utf8SequenceAt(s, i, &cp);
        // Stepping over one byte keeps the loop moving and lets decoding pick up at the next good
        // character.
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out += WinAnsiOf(cp);
            i += n;
        }
    }
    return out;
}

struct Page::Z {
    z_stream s{};
    bool live = false;
};

Page::Page(FILE *f, double width, double height) : f_(f), z_(std::make_unique<Z>()) {
    buf_.reserve(kChunk + 4096);
    out_.resize(1 << 18);
    // The comment of high bytes marks the file as binary for programs that guess.
    writeStr("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    object(1);
    writeStr("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object(2);
    writeStr("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
    object(3);
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    AppendNumber(page, width);
    page += ' ';
    AppendNumber(page, height);
    page += "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\nendobj\n";
    writeStr(page);
    object(4);
    writeStr("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n");
    object(5);
    // The length follows the stream as an object of its own: the content is written as it is made.
    writeStr("<< /Length 6 0 R /Filter /FlateDecode >>\nstream\n");
    // Taken right after the line that opens the stream, so that finish counts compressed bytes
    // alone.
    streamStart_ = offset_;
    // Level 1: a few times faster than the default, and line art of digits compresses well anyway.
    z_->live = deflateInit(&z_->s, 1) == Z_OK;
    if (!z_->live) ok_ = false;
    // Page space with y down from the top left, as the picture is laid out.
    buf_ += "1 0 0 -1 0 ";
    // y becomes height - y: on a page 900 high, 48 from the top lands at 852 from the bottom.
    AppendNumber(buf_, height);
    buf_ += " cm\n";
}

Page::~Page() {
    if (z_->live) deflateEnd(&z_->s);
}

void Page::write(const void *data, size_t n) {
    if (!ok_ || n == 0) return;
    if (std::fwrite(data, 1, n, f_) != n) ok_ = false;
    offset_ += n;
}

void Page::object(int number) {
    offsets_[number] = offset_;
    writeStr(std::to_string(number) + " 0 obj\n");
}

void Page::deflateSome(bool last) {
    // With no compressor the content is dropped, so that the buffer does not grow while the caller
    // draws on.
    if (!z_->live) {
        buf_.clear();
        return;
    }
    z_stream &s = z_->s;
    s.next_in = reinterpret_cast<Bytef *>(buf_.data());
    s.avail_in = static_cast<uInt>(buf_.size());
    int rc;
    do {
        s.next_out = reinterpret_cast<Bytef *>(out_.data());
        s.avail_out = static_cast<uInt>(out_.size());
        rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is no failure: it comes when the pass before filled out_ exactly and nothing
        // was left, and the loop then ends after writing nothing.
        if (rc == Z_STREAM_ERROR) {
            ok_ = false;
            break;
        }
        write(out_.data(), out_.size() - s.avail_out);
    } while (s.avail_out == 0 || (last && rc != Z_STREAM_END));
    buf_.clear();
}

void Page::text(std::string_view utf8) {
    buf_ += '(';
    for (char c : WinAnsi(utf8)) {
        if (c == '(' || c == ')' || c == '\\') buf_ += '\\';
        buf_ += c;
    }
    buf_ += ')';
}

bool Page::finish() {
    if (finished_) return ok_;
    finished_ = true;
    deflateSome(true);
    uint64_t length = offset_ - streamStart_;
    writeStr("\nendstream\nendobj\n");
    object(6);
    writeStr(std::to_string(length) + "\nendobj\n");
    uint64_t xref = offset_;
    std::string t = "xref\n0 7\n0000000000 65535 f \n";
    for (int k = 1; k < 7; ++k) {
        char e[24];
        // An entry must be exactly 20 bytes, the space before the newline included, as readers
        // find an entry by its number times 20. Object 1, after 15 bytes of header, gives
        // 0000000015.
        std::snprintf(e, sizeof e, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[k]));
        t += e;
    }
    t += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    writeStr(t);
    if (std::fflush(f_) != 0) ok_ = false;
    return ok_;
}

}  // namespace survey::pdf
