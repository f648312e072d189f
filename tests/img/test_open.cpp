// Opening: recognition, headers, dates, the filter set-up, rewinding and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "img_internal.h"
#include "testutil.h"

using namespace testutil;

namespace {

// Owns one handle for the length of a scope. The destructor may run on a failed open because
// img_close(nullptr) returns 1 and leaves img_errno alone, so a test can still read the error
// after the object is gone. Do not copy an Opened: both copies would close the same handle.
struct Opened {
    img *pimg = nullptr;
    explicit Opened(const std::string &data, const char *fnm = "test.3d", const char *survey = nullptr)
        : pimg(open_bytes(data, fnm, survey)) {}
    ~Opened() { img_close(pimg); }
    img *operator->() const { return pimg; }
    explicit operator bool() const { return pimg != nullptr; }
};

// The first line of the binary format. Tests that need an odd or missing version line append it
// here by hand instead of calling header().
const std::string kMagic = "Zolmet 3D Image File\n";

// A CMAP file: first line, the kind line and the rule line.
std::string cmap(const std::string &first, const std::string &kind = " S") {
    // The second character of the kind line picks the version: " S" opens as -3 and " O" as -4.
    // The rule line has to begin with a space and a dash.
    return first + "\n" + kind + " header\n -----\n";
}

// The rows sit at the sign boundaries. 00 80 00 00 is 32768 as 32 bits, but its low two bytes are
// 0x8000, which is -32768 signed and 32768 unsigned. In 00 00 00 80 the sign bit lies in the
// fourth byte, so both 16-bit reads give 0.
TEST(ByteOrder, ReadsLittleEndianWithSignExtension) {
    struct Case {
        std::string bytes;
        int32_t v32;
        int16_t v16;
        uint16_t u16;
    } cases[] = {
        {bytes({0xff, 0xff, 0xff, 0xff}), -1, -1, 0xffff},
        {bytes({0x00, 0x00, 0x00, 0x80}), INT32_MIN, 0, 0},
        {bytes({0xff, 0x7f, 0x00, 0x00}), 32767, 32767, 32767},
        {bytes({0x00, 0x80, 0x00, 0x00}), 32768, -32768, 32768},
        {bytes({0x01, 0x02, 0x03, 0x04}), 0x04030201, 0x0201, 0x0201},
    };
    for (const auto &c : cases) {
        FILE *f = stream_of(c.bytes);
        // Each reader consumes its bytes, so the stream is rewound between calls to let all three
        // decode the same leading bytes.
        EXPECT_EQ(get32(f), c.v32);
        rewind(f);
        EXPECT_EQ(get16(f), c.v16);
        rewind(f);
        EXPECT_EQ(getu16(f), c.u16);
        fclose(f);
    }
}

// At end of file fgetc gives -1, whose bits are all ones, so the three absent bytes fill the top
// of the word: 0x12 becomes 0xffffff12. The value alone does not reveal a short read; feof does.
TEST(ByteOrder, MissingBytesMergeAsOnes) {
    FILE *f = stream_of(bytes({0x12}));
    EXPECT_EQ(static_cast<uint32_t>(get32(f)), 0xffffff12u);
    EXPECT_TRUE(feof(f));
    fclose(f);
}

// Negative versions stand for the text formats: -1 for position lists, -2 for .plt and .plf data,
// -3 and -4 for the two CMAP kinds. A known extension decides before the content is looked at,
// which is why an empty cave.PLT opens while an empty cave.dat fails.
TEST(Recognition, ByNameAndContent) {
    const std::string binary = header(8);
    struct Case {
        const char *name;
        std::string data;
        int version;  // 99: open fails
        img_errcode err;
    } cases[] = {
        {"cave.PLT", "", -2, IMG_NONE},
        {"cave.plf", "", -2, IMG_NONE},
        {"cave.Pos", "", -1, IMG_NONE},
        {".pos", "(1,2,3) a\n", -1, IMG_NONE},  // too short for the name rule: content
        {".pos", "x", 99, IMG_BADFORMAT},
        {"cave.xyz", binary, 99, IMG_BADFORMAT},  // read as CMAP: fails at the second line
        {"cave.sht", cmap("  title"), -3, IMG_NONE},
        {"cave.adj", cmap("  title", " O"), -4, IMG_NONE},
        {"cave.una", cmap("  title"), -3, IMG_NONE},
        {"cave.3d", binary, 8, IMG_NONE},
        {"cave", binary, 8, IMG_NONE},
        {"cave.dat", "", 99, IMG_BADFORMAT},
        {"cave.dat", "x", 99, IMG_BADFORMAT},
        {"cave.dat", "(", -1, IMG_NONE},
        {"cave.dat", "N cave", -2, IMG_NONE},
        {"cave.dat", "Z 1", -2, IMG_NONE},
        {"cave.dat", "Q 1", 99, IMG_BADFORMAT},
        {"cave.dat", std::string("\0 1", 3), 99, IMG_BADFORMAT},  // a NUL is none of Z, S, N, F
        {"cave.dat", cmap("  t"), -3, IMG_NONE},
        {"cave.dat", "Zolmet 3D Image File\r\nv0.01\r\ntitle\r\n?\r\n", 0, IMG_NONE},
        {"cave.dat", "Zolmet 3D Image File", 99, IMG_BADFORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.data.substr(0, 24));
        Opened h(c.data, c.name);
        if (c.version == 99) {
            EXPECT_FALSE(h);
            EXPECT_EQ(img_errno, c.err);
        } else {
            ASSERT_TRUE(h);
            EXPECT_EQ(h->version, c.version);
            // Rows that fail come before rows that succeed, so this also shows that a successful
            // open clears the error left by an earlier one.
            EXPECT_EQ(img_errno, IMG_NONE);
        }
    }
}

// A "v" line whose rest is not a supported number reports IMG_TOONEW, even for "vx" and "v8x",
// while a line of another shape reports IMG_BADFORMAT. The failure mark is -99 here.
TEST(Recognition, VersionLines) {
    struct Case {
        std::string line;
        int version;  // -99: fails
        img_errcode err;
    } cases[] = {
        {"v2\n", 2, IMG_NONE},      {"v3\n", 3, IMG_NONE},       {"v4\n", 4, IMG_NONE},
        {"v5\n", 5, IMG_NONE},      {"v6\n", 6, IMG_NONE},       {"v7\n", 7, IMG_NONE},
        {"v8\n", 8, IMG_NONE},      {"v0.01\n", 0, IMG_NONE},    {"Bv0.01\n", 1, IMG_NONE},
        {"bv0.01\n", 1, IMG_NONE},  {"v1\n", -99, IMG_TOONEW},   {"v9\n", -99, IMG_TOONEW},
        {"v10\n", -99, IMG_TOONEW}, {"vx\n", -99, IMG_TOONEW},   {"v8x\n", -99, IMG_TOONEW},
        {"bv2\n", -99, IMG_BADFORMAT}, {"v0.02\n", -99, IMG_BADFORMAT}, {"x8\n", -99, IMG_BADFORMAT},
        {"", -99, IMG_BADFORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The final NUL serves as the flags byte of version 8; in the other versions it is simply
        // the first byte after the header. With the empty row, "title" moves up into the place of
        // the version line and is rejected there.
        Opened h(kMagic + c.line + "title\n@0\n" + std::string(1, '\0'));
        if (c.version == -99) {
            EXPECT_FALSE(h);
            EXPECT_EQ(img_errno, c.err);
        } else {
            ASSERT_TRUE(h);
            EXPECT_EQ(h->version, c.version);
            EXPECT_STREQ(h->title, "title");
        }
    }
}

TEST(Header, FieldsAfterOpening) {
    // 0x80 in the flags byte marks an extended elevation. The two zero bytes belong to the body,
    // so the expected start is the data size less 2.
    std::string data = header(8, "cave", "@86400", 0x80) + bytes({0, 0});
    Opened h(data);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fRead, 1);
    EXPECT_EQ(h->buf_len, 257u);
    EXPECT_EQ(h->label_len, 0u);
    EXPECT_STREQ(h->label_buf, "");
    EXPECT_STREQ(h->title, "cave");
    EXPECT_EQ(h->cs, nullptr);
    EXPECT_STREQ(h->datestamp, "@86400");
    EXPECT_EQ(h->datestamp_numeric, 86400);
    EXPECT_EQ(h->is_extended_elevation, 1);
    EXPECT_EQ(h->separator, '.');
    EXPECT_EQ(h->style, -1);
    EXPECT_EQ(h->date1, 0);
    EXPECT_EQ(h->l, -1.0);
    EXPECT_EQ(h->d, -1.0);
    EXPECT_EQ(h->pending, 0);
    EXPECT_EQ(h->filename_opened, nullptr);
    EXPECT_EQ(h->start, static_cast<long>(data.size() - 2));
}

// Up to version 7 a trailing " (extended)" is cut from the title and sets the flag, but only if
// some title is left: " (extended)" alone stays as it is. Version 8 takes the flag from its flags
// byte and leaves the suffix in the title.
TEST(Header, TitleRules) {
    struct Case {
        int version;
        // The rows with a NUL give their length, since a plain literal would stop at the first
        // NUL. "\0UTM32\0junk" is 1 + 5 + 1 + 4 = 11 bytes: the title is empty, the second piece
        // is "UTM32" and what follows the next NUL is ignored.
        std::string title_line;
        const char *title;
        const char *cs;
        int extended;
    } cases[] = {
        {5, "Cave (extended)", "Cave", nullptr, 1},
        {3, " (extended)", " (extended)", nullptr, 0},
        {7, "x (extended)", "x", nullptr, 1},
        {8, "Cave (extended)", "Cave (extended)", nullptr, 0},
        {8, std::string("Cave\0EPSG:27700", 15), "Cave", "EPSG:27700", 0},
        {8, std::string("\0UTM32\0junk", 11), "", "UTM32", 0},
        {8, std::string("Cave\0", 5), "Cave", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title_line);
        Opened h(header(c.version, c.title_line));
        ASSERT_TRUE(h);
        EXPECT_STREQ(h->title, c.title);
        // A title line without a NUL must leave the member null, whereas a NUL with nothing after
        // it must give an empty string. Callers can tell the two apart.
        if (c.cs) {
            EXPECT_STREQ(h->cs, c.cs);
        } else {
            EXPECT_EQ(h->cs, nullptr);
        }
        EXPECT_EQ(h->is_extended_elevation, c.extended);
    }
}

// The file ends straight after the date line. The absent flags byte must neither fail the open
// nor, read as all ones, set the 0x80 bit.
TEST(Header, Version8WithoutFlagsByteIsAPlan) {
    Opened h(kMagic + "v8\ncave\n@0\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->is_extended_elevation, 0);
}

// A date that cannot be converted does not fail the open: the text is kept as written and the
// number is -1. Zones follow the POSIX sign, so CET-1 is one hour ahead of UTC and 12:34:56 there
// is 3600 seconds earlier. Without a weekday or zone the result equals the UTC one.
TEST(Header, DateLines) {
    struct Case {
        const char *line;
        time_t numeric;
    } cases[] = {
        {"@86400", 86400},
        {"@0", 0},
        {"@ 5", 5},
        {"@12x", -1},
        {"@", -1},
        {"@99999999999999999999999", -1},
        {"?", -1},
        {"", -1},
        {"Thu,2021.03.11 12:34:56 UTC", 1615466096},
        {"Thu, 2021.03.11 12:34:56 UTC", 1615466096},
        {"2021.03.11 12:34:56", 1615466096},
        {"Thu,2021.03.11 12:34:56 CET-1", 1615466096 - 3600},
        {"Thu,2021.13.11 12:34:56 UTC", -1},
        {"Thu,2021.03.32 12:34:56 UTC", -1},
        {"Thu,2021.03.11 24:34:56 UTC", -1},
        {"Thu,2021.03.11 12:60:56 UTC", -1},
        {"Thu,2021.03.11 12:34:61 UTC", -1},
        {"Thu,2021-03-11 12:34:56 UTC", -1},
        {"Thu,99999999999999999999.03.11 12:34:56 UTC", -1},
        // A zone name that names a file of its own gives no date: the file is never opened.
        {"Thu,2021.03.11 12:34:56 /dev/null", -1},
        {"Thu,2021.03.11 12:34:56 :/etc/passwd", -1},
        {"Thu,2021.03.11 12:34:56 ../../../etc/passwd", -1},
        {"Thu,2021.03.11 12:34:56 Europe/../../../etc/passwd", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Opened h(header(6, "t", c.line));
        ASSERT_TRUE(h);
        EXPECT_STREQ(h->datestamp, c.line);
        EXPECT_EQ(h->datestamp_numeric, c.numeric);
    }
}

// The process-wide TZ must come out of a conversion as it went in, in both states: set to a value,
// and not set at all. An empty string in place of an unset variable would fail the last check.
TEST(Header, DateConversionRestoresTimeZone) {
    setenv("TZ", "EST5", 1);
    tzset();
    Opened h(header(6, "t", "Thu,2021.03.11 12:34:56 UTC"));
    ASSERT_TRUE(h);
    EXPECT_STREQ(getenv("TZ"), "EST5");
    unsetenv("TZ");
    tzset();
    Opened h2(header(6, "t", "Thu,2021.03.11 12:34:56 UTC"));
    EXPECT_EQ(getenv("TZ"), nullptr);
}

// Odd threads use CET-1 and even ones UTC, so a conversion that picked up another thread's zone
// would be off by 3600 seconds. Each thread writes just its own element of results, which
// therefore needs no lock.
TEST(Header, DateConversionFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<time_t> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            const char *zone = i % 2 ? "Thu,2021.03.11 12:34:56 CET-1" : "Thu,2021.03.11 12:34:56 UTC";
            for (int k = 0; k < 50; ++k) {
                img *pimg = open_bytes(header(6, "t", zone));
                if (!pimg) return;
                results[i] = pimg->datestamp_numeric;
                img_close(pimg);
            }
        });
    }
    // Joining every thread first makes their writes visible to the comparison below and ends their
    // use of results.
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 1615466096 - (i % 2 ? 3600 : 0));
}

