// Version 8 records, read from files built byte by byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "img.h"
#include "testutil.h"

using namespace testutil;

namespace {

std::vector<std::string> trace(img *pimg, size_t max = 1000) { return trace_items(pimg, true, max); }

// A failed open becomes the single entry "open failed", so it appears as a mismatch in the case at
// hand rather than as a null handle passed to trace.
std::vector<std::string> trace_bytes(const std::string &body, const char *survey = nullptr) {
    img *pimg = open_bytes(header(8) + body, "test.3d", survey);
    if (!pimg) return {"open failed"};
    auto t = trace(pimg);
    img_close(pimg);
    return t;
}

const std::string C123 = coord(100, 200, 300);  // 1.00 2.00 3.00

// Works for 1 to 15 characters. The high half of the byte is the number of characters to delete
// and the low half the number to add, so 16 would be written as 0x10, delete one and add none, and
// an empty text would give 0, the escape for the long form.
std::string lab(const std::string &s) {  // label delta appending s to an empty label
    return std::string(1, static_cast<char>(s.size())) + s;
}

// Escaped label delta replacing a label of prev bytes by s.
std::string set(size_t prev, const std::string &s) {
    // The zero byte selects the escaped form, where the delete and add counts have a byte each.
    // Both must stay below 0xff, which announces a 32-bit count instead. prev has to be the exact
    // length of the current label: a smaller number leaves old characters in front of s, and a
    // larger one makes the record fail.
    return bytes({0, static_cast<int>(prev), static_cast<int>(s.size())}) + s;
}

// The entries of want are the items in order, the last being STOP or BAD with a number. A new case
// has to spell out labels as they stand after all the deltas before them.
struct Case {
    const char *name;
    std::string body;
    std::vector<std::string> want;
};

}  // namespace

