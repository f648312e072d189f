// Items of the early binary images (versions 1 and 2).
#include <gtest/gtest.h>

#include "testutil.h"

using namespace testutil;

namespace {

// The B before v0.01 is all that tells this version 1 header from kV0, the header of the text
// images in test_read_text.cpp.
std::string early_header(int version) {
    if (version == 1) return "Zolmet 3D Image File\nBv0.01\ncave\n@0\n";
    return header(2);
}

// An opcode: int32 in version 1, one byte in version 2.
std::string op(int version, int code) { return version == 1 ? le32(code) : std::string(1, static_cast<char>(code)); }

// For a negative code, stop or bad, run_cases compares the code alone; the other fields are then
// fillers.
struct Want {
    int code;
    std::string label;
    int flags;
    double x, y, z;
};

// err is compared only when the last item wanted is bad, and a null survey means no filter.
struct Case {
    const char *what;
    int version;
    std::string body;
    std::vector<Want> want;
    img_errcode err;
    const char *survey = nullptr;
};

const Want kStop{IMG_ITEM_STOP, "", 0, 0, 0, 0};
const Want kBad{IMG_ITEM_BAD, "", 0, 0, 0, 0};

void run_cases(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(c.version));
        img *pimg = open_bytes(early_header(c.version) + c.body, "cave.3d", c.survey);
        ASSERT_NE(pimg, nullptr);
        ASSERT_EQ(pimg->version, c.version);
        auto got = read_all(pimg);
        img_close(pimg);
        // The loop indexes both lists with one counter, so unequal lengths must end here; the
        // cases left in the list are then not run.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            EXPECT_EQ(got[i].code, c.want[i].code);
            if (c.want[i].code < 0) continue;
            EXPECT_EQ(got[i].label, c.want[i].label);
            EXPECT_EQ(got[i].flags, c.want[i].flags);
            // The comparison is exact: a stored 100 must come out as 1.0, and a stored -1 as the
            // double written -0.01.
            EXPECT_EQ(got[i].p.x, c.want[i].x);
            EXPECT_EQ(got[i].p.y, c.want[i].y);
            EXPECT_EQ(got[i].p.z, c.want[i].z);
        }
        if (c.want.back().code == IMG_ITEM_BAD) {
            EXPECT_EQ(img_errno, c.err);
        }
    }
}

Want label(const std::string &s, int flags, double x, double y, double z) { return {IMG_ITEM_LABEL, s, flags, x, y, z}; }
Want move(double x, double y, double z) { return {IMG_ITEM_MOVE, "", 0, x, y, z}; }
Want line(double x, double y, double z, int flags = 0) { return {IMG_ITEM_LINE, "", flags, x, y, z}; }

}  // namespace

// A version 1 move is held back until the next opcode is known. If that is 2, a label at the
// current point, the move is swallowed: a move to 1,2,3 and the label \st give one item, st at
// 1,2,3. With 5, 0 or -1 the move is delivered and the opcode serves the next call. Data that ends
// before a whole opcode gives bad at once, and the move is lost with it. Version 2 gives a move
// and then a label for the same pair.
TEST(Early, Version1Lookahead) {
    const std::string c123 = coord(100, 200, 300);
    run_cases({
        {"move then label at its point", 1, op(1, 4) + c123 + op(1, 2) + "\\st\n" + op(1, -1),
         {label("st", 2, 1, 2, 3), kStop}, IMG_NONE},
        {"move then line", 1, op(1, 4) + c123 + op(1, 5) + coord(400, 0, 0) + op(1, -1),
         {move(1, 2, 3), line(4, 0, 0), kStop}, IMG_NONE},
        {"move then end opcode 0", 1, op(1, 4) + c123 + op(1, 0) + "more bytes", {move(1, 2, 3), kStop}, IMG_NONE},
        {"move then end opcode 0 at the end", 1, op(1, 4) + c123 + op(1, 0), {move(1, 2, 3), kStop}, IMG_NONE},
        {"move then end opcode -1", 1, op(1, 4) + c123 + op(1, -1), {move(1, 2, 3), kStop}, IMG_NONE},
        {"move at the end of the data", 1, op(1, 4) + c123, {kBad}, IMG_BADFORMAT},
        {"move, lookahead cut", 1, op(1, 4) + c123 + "\x05\x00", {kBad}, IMG_BADFORMAT},
        {"label opcode 2 after move, version 2", 2, op(2, 4) + c123 + op(2, 2) + "a\n" + op(2, 0),
         {move(1, 2, 3), label("a", 2, 1, 2, 3), kStop}, IMG_NONE},
    });
}