// The date starts at column 45: two spaces, "My Cave" and 36 spaces make 2 + 7 + 36 = 45. A line
// shorter than that has the date "?". Two-digit years fall in either century, 92 being 1992 and 03
// being 2003. A blank title, or the program's own banner in its place, gives way to the leaf name
// of the file, "cave".
TEST(Header, Cmap) {
    const std::string pad45(45, ' ');
    struct Case {
        std::string first;
        const char *title;
        const char *datestamp;
        time_t numeric;
    } cases[] = {
        {"  My Cave" + std::string(36, ' ') + "92/05/17 15:30", "My Cave", "92/05/17 15:30", 706116600},
        {"  My Cave" + std::string(36, ' ') + "03/05/17 15:30", "My Cave", "03/05/17 15:30", 1053185400},
        {"  My Cave" + std::string(36, ' ') + "1992/5/17 1:30", "My Cave", "1992/5/17 1:30", 706066200},
        {"  My Cave" + std::string(36, ' ') + "92/13/17 15:30", "My Cave", "92/13/17 15:30", -1},
        {"  Cave Survey Data Processed by CMAP 3.40    92/05/17 15:30", "cave", "92/05/17 15:30", 706116600},
        {"  Short", "Short", "?", -1},
        {"  " + std::string(43, ' ') + "x", "cave", "x", -1},
        {"  A" + std::string(42, ' ') + "92/05/17 15:30     Page   1", "A", "92/05/17 15:30", 706116600},
        {"  A" + std::string(42, ' ') + "92/05/17 15:30 123456789012345", "A", "92/05/17 15:30", 706116600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Opened h(cmap(c.first), "dir/cave.sht");
        ASSERT_TRUE(h);
        EXPECT_EQ(h->separator, ' ');
        EXPECT_STREQ(h->title, c.title);
        EXPECT_STREQ(h->datestamp, c.datestamp);
        EXPECT_EQ(h->datestamp_numeric, c.numeric);
    }
}

// The rows break the rule line, then the kind letter, then leave both lines out. Each temporary is
// destroyed before img_errno is read, which works because closing a null handle does not change
// it.
TEST(Header, CmapBadLinesAndStart) {
    EXPECT_FALSE(Opened("  t\n S\n x\n", "a.xyz"));
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    EXPECT_FALSE(Opened("  t\n X\n -\n", "a.xyz"));
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    EXPECT_FALSE(Opened("  t\n", "a.xyz"));
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    std::string data = cmap("  t");
    Opened h(data + "A1 ...\n", "a.xyz", "north");
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->title, "t");  // the file's title replaces the filter's
    EXPECT_EQ(h->start, static_cast<long>(data.size()));
}

