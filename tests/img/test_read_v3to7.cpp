// Version 3 to 7 records, read from files built byte by byte.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "img.h"
#include "testutil.h"

using namespace testutil;

namespace {

// With false, MOVE lines carry no label, as the expected strings below show.
std::vector<std::string> trace(img *pimg, size_t max = 1000) { return trace_items(pimg, false, max); }

// A file that does not open gives the one entry "open failed", which no case expects, so the
// comparison shows the failure instead of a null handle being read. With survey left null, the
// items of all surveys are traced.
std::vector<std::string> trace_bytes(int version, const std::string &body, const char *survey = nullptr) {
    img *pimg = open_bytes(header(version) + body, "test.3d", survey);
    if (!pimg) return {"open failed"};
    auto t = trace(pimg);
    img_close(pimg);
    return t;
}

const std::string C123 = coord(100, 200, 300);  // 1.00 2.00 3.00

// A label field: one length byte and the text.
std::string lab(const std::string &s) { return std::string(1, static_cast<char>(s.size())) + s; }

// A station record, a leg record (flags in the opcode).
std::string stn(const std::string &s, int flags = 0) { return bytes({0x40 | flags}) + lab(s) + C123; }
// Leg flags fill the low six bits: 0x3f gives opcode 0xbf and is expected back as f63, while 0x40
// would turn the opcode into 0xc0, which has no record. The text must stay under 254 characters,
// because a length byte of 0xfe introduces a longer length field.
std::string leg(const std::string &s, int flags = 0) { return bytes({0x80 | flags}) + lab(s) + C123; }

// The list in want holds the delivered items in order and closes with STOP, or with BAD and a
// number. The name does more than label a failure: Records leaves out cases with "date" in their
// name for version 7.
struct Case {
    const char *name;
    std::string body;
    std::vector<std::string> want;
};

}  // namespace