// Opcode 2 labels the current point, at first the origin; 3 is followed by a point of its own.
// Opcode 7 puts a flag byte before the length, while 6 implies flags 2. An empty label gives no
// item and has no point after it, and record 1's point does not move the current one, so x is at
// 0,0,0. Otherwise bit 6 marks a label line, bit 7 a line, and the low six bits are flags: 0x45 is
// a label with flags 5, 0x83 a line with flags 3. Both bits together are bad.
TEST(Early, Opcodes) {
    const std::string c123 = coord(100, 200, 300);
    const std::string name300(300, 'q');
    // The same bodies serve both versions, as op alone deals with the opcode's width. The versions
    // part after the loop: the int32 -1 ends version 1 data, but the single byte 0xff has bits 6
    // and 7 set and is bad in version 2.
    for (int v : {1, 2}) {
        run_cases({
            {"skipped records and a label at the origin", v,
             op(v, 3) + "\n" + op(v, 6) + le32(0) + op(v, 1) + coord(9, 9, 9) + op(v, 2) + "x\n" + op(v, 0),
             {label("x", 2, 0, 0, 0), kStop}, IMG_NONE},
            {"label with its point", v, op(v, 3) + "\\a.b\n" + c123 + op(v, 0), {label("a.b", 2, 1, 2, 3), kStop},
             IMG_NONE},
            {"carriage return stays in a label", v, op(v, 3) + "a\r\n" + c123 + op(v, 0),
             {label("a\r", 2, 1, 2, 3), kStop}, IMG_NONE},
            {"flagged label line, no backslash rule", v, op(v, 0x45) + "\\st\n" + c123 + op(v, 0x7f) + "\n" + op(v, 0),
             {label("\\st", 5, 1, 2, 3), kStop}, IMG_NONE},
            {"flagged line, plain line", v, op(v, 0x83) + c123 + op(v, 5) + coord(-1, -2, -3) + op(v, 0),
             {line(1, 2, 3, 3), line(-0.01, -0.02, -0.03), kStop}, IMG_NONE},
            {"counted labels", v,
             op(v, 7) + "\x21" + le32(2) + "ab" + c123 + op(v, 6) + le32(300) + name300 + coord(0, 0, 1) + op(v, 0),
             {label("ab", 0x21, 1, 2, 3), label(name300, 2, 0, 0, 0.01), kStop}, IMG_NONE},
            {"label line of 255 bytes", v, op(v, 3) + std::string(255, 'a') + "\n" + c123 + op(v, 0),
             {label(std::string(255, 'a'), 2, 1, 2, 3), kStop}, IMG_NONE},
            {"label line of 256 bytes", v, op(v, 3) + std::string(256, 'a') + "\n" + c123, {kBad}, IMG_BADFORMAT},
            {"label line cut by the end", v, op(v, 2) + "abc", {kBad}, IMG_BADFORMAT},
            {"no label line", v, op(v, 2), {kBad}, IMG_BADFORMAT},
            {"negative label length", v, op(v, 6) + le32(-1) + "abc", {kBad}, IMG_BADFORMAT},
            {"label length past the end", v, op(v, 6) + le32(0x7fffffff) + "abc", {kBad}, IMG_BADFORMAT},
            {"flag byte cut", v, op(v, 7), {kBad}, IMG_BADFORMAT},
            {"coordinate cut", v, op(v, 5) + coord(1, 2, 3).substr(0, 8), {kBad}, IMG_BADFORMAT},
            {"no end opcode", v, op(v, 5) + c123, {line(1, 2, 3), kBad}, IMG_BADFORMAT},
            {"opcode 0xc0", v, op(v, 0xc0), {kBad}, IMG_BADFORMAT},
            {"opcode 8", v, op(v, 8), {kBad}, IMG_BADFORMAT},
        });
    }
    // Version 1 classifies other int32 opcodes by bits 6 and 7 alone.
    run_cases({
        {"wide opcodes", 1, op(1, 0x140) + "a\n" + c123 + op(1, 0x183) + c123 + op(1, -1),
         {label("a", 0, 1, 2, 3), line(1, 2, 3, 3), kStop}, IMG_NONE},
        {"opcode -2", 1, op(1, -2), {kBad}, IMG_BADFORMAT},
        {"byte 0xff", 2, op(2, 0xff), {kBad}, IMG_BADFORMAT},
    });
}