// A position list has no header, so its title comes from the file name and reading starts at byte
// 0. Both slashes separate directories and just the last extension is dropped, leaving
// "cave.data". With a filter, its last component becomes the title.
TEST(Header, PositionListAndTitles) {
    Opened h("(1,2,3) a\n", "some/dir\\sub/cave.data.pos");
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->title, "cave.data");
    EXPECT_STREQ(h->datestamp, "?");
    EXPECT_EQ(h->datestamp_numeric, -1);
    EXPECT_EQ(h->start, 0);
    EXPECT_EQ(ftell(h->fh), 0);
    Opened f("(1,2,3) a\n", "cave.pos", "north.upper");
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->title, "upper");
}

// The caller frees the result, which is a real string even for an empty name. A dot in a directory
// does not count as an extension, so "dir.x/cave" gives "cave", while in ".pos" the whole name is
// extension and nothing is left.
TEST(Header, BaseLeaf) {
    struct Case {
        const char *fnm, *leaf;
    } cases[] = {{"dir/sub/cave.data.plt", "cave.data"}, {"cave", "cave"}, {"a\\b.c", "b"},
                 {"dir.x/cave", "cave"}, {".pos", ""}, {"", ""}};
    for (const auto &c : cases) {
        char *leaf = baseleaf_from_fnm(c.fnm);
        EXPECT_STREQ(leaf, c.leaf) << c.fnm;
        free(leaf);
    }
}

