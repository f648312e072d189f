// Items of the text formats: early text images, position lists, Compass plot files, CMAP lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <thread>

#include "testutil.h"

using namespace testutil;

namespace {

// Compass plot files are in feet and are read as metres, so their wants multiply by this; the CMAP
// tests divide by it.
constexpr double kFt = 0.3048;

struct Want {
    int code;
    std::string label;
    int flags;
    double x, y, z;
};

// Labels and points of a whole read; points are compared for labels, moves and lines only.
void expect_items(const std::vector<Item> &got, const std::vector<Want> &want, img_errcode err,
                  const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(codes(got).size(), want.size()) << "items differ";
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(got[i].code, want[i].code);
        if (want[i].code < 0) continue;
        EXPECT_EQ(got[i].label, want[i].label);
        EXPECT_EQ(got[i].flags, want[i].flags);
        // There is a tolerance because products computed here and in the reader need not round
        // alike.
        EXPECT_NEAR(got[i].p.x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].p.y, want[i].y, 1e-9);
        EXPECT_NEAR(got[i].p.z, want[i].z, 1e-9);
    }
    if (!want.empty() && want.back().code == IMG_ITEM_BAD) {
        EXPECT_EQ(img_errno, err);
    }
}

struct Case {
    const char *what;
    std::string data;
    const char *survey;
    std::vector<Want> want;
    img_errcode err;
};

// Reads every item into one point record, as callers do: a move or line that a reader
// delivers at the point of the label before it leaves the point as it was.
std::vector<Item> read_same_point(img *pimg) {
    std::vector<Item> items;
    img_point p{0, 0, 0};
    // The cap ends the loop if a reader never returns a negative code; the check of the item count
    // then fails.
    while (items.size() < 10000) {
        Item it;
        it.code = img_read_item(pimg, &p);
        it.p = p;
        if (it.code >= 0) {
            it.label = pimg->label;
            it.flags = pimg->flags;
        }
        items.push_back(it);
        if (it.code < 0) break;
    }
    return items;
}

void run_cases(const std::vector<Case> &cases, const char *fnm) {
    for (const auto &c : cases) {
        img *pimg = open_bytes(c.data, fnm, c.survey);
        ASSERT_NE(pimg, nullptr) << c.what;
        // A failed ASSERT in expect_items leaves only that function, so the handle is closed and
        // the next case still runs. A failed open above ends the whole list.
        expect_items(read_same_point(pimg), c.want, c.err, c.what);
        img_close(pimg);
    }
}

const Want kStop{IMG_ITEM_STOP, "", 0, 0, 0, 0};
const Want kBad{IMG_ITEM_BAD, "", 0, 0, 0, 0};

Want label(const std::string &s, int flags, double x, double y, double z) { return {IMG_ITEM_LABEL, s, flags, x, y, z}; }
// s is the survey name that Compass moves and lines carry; the other formats leave it empty.
Want move(double x, double y, double z, const std::string &s = "") { return {IMG_ITEM_MOVE, s, 0, x, y, z}; }
Want line(double x, double y, double z, const std::string &s = "") { return {IMG_ITEM_LINE, s, 0, x, y, z}; }

const std::string kV0 = "Zolmet 3D Image File\nv0.01\ncave\n@0\n";

}  // namespace