// Labels are coded as changes to the previous one, so the records of a case depend on their order.
// Stations use opcodes from 0x80 with seven flag bits. Legs use 0x40 to 0x7f with five flag bits,
// and their bit 0x20 says that no label field follows, which is why 0x7f is expected as f31 with
// the label 'cave' kept.
TEST(ReadV8, Records) {
    // Delta 0x11 with '3' deletes one character and adds one, turning 'cave.12' into 'cave.13';
    // 0x20 deletes two, turning 'c.1' into 'c'. In the long escaped form 0xff and a 32-bit 3
    // delete three characters and the 0x00 after them adds none, leaving 'cave'. A delete count
    // above the label's length fails, as 0x30 does on 'ab'.
    const Case cases[] = {
        {"move", bytes({0x0f}) + coord(100, 200, -10) + bytes({0, 0}),
         {"MOVE 1.00 2.00 -0.10 ''", "STOP"}},
        {"station with flags", bytes({0x82, 0x01, '1'}) + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '1' f2", "STOP"}},
        {"station flags use seven bits", bytes({0xff}) + lab("a") + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'a' f127", "STOP"}},
        {"leg, then leg with the label-unchanged bit",
         bytes({0x41}) + lab("cave") + C123 + bytes({0x7f}) + coord(-1, 0, 1) + bytes({0, 0}),
         {"LINE 1.00 2.00 3.00 'cave' f1", "LINE -0.01 0.00 0.01 'cave' f31", "STOP"}},
        {"one-byte delta replaces the tail",
         bytes({0x80}) + lab("cave.12") + C123 + bytes({0x80, 0x11, '3'}) + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'cave.12' f0", "LABEL 1.00 2.00 3.00 'cave.13' f0", "STOP"}},
        {"escaped delta, unchanged and long",
         bytes({0x80}) + lab("cave.12") + C123 + bytes({0x80, 0, 0, 0}) + C123 +
             bytes({0x80, 0, 0xff}) + le32(3) + bytes({0x00}) + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'cave.12' f0", "LABEL 1.00 2.00 3.00 'cave.12' f0",
          "LABEL 1.00 2.00 3.00 'cave' f0", "STOP"}},
        {"error information",
         bytes({0x1f}) + le32(7) + le32(12345) + le32(-50) + le32(1) + le32(INT32_MIN) + bytes({0, 0}),
         {"ERR 7 123.45 -0.50 0.01 -21474836.48", "STOP"}},
        {"cross-sections, narrow with -1, then last",
         bytes({0x30}) + lab("c.1") + le16(100) + le16(-1) + le16(32767) + le16(-32768) + bytes({0x31, 0x11, '2'}) +
             le16(1) + le16(2) + le16(3) + le16(4) + bytes({0, 0}),
         {"XSECT 'c.1' f0 1.00 -0.01 327.67 -327.68", "XSECT 'c.2' f0 0.01 0.02 0.03 0.04", "XEND",
          "STOP"}},
        {"cross-sections, wide",
         bytes({0x32}) + lab("c.1") + le32(100000) + le32(-1) + le32(INT32_MAX) + le32(0) + bytes({0x33, 0x20}) +
             le32(1) + le32(2) + le32(3) + le32(4) + bytes({0, 0}),
         {"XSECT 'c.1' f0 1000.00 -0.01 21474836.47 0.00", "XSECT 'c' f0 0.01 0.02 0.03 0.04", "XEND",
          "STOP"}},
        {"items carry no dimensions",
         bytes({0x30}) + lab("c") + le16(1) + le16(1) + le16(1) + le16(1) + bytes({0x0f}) + C123 + bytes({0, 0}),
         {"XSECT 'c' f0 0.01 0.01 0.01 0.01", "MOVE 1.00 2.00 3.00 'c'", "STOP"}},
        {"move keeps the full last label",
         bytes({0x80}) + lab("x.y") + C123 + bytes({0x0f}) + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'x.y' f0", "MOVE 1.00 2.00 3.00 'x.y'", "STOP"}},
        {"date and style records are consumed",
         bytes({0x10, 0x11}) + le16(30000) + bytes({0x12}) + le16(1) + bytes({5, 0x13}) + le16(1) + le16(2) +
             bytes({0x01, 0x02, 0x03, 0x04, 0x0f}) + C123 + bytes({0, 0}),
         {"MOVE 1.00 2.00 3.00 ''", "STOP"}},
        // The end: 0x00 first returns the style to 0, and ends only under style 0.
        {"empty data", bytes({0, 0}), {"STOP"}},
        {"one zero after no style", bytes({0}), {"BAD 4"}},
        {"styled data ends with two zeros", bytes({0x02, 0, 0}), {"STOP"}},
        {"styled data with one zero", bytes({0x02, 0}), {"BAD 4"}},
        {"style 0 then one zero ends", bytes({0, 0x0f}) + C123 + bytes({0}), {"MOVE 1.00 2.00 3.00 ''", "STOP"}},
        {"no end marker", bytes({0x0f}) + C123, {"MOVE 1.00 2.00 3.00 ''", "BAD 4"}},
        {"no records", "", {"BAD 4"}},
        // The decision over the record table: no item is made from missing bytes.
        {"error information cut short", bytes({0x1f}) + le32(1) + le32(2) + le32(3) + le32(4) + bytes({5, 0}),
         {"BAD 4"}},
        {"narrow dimensions cut short", bytes({0x30}) + lab("c") + le16(1) + le16(1) + le16(1) + bytes({1}),
         {"BAD 4"}},
        {"wide dimensions cut short", bytes({0x32}) + lab("c") + le32(1) + le32(1) + le32(1), {"BAD 4"}},
        {"day cut short", bytes({0x11, 0x01}), {"BAD 4"}},
        {"coordinates cut short", bytes({0x0f}) + le32(1) + le32(2) + bytes({3, 0, 0}), {"BAD 4"}},
        {"label text cut short", bytes({0x80, 0x05}) + "abc", {"BAD 4"}},
        {"delete more than the label", bytes({0x80}) + lab("ab") + C123 + bytes({0x80, 0x30}) + C123,
         {"LABEL 1.00 2.00 3.00 'ab' f0", "BAD 4"}},
    };
    for (const auto &c : cases) EXPECT_EQ(trace_bytes(c.body), c.want) << c.name;
}

// Two zeros follow the opcode, enough to end unstyled data. If the reader passed over an unknown
// opcode, the trace would close with STOP and not match.
TEST(ReadV8, UnassignedOpcodesFail) {
    // The values lie next to assigned ones, where a range check off by one would show: 0x05 after
    // the styles, 0x0e before the move, 0x14 after the dates, 0x1e and 0x20 around the error
    // record, 0x2f and 0x34 around the cross-sections, and 0x3f before the legs.
    for (int op : {0x05, 0x0e, 0x14, 0x1e, 0x20, 0x2f, 0x34, 0x3f}) {
        EXPECT_EQ(trace_bytes(bytes({0x0f}) + C123 + bytes({op, 0, 0})),
                  (std::vector<std::string>{"MOVE 1.00 2.00 3.00 ''", "BAD 4"}))
            << "opcode " << op;
    }
}

TEST(ReadV8, StyleTravelsWithItems) {
    // Opcode 0x60 is a leg with no label field and no flags. The 0x00 between the legs returns the
    // style from 2 to 0, so the single zero at the end is enough to finish the data.
    img *pimg = open_bytes(header(8) + bytes({0x02, 0x60}) + C123 + bytes({0x00, 0x60}) + C123 + bytes({0}));
    ASSERT_NE(pimg, nullptr);
    // Before a style record has been read the style is -1, not 0, which is why unstyled data needs
    // two zeros to end: the first sets style 0.
    EXPECT_EQ(pimg->style, -1);
    img_point p;
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_LINE);
    EXPECT_EQ(pimg->style, 2);
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_LINE);
    EXPECT_EQ(pimg->style, 0);
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_STOP);
    // After the end the stream is at end of file.
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_BAD);
    // Reading on after STOP finds no opcode and counts as broken data, so a caller has to stop at
    // IMG_ITEM_STOP or rewind.
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    img_close(pimg);
}

