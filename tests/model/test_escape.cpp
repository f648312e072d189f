// The JSON escaper takes plain ASCII eight bytes at a time: a byte that needs care is escaped
// wherever it falls in or after such a run.
#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace {

std::string Json(std::string_view s) {
    std::string out;
    model::PutJsonString(s, [&](std::string_view piece) { out.append(piece); });
    return out;
}

TEST(Escape, EachByteThatNeedsCareIsEscapedAtEveryPlaceInARun) {
    const struct {
        std::string in, out;
    } cases[] = {
        {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\x7f", "\x7f"},
        {"\x80", "\xef\xbf\xbd"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"!#[]~ ", "!#[]~ "},
    };
    for (const auto &c : cases) {
        for (size_t at = 0; at <= 17; ++at) {
            const std::string before(at, 'a'), after(20 - at, 'b');
            EXPECT_EQ(Json(before + c.in + after), "\"" + before + c.out + after + "\"") << at << ": " << c.out;
        }
    }
    EXPECT_EQ(Json(""), "\"\"");
    EXPECT_EQ(Json("12345678"), "\"12345678\"");
}

}  // namespace