// A line record gives two items, a move to its first point and a line to its second, so one cut
// after three numbers still delivers the move before the bad item. A cross is parsed and dropped,
// but words in place of its numbers are bad. After the keyword's one space the next space ends the
// name: two in a row mean an empty name, while a tab is part of it. The filter drops other.2 and
// the bare name cave, and lets moves through.
TEST(TextV0, Records) {
    std::string cr = "Zolmet 3D Image File\r\nv0.01\r\ncave\r\n@0\r\n";
    std::string long_name(300, 'n');
    run_cases(
        {
            {"every keyword",
             kV0 + "move 1 2 3\ndraw 4.5 -5 6e1\nline 0 0 0 10 0 0\ncross 7 8 9\nname st.1 1 1 1\n", nullptr,
             {move(1, 2, 3), line(4.5, -5, 60), move(0, 0, 0), line(10, 0, 0), label("st.1", 2, 1, 1, 1), kStop},
             IMG_NONE},
            {"carriage-return header", cr + "move 1 2 3\r\nname a 1 2 3\r\n", nullptr,
             {move(1, 2, 3), label("a", 2, 1, 2, 3), kStop}, IMG_NONE},
            {"two spaces give an empty name", kV0 + "name  1 2 3\n", nullptr, {label("", 2, 1, 2, 3), kStop}, IMG_NONE},
            {"backslash and tab in a name", kV0 + "name \\a\tb 1 2 3\n", nullptr,
             {label("a\tb", 2, 1, 2, 3), kStop}, IMG_NONE},
            {"long name", kV0 + "name " + long_name + " 1 2 3\n", nullptr, {label(long_name, 2, 1, 2, 3), kStop},
             IMG_NONE},
            {"white space only", kV0 + " \n\t\n ", nullptr, {kStop}, IMG_NONE},
            {"word one letter too long", kV0 + "moves 1 2 3\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"word cut at six letters", kV0 + "crossed 1 2 3\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"cross of words", kV0 + "cross a b c\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"two numbers", kV0 + "draw 1 2\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"line without its second point", kV0 + "line 1 2 3\n", nullptr, {move(1, 2, 3), kBad}, IMG_BADFORMAT},
            {"line without its second point, no line end", kV0 + "line 1 2 3", nullptr, {move(1, 2, 3), kBad},
             IMG_BADFORMAT},
            {"name cut by a newline", kV0 + "name abc\n1 2 3\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"name cut by the end", kV0 + "name abc", nullptr, {kBad}, IMG_BADFORMAT},
            {"filter", kV0 + "name cave.1 1 2 3\nname other.2 4 5 6\nmove 7 8 9\nname cave 1 1 1\n", "cave",
             {label("1", 2, 1, 2, 3), move(7, 8, 9), kStop}, IMG_NONE},
        },
        "cave.3d");
}

// One line that is not a position may stand first, as a heading; a second one is bad, and blank
// lines do not count. A position begins with ( in the first column and has its first comma right
// after the number: (1 ,2,3) a is taken for the heading, so only b comes out. Blanks before a name
// are skipped, those after it kept. A line without a name gives an empty label with flags 0x22,
// which the filter does not drop.
TEST(TextPositionList, LinesAndNames) {
    const std::string heading = "( Easting, Northing, Altitude )";
    auto two = [](const std::string &eol) {
        return "(1.5, 2, -3 ) a.b" + eol + "(4,5,6)\\c.d" + eol;
    };
    // The line-ending cases share this list: LF, CR LF, LF CR and a lone CR must give the same
    // items, with no line-end byte left in a name.
    std::vector<Want> want_two = {label("a.b", 2, 1.5, 2, -3), label("c.d", 2, 4, 5, 6), kStop};
    std::string long_name(600, 'x');
    run_cases(
        {
            {"heading, LF", heading + "\n" + two("\n"), nullptr, want_two, IMG_NONE},
            {"heading, CR LF", heading + "\r\n" + two("\r\n"), nullptr, want_two, IMG_NONE},
            {"heading, LF CR", heading + "\n\r" + two("\n\r"), nullptr, want_two, IMG_NONE},
            {"heading, CR", heading + "\r" + two("\r"), nullptr, want_two, IMG_NONE},
            {"no heading, no final line end", "(1.5,2,-3) a.b\n(4,5,6) \\c.d", nullptr, want_two, IMG_NONE},
            {"empty and blank lines are not headings", "\n" + heading + "\n\n  \t\n" + two("\n") + "\n \n", nullptr,
             want_two, IMG_NONE},
            {"trailing blanks stay in the name", "(1,2,3)  a b \t\n", nullptr, {label("a b \t", 2, 1, 2, 3), kStop},
             IMG_NONE},
            {"unnamed, LF and CR LF", "(1,2,3)\n(4,5,6)  \r\n(7,8,9)", nullptr,
             {label("", 0x22, 1, 2, 3), label("", 0x22, 4, 5, 6), label("", 0x22, 7, 8, 9), kStop}, IMG_NONE},
            {"long name", "(1,2,3) " + long_name + "\n", nullptr, {label(long_name, 2, 1, 2, 3), kStop}, IMG_NONE},
            {"second non-position line", heading + "\n(1,2,3) a\nnot a position\n(4,5,6) b\n", nullptr,
             {label("a", 2, 1, 2, 3), kBad}, IMG_BADFORMAT},
            {"two headings", "one\ntwo\n(1,2,3) a\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"white space before the (", heading + "\n (1,2,3) a\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"white space before a comma", "(1 ,2,3) a\n(4,5,6) b\n", nullptr, {label("b", 2, 4, 5, 6), kStop},
             IMG_NONE},
            {"filter", "(1,2,3) cave.1\n(4,5,6) other.2\n(7,8,9)\n(1,1,1) cave\n", "cave",
             {label("1", 2, 1, 2, 3), label("", 0x22, 7, 8, 9), kStop}, IMG_NONE},
        },
        "cave.pos");
}

// An M or D record gives two items, the station's label and then a move or a line to it. A D
// becomes a move when no point came before it, as in a file whose first survey begins with D.
// After X, records are passed over up to the next N, whose first D still draws from the last point
// delivered. A blank line or a Z record among the data is bad. With survey and station names both
// empty the label is empty, not a single space.
TEST(TextCompass, Records) {
    const std::string z = "Z 0 0 0 0 0 0\r\nSCAVE\r\n";
    // The file puts north before east: in M 10 20 30 the second number is x, 20 ft or 6.096 m, and
    // the first is y, 10 ft or 3.048 m.
    std::vector<Want> md = {label("A a0", 2, 20 * kFt, 10 * kFt, 30 * kFt), move(20 * kFt, 10 * kFt, 30 * kFt, "A"),
                            label("A a1", 2, 30 * kFt, 20 * kFt, 40 * kFt), line(30 * kFt, 20 * kFt, 40 * kFt, "A"),
                            kStop};
    // The trailing X has no N after it, so the data ends while records are being dropped, and that
    // counts as a normal stop.
    auto md_file = [&](const std::string &eol) {
        return "Z 0 0 0" + eol + "SCAVE" + eol + "NA D 1 1 1990 C x" + eol + "M 10 20 30 Sa0 P 1 2 3 4" + eol +
               "D 20 30 40 Sa1" + eol + "X 1 2 3 4 5 6" + eol;
    };
    run_cases(
        {
            {"M then D, CR LF", md_file("\r\n") + "\x1a", nullptr, md, IMG_NONE},
            {"M then D, LF", md_file("\n"), nullptr, md, IMG_NONE},
            {"M then D, CR", md_file("\r"), nullptr, md, IMG_NONE},
            {"feet to metres, north first", "NS\nD 10 20 30 Sx\n", nullptr,
             {label("S x", 2, 6.096, 3.048, 9.144), move(6.096, 3.048, 9.144, "S"), kStop}, IMG_NONE},
            {"first survey begins with D", "NS\nD 1 2 3 Sx\nD 4 5 6 Sy\n", nullptr,
             {label("S x", 2, 2 * kFt, kFt, 3 * kFt), move(2 * kFt, kFt, 3 * kFt, "S"),
              label("S y", 2, 5 * kFt, 4 * kFt, 6 * kFt), line(5 * kFt, 4 * kFt, 6 * kFt, "S"), kStop},
             IMG_NONE},
            {"X drops up to the next N", "NA\nM 0 0 0 Sa\nX 1\nR junk\nC 0\nNB\nD 1 1 1 Sb\nF\n", nullptr,
             {label("A a", 2, 0, 0, 0), move(0, 0, 0, "A"), label("B b", 2, kFt, kFt, kFt), line(kFt, kFt, kFt, "B"),
              kStop},
             IMG_NONE},
            {"Ctrl-Z ends the data", "NA\nM 0 0 0 Sa\n\x1aZ junk\n", nullptr,
             {label("A a", 2, 0, 0, 0), move(0, 0, 0, "A"), kStop}, IMG_NONE},
            {"Ctrl-Z while dropping", "NA\nX\nR\n\x1a", nullptr, {kStop}, IMG_NONE},
            {"empty survey and station names", "N\nM 0 0 0 S\n", nullptr,
             {label("", 2, 0, 0, 0), move(0, 0, 0), kStop}, IMG_NONE},
            {"Z record among the data", "NA\nM 0 0 0 Sa\nZ 0 0 0\n", nullptr,
             {label("A a", 2, 0, 0, 0), move(0, 0, 0, "A"), kBad}, IMG_BADFORMAT},
            {"blank line among the data", "NA\nM 0 0 0 Sa\n\nD 1 1 1 Sb\n", nullptr,
             {label("A a", 2, 0, 0, 0), move(0, 0, 0, "A"), kBad}, IMG_BADFORMAT},
            {"two numbers", "NA\nM 0 0 Sa\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"no S", "NA\nM 0 0 0 a\n", nullptr, {kBad}, IMG_BADFORMAT},
            {"P with three numbers", "NA\nM 0 0 0 Sa P 1 2 3\n", nullptr, {kBad}, IMG_BADFORMAT},
        },
        "cave.plt");
}

// The four numbers after P become l, r, u and d in metres. Without a P field each is -1, also when
// another letter such as Q stands there. A -9999 in the file is scaled like the others, giving
// -3047.6952, and not turned into -1. What follows the four numbers, such as I 5, has no effect on
// them.
TEST(TextCompass, PassageDimensions) {
    struct {
        std::string record;
        double l, r, u, d;
    } cases[] = {
        {"M 0 0 0 Sa P 1 2 3.5 -9999", 1 * kFt, 2 * kFt, 3.5 * kFt, -9999 * kFt},
        {"M 0 0 0 Sa\tP 1 2 3 4 I 5", 1 * kFt, 2 * kFt, 3 * kFt, 4 * kFt},
        {"M 0 0 0 Sa", -1, -1, -1, -1},
        {"M 0 0 0 Sa   ", -1, -1, -1, -1},
        {"M 0 0 0 Sa Q 1 2 3 4", -1, -1, -1, -1},
    };
    for (const auto &c : cases) {
        img *pimg = open_bytes("NA\n" + c.record + "\n", "cave.plt");
        ASSERT_NE(pimg, nullptr);
        img_point p;
        ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LABEL) << c.record;
        EXPECT_STREQ(pimg->label, "A a");
        EXPECT_DOUBLE_EQ(pimg->l, c.l) << c.record;
        EXPECT_DOUBLE_EQ(pimg->r, c.r);
        EXPECT_DOUBLE_EQ(pimg->u, c.u);
        EXPECT_DOUBLE_EQ(pimg->d, c.d);
        img_close(pimg);
    }
}

// A filtered read still has to follow the records before the chosen survey, since a D that opens
// it draws from the last station there. With B chosen, A's station b at 1,1,1 is delivered as B b
// with a move, and then B c with a line. A survey that opens with M needs no such station. The
// read stops where the survey ends: a second NA after X gives no items. A name that matches
// nothing gives an empty read, not an error.
TEST(TextCompass, SurveyFilter) {
    // Survey B's first station is the last station of the record before its N.
    const std::string d_first = "Z 0\nSCAVE\nNA\nM 0 0 0 Sa\nD 1 1 1 Sb\nNB C the title\nD 2 2 2 Sc\nD 3 3 3 Sd\nX\n"
                                "NC\nM 9 9 9 Se\n";
    const double f1 = kFt, f2 = 2 * kFt, f3 = 3 * kFt;
    run_cases(
        {
            {"survey begins with D", d_first, "B",
             {label("B b", 2, f1, f1, f1), move(f1, f1, f1, "B"), label("B c", 2, f2, f2, f2), line(f2, f2, f2, "B"),
              label("B d", 2, f3, f3, f3), line(f3, f3, f3, "B"), kStop},
             IMG_NONE},
            {"survey begins with M", "NA\nM 0 0 0 Sa\nD 1 1 1 Sb\nNB\nM 2 2 2 Sc\nD 3 3 3 Sd\nF\nNC\nM 9 9 9 Se\n", "B",
             {label("B c", 2, f2, f2, f2), move(f2, f2, f2, "B"), label("B d", 2, f3, f3, f3), line(f3, f3, f3, "B"),
              kStop},
             IMG_NONE},
            {"first survey begins with D", "NA\nD 1 1 1 Sa\nD 2 2 2 Sb\nX\nNB\nM 0 0 0 Sc\n", "A",
             {label("A a", 2, f1, f1, f1), move(f1, f1, f1, "A"), label("A b", 2, f2, f2, f2), line(f2, f2, f2, "A"),
              kStop},
             IMG_NONE},
            {"X ends the filtered survey", "NA\nM 0 0 0 Sa\nX\nNA\nM 1 1 1 Sb\n", "A",
             {label("A a", 2, 0, 0, 0), move(0, 0, 0, "A"), kStop}, IMG_NONE},
            {"no survey matches", d_first, "Q", {kStop}, IMG_NONE},
            {"the last survey, no end record", d_first, "C",
             {label("C e", 2, 9 * kFt, 9 * kFt, 9 * kFt), move(9 * kFt, 9 * kFt, 9 * kFt, "C"), kStop}, IMG_NONE},
        },
        "cave.plt");

    // A second pass delivers the same items.
    img *pimg = open_bytes(d_first, "cave.plt", "B");
    ASSERT_NE(pimg, nullptr);
    auto first = read_same_point(pimg);
    // The rewind must start the search for B afresh, or the station borrowed from A could be
    // missing from the second pass.
    ASSERT_EQ(img_rewind(pimg), 1);
    auto second = read_same_point(pimg);
    ASSERT_EQ(codes(first), codes(second));
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].label, second[i].label);
        EXPECT_EQ(first[i].p.x, second[i].p.x);
    }
    img_close(pimg);
}