// One table serves versions 3 to 7, since apart from the dates these records have the same layout
// in all five. The reader keeps a current label that a record's text is appended to and that trim
// opcodes shorten, so the label expected for an item depends on the records before it.
TEST(ReadV3to7, Records) {
    // Dimensions are signed hundredths, here including both ends of the 16-bit range: 100 is
    // expected as 1.00, -1 as a plain -0.01 and -32768 as -327.68.
    const std::string dims = le16(100) + le16(-1) + le16(32767) + le16(-32768);
    // Opcodes 0x10 to 0x1f cut opcode minus 0x0f characters: 0x11 takes two from 'ab.cd', and 'e'
    // then makes 'ab.e'. The label must be longer than the cut, so 0x1f works on 17 characters and
    // fails on 16. Low opcodes such as 0x02 count dots backwards and keep the dot they stop at.
    // For 'ab.cd.' with 22 x's, 28 characters, the search starts at index 10 and meets the dots at
    // 5 and 2: 0x02 leaves 'ab.', and 0x03 finds no third dot.
    const Case cases[] = {
        {"move", bytes({0x0f}) + coord(100, 200, -10) + bytes({0}), {"MOVE 1.00 2.00 -0.10", "STOP"}},
        {"station with flags", stn("1", 0x22) + bytes({0, 0}), {"LABEL 1.00 2.00 3.00 '1' f34", "STOP"}},
        {"station label extends the trimmed label", stn("ab.cd") + bytes({0x11}) + stn("e") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'ab.cd' f0", "LABEL 1.00 2.00 3.00 'ab.e' f0", "STOP"}},
        {"leg with flags", leg("cave", 0x3f) + bytes({0, 0}), {"LINE 1.00 2.00 3.00 'cave' f63", "STOP"}},
        {"empty label field keeps the label", leg("cave") + leg("") + bytes({0, 0}),
         {"LINE 1.00 2.00 3.00 'cave' f0", "LINE 1.00 2.00 3.00 'cave' f0", "STOP"}},
        {"long label field forms", stn(std::string(3, 'a')) + bytes({0x00, 0x40, 0xfe}) + le16(0) +
                                       std::string(254, 'b') + C123 + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'aaa' f0", "LABEL 1.00 2.00 3.00 '" + std::string(254, 'b') + "' f0", "STOP"}},
        {"narrow cross-section, then last",
         bytes({0x30}) + lab("c.1") + dims + bytes({0x00, 0x31}) + lab("c.2") + le16(1) + le16(2) + le16(3) +
             le16(4) + bytes({0x00, 0x00}),
         {"XSECT 'c.1' f0 1.00 -0.01 327.67 -327.68", "XSECT 'c.2' f0 0.01 0.02 0.03 0.04", "XEND", "STOP"}},
        {"wide cross-sections",
         bytes({0x32}) + lab("c.1") + le32(100000) + le32(-1) + le32(INT32_MAX) + le32(0) + bytes({0x10, 0x33}) +
             lab("2") + le32(1) + le32(2) + le32(3) + le32(4) + bytes({0, 0}),
         {"XSECT 'c.1' f0 1000.00 -0.01 21474836.47 0.00", "XSECT 'c.2' f0 0.01 0.02 0.03 0.04", "XEND",
          "STOP"}},
        {"error information",
         bytes({0x22}) + le32(7) + le32(12345) + le32(-50) + le32(1) + le32(INT32_MIN) + bytes({0}),
         {"ERR 7 123.45 -0.50 0.01 -21474836.48", "STOP"}},
        // Ends: 0x00 clears a label, and ends the data once the label is empty.
        {"empty data", bytes({0}), {"STOP"}},
        {"one zero after a label", stn("a") + bytes({0}), {"LABEL 1.00 2.00 3.00 'a' f0", "BAD 4"}},
        {"two zeros after a label", stn("a") + bytes({0, 0}), {"LABEL 1.00 2.00 3.00 'a' f0", "STOP"}},
        {"no end marker", bytes({0x0f}) + C123, {"MOVE 1.00 2.00 3.00", "BAD 4"}},
        {"no records", "", {"BAD 4"}},
        // Trims by a count.
        {"0x10 trims one", stn("abcdefghij") + bytes({0x10}) + stn("X") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'abcdefghij' f0", "LABEL 1.00 2.00 3.00 'abcdefghiX' f0", "STOP"}},
        {"0x1f trims sixteen", stn(std::string(17, 'a')) + bytes({0x1f}) + stn("X") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '" + std::string(17, 'a') + "' f0", "LABEL 1.00 2.00 3.00 'aX' f0", "STOP"}},
        {"0x1f on sixteen fails", stn(std::string(16, 'a')) + bytes({0x1f}),
         {"LABEL 1.00 2.00 3.00 '" + std::string(16, 'a') + "' f0", "BAD 4"}},
        {"0x10 on one fails", stn("a") + bytes({0x10}), {"LABEL 1.00 2.00 3.00 'a' f0", "BAD 4"}},
        // Trims back to a dot, searched from label_len - 18 down.
        {"dot at 0 of 20", stn("." + std::string(19, 'a')) + bytes({0x01}) + stn("Z") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '." + std::string(19, 'a') + "' f0", "LABEL 1.00 2.00 3.00 '.Z' f0", "STOP"}},
        {"dot at 3 of 20 is not searched", stn("aaa." + std::string(16, 'a')) + bytes({0x01}),
         {"LABEL 1.00 2.00 3.00 'aaa." + std::string(16, 'a') + "' f0", "BAD 4"}},
        {"second dot back", stn("ab.cd." + std::string(22, 'x')) + bytes({0x02}) + stn("Z") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'ab.cd." + std::string(22, 'x') + "' f0", "LABEL 1.00 2.00 3.00 'ab.Z' f0",
          "STOP"}},
        {"first dot back", stn("ab.cd." + std::string(22, 'x')) + bytes({0x01}) + stn("Z") + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 'ab.cd." + std::string(22, 'x') + "' f0", "LABEL 1.00 2.00 3.00 'ab.cd.Z' f0",
          "STOP"}},
        {"too few dots", stn("ab.cd." + std::string(22, 'x')) + bytes({0x03}),
         {"LABEL 1.00 2.00 3.00 'ab.cd." + std::string(22, 'x') + "' f0", "BAD 4"}},
        {"0x0e on 17 characters", stn(".a.a.a.a.a.a.a.a.") + bytes({0x0e}),
         {"LABEL 1.00 2.00 3.00 '.a.a.a.a.a.a.a.a.' f0", "BAD 4"}},
        {"0x01 on 17 characters", stn("................." ) + bytes({0x01}),
         {"LABEL 1.00 2.00 3.00 '.................' f0", "BAD 4"}},
        // Truncation inside each kind of field.
        {"coordinate cut short", bytes({0x0f}) + le32(1) + bytes({2}), {"BAD 4"}},
        {"label text cut short", bytes({0x40, 5}) + "abc", {"BAD 4"}},
        {"label length cut short", bytes({0x40, 0xfe, 1}), {"BAD 4"}},
        {"error information cut short", bytes({0x22}) + le32(1) + le32(2) + le32(3) + le32(4) + bytes({5, 0, 0}),
         {"BAD 4"}},
        {"dimensions cut short", bytes({0x30}) + lab("c") + le16(1) + le16(1) + le16(1) + bytes({1}), {"BAD 4"}},
        {"wide dimensions cut short", bytes({0x32}) + lab("c") + le32(1) + le32(1) + le32(1), {"BAD 4"}},
        {"date cut short", bytes({0x20, 1, 2}), {"BAD 4"}},
        {"second date cut short", bytes({0x21}) + le32(1) + bytes({1}), {"BAD 4"}},
    };
    for (int version = 3; version <= 7; ++version) {
        for (const auto &c : cases) {
            // Version 7 dates are shorter, so these bytes are not cut short there. In the second
            // date case 0x21 would take 1, 0 as the day and 0 as the span, and the next 0 would
            // end the data with STOP instead of BAD 4.
            if (version == 7 && std::string(c.name).find("date") != std::string::npos) continue;
            EXPECT_EQ(trace_bytes(version, c.body), c.want) << c.name << ", version " << version;
        }
    }
}

// The move in front shows that items before the bad opcode are still delivered. The zero behind it
// would end the data, the label being empty, so a reader that merely skipped the opcode would give
// STOP and fail the test.
TEST(ReadV3to7, UnassignedOpcodesFail) {
    for (int version = 3; version <= 7; ++version) {
        // These values sit at the edges of the gaps: 0x25 follows the last date opcode 0x24, 0x2f
        // and 0x34 enclose the cross-sections 0x30 to 0x33, 0x3f comes just before the stations,
        // and 0xc0 just after the legs.
        for (int op : {0x25, 0x2f, 0x34, 0x3f, 0xc0, 0xff}) {
            EXPECT_EQ(trace_bytes(version, bytes({0x0f}) + C123 + bytes({op, 0})),
                      (std::vector<std::string>{"MOVE 1.00 2.00 3.00", "BAD 4"}))
                << "opcode " << op << ", version " << version;
        }
    }
}

// Versions 3 to 6 store a date as signed 32-bit seconds, version 7 as a 16-bit day number in which
// 25567 is 1970-01-01. In version 7 the second field of 0x21 is one byte holding the span less one
// day, so 0 ends a day later and 255 ends 256 days later. Opcode 0x23 belongs to version 7 and is
// refused before it.
TEST(ReadV3to7, Dates) {
    const time_t day = 86400;
    // This is day 65535: 65535 - 25567 = 39968 days of 86400 seconds. The braces reject narrowing,
    // so the test does not compile where time_t cannot hold the value.
    const time_t d65535 = time_t{3453235200};  // 2079-06-06, past 2038
    struct {
        // Both ends are included, so {3, 6} runs four versions and {7, 7} one.
        int from, to;  // versions
        std::string rec;
        // Because 1 marks failure, no case can expect a real date1 of one second after 1970. In
        // failing cases d2 is not looked at.
        time_t d1, d2;  // 1 for d1 means: the record fails
    } cases[] = {
        {3, 6, bytes({0x20}) + le32(86400), day, day},
        {3, 6, bytes({0x20}) + le32(-1), -1, -1},
        {3, 6, bytes({0x21}) + le32(100) + le32(INT32_MAX), 100, INT32_MAX},
        {3, 6, bytes({0x21}) + le32(INT32_MIN) + le32(0), INT32_MIN, 0},
        {3, 6, bytes({0x23}) + le16(25567) + le16(25568), 1, 1},
        {7, 7, bytes({0x20}) + le16(25567), 0, 0},
        {7, 7, bytes({0x20}) + le16(65535), d65535, d65535},
        {7, 7, bytes({0x20}) + le16(0), -25567 * day, -25567 * day},
        {7, 7, bytes({0x21}) + le16(25567) + bytes({0}), 0, day},
        {7, 7, bytes({0x21}) + le16(65535) + bytes({255}), d65535, d65535 + 256 * day},
        {7, 7, bytes({0x23}) + le16(25568) + le16(65535), day, d65535},
        {7, 7, bytes({0x23}) + le16(25568), 1, 1},
        {7, 7, bytes({0x21}) + le16(25568), 1, 1},
        {3, 7, bytes({0x24}), 0, 0},
    };
    for (const auto &c : cases) {
        for (int version = c.from; version <= c.to; ++version) {
            // A date before the record shows that it is replaced.
            const std::string before = version == 7 ? bytes({0x20}) + le16(30000) : bytes({0x20}) + le32(12345);
            // A record that fails is cut short at the end of the file, or refused.
            const std::string after = c.d1 == 1 ? "" : leg("s") + leg("") + bytes({0, 0});
            // Date records deliver no item of their own, so the first read runs through both of
            // them and returns the first leg, or the failure.
            img *pimg = open_bytes(header(version) + before + c.rec + after);
            ASSERT_NE(pimg, nullptr);
            img_point p;
            if (c.d1 == 1) {
                // The earlier date is well formed, so this failure comes from the record under
                // test.
                EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_BAD) << "version " << version;
                EXPECT_EQ(img_errno, IMG_BADFORMAT);
            } else {
                for (int i = 0; i < 2; ++i) {  // the dates stay for later items
                    // The second leg has an empty label field and no date record before it, so its
                    // dates can only be those kept from the first.
                    ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LINE) << "version " << version;
                    EXPECT_EQ(pimg->date1, c.d1) << "version " << version;
                    EXPECT_EQ(pimg->date2, c.d2) << "version " << version;
                }
            }
            img_close(pimg);
        }
    }
}

// With "north" as the survey, a label matches when the name ends there or a dot follows, which
// leaves "northern" out; the prefix and its dot are removed from delivered labels. Skipped legs
// leave a deferred move to the last position passed, delivered before the next leg that matches
// and dropped by a station, a move or a cross-section in between.
TEST(ReadV3to7, SurveyFilter) {
    const std::string south1 = bytes({0x80}) + lab("south") + coord(100, 0, 0);
    // The empty label field keeps "south", so this leg is skipped too and moves the deferred
    // position from 1.00 to 2.00.
    const std::string south2 = bytes({0x80, 0}) + coord(200, 0, 0);
    // The leading 0x00 clears the current label, since the new text would otherwise be appended to
    // it. It must follow a record that leaves a label, because on an empty label 0x00 ends the
    // data.
    const std::string north_upper = bytes({0x00, 0x83}) + lab("north.upper") + coord(300, 0, 0);
    const std::string dims = le16(5) + le16(6) + le16(7) + le16(8);
    // A leg labelled "north" is delivered with an empty label, but a station of that very name is
    // skipped. Error information is delivered whatever the current label is.
    const Case cases[] = {
        {"skipped legs give one move, then the leg with its flags",
         south1 + south2 + north_upper + bytes({0, 0}),
         {"MOVE 2.00 0.00 0.00", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"the prefix's own survey gives an empty leg label", leg("north", 1) + bytes({0, 0}),
         {"LINE 1.00 2.00 3.00 '' f1", "STOP"}},
        {"legs of a longer name are outside", leg("northern") + bytes({0, 0}), {"STOP"}},
        {"stations outside are skipped",
         stn("south.1") + bytes({0}) + stn("north") + bytes({0}) + stn("north.2", 2) + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '2' f2", "STOP"}},
        {"a station drops the deferred move", south1 + bytes({0}) + stn("north.1") + north_upper + bytes({0, 0}),
         {"LABEL 1.00 2.00 3.00 '1' f0", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"a skipped station drops it too", south1 + bytes({0}) + stn("south.1") + north_upper + bytes({0, 0}),
         {"LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"a move record drops it", south1 + bytes({0x0f}) + C123 + north_upper + bytes({0, 0}),
         {"MOVE 1.00 2.00 3.00", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"cross-sections: outside gives an end, inside as usual",
         bytes({0x30}) + lab("south.1") + dims + bytes({0, 0x31}) + lab("north.1") + dims + bytes({0, 0}),
         {"XEND", "XSECT '1' f0 0.05 0.06 0.07 0.08", "XEND", "STOP"}},
        {"a last cross-section drops the deferred move",
         south1 + bytes({0, 0x31}) + lab("north.1") + dims + north_upper + bytes({0, 0}),
         {"XSECT '1' f0 0.05 0.06 0.07 0.08", "XEND", "LINE 3.00 0.00 0.00 'upper' f3", "STOP"}},
        {"error information passes",
         south1 + bytes({0x22}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0, 0}),
         {"ERR 1 0.02 0.03 0.04 0.05", "STOP"}},
        {"a skipped station cut short fails at the next opcode", bytes({0x40}) + lab("south.1") + le32(1),
         {"BAD 4"}},
    };
    for (const auto &c : cases) EXPECT_EQ(trace_bytes(5, c.body, "north"), c.want) << c.name;
}

namespace {

// Holds one stream for the truncation and rewind tests, with labels both inside and outside
// "north". Only the date records depend on the version; versions 3 to 6 get the 32-bit form.
std::string every_record(int version) {
    const std::string d16 = le16(1) + le16(2) + le16(3) + le16(4);
    std::string dates = bytes({0x24});
    if (version == 7)
        dates += bytes({0x20}) + le16(30000) + bytes({0x21}) + le16(30000) + bytes({3, 0x23}) + le16(1) + le16(2);
    else
        dates += bytes({0x20}) + le32(1) + bytes({0x21}) + le32(2) + le32(3);
    // The trims rely on the exact label left by the record before: 0x15 cuts six characters,
    // turning 'north.upper' into 'north', and '.1' then gives 'north.1'. A record added or changed
    // here must leave the label that the next one expects. At the end the label is 'south.1', so
    // the first zero clears it and the second ends the data.
    return dates + bytes({0x0f}) + coord(1, 2, 3) +                // dates, a move
           bytes({0x81}) + lab("north") + coord(4, 5, 6) +          // leg
           bytes({0x82, 0}) + coord(7, 8, 9) +                      // leg, same label
           bytes({0x00, 0x40}) + lab("south.2") + coord(1, 1, 1) +  // station
           bytes({0x10, 0x80}) + lab("x") + coord(2, 2, 2) +        // leg of south.x
           bytes({0x00, 0x81}) + lab("north.upper") + coord(3, 3, 3) +
           bytes({0x15, 0x43}) + lab(".1") + coord(3, 3, 3) +       // station north.1
           bytes({0x10, 0x40}) + lab("2") + coord(4, 4, 4) +        // station north.2
           bytes({0x10, 0x30}) + lab("1") + d16 +                   // cross-sections
           bytes({0x10, 0x33, 0xfe}) + le16(0) + std::string(254, 'y') + le32(1) + le32(2) + le32(3) + le32(4) +
           bytes({0x00, 0x31}) + lab("south.1") + d16 +
           bytes({0x22}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0x00, 0x00});
}

}  // namespace

// Cutting the data at any byte must deliver the items that are still whole, unchanged, and then
// fail. Versions 3 and 7 cover both date layouts.
TEST(ReadV3to7, TruncationAnywhereFailsAfterTheWholeItems) {
    for (int version : {3, 7}) {
        const std::string body = every_record(version);
        // The cast gives both list elements the type const char *, without which the loop's
        // element type cannot be deduced from nullptr and a string.
        for (const char *survey : {static_cast<const char *>(nullptr), "north"}) {
            const auto full = trace_bytes(version, body, survey);
            ASSERT_EQ(full.back(), "STOP");
            // A trace that came out too short would leave the comparisons below with little to
            // check.
            ASSERT_GE(full.size(), 8u);
            // The whole body is left out, as it ends in STOP. Even the longest cut loses the
            // second zero, so the label is cleared but the end is not reached.
            for (size_t cut = 0; cut < body.size(); ++cut) {
                auto t = trace_bytes(version, body.substr(0, cut), survey);
                ASSERT_FALSE(t.empty());
                EXPECT_EQ(t.back(), "BAD 4") << "cut " << cut;
                // Equal length is allowed, since BAD may stand where STOP stood. The bound also
                // keeps full[i] within range below.
                ASSERT_LE(t.size(), full.size()) << "cut " << cut;
                // The last entry is the failure itself and has no counterpart in full, so it is
                // left out.
                for (size_t i = 0; i + 1 < t.size(); ++i)
                    EXPECT_EQ(t[i], full[i]) << "cut " << cut << " item " << i;
            }
        }
    }
}

// Rewinds twice, once after the end and once from the middle, because the reader's state differs:
// the end has cleared the label, while at the first cross-section it is still 'north.1'.
TEST(ReadV3to7, RewindDeliversTheSameItems) {
    for (const char *survey : {static_cast<const char *>(nullptr), "north"}) {
        img *pimg = open_bytes(header(6) + every_record(6), "test.3d", survey);
        ASSERT_NE(pimg, nullptr);
        auto first = trace(pimg);
        ASSERT_EQ(first.back(), "STOP");
        ASSERT_EQ(img_rewind(pimg), 1);
        EXPECT_EQ(trace(pimg), first);
        ASSERT_EQ(img_rewind(pimg), 1);
        img_point p;
        // Bounded, so that a reader that never yields the cross-section fails instead of hanging.
        int code = IMG_ITEM_STOP;
        // The index is tested before the read, so no more items are read than the first pass
        // delivered.
        for (size_t i = 0; i < first.size() && (code = img_read_item(pimg, &p)) != IMG_ITEM_XSECT; ++i) {
        }
        ASSERT_EQ(code, IMG_ITEM_XSECT);
        ASSERT_EQ(img_rewind(pimg), 1);
        // A label left over from before the rewind would show here: the text "north" of the first
        // leg would be appended to 'north.1'.
        EXPECT_EQ(trace(pimg), first);
        img_close(pimg);
    }
}