// The numbers beside the lines are byte offsets, and the expected starts depend on them: change a
// line and the later ones shift. With no filter, reading starts at the first N line, 14. Survey B
// has its N line at 58 but starts at 47, the D line just before it; A has no M or D line before it
// and starts at its own N line.
TEST(Header, CompassStart) {
    const std::string data =
        "Z 1 2 3\n"                 // 0
        "SCAVE\n"                   // 8
        "NA D 1 1 2000 C first\n"   // 14
        "M 1 2 3 S1\n"              // 36
        "D 1 2 3 S2\n"              // 47
        "NB D 1 1 2000\n"           // 58
        "D 4 5 6 S3\n"              // 72
        "NC D 1 1 2000 CC\n";       // 83
    struct Case {
        const char *survey;
        long start;
        const char *title;
    } cases[] = {
        {nullptr, 14, "cave"},
        {"A", 14, " first"},
        {"B", 47, "B"},
        {"C", 72, "C"},
        {"Q", static_cast<long>(data.size()), "Q"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.survey ? c.survey : "(none)");
        Opened h(data, "cave.plt", c.survey);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->start, c.start);
        EXPECT_EQ(ftell(h->fh), c.start);
        EXPECT_STREQ(h->title, c.title);
        EXPECT_EQ(h->separator, ' ');
    }
    // There is no N line to find, so the search runs on to the 0x1a byte, which ends the data as
    // end of file would. The line before it is 11 bytes long.
    Opened z("M 1 2 3 S1\n\x1a rest", "cave.plt");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->start, 11);
}