// Day numbers are 16 bits wide and count from 25567 as 1970-01-01, so day 0 gives a negative time.
// 0x11 sets both dates to one day, 0x12 adds a byte holding the span less one day, 0x13 gives two
// separate days, and 0x10 sets both dates back to 0.
TEST(ReadV8, Dates) {
    const time_t day = 86400;
    // The pair 0, 0 comes both from day 25567 and from the record without a date, so the dates
    // alone do not tell the two apart.
    struct {
        std::string rec;
        time_t d1, d2;
    } cases[] = {
        {bytes({0x11}) + le16(25567), 0, 0},
        {bytes({0x11}) + le16(0), -25567 * day, -25567 * day},
        {bytes({0x11}) + le16(65535), time_t{3453235200}, time_t{3453235200}},  // 2079-06-06, past 2038
        {bytes({0x12}) + le16(25567) + bytes({0}), 0, day},
        {bytes({0x12}) + le16(25567) + bytes({255}), 0, 256 * day},
        {bytes({0x12}) + le16(65535) + bytes({255}), time_t{3453235200}, time_t{3453235200} + 256 * day},
        {bytes({0x13}) + le16(25568) + le16(25567 + 20000), day, 20000 * day},
        {bytes({0x11}) + le16(40000) + bytes({0x10}), 0, 0},
    };
    for (const auto &c : cases) {
        // The two legs differ in nothing but position in the stream, and no date record stands
        // between them. With no style set, two zeros are needed at the end.
        img *pimg = open_bytes(header(8) + c.rec + bytes({0x60}) + C123 + bytes({0x60}) + C123 + bytes({0, 0}));
        ASSERT_NE(pimg, nullptr);
        img_point p;
        for (int i = 0; i < 2; ++i) {  // the dates stay for later items
            ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LINE);
            EXPECT_EQ(pimg->date1, c.d1);
            EXPECT_EQ(pimg->date2, c.d2);
        }
        img_close(pimg);
    }
}