namespace {

// The letter goes in the second column of the second line; the tests use S with .xyz station lists
// and O with .sht shot lists.
std::string cmap_header(char kind) {
    return "  Cave of the test                           92/05/17 15:30\n " + std::string(1, kind) +
           " header\n -------\n";
}

// Columns of 6, 9, 9 and 8 characters make 32, so resize pads with blanks to reach len. The reader
// wants at least 37 characters, hence the cases with 37 and 36. A name over six letters is cut:
// LONGNAME is written as LONGNA.
std::string station(const char *name, double x, double y, double z, size_t len = 40) {
    char buf[64];
    snprintf(buf, sizeof buf, "%-6.6s%9.2f%9.2f%8.2f", name, x, y, z);
    std::string s = buf;
    s.resize(len, ' ');
    return s + "\n";
}

// to-station position and the shot's differences (to less from).
std::string shot(const char *from, const char *to, double dx, double dy, double dz, double x, double y, double z,
                 size_t len = 69) {
    // The columns add up to 69 characters, the default len, so a smaller len cuts into z, which
    // starts after the first 60.
    char buf[96];
    snprintf(buf, sizeof buf, "%-7.7s%-7.7s %9.2f%8.2f%8.2f%10.2f%10.2f%9.2f", from, to, dx, dy, dz, x, y, z);
    std::string s = buf;
    s.resize(len, ' ');
    return s + "\r\n";
}

}  // namespace

