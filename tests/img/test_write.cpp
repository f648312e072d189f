// Byte-exact tests of the writer: headers, records of every version, error information, end
// markers and the reporting of write failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "img.h"
#include "testutil.h"

using testutil::bytes;
using testutil::coord;
using testutil::le16;
using testutil::le32;

namespace {

// Sets img_output_version for one test and puts the default back afterwards.
struct OutputVersion {
    // The setting is global, so a test must not leave it changed. The destructor puts back the
    // fixed value 8, not the value found on entry, so nested guards would not restore the outer
    // one.
    explicit OutputVersion(unsigned v) { img_output_version = v; }
    ~OutputVersion() { img_output_version = 8; }
};

// Flushes the stream first, because pread works on the descriptor and cannot see bytes still in
// the stdio buffer. pread leaves the file offset alone, so the writer can go on appending
// afterwards. End of file and a read error both end the loop.
std::string read_fd_from(FILE *f, long from) {
    fflush(f);
    std::string out;
    char buf[65536];
    off_t off = from;
    for (;;) {
        ssize_t n = pread(fileno(f), buf, sizeof buf, off);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return out;
}

// A writing handle over a temporary stream that stays open after img_close, so that the
// bytes can be inspected at any point.
struct Out {
    FILE *f = nullptr;
    // Owned by this object until img_close is called. A test that closes the handle itself must
    // set this to null, or the destructor closes it a second time.
    img *pimg = nullptr;
    explicit Out(unsigned version, const char *title = "cave", const char *cs = nullptr, int flags = 0) {
        // The guard lives only for this constructor. The global is back at 8 before the first item
        // is written, so later items depend on the version kept in the handle.
        OutputVersion ov(version);
        f = tmpfile();
        // The null close function keeps img_close from closing f, which is what lets since() and
        // close() read the file after the handle is gone.
        pimg = img_write_stream(f, nullptr, title, cs, flags);
    }
    ~Out() {
        // The handle goes first, since img_close still writes the end marker to f.
        if (pimg) img_close(pimg);
        if (f) fclose(f);
    }
    // Gives the offset where the next record will start. The usual pattern is mark, write one
    // item, then since(mark), which returns just the bytes of that item.
    long mark() {
        fflush(f);
        return ftell(f);
    }
    std::string since(long m) { return read_fd_from(f, m); }
    // Closes the handle and returns the whole file.
    std::string close() {
        // img_close returns 1 on success and 0 on failure. An EXPECT rather than an ASSERT is
        // needed in a function that returns a value.
        EXPECT_EQ(img_close(pimg), 1);
        pimg = nullptr;
        return read_fd_from(f, 0);
    }
    void item(int code, int flags, const char *s, double x = 0, double y = 0, double z = 0) {
        img_write_item(pimg, code, flags, s, x, y, z);
    }
};

// The data after the header: four lines, and in version 8 the flags byte.
[[maybe_unused]] std::string body(const std::string &file, int version) {
    size_t pos = 0;
    // Each pass moves pos just past the next newline, so after four passes it is at the start of
    // the line after the date.
    for (int i = 0; i < 4; ++i) pos = file.find('\n', pos) + 1;
    return file.substr(pos + (version == 8 ? 1 : 0));
}

// Two digits a byte with spaces between, so "\x0f\x64" gives "0f 64". The loop variable is
// unsigned char because a plain char may be negative from 0x80 up, and c >> 4 would then index
// before the digit table.
std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        if (!h.empty()) h += ' ';
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Compares as hex text so that a failure prints readable bytes, including zeros and control
// characters.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(hex(actual), hex(expected))

// The point written for an item whose x, y and z are left at their default of 0. coord takes whole
// centimetres, as the files store them.
const std::string kOrigin = coord(0, 0, 0);

}  // namespace

// Values outside the supported range are clamped: 0 writes version 1, and 9 or 1000 write version
// 8.
TEST(WriteHeader, VersionLineByOutputVersion) {
    struct Case {
        unsigned output;
        int version;
        const char *line;
    } cases[] = {{0, 1, "Bv0.01\n"}, {1, 1, "Bv0.01\n"}, {2, 2, "v2\n"},
                 {7, 7, "v7\n"},     {8, 8, "v8\n"},     {9, 8, "v8\n"}, {1000, 8, "v8\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Out o(c.output);
        ASSERT_NE(o.pimg, nullptr);
        EXPECT_EQ(o.pimg->version, c.version);
        std::string file = o.close();
        std::string start = std::string("Zolmet 3D Image File\n") + c.line + "cave\n";
        ASSERT_EQ(file.substr(0, start.size()), start);
        // Cuts out the date line with its newline, which both patterns below expect. Its length is
        // the index of the newline plus one, minus the start.
        std::string date = file.substr(start.size(), file.find('\n', start.size()) + 1 - start.size());
        if (c.version == 8) {
            EXPECT_TRUE(std::regex_match(date, std::regex("@[0-9]+\n"))) << date;
            // Skips the '@' and reads the seconds since 1970. The check below allows five seconds
            // between the writer's clock reading and this one.
            long long secs = std::atoll(date.c_str() + 1);
            EXPECT_LE(std::llabs(secs - static_cast<long long>(time(nullptr))), 5);
        } else {
            EXPECT_TRUE(std::regex_match(
                date, std::regex("[A-Za-z]+,[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*\n")))
                << date;
        }
    }
}

TEST(WriteHeader, StateAfterOpening) {
    // Starts from a stale error to show that a successful open clears it.
    img_errno = IMG_BADFORMAT;
    Out o(8);
    ASSERT_NE(o.pimg, nullptr);
    EXPECT_EQ(img_errno, IMG_NONE);
    EXPECT_EQ(o.pimg->fRead, 0);
    EXPECT_EQ(o.pimg->buf_len, 257u);
    EXPECT_EQ(o.pimg->label_len, 0u);
    EXPECT_EQ(o.pimg->label_buf[0], '\0');
    // -1 means no style has been set or written yet, so the first style from 0 to 4 differs from
    // oldstyle and gets its byte.
    EXPECT_EQ(o.pimg->style, -1);
    EXPECT_EQ(o.pimg->oldstyle, -1);
    EXPECT_EQ(o.pimg->date1, 0);
    EXPECT_EQ(o.pimg->olddate2, 0);
    EXPECT_EQ(o.pimg->l, -1.0);
    EXPECT_EQ(o.pimg->d, -1.0);
    EXPECT_EQ(o.pimg->filename_opened, nullptr);
}

// Before version 8 the extended flag 0x80 is carried by a title suffix, added only if the title
// does not already end in it. Version 8 leaves the title alone and uses a flags byte, where 0x81
// is stored as 0x80. A coordinate system follows the title after a zero byte in version 8; version
// 3 drops it, and an empty one adds nothing.
TEST(WriteHeader, TitleLineExtendedAndCoordinateSystem) {
    struct Case {
        unsigned version;
        const char *title;
        const char *cs;
        int flags;
        std::string title_line;
        int flags_byte;  // version 8 only
    } cases[] = {
        {7, "cave", nullptr, 0x80, "cave (extended)\n", 0},
        {7, "cave (extended)", nullptr, 0x80, "cave (extended)\n", 0},
        {7, "cave (extended)", nullptr, 0, "cave (extended)\n", 0},
        {3, "cave", "EPSG:27700", 0, "cave\n", 0},
        {1, "cave", nullptr, 0x80, "cave (extended)\n", 0},
        {8, "cave", nullptr, 0x80, "cave\n", 0x80},
        {8, "cave", nullptr, 0x81, "cave\n", 0x80},
        {8, "cave", "", 0x01, "cave\n", 0x00},
        {8, "cave", "EPSG:27700", 0, std::string("cave") + '\0' + "EPSG:27700\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.title);
        Out o(c.version, c.title, c.cs, c.flags);
        std::string file = o.close();
        // The title is the third line, so its start is one past the second newline.
        size_t start = file.find('\n', file.find('\n') + 1) + 1;
        EXPECT_EQ(file.substr(start, c.title_line.size()), c.title_line);
        if (c.version == 8) {
            // The date line ends at the next newline, and the flags byte is the first byte after
            // it.
            size_t date_end = file.find('\n', start + c.title_line.size()) + 1;
            ASSERT_LT(date_end, file.size());
            EXPECT_EQ(static_cast<unsigned char>(file[date_end]), c.flags_byte);
        }
    }
}

TEST(WriteHeader, LocalTimeDateLine) {
    const char *old = getenv("TZ");
    // Copied because the setenv call below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    time_t before = time(nullptr);
    Out o(7);
    std::string file = o.close();
    // The time zone is restored before the first assertion, so a failing check cannot leave UTC
    // set for later tests.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    std::smatch m;
    size_t s = 0;
    // Skips three lines (file identifier, version and title) to reach the date.
    for (int i = 0; i < 3; ++i) s = file.find('\n', s) + 1;
    std::string line = file.substr(s, file.find('\n', s) - s);
    ASSERT_TRUE(std::regex_match(line, m,
        std::regex("[A-Z][a-z]{2},([0-9]{4})\\.([0-9]{2})\\.([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) UTC")))
        << line;
    struct tm tm {};
    gmtime_r(&before, &tm);
    char expect[32];
    strftime(expect, sizeof expect, "%Y.%m.%d %H:%M", &tm);
    // The minute may turn between the two readings of the clock.
    time_t later = before + 5;
    struct tm tm2 {};
    gmtime_r(&later, &tm2);
    char expect2[32];
    strftime(expect2, sizeof expect2, "%Y.%m.%d %H:%M", &tm2);
    // Drops the three weekday letters and the comma, then takes the 16 characters of "YYYY.MM.DD
    // HH:MM". Seconds are left out because they may differ between the two clock readings.
    std::string got = line.substr(4, 16);
    EXPECT_TRUE(got == expect || got == expect2) << line;
}

TEST(WriteHeader, OpeningFailures) {
    // Reset before each attempt, so that the code checked afterwards must come from that attempt.
    img_errno = IMG_NONE;
    EXPECT_EQ(img_write_stream(nullptr, fclose, "cave", nullptr, 0), nullptr);
    EXPECT_EQ(img_errno, IMG_FILENOTFOUND);
    img_errno = IMG_NONE;
    EXPECT_EQ(img_open_write_cs("/nonexistent-dir/cave.3d", "cave", nullptr, 0), nullptr);
    EXPECT_EQ(img_errno, IMG_FILENOTFOUND);
}

TEST(WriteItem, Roundings) {
    Out o(8);
    long m = o.mark();
    o.item(IMG_ITEM_MOVE, 0, nullptr, 0.125, -0.125, -0.375);
    o.item(IMG_ITEM_MOVE, 0, nullptr, 0.004, -0.004, 21474836.47);
    o.item(IMG_ITEM_MOVE, 0, nullptr, 1.0, 2.0, -0.1);
    EXPECT_BYTES(o.since(m), "\x0f" + coord(13, -13, -38) + "\x0f" + coord(0, 0, 2147483647) +
                                 bytes({0x0f, 0x64, 0, 0, 0, 0xc8, 0, 0, 0, 0xf6, 0xff, 0xff, 0xff}));
}

// Version 8 label records: the previous label is written as a station first, then the item.
TEST(WriteItem, Version8LabelDifferences) {
    // The lengths sit on both sides of two limits. Up to 15 characters removed and 15 added share
    // one byte, removed in the high half: "a.c" to "a.b" is 0x11 'b'. Beyond that come a zero byte
    // and one byte for each count, with 0xff announcing a 32-bit count from 255 up. An unchanged
    // station label would pack to 0x00, which introduces the long form, so it is written as 0, 0,
    // 0. An unchanged leg label uses record byte 0x60 and has no label part at all.
    const std::string s16(16, 'x'), s15(15, 'y'), s255(255, 'z'), s254(254, 'w');
    struct Case {
        std::string prev;
        int code;
        int flags;
        std::string label;
        std::string expect;  // record bytes before the point
    } cases[] = {
        {"a.b", IMG_ITEM_LINE, 0x01, "a.b", bytes({0x61})},
        {"", IMG_ITEM_LINE, 0, "", bytes({0x60})},
        {"a.b", IMG_ITEM_LABEL, 0x02, "a.b", bytes({0x82, 0, 0, 0})},
        {"a.c", IMG_ITEM_LABEL, 0, "a.b", bytes({0x80, 0x11, 'b'})},
        {"a.c", IMG_ITEM_LINE, 0x1f, "a.b", bytes({0x5f, 0x11, 'b'})},
        {"a" + s15, IMG_ITEM_LABEL, 0x7f, "a" + std::string(15, 'q'), "\xff\xff" + std::string(15, 'q')},
        {"a" + s16, IMG_ITEM_LABEL, 0, "a", bytes({0x80, 0, 0x10, 0})},
        {"a", IMG_ITEM_LABEL, 0, "a" + s16, bytes({0x80, 0, 0, 0x10}) + s16},
        {"a" + s16, IMG_ITEM_LABEL, 0, "a" + std::string(15, 'q'),
         bytes({0x80, 0, 0x10, 0x0f}) + std::string(15, 'q')},
        {"a" + s254, IMG_ITEM_LABEL, 0, "a", bytes({0x80, 0, 0xfe, 0})},
        {"a" + s255, IMG_ITEM_LABEL, 0, "a", bytes({0x80, 0, 0xff}) + le32(255) + bytes({0})},
        {"a", IMG_ITEM_LABEL, 0, "a" + s255, bytes({0x80, 0, 0, 0xff}) + le32(255) + s255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prev + " -> " + c.label);
        // A fresh handle for each case, so the station below is the only thing that sets the
        // previous label.
        Out o(8);
        o.item(IMG_ITEM_LABEL, 0, c.prev.c_str());
        long m = o.mark();
        o.item(c.code, c.flags, c.label.c_str());
        EXPECT_BYTES(o.since(m), c.expect + kOrigin);
        // The handle must now hold the new label, since the next record is written as a difference
        // from it.
        EXPECT_EQ(o.pimg->label_len, c.label.size());
        EXPECT_EQ(std::string(o.pimg->label_buf), c.label);
    }
}

// Version 3 to 7 label records: the previous label is written as a station first.
TEST(WriteItem, Version3To7LabelDifferences) {
    // An operation first shortens the old label, then 0x40 and a length append the rest. 0x10 to
    // 0x1f trim 1 to 16 characters. 0x01 to 0x0e cut that many levels, keeping the dot: "a.b.c.d"
    // and 17 more characters, cut by 0x02, leaves "a.b.", and 'X' completes "a.b.X". 0x00 clears
    // the label, as when 17 characters must go with no dot to cut at, or when 15 levels would be
    // needed, because 0x0f is the move record.
    const std::string z17(17, 'z'), q16(16, 'q');
    struct Case {
        std::string prev;
        std::string label;
        std::string expect;  // prefix operation, record byte, length and tail
    } cases[] = {
        {"", "a.b", bytes({0x40, 3, 'a', '.', 'b'})},
        {"a.b.c", "a.b.d", bytes({0x10, 0x40, 1, 'd'})},
        {"a.b.c", "a.b.c", bytes({0x40, 0})},
        {"a.b.c", "a.b.cd", bytes({0x40, 1, 'd'})},
        {"a.b.c", "x", bytes({0x00, 0x40, 1, 'x'})},
        {"a.b.c", "", bytes({0x00, 0x40, 0})},
        {"ab" + q16, "ab", bytes({0x1f, 0x40, 0})},
        {"ab" + q16 + "q", "ab", bytes({0x00, 0x40, 2, 'a', 'b'})},
        {"a.b" + z17, "a.bX", bytes({0x01, 0x40, 2, 'b', 'X'})},
        {"a.b.c" + z17, "a.b.X", bytes({0x01, 0x40, 1, 'X'})},
        {"a.b.c.d" + z17, "a.b.X", bytes({0x02, 0x40, 1, 'X'})},
        {"a." + std::string(13, '.') + z17, "a.X", bytes({0x0e, 0x40, 1, 'X'})},
        {"a." + std::string(14, '.') + z17, "a.X", bytes({0x00, 0x40, 3, 'a', '.', 'X'})},
    };
    // Both ends of the version range are run against the same expected bytes.
    for (unsigned version : {3u, 7u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(version) + ": " + c.prev + " -> " + c.label);
            Out o(version);
            o.item(IMG_ITEM_LABEL, 0, c.prev.c_str());
            long m = o.mark();
            o.item(IMG_ITEM_LABEL, 0, c.label.c_str());
            EXPECT_BYTES(o.since(m), c.expect + kOrigin);
            EXPECT_EQ(std::string(o.pimg->label_buf), c.label);
            EXPECT_EQ(o.pimg->label_len, c.label.size());
        }
    }
}

// Lengths up to 253 take one byte. From 254 the byte 0xfe is followed by the length minus 254 in
// 16 bits, so 65788 gives 65534, or fe ff. From 65789 on, 0xff is followed by the full length in
// 32 bits.
TEST(WriteItem, Version3To7LengthForms) {
    struct Case {
        size_t len;
        std::string prefix;
    } cases[] = {
        {253, bytes({0xfd})},
        {254, bytes({0xfe, 0, 0})},
        {65788, bytes({0xfe, 0xfe, 0xff})},
        {65789, bytes({0xff}) + le32(65789)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        Out o(5);
        std::string label(c.len, 's');
        long m = o.mark();
        o.item(IMG_ITEM_LINE, 0x3f, label.c_str());
        // The record byte is 0x80 for a leg combined with the flags 0x3f. The label before it is
        // empty, so no shortening operation comes first.
        EXPECT_BYTES(o.since(m), "\xbf" + c.prefix + label + kOrigin);
        // The buffer has grown from its initial 257 bytes to hold the label and its terminating
        // zero.
        EXPECT_GE(o.pimg->buf_len, c.len + 1);
    }
}

TEST(WriteItem, MovesAndStationFlags) {
    Out o8(8), o5(5);
    long m8 = o8.mark(), m5 = o5.mark();
    for (Out *o : {&o8, &o5}) {
        // Date and style are set so that the move and the station both have something pending that
        // they must leave out.
        o->pimg->date1 = o->pimg->date2 = 86400 * 400;
        o->pimg->style = 2;
        o->item(IMG_ITEM_MOVE, 0x1f, "ignored", 1, 2, 3);
        // Written as a difference from an empty label, which shows that the move did not store
        // "ignored".
        o->item(IMG_ITEM_LABEL, 0x20, "1", 0, 0, 0);
    }
    // A move carries no date, style or label record.
    EXPECT_BYTES(o8.since(m8), "\x0f" + coord(100, 200, 300) + bytes({0xa0, 0x01, '1'}) + kOrigin);
    EXPECT_BYTES(o5.since(m5), "\x0f" + coord(100, 200, 300) + bytes({0x60, 1, '1'}) + kOrigin);
}

// Date records before legs, by version family. A station sets the label first, so every leg
// is the date record followed by an unchanged-label leg record.
TEST(WriteItem, DateRecords) {
    const time_t D = static_cast<time_t>(19000) * 86400;  // 2022-01-08
    // Day numbers are days since 1970 plus 25567, so D is day 44567.
    const int dayD = 19000 + 25567;
    // The last day that fits a 16-bit day number: 39968 days after 1970, or 3453235200 seconds,
    // which is more than a signed 32-bit value can hold.
    const time_t last = static_cast<time_t>(65535 - 25567) * 86400;
    const time_t far1 = INT64_MAX - 86399, far2 = INT64_MIN + 86400;  // far2 - far1 wraps to 2 days
    const int far_day1 = static_cast<int>(far1 / 86400 + 25567), far_day2 = static_cast<int>(far2 / 86400 + 25567);
    // The steps run in order on one handle, and each expectation depends on the dates of the step
    // before: repeating D, D writes nothing. In versions 7 and 8 a range of 1 to 256 days stores
    // the span minus one in a single byte, so 256 days gives 0xff. A span of 257 days, a reversed
    // range, or two times on the same day stores both day numbers. Versions 4 to 6 store seconds
    // and have just two forms, one date or two.
    struct Step {
        time_t d1, d2;
        std::string v8, v7, v5;  // v5 also stands for versions 4 and 6
    } steps[] = {
        {0, 0, "", "", ""},
        {D, D, "\x11" + le16(dayD), "\x20" + le16(dayD), "\x20" + le32(D)},
        {D, D, "", "", ""},
        {D, D + 256 * 86400, "\x12" + le16(dayD) + "\xff", "\x21" + le16(dayD) + "\xff",
         "\x21" + le32(D) + le32(D + 256 * 86400)},
        {D, D + 257 * 86400, "\x13" + le16(dayD) + le16(dayD + 257), "\x23" + le16(dayD) + le16(dayD + 257),
         "\x21" + le32(D) + le32(D + 257 * 86400)},
        {D, D + 86400, "\x12" + le16(dayD) + bytes({0}), "\x21" + le16(dayD) + bytes({0}),
         "\x21" + le32(D) + le32(D + 86400)},
        {D + 86400, D, "\x13" + le16(dayD + 1) + le16(dayD), "\x23" + le16(dayD + 1) + le16(dayD),
         "\x21" + le32(D + 86400) + le32(D)},
        {D, D + 3600, "\x13" + le16(dayD) + le16(dayD), "\x23" + le16(dayD) + le16(dayD),
         "\x21" + le32(D) + le32(D + 3600)},
        {0, 0, "\x10", "\x24", "\x20" + le32(0)},
        // Truncation toward zero: one second before 1970 is still day 25567.
        {-1, -1, "\x11" + le16(25567), "\x20" + le16(25567), "\x20" + le32(-1)},
        // Beyond 32-bit seconds: day-number versions only.
        {last, last, "\x11" + le16(65535), "\x20" + le16(65535), ""},
        // A difference beyond 64 bits is a range of two days, not a wrapped-round short one.
        {far1, far2, "\x13" + le16(far_day1) + le16(far_day2), "\x23" + le16(far_day1) + le16(far_day2),
         "\x21" + le32(far1) + le32(far2)},
    };
    for (unsigned version : {8u, 7u, 6u, 5u, 4u, 3u}) {
        Out o(version);
        o.item(IMG_ITEM_LABEL, 0, "a");
        // The label stays "a" throughout, so the leg's own bytes are constant and whatever
        // precedes them is the date record.
        const std::string leg = (version == 8 ? bytes({0x60}) : bytes({0x80, 0})) + kOrigin;
        for (const Step &s : steps) {
            // Versions 4 to 6 store 32-bit seconds, which cannot hold this date. The handle's
            // dates then stay at the previous step's values, and the following step is compared
            // with those.
            if (version < 7 && s.d1 == last) continue;
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(s.d1) + " " + std::to_string(s.d2));
            o.pimg->date1 = s.d1;
            o.pimg->date2 = s.d2;
            long m = o.mark();
            o.item(IMG_ITEM_LINE, 0, "a");
            // Version 3 has no date records, so it expects the bare leg at every step.
            std::string dates = version == 8 ? s.v8 : version == 7 ? s.v7 : version >= 4 ? s.v5 : "";
            EXPECT_BYTES(o.since(m), dates + leg);
        }
    }
}

// Cross-sections carry date records from version 5 on.
TEST(WriteItem, CrossSectionDates) {
    for (unsigned version : {8u, 7u, 5u}) {
        SCOPED_TRACE(version);
        Out o(version);
        o.pimg->date1 = o.pimg->date2 = 86400;
        // One centimetre each, so the four dimensions are stored as 16-bit ones after the label.
        o.pimg->l = o.pimg->r = o.pimg->u = o.pimg->d = 0.01;
        long m = o.mark();
        o.item(IMG_ITEM_XSECT, 0, "p");
        // 86400 seconds is day 1 after 1970, stored as 25568 by versions 7 and 8 and as plain
        // seconds by version 5.
        std::string dates = version == 8 ? "\x11" + le16(25568) : version == 7 ? "\x20" + le16(25568)
                                                                              : "\x20" + le32(86400);
        EXPECT_BYTES(o.since(m), dates + bytes({0x30, 0x01, 'p'}) + le16(1) + le16(1) + le16(1) + le16(1));
    }
}

// A style byte is written just before a leg, and only when the style differs from the last one
// written. A date record due at the same leg comes before it.
TEST(WriteItem, Version8StyleBytes) {
    Out o(8);
    long m = o.mark();
    o.item(IMG_ITEM_LINE, 0, "");          // style -1: no byte
    o.pimg->style = 2;
    o.pimg->date1 = o.pimg->date2 = 86400;  // day 25568
    o.item(IMG_ITEM_LINE, 0, "");          // date record, then the style byte
    o.item(IMG_ITEM_LINE, 0, "");
    o.pimg->style = 0;
    o.item(IMG_ITEM_LINE, 0, "");
    // The change stays pending through the move and the station below. Its byte 0x04 appears at
    // the next leg, whose label "s" is already current and so needs only 0x60.
    o.pimg->style = 4;
    o.item(IMG_ITEM_MOVE, 0, nullptr);     // moves carry no style
    o.item(IMG_ITEM_LABEL, 0, "s");        // nor do stations
    o.item(IMG_ITEM_LINE, 0, "s");
    EXPECT_BYTES(o.since(m), "\x60" + kOrigin + "\x11" + le16(25568) + "\x02\x60" + kOrigin + "\x60" +
                                 kOrigin + bytes({0x00, 0x60}) + kOrigin + "\x0f" + kOrigin +
                                 bytes({0x80, 0x01, 's'}) + kOrigin + "\x04\x60" + kOrigin);
    EXPECT_EQ(o.pimg->oldstyle, 4);
}

// A style outside 0 to 4 writes no byte, so a reader keeps the style it had: the writer must
// not then take a later 0x00 for a change, as under style 0 that byte ends the data.
TEST(WriteItem, Version8StyleOutsideRangeKeepsReaderStyle) {
    // One value on each side of the valid range 0 to 4.
    for (int odd : {-1, 5}) {
        SCOPED_TRACE(odd);
        Out o(8);
        long m = o.mark();
        // Only the first leg writes a style byte. Going to the odd style writes nothing, and
        // coming back to 0 must write nothing either, because the last byte written is still 0x00.
        for (int style : {0, odd, 0, odd}) {
            o.pimg->style = style;
            o.item(IMG_ITEM_LINE, 0, "");
        }
        // Closed before the comparison so that the end marker is checked too. It is a single 0x00
        // here, because the last style written was 0.
        EXPECT_EQ(img_close(o.pimg), 1);
        o.pimg = nullptr;
        EXPECT_BYTES(o.since(m), bytes({0x00, 0x60}) + kOrigin + "\x60" + kOrigin + "\x60" + kOrigin + "\x60" +
                                     kOrigin + bytes({0x00}));
    }
}

// Dimensions take 16 bits if they all fit and 32 bits otherwise, marked by 0x02 in the record
// byte: 327.67 is 32767 and fits, 327.68 does not. Any negative dimension is stored as -1. Of the
// flags only the lowest bit is kept, so 0xff in the wide form gives 0x33.
TEST(WriteItem, CrossSections) {
    struct Case {
        double l, r, u, d;
        int flags;
        std::string v8;  // record byte and dimensions (label delta between them is 0x01 'p')
    } cases[] = {
        {1.0, 0.125, -0.125, -5.0, 0, "\x30" + le16(100) + le16(13) + le16(-1) + le16(-1)},
        {327.67, 0, 0, 0, IMG_XSECT_FLAG_LAST, "\x31" + le16(32767) + le16(0) + le16(0) + le16(0)},
        {0, 0, 0, 327.68, 0, "\x32" + le32(0) + le32(0) + le32(0) + le32(32768)},
        // -0.004 m rounds to 0 cm but is still a dimension not measured.
        {-1, 400, -0.004, 0.004, 0xff, "\x33" + le32(-1) + le32(40000) + le32(-1) + le32(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v8.substr(0, 1));
        for (unsigned version : {8u, 7u, 5u}) {
            Out o(version);
            o.pimg->l = c.l;
            o.pimg->r = c.r;
            o.pimg->u = c.u;
            o.pimg->d = c.d;
            long m = o.mark();
            // A cross-section stores no position, so the three coordinates must not show up in the
            // bytes.
            o.item(IMG_ITEM_XSECT, c.flags, "p", 9, 9, 9);
            // The label record of "p" after an empty label reads the same in both families.
            EXPECT_BYTES(o.since(m), c.v8.substr(0, 1) + bytes({0x01, 'p'}) + c.v8.substr(1));
        }
    }
}

TEST(WriteItem, SkippedItemsChangeNothing) {
    for (unsigned version : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(version);
        Out o(version);
        // A pending date shows whether a skipped item writes a date record or marks the date as
        // written.
        o.pimg->date1 = o.pimg->date2 = 86400 * 10;
        long m = o.mark();
        // Cross-sections are skipped up to version 4. Version 8 does write them, so it is left out
        // here.
        if (version <= 4) o.item(IMG_ITEM_XSECT, 1, "a.b");
        for (int code : {2, IMG_ITEM_XSECT_END, IMG_ITEM_ERROR_INFO, IMG_ITEM_STOP, IMG_ITEM_BAD, 99})
            o.item(code, 0, "a.b", 1, 2, 3);
        EXPECT_EQ(o.since(m), "");
        EXPECT_EQ(o.pimg->label_len, 0u);
        // Still 0, so the date will be written with the next item that carries one.
        EXPECT_EQ(o.pimg->olddate1, 0);
    }
    // A null handle is accepted and ignored.
    img_write_item(nullptr, IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
}

// Version 2 puts the label before the point and ends it with a newline. A label over 255
// characters, or one holding a newline, uses 0x07 with a flags byte and a 32-bit length instead.
// The short form keeps the low six flag bits, so 0x1ff gives 0x40 + 0x3f = 0x7f, while the long
// form keeps eight. Version 1 writes a station as a move to the point followed by a label record,
// and stores no flags.
TEST(WriteItem, Versions1And2) {
    const std::string l255(255, 'n'), l256(256, 'n');
    struct Case {
        int code;
        int flags;
        std::string label;
        std::string v2, v1;
    } cases[] = {
        {IMG_ITEM_MOVE, 0x3f, "x", "\x04" + coord(100, 0, -100), le32(4) + coord(100, 0, -100)},
        {IMG_ITEM_LINE, 0x45, "x", "\x85" + coord(100, 0, -100), le32(5) + coord(100, 0, -100)},
        {IMG_ITEM_LABEL, 0x42, "a.1", "\x42" "a.1\n" + coord(100, 0, -100),
         le32(4) + coord(100, 0, -100) + le32(2) + "a.1\n"},
        {IMG_ITEM_LABEL, 0x1ff, l255, "\x7f" + l255 + "\n" + coord(100, 0, -100),
         le32(4) + coord(100, 0, -100) + le32(2) + l255 + "\n"},
        {IMG_ITEM_LABEL, 0x1ff, l256, "\x07\xff" + le32(256) + l256 + coord(100, 0, -100), ""},
        {IMG_ITEM_LABEL, 0x02, "a\nb", "\x07\x02" + le32(3) + "a\nb" + coord(100, 0, -100), ""},
        {IMG_ITEM_LABEL, 0x02, "", "", ""},
        // Version 1 readers drop one leading backslash of a label line.
        {IMG_ITEM_LABEL, 0x02, "\\a", "\x42\\a\n" + coord(100, 0, -100),
         le32(4) + coord(100, 0, -100) + le32(2) + "\\\\a\n"},
        {IMG_ITEM_LABEL, 0x02, "\\" + l255.substr(1), "\x42\\" + l255.substr(1) + "\n" + coord(100, 0, -100),
         le32(4) + coord(100, 0, -100) + le32(2) + "\\" + l255.substr(1) + "\n"},
        {IMG_ITEM_XSECT, 0, "a", "", ""},
    };
    for (unsigned version : {1u, 2u}) {
        for (const Case &c : cases) {
            // An empty v1 beside a non-empty v2 means the case is not run for version 1. When both
            // are empty, as for an empty label or a cross-section, the case runs and nothing may
            // be written.
            if (version == 1 && c.v1.empty() && !c.v2.empty()) continue;  // beyond version 1's labels
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(c.code) + " " + c.label.substr(0, 8));
            Out o(version);
            long m = o.mark();
            o.item(c.code, c.flags, c.label.c_str(), 1, 0, -1);
            EXPECT_BYTES(o.since(m), version == 2 ? c.v2 : c.v1);
            // These versions store whole labels, so the handle keeps no previous one.
            EXPECT_EQ(o.pimg->label_len, 0u);
        }
    }
}

// The count is stored as it is and the four measures as rounded centimetres, so 1.5 becomes 150
// and -0.125 becomes -13. Version 8 uses record byte 0x1f and versions 3 to 7 use 0x22. Versions 1
// and 2 write nothing.
TEST(WriteErrors, Records) {
    struct Case {
        unsigned version;
        std::string expect;
    } cases[] = {
        {8, "\x1f" + le32(3) + le32(150) + le32(-13) + le32(13) + le32(0)},
        {7, "\x22" + le32(3) + le32(150) + le32(-13) + le32(13) + le32(0)},
        {3, "\x22" + le32(3) + le32(150) + le32(-13) + le32(13) + le32(0)},
        {2, ""},
        {1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Out o(c.version);
        o.item(IMG_ITEM_LABEL, 0, "a.b");
        long m = o.mark();
        img_write_errors(o.pimg, 3, 1.5, -0.125, 0.125, 0.004);
        EXPECT_BYTES(o.since(m), c.expect);
        // Writing the error record must leave the label alone, or the next label difference would
        // be taken from the wrong text.
        EXPECT_EQ(std::string(o.pimg->label_buf), c.version >= 3 ? "a.b" : "");
    }
}

// In version 8 a 0x00 sets style 0 unless the style is already 0, in which case it ends the data,
// so any other state needs two. In versions 3 to 7 a 0x00 clears the label, and ends the data only
// once the label is empty. Version 2 has a single zero byte and version 1 a 32-bit -1.
TEST(WriteEnd, MarkersByVersionAndState) {
    struct Case {
        unsigned version;
        int style;        // version 8: style of a leg written first; -2: no leg
        const char *label;  // versions 3 to 7: label of a station written first, or null
        std::string tail;
    } cases[] = {
        {8, -2, nullptr, bytes({0, 0})},
        {8, 0, nullptr, bytes({0})},
        {8, 3, nullptr, bytes({0, 0})},
        {8, -1, nullptr, bytes({0, 0})},
        {7, -2, nullptr, bytes({0})},
        {7, -2, "a", bytes({0, 0})},
        {3, -2, "", bytes({0})},
        {2, -2, "a", bytes({0})},
        {1, -2, "a", bytes({0xff, 0xff, 0xff, 0xff})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.style));
        Out o(c.version);
        if (c.style != -2) {
            o.pimg->style = c.style;
            o.item(IMG_ITEM_LINE, 0, "");
            o.pimg->style = 0;  // set after the last leg: changes nothing
        }
        if (c.label) o.item(IMG_ITEM_LABEL, 0, c.label);
        long m = o.mark();
        // Called directly rather than through Out::close, which would return the whole file
        // instead of the bytes after the mark.
        EXPECT_EQ(img_close(o.pimg), 1);
        o.pimg = nullptr;
        EXPECT_BYTES(o.since(m), c.tail);
    }
}

TEST(WriteClose, NoCloseFunctionLeavesStreamOpen) {
    FILE *f = tmpfile();
    img *pimg = img_write_stream(f, nullptr, "t", nullptr, 0);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(img_close(pimg), 1);
    EXPECT_EQ(fputc('x', f), 'x');  // still ours
    fclose(f);
}

namespace {
int close_calls = 0;
// Really closes the stream but reports failure, so the error seen by the test can come only from
// this return value.
int failing_close(FILE *f) {
    ++close_calls;
    fclose(f);
    return EOF;
}
}  // namespace

TEST(WriteClose, FailuresReportWriteError) {
    close_calls = 0;
    img *pimg = img_write_stream(tmpfile(), failing_close, "t", nullptr, 0);
    ASSERT_NE(pimg, nullptr);
    img_write_item(pimg, IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
    // Cleared after the item so that the code checked below must be set by img_close.
    img_errno = IMG_NONE;
    EXPECT_EQ(img_close(pimg), 0);
    EXPECT_EQ(img_errno, IMG_WRITEERROR);
    EXPECT_EQ(close_calls, 1);

    // Every write to this device fails for lack of space. Without it the checks above have still
    // run, though the test is then reported as skipped.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (unsigned version : {1u, 5u, 8u}) {
        // The guard is needed here because these handles are opened directly and not through Out.
        OutputVersion ov(version);
        // Buffered: the failure comes with the final flush inside the close function.
        img *a = img_open_write_cs("/dev/full", "t", "cs", 0);
        ASSERT_NE(a, nullptr);
        img_write_item(a, IMG_ITEM_LABEL, 0, "a.b", 1, 2, 3);
        img_errno = IMG_NONE;
        EXPECT_EQ(img_close(a), 0);
        EXPECT_EQ(img_errno, IMG_WRITEERROR);
        // Unbuffered: the header write itself fails and the error indicator stays set.
        FILE *f = fopen("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        // Must come before any output on the stream. With no buffer, each write reaches the device
        // at once.
        setvbuf(f, nullptr, _IONBF, 0);
        img *b = img_write_stream(f, fclose, "t", nullptr, 0);
        ASSERT_NE(b, nullptr);
        // Opening still succeeds after the failed header write. The failure stays in the stream's
        // error indicator until img_close reports it.
        EXPECT_EQ(img_errno, IMG_NONE);
        EXPECT_TRUE(ferror(f));
        EXPECT_EQ(img_close(b), 0);
        EXPECT_EQ(img_errno, IMG_WRITEERROR);
        // No close function: the stream stays the caller's, but its bytes must not still sit
        // unwritten in its buffer when img_close reports success.
        FILE *g = fopen("/dev/full", "wb");
        ASSERT_NE(g, nullptr);
        img *c = img_write_stream(g, nullptr, "t", nullptr, 0);
        ASSERT_NE(c, nullptr);
        img_write_item(c, IMG_ITEM_LABEL, 0, "a.b", 1, 2, 3);
        img_errno = IMG_NONE;
        EXPECT_EQ(img_close(c), 0);
        EXPECT_EQ(img_errno, IMG_WRITEERROR);
        // With no close function given, img_close has left the stream open, so it is closed here.
        fclose(g);
    }
}

// When the label buffer cannot grow, nothing of the item is written and img_close fails.
TEST(WriteClose, LabelGrowthFailureDropsItem) {
#ifdef VORDA_ASAN
    GTEST_SKIP() << "an address-space limit cannot be used under AddressSanitizer";
#else
    for (unsigned version : {8u, 5u}) {
        SCOPED_TRACE(version);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        // Empties all output buffers before the fork. Otherwise the child would inherit pending
        // bytes and could write them a second time.
        fflush(nullptr);
        // The address-space limit is set in a child process so that it cannot affect the test
        // runner. The child shares the open temporary file, which the parent reads once the child
        // has ended.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const size_t big = size_t{256} << 20;
            // Allocated before the limit is set, since 256 MiB would not fit under it.
            char *huge = static_cast<char *>(malloc(big + 1));
            // Each check in the child has its own exit code, so the status the parent sees tells
            // which one failed. _exit also keeps the child from running the test runner's exit
            // handlers.
            if (!huge) _exit(10);
            memset(huge, 'h', big);
            huge[big] = '\0';
            img_output_version = version;
            img *pimg = img_write_stream(f, nullptr, "t", nullptr, 0);
            if (!pimg) _exit(11);
            img_write_item(pimg, IMG_ITEM_LABEL, 0, "a.b", 0, 0, 0);
            // Leaves a date and a style pending. If the dropped leg wrote either one before
            // finding that the label does not fit, the extra bytes would show up in the file.
            pimg->date1 = pimg->date2 = 86400 * 5;
            pimg->style = 1;
            fflush(f);
            struct rlimit rl;
            getrlimit(RLIMIT_AS, &rl);
            // Room for small allocations, but not for a second copy of the huge label.
            long pages = 0;
            if (FILE *st = fopen("/proc/self/statm", "r")) {
                if (fscanf(st, "%ld", &pages) != 1) pages = 0;
                fclose(st);
            }
            if (pages == 0) _exit(12);
            // The limit is the present size of the process in bytes plus 64 MiB, which leaves no
            // room for a 256 MiB copy.
            rl.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (size_t{64} << 20);
            if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(13);
            img_write_item(pimg, IMG_ITEM_LINE, 0, huge, 0, 0, 0);
            img_write_item(pimg, IMG_ITEM_XSECT, 0, huge, 0, 0, 0);
            // The handle must be as it was before the two dropped items: label "a.b" of length 3,
            // and neither date nor style marked as written.
            if (pimg->label_len != 3 || pimg->olddate1 != 0 || pimg->oldstyle != -1) _exit(14);
            // Small enough to succeed, and written as a difference from "a.b". The failure must
            // still be remembered when the handle is closed.
            img_write_item(pimg, IMG_ITEM_LABEL, 0, "a.c", 0, 0, 0);
            img_errno = IMG_NONE;
            if (img_close(pimg) != 0) _exit(15);
            if (img_errno != IMG_WRITEERROR) _exit(16);
            fflush(f);  // _exit flushes no streams
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // False if a signal killed the child, in which case there is no exit code to check.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        std::string file = read_fd_from(f, 0);
        fclose(f);
        // Just the two stations and the end marker, with no trace of the dropped items. The second
        // station replaces one character: 0x11 'c' in version 8, and a trim by 0x10 followed by
        // 'c' in version 5. Both markers are two bytes, as no style was written in version 8 and
        // the label is not empty in version 5.
        std::string expect = version == 8
            ? bytes({0x80, 0x03, 'a', '.', 'b'}) + kOrigin + bytes({0x80, 0x11, 'c'}) + kOrigin + bytes({0, 0})
            : bytes({0x40, 3, 'a', '.', 'b'}) + kOrigin + bytes({0x10, 0x40, 1, 'c'}) + kOrigin + bytes({0, 0});
        EXPECT_BYTES(body(file, static_cast<int>(version)), expect);
    }
#endif
}