// The survey "north" selects labels that equal it or continue with a dot, and delivered items lose
// that prefix. Legs outside it are remembered only as a position, which becomes one MOVE before
// the next matching leg unless a station, a move or a cross-section comes first.
TEST(ReadV8, SurveyFilter) {
    const std::string south1 = bytes({0x40}) + lab("south") + coord(100, 0, 0);
    // Without a label field this leg still belongs to "south". It replaces the deferred position,
    // so 2.00 and not 1.00 appears in the MOVE.
    const std::string south2 = bytes({0x60}) + coord(200, 0, 0);
    // prev is the length of the label in force where the leg is inserted: 5 after "south" and 7
    // after "north.1" or "south.1". A move record leaves the label alone, so 5 still holds after
    // one.
    auto north_upper = [](size_t prev) { return bytes({0x43}) + set(prev, "north.upper") + coord(300, 0, 0); };
    const std::string dims = le16(5) + le16(6) + le16(7) + le16(8);
    // A deferred move shows the label of the leg it leads to, 'upper', while a move record read
    // from the data shows the last label in full, even 'south' from outside the survey. A station
    // named exactly "north" is skipped, although a leg with that label is delivered with an empty
    // one.
    const Case cases[] = {
        {"skipped legs give one move with the next leg's label, then the leg",
         south1 + south2 + north_upper(5) + bytes({0, 0}),
         {"MOVE 2.00 0.00 0.00 'upper'", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"the prefix's own survey gives an empty leg label",
         bytes({0x41}) + lab("north") + C123 + bytes({0, 0}), {"LINE 1.00 2.00 3.00 '' f1", "STOP"}},
        {"legs of a longer name are outside", bytes({0x41}) + lab("northern") + C123 + bytes({0, 0}), {"STOP"}},
        {"stations outside are skipped",
         bytes({0x80}) + lab("south.1") + C123 + bytes({0x81}) + set(7, "north") + C123 + bytes({0x82}) +
             set(5, "north.2") + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '2' f2", "STOP"}},
        {"a station drops the deferred move",
         south1 + bytes({0x80}) + set(5, "north.1") + C123 + north_upper(7) + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '1' f0", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"a skipped station drops it too",
         south1 + bytes({0x80}) + set(5, "south.1") + C123 + north_upper(7) + bytes({0, 0}),
         {"LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"a move record drops it", south1 + bytes({0x0f}) + C123 + north_upper(5) + bytes({0, 0}),
         {"MOVE 1.00 2.00 3.00 'south'", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"cross-sections: outside gives an end, inside as usual",
         bytes({0x30}) + lab("south.1") + dims + bytes({0x31}) + set(7, "north.1") + dims + bytes({0, 0}),
         {"XEND", "XSECT '1' f0 0.05 0.06 0.07 0.08", "XEND", "STOP"}},
        {"a last cross-section drops the deferred move",
         south1 + bytes({0x31}) + set(5, "north.1") + dims + north_upper(7) + bytes({0, 0}),
         {"XSECT '1' f0 0.05 0.06 0.07 0.08", "XEND", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"error information passes",
         south1 + bytes({0x1f}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0, 0}),
         {"ERR 1 0.02 0.03 0.04 0.05", "STOP"}},
        {"a skipped station cut short fails at the next opcode", bytes({0x80}) + lab("south.1") + le32(1),
         {"BAD 4"}},
    };
    for (const auto &c : cases) EXPECT_EQ(trace_bytes(c.body, "north"), c.want) << c.name;
}

namespace {

// A file holding every record kind, used for truncation and rewinding.
std::string every_record() {
    const std::string d16 = le16(1) + le16(2) + le16(3) + le16(4);
    // Each delta is written for the label left by the record before it, so changing one means
    // recounting the next. 0x57 deletes the five characters of 'north' and adds the seven of
    // 'south.2'; 0x62 cuts 'north.upper' to 'north' and adds '.1'. Two of the legs use the escaped
    // form with 32-bit counts, so that cuts fall inside those too. The style is 2 at the end: the
    // first closing zero resets it and the second ends the data.
    return bytes({0x02, 0x11}) + le16(30000) + bytes({0x12}) + le16(30000) + bytes({3, 0x13}) + le16(1) + le16(2) +
           bytes({0x10, 0x0f}) + coord(1, 2, 3) +               // dates, style, a move
           bytes({0x41}) + lab("north") + coord(4, 5, 6) +      // leg
           bytes({0x62}) + coord(7, 8, 9) +                     // leg, same label
           bytes({0x80, 0x57}) + "south.2" + coord(1, 1, 1) +   // station
           bytes({0x40, 0x00, 0x01, 0xff}) + le32(1) + "x" + coord(2, 2, 2) +  // leg of south.x
           bytes({0x41, 0x00, 0xff}) + le32(7) + bytes({11}) + "north.upper" + coord(3, 3, 3) +
           bytes({0x83, 0x62}) + ".1" + coord(3, 3, 3) +        // station north.1
           bytes({0x80, 0x11}) + "2" + coord(4, 4, 4) +         // station north.2
           bytes({0x30, 0x11}) + "1" + d16 +                    // cross-sections
           bytes({0x33, 0x11}) + "2" + le32(1) + le32(2) + le32(3) + le32(4) +
           bytes({0x31, 0x77}) + "south.1" + d16 +
           bytes({0x1f}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0x00, 0x00});
}

}  // namespace

// A cut at any byte must leave the items before it unchanged and then fail, with and without a
// filter. The filtered run matters because skipped records take a different way through the reader
// yet must notice missing bytes as well.
TEST(ReadV8, TruncationAnywhereFailsAfterTheWholeItems) {
    const std::string body = every_record();
    for (const char *survey : {static_cast<const char *>(nullptr), "north"}) {
        const auto full = trace_bytes(body, survey);
        ASSERT_EQ(full.back(), "STOP");
        // Keeps the item comparison from passing on a trace that is nearly empty.
        ASSERT_GE(full.size(), 8u);
        // Stops short of the full size, which ends properly. With only the last byte gone the
        // style is back at 0 but the end mark is missing.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            auto t = trace_bytes(body.substr(0, cut), survey);
            ASSERT_FALSE(t.empty());
            EXPECT_EQ(t.back(), "BAD 4") << "cut " << cut;
            ASSERT_LE(t.size(), full.size()) << "cut " << cut;
            // Leaves out the closing BAD entry, which stands where full has an item or STOP.
            for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], full[i]) << "cut " << cut << " item " << i;
        }
    }
}