// Stations come out as labels with flags 0, without moves or lines. The name ends at its first
// blank, so B 2 is read as B. Blank lines and the indented comment are skipped, but a station line
// of 36 characters is bad. Ctrl-Z ends the data even with a station on the same line.
TEST(TextCmap, StationList) {
    const std::string h = cmap_header('S');
    const double k = 1 / kFt;
    run_cases(
        {
            {"stations, skipped lines, Ctrl-Z",
             h + station("A1", 1.5, -2, 3) + "\n" + "   comment\n" + station("B 2", 4, 5, 6) + station("LONGNAME", 7, 8, 9) +
                 "\x1a" + station("C", 0, 0, 0),
             nullptr,
             {label("A1", 0, 1.5 * k, -2 * k, 3 * k), label("B", 0, 4 * k, 5 * k, 6 * k),
              label("LONGNA", 0, 7 * k, 8 * k, 9 * k), kStop},
             IMG_NONE},
            {"37 characters", h + station("A", 1, 2, 3, 37), nullptr, {label("A", 0, k, 2 * k, 3 * k), kStop},
             IMG_NONE},
            {"36 characters", h + station("A", 1, 2, 3, 36), nullptr, {kBad}, IMG_BADFORMAT},
            {"filter does not apply", h + station("A", 1, 2, 3), "Q", {label("A", 0, k, 2 * k, 3 * k), kStop},
             IMG_NONE},
        },
        "cave.xyz");
}

