// The label buffer and the two binary label encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "img_internal.h"
#include "testutil.h"

using namespace testutil;

namespace {

// A reading handle whose stream holds `data` after the header, with `previous` as the
// current label.
img *handle_with(const std::string &data, const std::string &previous = "") {
    img *pimg = open_bytes(header(8) + data);
    if (!pimg) return nullptr;
    // Room for the label and its terminating zero, asked for before the copy because growing may
    // move label_buf. For "cave.12" that is 8 bytes, while label_len is 7.
    EXPECT_TRUE(check_label_space(pimg, previous.size() + 1));
    memcpy(pimg->label_buf, previous.c_str(), previous.size() + 1);
    pimg->label_len = previous.size();
    pimg->label = pimg->label_buf;
    return pimg;
}

// The buffer is already 257 bytes long, so a request for 100 changes nothing, and one for 1000
// gives exactly 1000. Growing may move the block, so label must be carried over at the same
// offset: 3 into "abcdef" still reads "def".
TEST(LabelBuffer, GrowsToExactlyTheSizeAndMovesLabel) {
    img *pimg = handle_with("", "abcdef");
    pimg->label = pimg->label_buf + 3;
    EXPECT_EQ(check_label_space(pimg, 100), 1);
    EXPECT_EQ(pimg->buf_len, 257u);
    EXPECT_EQ(check_label_space(pimg, 1000), 1);
    EXPECT_EQ(pimg->buf_len, 1000u);
    EXPECT_STREQ(pimg->label, "def");
    EXPECT_EQ(pimg->label, pimg->label_buf + 3);
    img_close(pimg);
}

// One label to decode: previous is the label already in the handle, data the bytes that follow the
// header. The label is compared only when result is 0, and err only when it is not.
struct V8Case {
    const char *name;
    std::string previous;
    std::string data;
    int common_flag;
    int result;
    std::string label;
    img_errcode err;
};

// A label is stored as how many characters to drop from the end of the previous one and how many
// to add. A nonzero first byte holds both, the drop count in its high half: 0x11 turns "cave.12"
// into "cave.1" and then adds "3". A zero first byte is followed by the two counts, each one byte,
// or 0xff and four bytes.
TEST(V8Label, Deltas) {
    // Eighteen characters: dropping 0x10, which is 16, leaves "01", to which the case adds "zz". A
    // drop of 16 does not fit in half a byte.
    const std::string long16 = "0123456789abcdefXY";
    const std::string longer(300, 'q');
    V8Case cases[] = {
        {"one byte", "cave.12", bytes({0x11}) + "3", 0, 0, "cave.13", IMG_NONE},
        {"escaped unchanged", "cave.12", bytes({0, 0, 0}), 0, 0, "cave.12", IMG_NONE},
        {"unchanged bit reads nothing", "cave.12", "", 1, 0, "cave.12", IMG_NONE},
        {"delete past start", "ab", bytes({0x30}), 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"escaped counts", long16, bytes({0, 0x10, 0x02}) + "zz", 0, 0, "01zz", IMG_NONE},
        {"32-bit counts", "abc", bytes({0, 0xff}) + le32(2) + bytes({0xff}) + le32(1) + "Z", 0, 0, "aZ",
         IMG_NONE},
        {"grows past 256", "", bytes({0, 0, 0xff}) + le32(300) + longer, 0, 0, longer, IMG_NONE},
        {"end of file at byte", "x", "", 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"end of file at count", "x", bytes({0}), 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"end of file in 32-bit count", "x", bytes({0, 0xff, 1}), 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"end of file in text", "x", bytes({0x03}) + "ab", 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"count of 2^31", "x", bytes({0, 0, 0xff}) + le32(0x80000000LL), 0, IMG_ITEM_BAD, "", IMG_BADFORMAT},
        {"forged huge count", "x", bytes({0, 0, 0xff}) + le32(0x7fffffff) + "abc", 0, IMG_ITEM_BAD, "",
         IMG_BADFORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        img *pimg = handle_with(c.data, c.previous);
        ASSERT_NE(pimg, nullptr);
        // Cleared so that an error code found below comes from read_v8label and not from something
        // earlier.
        img_errno = IMG_NONE;
        EXPECT_EQ(read_v8label(pimg, c.common_flag, 0), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(pimg->label_buf), c.label);
            EXPECT_EQ(pimg->label_len, c.label.size());
            EXPECT_LE(pimg->label_len + 1, pimg->buf_len);
            // Shorter labels fit the 257 bytes that the buffer starts with. Beyond that it must
            // end at exactly the label and its zero, so 300 characters give 301.
            if (c.label.size() >= 257) {
                EXPECT_EQ(pimg->buf_len, c.label.size() + 1);
            }
        } else {
            EXPECT_EQ(img_errno, c.err);
            // Memory follows the bytes that arrived, not the count the file claims.
            EXPECT_LT(pimg->buf_len, 200000u);
        }
        img_close(pimg);
    }
}

// Here the text is appended to the previous label. A first byte up to 0xfd is the length itself;
// 0xfe adds 254 to the 16-bit number after it; 0xff is followed by a 32-bit length. The 16-bit
// form thus ends at 65535 + 254 = 65789, and the long form is refused below that value, though
// both may express it.
TEST(V3Label, Lengths) {
    struct Case {
        const char *name;
        std::string previous;
        std::string data;
        int result;
        size_t appended;
        img_errcode err;
    } cases[] = {
        {"253", "p.", bytes({0xfd}) + std::string(253, 'a'), 0, 253, IMG_NONE},
        {"254", "p.", bytes({0xfe, 0, 0}) + std::string(254, 'a'), 0, 254, IMG_NONE},
        {"65789 short form", "", bytes({0xfe, 0xff, 0xff}) + std::string(65789, 'a'), 0, 65789, IMG_NONE},
        {"65789 long form", "", bytes({0xff}) + le32(65789) + std::string(65789, 'a'), 0, 65789, IMG_NONE},
        {"70000 long form", "p", bytes({0xff}) + le32(70000) + std::string(70000, 'a'), 0, 70000, IMG_NONE},
        {"long form too small", "", bytes({0xff}) + le32(65788) + std::string(65788, 'a'), IMG_ITEM_BAD, 0,
         IMG_BADFORMAT},
        {"long form negative", "", bytes({0xff}) + le32(-5), IMG_ITEM_BAD, 0, IMG_BADFORMAT},
        {"zero", "keep", bytes({0}), 0, 0, IMG_NONE},
        {"end of file at length", "", "", IMG_ITEM_BAD, 0, IMG_BADFORMAT},
        {"end of file in 16-bit length", "", bytes({0xfe, 1}), IMG_ITEM_BAD, 0, IMG_BADFORMAT},
        {"end of file in text", "", bytes({5}) + "abc", IMG_ITEM_BAD, 0, IMG_BADFORMAT},
        {"forged huge length", "", bytes({0xff}) + le32(0x7fffffff) + std::string(40, 'a'), IMG_ITEM_BAD, 0,
         IMG_BADFORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        img *pimg = handle_with(c.data, c.previous);
        ASSERT_NE(pimg, nullptr);
        EXPECT_EQ(read_v3label(pimg), c.result);
        if (c.result == 0) {
            EXPECT_EQ(pimg->label_len, c.previous.size() + c.appended);
            // Equal only if the terminating zero sits right after the last character, with none
            // before it.
            EXPECT_EQ(strlen(pimg->label_buf), pimg->label_len);
            EXPECT_EQ(std::string(pimg->label_buf, c.previous.size()), c.previous);
            // The case of 254 is the last to fit without growing: 2 + 254 characters and the zero
            // fill the 257 bytes.
            if (pimg->label_len >= 257) {
                EXPECT_EQ(pimg->buf_len, pimg->label_len + 1);
            }
        } else {
            EXPECT_EQ(img_errno, c.err);
            EXPECT_LT(pimg->buf_len, 200000u);
        }
        img_close(pimg);
    }
}

// Reading from a stream opened only for writing fails with an error and not with an end of file.
// The two must be told apart: missing data gives IMG_BADFORMAT in the cases above, a failed read
// IMG_READERROR.
TEST(V3Label, ReadErrorIsReported) {
    img *pimg = handle_with("");
    FILE *wo = fopen("/dev/null", "w");
    // After the swap wo holds the handle's first stream, which has to be closed here because pimg
    // no longer refers to it.
    std::swap(pimg->fh, wo);
    fclose(wo);
    EXPECT_EQ(read_v3label(pimg), IMG_ITEM_BAD);
    EXPECT_EQ(img_errno, IMG_READERROR);
    img_close(pimg);
}

}  // namespace