// Breaks the stream at the same places as the truncation test but with a read error instead of an
// end of file. The two must stay distinct: BAD 6 here, BAD 4 there.
TEST(ReadV8, ReadErrorAnywhereIsReported) {
    const std::string head = header(8);
    const std::string body = every_record();
    const auto full = trace_bytes(body);
    for (size_t cut = 0; cut < body.size(); ++cut) {
        // Counting from the end of the header lets the open succeed, so the error falls within the
        // records. The stream is given the address of f, so f has to live until img_close at the
        // end of the loop body.
        FailingStream f{head + body, head.size() + cut};
        FILE *fh = failing_stream(&f);
        ASSERT_NE(fh, nullptr);
        setvbuf(fh, nullptr, _IONBF, 0);  // so the error shows exactly at the cut
        img *pimg = img_read_stream_survey(fh, fclose, "test.3d", nullptr);
        ASSERT_NE(pimg, nullptr) << "cut " << cut;
        auto t = trace(pimg);
        EXPECT_EQ(t.back(), "BAD 6") << "cut " << cut;
        for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], full[i]) << "cut " << cut << " item " << i;
        // Closing is expected to return 0 even though reading failed earlier.
        EXPECT_EQ(img_close(pimg), 0);
    }
}

// Repeats the trace after a rewind from the end and after one from the first cross-section, with
// and without a filter.
TEST(ReadV8, RewindDeliversTheSameItems) {
    for (const char *survey : {static_cast<const char *>(nullptr), "north"}) {
        img *pimg = open_bytes(header(8) + every_record(), "test.3d", survey);
        ASSERT_NE(pimg, nullptr);
        auto first = trace(pimg);
        ASSERT_EQ(first.back(), "STOP");
        ASSERT_EQ(img_rewind(pimg), 1);
        EXPECT_EQ(trace(pimg), first);
        // And from the middle of a pending cross-section end.
        ASSERT_EQ(img_rewind(pimg), 1);
        img_point p;
        // Bounded, so that a reader that never yields the cross-section fails instead of hanging.
        int code = IMG_ITEM_STOP;
        // The read happens in the condition, after the index test, so the loop reads at most as
        // many items as the first pass gave.
        for (size_t i = 0; i < first.size() && (code = img_read_item(pimg, &p)) != IMG_ITEM_XSECT; ++i) {
        }
        ASSERT_EQ(code, IMG_ITEM_XSECT);
        ASSERT_EQ(img_rewind(pimg), 1);
        // At the cross-section the label was 'north.1'. If it survived the rewind, the opening
        // move would show it instead of an empty label, and the first leg would append "north" to
        // it.
        EXPECT_EQ(trace(pimg), first);
        img_close(pimg);
    }
}