// A record holds the end of a shot and its differences, so the start has to be worked out. If the
// shot begins where the last one ended, a label and a line are enough. The shot from B1 does not,
// so a move comes between them, to 50-5, 60-6, 70-7, that is 45, 54, 63. The label of B2 comes
// before that move. The shot from A1 to itself gives a label and a move.
TEST(TextCmap, ShotList) {
    const std::string h = cmap_header('O');
    const double k = 1 / kFt;
    // A1 to A1, A1 to A2, A2 to A3, B1 to B2.
    std::string shots = shot("A1", "A1", 0, 0, 0, 10, 20, 30) + shot("A1", "A2", 1, 2, 3, 11, 22, 33) +
                        shot("A2", "A3", 1, 1, 1, 12, 23, 34) + shot("B1", "B2", 5, 6, 7, 50, 60, 70);
    std::vector<Want> want = {
        label("A1", 2, 10 * k, 20 * k, 30 * k), move(10 * k, 20 * k, 30 * k),
        label("A2", 2, 11 * k, 22 * k, 33 * k), line(11 * k, 22 * k, 33 * k),
        label("A3", 2, 12 * k, 23 * k, 34 * k), line(12 * k, 23 * k, 34 * k),
        label("B2", 2, 50 * k, 60 * k, 70 * k), move(45 * k, 54 * k, 63 * k),
        line(50 * k, 60 * k, 70 * k),           kStop};
    // Cut to 61 characters, the z column 912345.67 keeps its first digit, so z reads as 9 and the
    // start is at 9-1, or 8. One character fewer leaves no z, and the line is bad.
    run_cases(
        {
            {"four shots", h + shots, nullptr, want, IMG_NONE},
            // Only the first byte of the z column is on the line.
            {"61 characters", h + shot("A", "B", 1, 1, 1, 2, 3, 912345.67, 61), nullptr,
             {label("B", 2, 2 * k, 3 * k, 9 * k), move(k, 2 * k, 8 * k), line(2 * k, 3 * k, 9 * k), kStop}, IMG_NONE},
            {"60 characters", h + shot("A", "B", 1, 1, 1, 2, 3, 4, 60), nullptr, {kBad}, IMG_BADFORMAT},
            {"Ctrl-Z", h + shot("A", "A", 0, 0, 0, 1, 1, 1) + "\x1a\n" + shot("A", "B", 0, 0, 0, 1, 1, 1), nullptr,
             {label("A", 2, k, k, k), move(k, k, k), kStop}, IMG_NONE},
        },
        "cave.sht");
}