// The stored filter ends in one dot whether or not the caller gave it, and survey_len leaves that
// dot out: "north.upper." has 12 characters and length 11. An empty prefix or a lone dot means no
// filter, and the file keeps its own title.
TEST(Filter, SetUp) {
    struct Case {
        const char *prefix;
        const char *survey;
        size_t len;
        const char *title;
    } cases[] = {
        {"north.upper.", "north.upper.", 11, "upper"},
        {"north.upper", "north.upper.", 11, "upper"},
        {"north.", "north.", 5, "north"},
        {"north", "north.", 5, "north"},
        {".", nullptr, 0, "cave"},
        {"", nullptr, 0, "cave"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        Opened h(header(8), "cave.3d", c.prefix);
        ASSERT_TRUE(h);
        if (c.survey) {
            EXPECT_STREQ(h->survey, c.survey);
        } else {
            EXPECT_EQ(h->survey, nullptr);
        }
        EXPECT_EQ(h->survey_len, c.len);
        EXPECT_STREQ(h->title, c.title);
    }
}

// A station needs the survey name and a dot, so "cave" itself is no station but does count for a
// leg, with an empty label left over. "cavern.1" shares the first four letters and is refused
// because no dot follows them.
TEST(Filter, StationAndLegTests) {
    Opened h(header(8), "cave.3d", "cave");
    ASSERT_TRUE(h);
    struct Case {
        const char *label;
        int stn;
        const char *stn_label;
        int leg;
        const char *leg_label;
    } cases[] = {
        {"cave.1", 1, "1", 1, "1"},
        {"cavern.1", 0, nullptr, 0, nullptr},
        {"cave", 0, nullptr, 1, ""},
        {"cave.upper", 1, "upper", 1, "upper"},
        {"caves", 0, nullptr, 0, nullptr},
        {"cav", 0, nullptr, 0, nullptr},
        {"", 0, nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        strcpy(h->label_buf, c.label);
        h->label = h->label_buf;
        EXPECT_EQ(stn_included(h.pimg), c.stn);
        if (c.stn) {
            EXPECT_STREQ(h->label, c.stn_label);
        }
        // A successful test moves label past the prefix inside label_buf, so it has to point at
        // the start again before the second test looks at it.
        h->label = h->label_buf;
        EXPECT_EQ(survey_included(h.pimg), c.leg);
        if (c.leg) {
            EXPECT_STREQ(h->label, c.leg_label);
        }
    }
    // buf_included takes a text with its length and matches the survey name exactly, without the
    // dot.
    EXPECT_EQ(buf_included(h.pimg, "cave", 4), 1);
    EXPECT_EQ(buf_included(h.pimg, "cave.", 5), 0);
    EXPECT_EQ(buf_included(h.pimg, "cav", 3), 0);

    // With no filter both tests accept the label and leave the pointer where it was.
    Opened none(header(8), "cave.3d", ".");
    strcpy(none->label_buf, "any.thing");
    none->label = none->label_buf;
    EXPECT_EQ(stn_included(none.pimg), 1);
    EXPECT_EQ(survey_included(none.pimg), 1);
    EXPECT_STREQ(none->label, "any.thing");
}

// CR LF and LF CR each count as one line end, but in "a\n\r\nb" the CR goes with the LF after it,
// which leaves an empty line between "a" and "b". At end of file the result is an empty string and
// not null, so it looks the same as an empty line.
TEST(GetLine, LineEnds) {
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b", ""}},
        {"a\n\r\nb", {"a", "", "b", ""}},
        {"a\rb\n", {"a", "b", ""}},
        {"a\n\rb", {"a", "b", ""}},
        {"", {"", ""}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3), ""}},
        {std::string(100, 'x') + "\n", {std::string(100, 'x'), ""}},
    };
    for (const auto &c : cases) {
        FILE *f = stream_of(c.data);
        for (const auto &expected : c.lines) {
            // Starts at a value no row expects, so a length that was never stored shows up. The
            // length is needed because a line may hold a NUL.
            size_t len = 99;
            char *line = getline_alloc_len(f, &len);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(std::string(line, len), expected);
            free(line);
        }
        fclose(f);
    }
}

