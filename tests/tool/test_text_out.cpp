// The dump's number formatting against printf's %.2f, over the values that take each path:
// whole centimetres of every size and sign, values between centimetres, and values too large;
// and the quoting of labels.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "text_out.h"

namespace {

std::string Fixed2(double v) {
    survey::TextOut out(nullptr, 64);
    out.fixed2(v);
    return std::string(out.data(), out.size());
}

std::string Printf(double v) {
    char b[400];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

TEST(TextOut, Fixed2IsPrintfsTwoDecimals) {
    for (double v : {0.0, -0.0, 0.004, -0.004, 0.01, -0.01, 0.1, 0.99, 1.0, 9.99, 10.0, 99.5, 100.0, 100.25, -100.25,
                     1234.5, 412350.0, 5190120.0, -5190120.07, 1632.46, 0.1 + 0.2, 123456789012.34, 9e12 + 0.01,
                     -9e12 - 0.01, 1e15, 1e20, -1e300, 0.125, 2.675})
        EXPECT_EQ(Fixed2(v), Printf(v)) << v;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> cents(-1'000'000'000'000LL, 1'000'000'000'000LL);
    for (int i = 0; i < 100000; ++i) {
        double v = static_cast<double>(cents(rng)) / 100;
        ASSERT_EQ(Fixed2(v), Printf(v)) << v;
    }
}

// A byte that needs escaping at every place of a label, inside and across the eight-byte words
// that plain text is copied in.
TEST(TextOut, QuotedEscapesWhereverTheByteIs) {
    const struct {
        std::string byte, shown;
    } cases[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\x01"}, {"\x1f", "\\x1f"},
                 {"\x7f", "\\x7f"}, {"\xff", "\\xff"}, {"\xc3\xa9", "\xc3\xa9"}, {" ", " "}, {"~", "~"}};
    for (const auto &c : cases)
        for (size_t at = 0; at <= 20; ++at) {
            const std::string before(at, 'a'), after(20 - at, 'b');
            EXPECT_EQ(survey::Quoted(before + c.byte + after), "\"" + before + c.shown + after + "\"") << c.shown << " at " << at;
        }
}

}  // namespace