// The numbers of two digits matter: a cut inside 66 leaves 6, a valid number that a reader unaware
// of the error would deliver as a wrong point.
TEST(TextReadError, NoRecordCutByAReadErrorIsDelivered) {
    // Every item before the error is the one a clean read gives; the error ends the read.
    struct {
        const char *fnm;
        const char *survey;
        std::string data;
    } files[] = {
        {"a.3d", nullptr, kV0 + "move 1 2 3\ndraw 4 5 66\nline 0 0 0 10 0 0\ncross 1 1 1\nname abc 1 2 3\n"},
        {"a.pos", nullptr, "( E, N, A )\n(1.5,2,3) abc\n(4,5,66) def\n(7,8,9)\n"},
        {"a.plt", nullptr, "NA D 1\nM 10 20 30 Sab P 1 2 3 4\nD 40 50 60 Scd\nX 1\n"},
        {"a.plt", "B", "NA\nM 1 1 1 Sa\nD 2 2 2 Sb\nNB\nD 3 3 3 Sc\nD 44 4 4 Sd\nX\n"},
        {"a.xyz", nullptr, cmap_header('S') + station("A1", 1.5, -2, 3) + station("B2", 4.5, -5, 6)},
        {"a.sht", nullptr, cmap_header('O') + shot("A1", "A2", 1, 2, 3, 11, 22, 33) + shot("B1", "B2", 1, 2, 3, 11, 22, 33)},
    };
    for (const auto &f : files) {
        img *pimg = open_bytes(f.data, f.fnm, f.survey);
        ASSERT_NE(pimg, nullptr) << f.fnm;
        const auto full = read_same_point(pimg);
        img_close(pimg);
        ASSERT_EQ(full.back().code, IMG_ITEM_STOP) << f.fnm;
        for (size_t cut = 0; cut < f.data.size(); ++cut) {
            SCOPED_TRACE(std::string(f.fnm) + " cut at " + std::to_string(cut));
            FailingStream failing{f.data, cut};
            FILE *fh = failing_stream(&failing);
            ASSERT_NE(fh, nullptr);
            setvbuf(fh, nullptr, _IONBF, 0);  // so the error shows exactly at the cut
            pimg = img_read_stream_survey(fh, fclose, f.fnm, f.survey);
            if (!pimg) continue;  // a CMAP header cut short
            const auto got = read_same_point(pimg);
            const img_errcode err = img_errno;
            img_close(pimg);
            // A filtered read may end before it reaches the cut.
            if (got.back().code == IMG_ITEM_STOP) {
                EXPECT_EQ(got.size(), full.size());
            } else {
                EXPECT_EQ(got.back().code, IMG_ITEM_BAD);
                // A record cut short also looks badly formed, but the read error must win over
                // IMG_BADFORMAT.
                EXPECT_EQ(err, IMG_READERROR);
            }
            for (size_t i = 0; i + 1 < got.size() && i < full.size(); ++i) {
                EXPECT_EQ(got[i].code, full[i].code) << "item " << i;
                EXPECT_EQ(got[i].label, full[i].label) << "item " << i;
                EXPECT_EQ(got[i].p.x, full[i].p.x) << "item " << i;
                EXPECT_EQ(got[i].p.y, full[i].p.y) << "item " << i;
                EXPECT_EQ(got[i].p.z, full[i].p.z) << "item " << i;
            }
        }
    }
}