// Puts the handle into the state of a pass under way and checks that img_rewind undoes each part,
// while the title from the header survives.
TEST(Rewind, RestoresFirstPassState) {
    Opened h(header(8) + bytes({0, 0}));
    ASSERT_TRUE(h);
    h->pending = 7;
    h->label_len = 3;
    h->style = 2;
    h->date1 = h->date2 = 86400;
    h->opt_lookahead = 4;
    h->pt = img_point{1, 2, 3};
    fseek(h->fh, 0, SEEK_END);
    // Seeking to the end does not set the end-of-file indicator; a read that finds nothing does.
    // The indicator has to be set here for the later feof check to mean something.
    fgetc(h->fh);
    img_errno = IMG_BADFORMAT;
    EXPECT_EQ(img_rewind(h.pimg), 1);
    EXPECT_EQ(img_errno, IMG_NONE);
    EXPECT_EQ(ftell(h->fh), h->start);
    EXPECT_FALSE(feof(h->fh));
    EXPECT_EQ(h->pending, 0);
    EXPECT_EQ(h->label_len, 0u);
    EXPECT_STREQ(h->label_buf, "");
    EXPECT_EQ(h->style, -1);
    EXPECT_EQ(h->date1, 0);
    EXPECT_EQ(h->date2, 0);
    EXPECT_EQ(h->opt_lookahead, 0);
    EXPECT_EQ(h->pt.x, 0.0);
    EXPECT_STREQ(h->title, "cave");
}