// A rejected label's point must still be consumed, or the next opcode would be read from its
// bytes. The names x.2 to x.5 vanish, and cave.1 becomes 1. Lines pass the filter, and so does the
// label of opcode 2: other.1 arrives with its name whole.
TEST(Early, SurveyFilter) {
    const std::string c = coord(100, 200, 300);
    for (int v : {1, 2}) {
        run_cases({
            {"filter", v,
             op(v, 2) + "other.1\n" + op(v, 3) + "cave.1\n" + c + op(v, 3) + "x.2\n" + c + op(v, 6) + le32(3) +
                 "x.3" + c + op(v, 7) + "\x01" + le32(3) + "x.4" + c + op(v, 0x45) + "x.5\n" + c + op(v, 5) + c +
                 op(v, 0x45) + "cave.6\n" + c + op(v, 7) + "\x01" + le32(6) + "cave.7" + c + op(v, 0),
             {label("other.1", 2, 0, 0, 0), label("1", 2, 1, 2, 3), line(1, 2, 3), label("6", 5, 1, 2, 3),
              label("7", 1, 1, 2, 3), kStop},
             IMG_NONE, "cave"},
        });
    }
}

// Delivering the first move has already taken the opcode of the line after it. If the rewind kept
// that 5, the next read would decode the start of the data as a line's point.
TEST(Early, RewindClearsLookahead) {
    std::string data = early_header(1) + op(1, 4) + coord(100, 0, 0) + op(1, 5) + coord(200, 0, 0) + op(1, 4) +
                       coord(0, 0, 0) + op(1, 0);
    img *pimg = open_bytes(data);
    ASSERT_NE(pimg, nullptr);
    img_point p;
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_MOVE);
    ASSERT_EQ(img_rewind(pimg), 1);
    std::vector<int> want = {IMG_ITEM_MOVE, IMG_ITEM_LINE, IMG_ITEM_MOVE, IMG_ITEM_STOP};
    EXPECT_EQ(codes(read_all(pimg)), want);
    ASSERT_EQ(img_rewind(pimg), 1);
    EXPECT_EQ(codes(read_all(pimg)), want);
    img_close(pimg);
}

TEST(Early, CountedLabelGrowth) {
    // A long label ends with a buffer of exactly its size; a forged length in a short stream
    // fails without a buffer of that size.
    std::string big(100000, 'b');
    img *pimg = open_bytes(early_header(2) + op(2, 6) + le32(100000) + big + coord(0, 0, 0) + op(2, 0));
    ASSERT_NE(pimg, nullptr);
    img_point p;
    ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LABEL);
    EXPECT_EQ(pimg->label, big);
    // The 100000 bytes of the label and the zero that ends it.
    EXPECT_EQ(pimg->buf_len, 100001u);
    img_close(pimg);

    std::string data = early_header(1) + op(1, 6) + le32(0x7fffffff) + "abc";
    // The stream reads straight from data's storage, so data has to stay alive and unchanged until
    // the handle is closed.
    FILE *fh = fmemopen(data.data(), data.size(), "rb");
    pimg = img_read_stream_survey(fh, fclose, "cave.3d", nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_BAD);
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    EXPECT_LE(pimg->buf_len, 65536u);
    img_close(pimg);
}
