// A one-page PDF 1.4 file written by hand: the page's content goes through deflate straight to
// the file as it is made, so a picture of millions of strokes is never held twice.
//
//   survey::pdf::Page page(f, width, height);   // points; y runs down from the top left
//   page.put("1 J ");  page.num(x);  ...         // content operators
//   page.text("Grotte ");                        // a string operand, in Helvetica's WinAnsi
//   if (!page.finish()) ...                      // the rest of the file, then a flush
//
// The page has one font resource, /F1: Helvetica with WinAnsiEncoding.
#ifndef SURVEY_PDF_H
#define SURVEY_PDF_H

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace survey::pdf {

// Appends v rounded to hundredths, in plain decimal (never an exponent): "12.5", "-3", "0.07".
void AppendNumber(std::string &out, double v);

// UTF-8 text as WinAnsi bytes; a character WinAnsi cannot hold, and a byte that is not UTF-8,
// becomes '?', as does a control character.
std::string WinAnsi(std::string_view utf8);

class Page {
public:
    Page(FILE *f, double width, double height);
    ~Page();
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kChunk) deflateSome(false);
    }
    void num(double v) { AppendNumber(buf_, v); }
    // Numbers with a space between each two, as operands are written.
    void nums(std::initializer_list<double> vs) {
        bool first = true;
        for (double v : vs) {
            if (!first) put(" ");
            num(v);
            first = false;
        }
    }
    // A string operand "(...)" of UTF-8 text, with '(', ')' and '\' escaped.
    void text(std::string_view utf8);
    // Ends the content and writes the objects after it, the cross-reference table and the
    // trailer. False when writing or compressing failed at any point.
    bool finish();

private:
    static constexpr size_t kChunk = 1 << 20;
    void write(const void *data, size_t n);
    void writeStr(std::string_view s) { write(s.data(), s.size()); }
    void object(int number);  // records its offset and writes "N 0 obj\n"
    void deflateSome(bool last);

    struct Z;
    FILE *f_;
    std::unique_ptr<Z> z_;
    std::string buf_, out_;
    uint64_t offset_ = 0, streamStart_ = 0;
    uint64_t offsets_[7] = {};
    bool ok_ = true, finished_ = false;
};

}  // namespace survey::pdf

#endif