TEST(ReadV8, LongLabelGrowsTheBuffer) {
    const std::string name(300, 'n');
    // The first label has a delete count of 0 and a 32-bit add count of 300, far beyond what a
    // one-byte count can hold. Then 0xf1 deletes 15 characters, the most a one-byte delta can, and
    // adds one.
    const std::string body = bytes({0x80, 0x00, 0x00, 0xff}) + le32(300) + name + C123 + bytes({0x80, 0xf1}) + "x" +
                             C123 + bytes({0, 0});
    auto t = trace_bytes(body);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "LABEL 1.00 2.00 3.00 '" + name + "' f0");
    // 300 - 15 leaves 285 characters and the x makes 286, which shows that short deltas still work
    // on a long label.
    EXPECT_EQ(t[1], "LABEL 1.00 2.00 3.00 '" + name.substr(0, 285) + "x' f0");
}

// A pipe cannot seek, so the reader has to get past the unwanted station a.1 by reading its bytes.
// The second delta, 0x33, replaces all three characters of "a.1" by "b.1", so the label must be
// kept up to date even for a skipped station.
TEST(V8Filter, SkipsStationsOnAStreamThatCannotSeek) {
    std::string data = header(8) + bytes({0x82, 0x03}) + "a.1" + coord(1, 2, 3) + bytes({0x82, 0x33}) + "b.1" +
                       coord(4, 5, 6) + bytes({0, 0});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Everything is written before anything is read, so the data has to fit into the pipe's
    // buffer; a larger body would block here.
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Without closing the writing end, a read past the data would wait for more instead of meeting
    // the end of file.
    close(fds[1]);
    // The descriptor now belongs to the stream, and fclose is passed along for closing it.
    img *pimg = img_read_stream_survey(fdopen(fds[0], "rb"), fclose, "cave.3d", "b");
    ASSERT_NE(pimg, nullptr);
    auto items = read_all(pimg);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].code, IMG_ITEM_LABEL);
    EXPECT_EQ(items[0].label, "1");
    // The value 4 in hundredths is the second station's x; 0.01 would mean that the first had come
    // through.
    EXPECT_EQ(items[0].p.x, 0.04);
    EXPECT_EQ(items[1].code, IMG_ITEM_STOP);
    img_close(pimg);
}