TEST(Rewind, RefusesWritingHandleAndFailedSeek) {
    // A bare handle made by hand, with fRead 0 as the mark of writing. It has no stream, so it is
    // released with free and not img_close.
    img *w = static_cast<img *>(calloc(1, sizeof(img)));
    w->fRead = 0;
    EXPECT_EQ(img_rewind(w), 0);
    EXPECT_EQ(img_errno, IMG_WRITEERROR);
    free(w);

    // A pipe cannot seek.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The text is small enough to sit in the pipe's buffer, so it can be written before anyone
    // reads. Closing this end is what lets the reader reach end of file.
    FILE *wr = fdopen(fds[1], "w");
    fputs("(1,2,3) a\n", wr);
    fclose(wr);
    img *pimg = img_read_stream_survey(fdopen(fds[0], "r"), fclose, "cave.pos", nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(img_rewind(pimg), 0);
    EXPECT_EQ(img_errno, IMG_READERROR);
    img_close(pimg);
}

// Shared by the tests below, so each one sets it to 0 before counting.
int close_calls = 0;
int counting_close(FILE *f) {
    ++close_calls;
    fclose(f);
    return 0;
}
// Really closes the stream, so nothing leaks, and reports failure all the same.
int failing_close(FILE *f) {
    fclose(f);
    return -1;
}

TEST(Close, Results) {
    img_errno = IMG_BADFORMAT;
    EXPECT_EQ(img_close(nullptr), 1);
    EXPECT_EQ(img_errno, IMG_BADFORMAT);

    close_calls = 0;
    img *pimg = img_read_stream_survey(stream_of(header(8)), counting_close, "a.3d", nullptr);
    ASSERT_NE(pimg, nullptr);
    // Opening cleared img_errno, so it is set again to show that a successful close does not touch
    // it.
    img_errno = IMG_BADFORMAT;
    EXPECT_EQ(img_close(pimg), 1);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(img_errno, IMG_BADFORMAT);  // success leaves it alone

    pimg = img_read_stream_survey(stream_of(header(8)), failing_close, "a.3d", nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(img_close(pimg), 0);
    EXPECT_EQ(img_errno, IMG_READERROR);

    // A stream with its error indicator set: reading a write-only stream.
    FILE *f = tmpfile();
    fputs("(1,2,3) a\n", f);
    rewind(f);
    pimg = img_read_stream_survey(f, fclose, "a.pos", nullptr);
    ASSERT_NE(pimg, nullptr);
    FILE *wo = fopen("/dev/null", "w");
    // The open needs a readable stream, so the write-only one is swapped in afterwards. The fclose
    // that follows then closes the original, and the handle closes the other.
    std::swap(pimg->fh, wo);
    fclose(wo);
    fgetc(pimg->fh);
    ASSERT_TRUE(ferror(pimg->fh));
    // The stream itself closes without trouble here. The failure comes from the error indicator,
    // which img_close must therefore check before closing.
    EXPECT_EQ(img_close(pimg), 0);
    EXPECT_EQ(img_errno, IMG_READERROR);

    // Without a close function the stream stays the caller's.
    FILE *mine = stream_of(header(8));
    pimg = img_read_stream_survey(mine, nullptr, "a.3d", nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(img_close(pimg), 1);
    // The seek works because the stream is still open; closing it is left to this test.
    EXPECT_EQ(fseek(mine, 0, SEEK_SET), 0);
    fclose(mine);
}

// Once a stream is handed over, a failed open must close it exactly once. A null stream is
// reported as IMG_FILENOTFOUND without calling the close function, so the count stays at 1.
TEST(Open, FailuresCloseTheStream) {
    close_calls = 0;
    EXPECT_EQ(img_read_stream_survey(stream_of("junk"), counting_close, "a.dat", nullptr), nullptr);
    EXPECT_EQ(img_errno, IMG_BADFORMAT);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(img_read_stream_survey(nullptr, counting_close, "a.dat", nullptr), nullptr);
    EXPECT_EQ(img_errno, IMG_FILENOTFOUND);
    EXPECT_EQ(close_calls, 1);
    EXPECT_EQ(img_open_survey("/nonexistent/dir/cave.3d", nullptr), nullptr);
    EXPECT_EQ(img_errno, IMG_FILENOTFOUND);
}

TEST(Open, ByFileName) {
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/vorda-open-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data = header(8) + bytes({0, 0});
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    img *pimg = img_open_survey(path, nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_EQ(pimg->version, 8);
    EXPECT_EQ(pimg->filename_opened, nullptr);
    EXPECT_EQ(img_close(pimg), 1);

    // A failed open closes its own stream before releasing what it allocated.
    FILE *f = fopen(path, "wb");
    fputs("Zolmet 3D Image File\nv9\n", f);
    fclose(f);
    EXPECT_EQ(img_open_survey(path, nullptr), nullptr);
    EXPECT_EQ(img_errno, IMG_TOONEW);
    unlink(path);
}

}  // namespace