namespace {

// A locale whose decimal point is a comma, or null when none is installed; its name in *name.
locale_t comma_locale(const char **name = nullptr) {
    for (const char *n : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR",
                          "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8"}) {
        locale_t loc = newlocale(LC_ALL_MASK, n, static_cast<locale_t>(0));
        if (!loc) continue;
        locale_t old = uselocale(loc);
        bool comma = strcmp(localeconv()->decimal_point, ",") == 0;
        // The old locale is put back before either branch, so the calling thread's locale is
        // unchanged on return and a rejected one is not in use when freed.
        uselocale(old);
        if (comma) {
            if (name) *name = n;
            // The caller owns the locale and must free it; *name points to a string literal, so it
            // stays valid after that.
            return loc;
        }
        freelocale(loc);
    }
    return static_cast<locale_t>(0);
}

// A file of every text format with the numbers that a comma locale would misread.
struct TextFile {
    const char *fnm;
    std::string data;
    double x;
};
// This must stay below kV0, which it uses, because such objects of one file are set up in the
// order of definition. In the Compass record x is the second number, 1.25 ft or 0.381 m. Parsed
// under a comma locale, 1.25 would end at the point and give 1.
const TextFile kLocaleFiles[] = {
    {"a.pos", "(1.25,2.5,3.75) a\n", 1.25},
    {"a.plt", "NA\nM 1.5 1.25 0.5 Sa\n", 1.25 * kFt},
    {"a.3d", kV0 + "move 1.25 2 3\n", 1.25},
};

void expect_first_x(const TextFile &f) {
    img *pimg = open_bytes(f.data, f.fnm);
    ASSERT_NE(pimg, nullptr) << f.fnm;
    img_point p{};
    EXPECT_GE(img_read_item(pimg, &p), 0) << f.fnm;
    EXPECT_DOUBLE_EQ(p.x, f.x) << f.fnm;
    img_close(pimg);
}

}  // namespace

TEST(TextLocale, CallingThreadKeepsItsLocale) {
    locale_t comma = comma_locale();
    if (!comma) GTEST_SKIP() << "no comma-decimal locale installed";
    // The string is copied because a later setlocale call may overwrite the one returned.
    std::string global_before = setlocale(LC_NUMERIC, nullptr);
    // uselocale changes this thread alone, so the process's locale should be the same at the end.
    locale_t old = uselocale(comma);
    for (const auto &f : kLocaleFiles) {
        expect_first_x(f);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), comma) << f.fnm;
    }
    // Also after a failed read.
    img *pimg = open_bytes("one\ntwo\n", "a.pos");
    ASSERT_NE(pimg, nullptr);
    img_point p;
    // The second line that is not a position fails the read, so the thread's locale must be intact
    // after an error too.
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_BAD);
    img_close(pimg);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), comma);
    EXPECT_DOUBLE_EQ(strtod("2,5", nullptr), 2.5);
    // A locale must not be freed while a thread uses it, so the switch back comes first.
    uselocale(old);
    freelocale(comma);
    EXPECT_EQ(global_before, setlocale(LC_NUMERIC, nullptr));
}

TEST(TextLocale, OtherThreadKeepsItsConventions) {
    // Both threads run under the process's locale, switched to comma decimals for this test.
    const char *name = nullptr;
    locale_t comma = comma_locale(&name);
    if (!comma) GTEST_SKIP() << "no comma-decimal locale installed";
    freelocale(comma);
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    // The process's locale is set before the thread starts and put back after it is joined, so
    // this test does not change it under the running loop.
    ASSERT_NE(setlocale(LC_NUMERIC, name), nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        char buf[32];
        // The condition comes last, so the checks run at least once even if the reads finish
        // first.
        do {
            if (strtod("2,5", nullptr) != 2.5) ++wrong;
            snprintf(buf, sizeof buf, "%.1f", 2.5);
            if (strcmp(buf, "2,5") != 0) ++wrong;
        } while (!done);
    });
    // Many reads run beside the other thread's loop, so a reader that switched the process's
    // locale for a moment could show up there as a wrong parse or print. A failed ASSERT in
    // expect_first_x leaves only that function, so the join is still reached.
    for (int i = 0; i < 300; ++i)
        for (const auto &f : kLocaleFiles) expect_first_x(f);
    done = true;
    other.join();
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), name);
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(wrong, 0);
}
