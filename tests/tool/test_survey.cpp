// The survey tool, run as a program on files of every format.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "demo.h"
#include "item_reader.h"
#include "utf8.h"
#include "words.h"
#include "writer.h"
#include "testutil.h"
#include "tool_test.h"

// Starts the built survey program as a child process on files made under the test's directory,
// then checks its exit status, its two output streams and the files it leaves. Sources come from
// the demo command, from short text fixtures or from item lists written by write_image. Results
// are turned back into values that can be compared: images through read_items, pictures through
// look_at, SVG labels through labels_of_svg. What is expected comes from the library's own reading
// of the same file, from figures worked out by hand, or from outside programs such as qpdf and
// poppler's. Inside one test the files are shared state, and a later command may overwrite an
// earlier one's output.
extern char **environ;

namespace fs = std::filesystem;
using nlohmann::json;
using survey::Item;

namespace {

using tooltest::Result;
using tooltest::slurp;
using tooltest::spit;

// Adds two ways to start a program to the base's directory: program() goes through a shell and is
// meant for outside tools, while run() hands over a list of arguments, so names need no quoting
// there.
class Tool : public tooltest::TempDirTest {
protected:
    Tool() : TempDirTest("survey-tool-") {}

    // Runs a shell command with its output in the file ".program"; its exit status.
    int program(const std::string &cmd) const {
        // Each call overwrites ".program", so a caller must read the output before it starts the
        // next program. Both streams land in that file because 2>&1 follows the redirection. With
        // /dev/null as input, a program that tries to read gets end of file instead of waiting.
        int st = std::system((cmd + " >'" + path(".program").string() + "' 2>&1 </dev/null").c_str());
        // A command ended by a signal gives -1, which no expected status equals. A program that is
        // not installed gives the shell's 127, so a test that wants 0 fails and does not pass
        // unnoticed.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Runs the tool; with stdinFile, standard input reads that file, else it is closed.
    Result run(std::vector<std::string> args, const std::string &stdinFile = "") const {
        // The list is taken by value, so putting the executable in front does not change the
        // caller's copy; the table-driven tests still use args[0] as the command name after the
        // run.
        args.insert(args.begin(), SURVEY_EXE);
        return tooltest::Run(args, dir_, stdinFile);
    }

    // Makes a file with the tool's demo command.
    fs::path demo(const std::string &name, unsigned stations, unsigned version) const {
        fs::path p = path(name);
        Result r = run({"demo", p.string(), "--stations", std::to_string(stations), "--version",
                        std::to_string(version)});
        // gtest's ASSERT macros need a function returning void, so a failure is recorded here and
        // the path is returned anyway; the caller's next step then works with whatever file there
        // is.
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }
};

// Every item of a file, read through the library.
std::vector<Item> read_items(const fs::path &p, const char *survey = nullptr) {
    // Returns whatever was read even when something goes wrong, with the failure recorded against
    // the running test. Callers that compare in a loop should therefore also check that the list
    // is not empty.
    std::vector<Item> items;
    model::LoadError error;
    auto reader = model::ItemReader::Open(p.string(), survey, error);
    EXPECT_TRUE(reader) << p << ": " << error.reason;
    if (!reader) return items;
    model::Item it;
    while (reader->next(it)) items.push_back(survey::ItemOf(it));
    // next() returns false at the end of the file and also when reading breaks off; the status
    // tells the two apart. Without this check a truncated list would pass for a whole file.
    EXPECT_TRUE(reader->status().complete) << p << ": " << reader->status().reason;
    return items;
}

// Comparison of items rests on this text, since same() compares two descriptions. A field left out
// here is not compared at all. Doubles are printed with the stream's default six significant
// digits, so 100.1234 and 100.12341 both read 100.123 and count as equal.
std::string describe(const Item &a) {
    std::ostringstream s;
    s << survey::KindName(a.code) << " (" << a.p.x << "," << a.p.y << "," << a.p.z << ") '" << a.label
      << "' flags " << a.flags << " dates " << a.date1 << ".." << a.date2 << " style " << a.style
      << " lrud " << a.l << " " << a.r << " " << a.u << " " << a.d << " err " << a.n_legs << " "
      << a.length << " " << a.E << " " << a.H << " " << a.V;
    return s.str();
}

bool same(const Item &a, const Item &b) { return describe(a) == describe(b); }

// The ASSERTs leave this helper and not the test that called it, which goes on to its next step.
// The sizes are compared first so that the loop can index both lists, and items are numbered from
// one in messages.
void expect_same_items(const std::vector<Item> &want, const std::vector<Item> &got, const std::string &what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(same(want[i], got[i])) << what << ": item " << i + 1 << "\n want " << describe(want[i])
                                           << "\n  got " << describe(got[i]);
}

// What a file of the given version holds of the items, read back.
std::vector<Item> carried(const std::vector<Item> &items, int version) {
    // Models the losses of a conversion, so that a test can tell an expected loss from a real one.
    // It must change together with the writer: a field that some version starts to carry has to be
    // let through here too.
    std::vector<Item> out;
    // Rounds to two decimals as the file does: 1.234 becomes 123.4, then 123, then 1.23. The value
    // -1, used for a dimension that was not measured, passes unchanged.
    auto cm = [](double &v) { v = std::round(v * 100.0) / 100.0; };
    for (Item it : items) {
        // Binary images hold lengths in whole centimetres.
        for (double *v : {&it.p.x, &it.p.y, &it.p.z, &it.l, &it.r, &it.u, &it.d, &it.length, &it.E, &it.H, &it.V})
            cm(*v);
        // Inside this switch, continue drops the item from the expected list, while break keeps it
        // with whatever fields were cut.
        switch (it.code) {
        case IMG_ITEM_LINE:
            // A leg gains its label in version 3, its dates in version 4 and its style in version
            // 8; before that, each goes back to its empty value. Flags are masked per version:
            // 0x07 survives from version 2 on, and becomes 0 in version 1.
            if (version < 3) it.label.clear();
            it.flags &= version >= 8 ? 0x1f : version >= 2 ? 0x3f : 0;
            if (version < 4) it.date1 = it.date2 = 0;
            if (version < 8) it.style = -1;
            break;
        case IMG_ITEM_LABEL:
            // Versions 1 and 2 cannot hold a station without a name, so such a station vanishes,
            // whereas later versions keep it with an empty label.
            if (version <= 2 && it.label.empty()) continue;
            // Version 1 has no station flags, so each station reads back as 0x02 whatever it had.
            // The mask applies only to the other versions, since & binds tighter than the
            // conditional: 0x05 stays 0x05 in version 8 and turns into 0x02 in version 1.
            it.flags = version == 1 ? 0x02 : it.flags & (version >= 8 ? 0x7f : 0x3f);
            it.l = it.r = it.u = it.d = -1;
            break;
        case IMG_ITEM_XSECT:
        case IMG_ITEM_XSECT_END:
            if (version < 5) continue;
            break;
        case IMG_ITEM_ERROR_INFO:
            if (version < 3) continue;
            break;
        }
        out.push_back(it);
    }
    return out;
}

// Version 1 stores a label as a move and a label at the move's point, so the tool puts the
// pen back with a further move: compare what is drawn, legs by their two ends, not moves.
std::vector<Item> without_moves(const std::vector<Item> &items) {
    // Both sides of a comparison must go through this function, because it changes the length
    // field of legs as well as dropping moves.
    std::vector<Item> out;
    img_point pen{0, 0, 0};
    for (Item it : items) {
        if (it.code == IMG_ITEM_MOVE) {
            pen = it.p;
            continue;
        }
        if (it.code == IMG_ITEM_LINE) {
            // With the moves gone a leg knows only where it ends, so its start is folded into a
            // field that legs do not otherwise need here. This has to happen before the pen goes
            // on to the leg's end, or each leg would record its own end instead.
            it.length = pen.x * 1e6 + pen.y * 1e3 + pen.z;  // the leg's start, for comparison
            pen = it.p;
        }
        out.push_back(it);
    }
    return out;
}

// Asking the returned map for a kind that did not occur inserts and returns 0, which lets callers
// look up any code and get a count. That needs a map that is not const.
std::map<int, long> count_kinds(const std::vector<Item> &items) {
    std::map<int, long> c;
    for (const Item &it : items) ++c[it.code];
    return c;
}

// Small files of the text formats and of the early text image.
struct TextFixture {
    const char *name;
    const char *text;
};

// Other tests take the first entry, the station position list, by its index, so new fixtures
// belong at the end. The data holds some edge cases: a position without a name, a survey that
// starts again at the last point of the one before, and a control byte at the end of a file.
const TextFixture text_fixtures[] = {
    {"stations.pos",
     "( Easting, Northing, Altitude )\n"
     "(    0.00,     0.00,  100.00 ) cave.1\n"
     "(   10.00,     5.00,   95.50 ) cave.2\n"
     "(   12.00,    -3.25,   90.00 ) cave.side.1\n"
     "(    1.00,     1.00,    1.00 )\n"},
    {"survey.plt",
     "Z 0 100 0 100 0 100\n"
     "SCAVE\n"
     "NA D 1 1 1990 C first trip\n"
     "M 0 0 0 SA1 P 1 2 3 4\n"
     "D 10 20 30 SA2 P 1 1 1 1\n"
     "D 12 22 28 SA3\n"
     "NB D 2 2 1991\n"
     "M 12 22 28 SB1\n"
     "D 15 25 20 SB2\n"
     "\x1a"},
    {"stations.xyz",
     "  Cave Survey Data Processed by CMAP                   \n"
     " STATION    X         Y        Z\n"
     " ------\n"
     "A1       10.000    20.000   30.000 xxxx\n"
     "A2       13.000    24.000   31.000 xxxx\n"},
    {"shots.sht",
     "  Test cave                                  92/05/17 15:30\n"
     " O shots\n"
     " ------\n"
     "A1     A1              0.0     0.0     0.0     100.0     200.0     300.0\n"
     "A1     A2              3.0     4.0    -1.0     103.0     204.0     299.0\n"
     "B1     B2              1.0     1.0     1.0     110.0     210.0     310.0\n"},
    {"early.3d",
     "Zolmet 3D Image File\nv0.01\nold cave\n?\n"
     "move 0 0 0\ndraw 1 2 3\nline 4 5 6 7 8 9\nname stn1 1 2 3\n"},
};

TEST_F(Tool, InfoCountsAndDumpJsonMatchTheLibrary) {
    std::vector<fs::path> files;
    // One demo file per version of the binary format, so the comparisons below cover each
    // version's own way of storing items.
    for (int v : {8, 7, 6, 5, 4, 3, 2, 1}) files.push_back(demo("demo" + std::to_string(v) + ".3d", 80, v));
    for (const auto &f : text_fixtures) {
        spit(path(f.name), f.text);
        files.push_back(path(f.name));
    }
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::vector<Item> items = read_items(file);
        // With no items, each expected count would be 0 and the list comparison would have nothing
        // to compare.
        ASSERT_FALSE(items.empty());
        auto counts = count_kinds(items);

        Result info = run({"info", file.string()});
        ASSERT_EQ(info.status, 0) << info.err;
        for (int code : {IMG_ITEM_MOVE, IMG_ITEM_LINE, IMG_ITEM_LABEL, IMG_ITEM_XSECT, IMG_ITEM_XSECT_END,
                         IMG_ITEM_ERROR_INFO}) {
            // Labels are the station names; "stations" counts each point once, as the viewer does.
            const std::string kind = code == IMG_ITEM_LABEL ? "station names" : survey::KindPlural(code);
            // The newlines at both ends tie the match to a whole line: "legs: 5" must not be found
            // in "legs: 50" or in a longer key that ends in "legs".
            std::string line = "\n" + kind + ": " + std::to_string(counts[code]) + "\n";
            EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
        }

        Result dump = run({"dump", file.string(), "--json"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        std::istringstream lines(dump.out);
        std::string line;
        // The dump is one JSON object per line. The header takes the first line and is checked
        // here against the image library; the lines after it are one item each, in file order.
        ASSERT_TRUE(std::getline(lines, line));
        json header = json::parse(line);
        EXPECT_EQ(header["kind"], "header");
        img *pimg = img_open_survey(file.c_str(), nullptr);
        ASSERT_NE(pimg, nullptr);
        EXPECT_EQ(header["version"], pimg->version);
        EXPECT_EQ(header["title"], pimg->title);
        EXPECT_EQ(header["extended_elevation"], pimg->is_extended_elevation != 0);
        img_close(pimg);
        std::vector<Item> parsed;
        while (std::getline(lines, line)) {
            json j = json::parse(line);
            Item it;
            // Looked up with at(), so a kind that is not in the table throws and fails the test,
            // where operator[] would quietly yield code 0.
            static const std::map<std::string, int> codes = {
                {"move", IMG_ITEM_MOVE}, {"leg", IMG_ITEM_LINE}, {"station", IMG_ITEM_LABEL},
                {"xsect", IMG_ITEM_XSECT}, {"xsect-end", IMG_ITEM_XSECT_END}, {"error", IMG_ITEM_ERROR_INFO}};
            it.code = codes.at(j["kind"]);
            // A key missing from the JSON leaves the field at its default, so an omitted value and
            // a default one compare equal to what the library read.
            if (j.contains("x")) it.p = {j["x"], j["y"], j["z"]};
            if (j.contains("label")) it.label = j["label"];
            it.flags = j.value("flags", 0);
            // The structure starts zeroed because the format sets the date and not the time of
            // day. timegm reads it as UTC, so the result does not depend on the machine's time
            // zone: "1970-01-02" gives 86400.
            auto day = [](const json &d) {
                struct tm tm {};
                strptime(d.get<std::string>().c_str(), "%Y-%m-%d", &tm);
                return timegm(&tm);
            };
            if (j.contains("date1")) it.date1 = day(j["date1"]), it.date2 = day(j["date2"]);
            it.style = j.value("style", -1);
            // A dimension that was not measured is null.
            auto dim = [&](const char *k) { return j.contains(k) && !j[k].is_null() ? j[k].get<double>() : -1.0; };
            it.l = dim("l"), it.r = dim("r"), it.u = dim("u"), it.d = dim("d");
            it.n_legs = j.value("n_legs", 0);
            it.length = j.value("length", 0.0), it.E = j.value("E", 0.0), it.H = j.value("H", 0.0),
            it.V = j.value("V", 0.0);
            parsed.push_back(it);
        }
        // The library leaves the dimensions of other items at -1 and the dump omits them.
        // and any negative dimension, which means not measured, is null in the dump.
        for (Item &it : items)
            for (double *v : {&it.l, &it.r, &it.u, &it.d})
                if (*v < 0) *v = -1;
        // This closes the circle: the items rebuilt from the JSON must equal those read directly,
        // in number, in order and in each field that describe prints.
        expect_same_items(items, parsed, "dump --json");
    }
}

TEST_F(Tool, DumpKeepsLabelsThatAreNotUtf8) {
    using namespace testutil;
    // A station whose name holds the byte 0xff, and a quote.
    std::string label = "a\xff\"b";
    // The file is put together by hand because the label's raw bytes matter here. Coordinates are
    // given in centimetres, so 100, 200, 300 appear as 1.00 2.00 3.00 in the text dump below.
    std::string data = header(8) + bytes({0x00, 0x80, static_cast<int>(label.size())}) + label +
                       coord(100, 200, 300) + bytes({0x00});
    spit(path("odd.3d"), data);
    Result dump = run({"dump", path("odd.3d").string(), "--json"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::istringstream lines(dump.out);
    std::string line;
    // The first line read is the header and is thrown away; the second is the station.
    std::getline(lines, line);
    std::getline(lines, line);
    json j = json::parse(line);
    // JSON text must be UTF-8, so the label is given twice: label_hex keeps the exact four bytes,
    // and label has U+FFFD, encoded as ef bf bd, in place of the byte ff.
    EXPECT_EQ(j["label_hex"], "61ff2262");
    EXPECT_EQ(j["label"], "a\xef\xbf\xbd\"b");

    Result text = run({"dump", path("odd.3d").string()});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text dump has no header line, and writes the odd byte as a visible four-character escape
    // and the quote with a backslash, so a name cannot break out of its quotes. Comparing the
    // whole output also shows that nothing else is printed.
    EXPECT_EQ(text.out, "station 1.00 2.00 3.00 \"a\\xff\\\"b\"\n");
}

TEST_F(Tool, ConvertRoundTripsThroughEveryVersion) {
    fs::path src = demo("demo.3d", 150, 8);
    std::vector<Item> items = read_items(src);
    auto kinds = count_kinds(items);
    // The checks on lost cross-sections and error records further down mean something only if the
    // source holds some.
    ASSERT_GT(kinds[IMG_ITEM_XSECT], 0);
    ASSERT_GT(kinds[IMG_ITEM_ERROR_INFO], 0);
    for (int v = 1; v <= 8; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        std::string name(1, 'v');
        name += std::to_string(v);
        name += ".3d";
        fs::path out = path(name);
        Result r = run({"convert", src.string(), out.string(), "--version", std::to_string(v)});
        ASSERT_EQ(r.status, 0) << r.err;
        // Cross-sections need version 5, so converting to anything older must say on standard
        // error that they are lost.
        if (v < 5) {
            EXPECT_NE(r.err.find("cross-sections"), std::string::npos) << r.err;
        }
        // Leg labels need version 3; with nothing lost, convert is quiet unless asked.
        EXPECT_EQ(r.err.find("leg labels") != std::string::npos, v <= 2) << r.err;
        if (v == 8) {
            EXPECT_EQ(r.err, "");
            // Run without --version, this writes the same output file again in the default
            // version, which the message shows to be 8. The items are read after it, so they come
            // from this second run.
            r = run({"convert", "-v", src.string(), out.string()});
            EXPECT_NE(r.err.find("version 8 carries all"), std::string::npos) << r.err;
        }
        // Version 1 is compared without moves, because its labels add some. In the other versions
        // the moves must match as well.
        std::vector<Item> got = read_items(out);
        std::vector<Item> want = carried(items, v);
        if (v == 1)
            expect_same_items(without_moves(want), without_moves(got), "into version 1");
        else
            expect_same_items(want, got, "into version " + std::to_string(v));

        // And back into version 8: nothing more is lost.
        fs::path back = path("back" + std::to_string(v) + ".3d");
        // The way back is compared with what the older file held and not with the source, since
        // the losses of the first conversion are already accounted for above.
        r = run({"convert", out.string(), back.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_items(got, read_items(back), "back into version 8");
    }
}

TEST_F(Tool, ConvertReadsTextFormatsAndKeepsHeader) {
    for (const auto &f : text_fixtures) {
        SCOPED_TRACE(f.name);
        spit(path(f.name), f.text);
        fs::path out = path(std::string(f.name) + ".3d");
        Result r = run({"convert", path(f.name).string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The expectation goes through carried() even for version 8, because a text file may give
        // lengths finer than a centimetre and the binary image rounds them.
        expect_same_items(carried(read_items(path(f.name)), 8), read_items(out), "into version 8");
    }
    // Title, coordinate system, projection and date travel with the conversion.
    using namespace testutil;
    // The length is passed explicitly because the title holds a NUL between the cave's name and
    // the coordinate system, 8 + 1 + 10 = 19 bytes; built from a plain C string it would stop
    // after "Big cave". The date is in seconds since 1970 and is checked as a number below.
    std::string data = header(8, std::string("Big cave\0EPSG:27700", 19), "@1000000000", 0x80) +
                       bytes({0x0f}) + coord(0, 0, 0) + bytes({0x00, 0x00});
    spit(path("ext.3d"), data);
    Result r = run({"convert", path("ext.3d").string(), path("ext8.3d").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    img *pimg = img_open_survey(path("ext8.3d").c_str(), nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_STREQ(pimg->title, "Big cave");
    EXPECT_STREQ(pimg->cs, "EPSG:27700");
    EXPECT_EQ(pimg->is_extended_elevation, 1);
    EXPECT_EQ(pimg->datestamp_numeric, 1000000000);
    img_close(pimg);
    r = run({"convert", path("ext.3d").string(), path("ext5.3d").string(), "--version", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Version 5 has no place for the coordinate system, so its loss must be reported, while title,
    // projection and date still arrive.
    EXPECT_NE(r.err.find("coordinate system"), std::string::npos);
    pimg = img_open_survey(path("ext5.3d").c_str(), nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_STREQ(pimg->title, "Big cave");
    EXPECT_EQ(pimg->is_extended_elevation, 1);
    EXPECT_EQ(pimg->datestamp_numeric, 1000000000);
    img_close(pimg);
}

TEST_F(Tool, SurveyPrefixSelectsOneSurvey) {
    fs::path src = demo("demo.3d", 200, 8);
    std::vector<Item> want = read_items(src, "skydusky.main");
    ASSERT_FALSE(want.empty());
    Result r = run({"convert", src.string(), path("main.3d").string(), "--survey", "skydusky.main"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Item> got = read_items(path("main.3d"));
    // A cross-section end standing for a survey outside the prefix has no cross-section to carry it.
    std::vector<Item> expect;
    // An end is expected only when the item right before it is a cross-section: after
    // cross-section, cross-section, end it stays, but an end following a leg, another end or
    // nothing is left out. The test on i keeps want[i - 1] inside the list.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i].code != IMG_ITEM_XSECT_END || (i > 0 && want[i - 1].code == IMG_ITEM_XSECT)) expect.push_back(want[i]);
    expect_same_items(expect, got, "filtered");
    Result dump = run({"dump", src.string(), "--survey", "skydusky.main"});
    ASSERT_EQ(dump.status, 0);
    // The dump prints one line for each item read, lone cross-section ends included, so it is
    // measured against the full list and not the reduced one used for convert.
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), static_cast<long>(want.size()));
}

TEST_F(Tool, DemoIsDeterministicAndHasEveryKindOfItem) {
    // Equal arguments must give equal bytes, which other tests rely on when they compare outputs.
    // The file with one more station shows that the argument has an effect at all.
    fs::path a = demo("a.3d", 300, 8), b = demo("b.3d", 300, 8), c = demo("c.3d", 301, 8);
    EXPECT_EQ(slurp(a), slurp(b));
    EXPECT_NE(slurp(a), slurp(c));
    std::vector<Item> items = read_items(a);
    auto kinds = count_kinds(items);
    // The station count is a target and not exact: up to a tenth more is accepted, so 300 may
    // become 330.
    EXPECT_GE(kinds[IMG_ITEM_LABEL], 300);
    EXPECT_LE(kinds[IMG_ITEM_LABEL], 330);
    EXPECT_GT(kinds[IMG_ITEM_XSECT_END], 3);
    EXPECT_GT(kinds[IMG_ITEM_ERROR_INFO], 3);
    int leg_flags = 0, stn_flags = 0, styles = 0, depth = 0;
    bool dated = false, ranged = false;
    for (const Item &it : items) {
        if (it.code == IMG_ITEM_LINE) {
            leg_flags |= it.flags;
            // Each style sets its own bit, 1 << style, so style 1 gives 0x02 and style 2 gives
            // 0x04; the mask 0x06 below asks for both. Styles of 0 or less are left out, as a
            // shift by a negative number is undefined.
            if (it.style > 0) styles |= 1 << it.style;
            dated |= it.date1 != 0;
            ranged |= it.date2 > it.date1;
        }
        if (it.code == IMG_ITEM_LABEL) {
            stn_flags |= it.flags;
            // Depth is the number of dots in the longest path of names: the five parts of a
            // passage in an aven give four.
            depth = std::max<int>(depth, static_cast<int>(std::count(it.label.begin(), it.label.end(), '.')));
        }
    }
    // Legs must show exactly these three flags between them, while the stations' check masks the
    // bits it asks for and lets others pass.
    EXPECT_EQ(leg_flags, 0x07);           // surface, duplicate, splay
    EXPECT_EQ(stn_flags & 0x1f, 0x1f);    // surface, underground, entrance, exported, fixed
    EXPECT_EQ(styles & 0x06, 0x06);
    EXPECT_TRUE(dated && ranged);
    EXPECT_GE(depth, 4);  // skydusky.area.survey.aven.N
    img *pimg = img_open_survey(a.c_str(), nullptr);
    ASSERT_NE(pimg, nullptr);
    EXPECT_STREQ(pimg->title, "Skydusky");
    EXPECT_STREQ(pimg->cs, "EPSG:32633");
    EXPECT_NE(pimg->datestamp_numeric, -1);
    img_close(pimg);
}

TEST_F(Tool, ErrorsNameTheFileAndThePlace) {
    fs::path good = demo("good.3d", 100, 8);
    std::string bytes = slurp(good);
    // Half the file still begins with a good header, so the damage shows up while items are being
    // read, and the message can name the item. The second file is not an image from its first
    // byte.
    spit(path("cut.3d"), bytes.substr(0, bytes.size() / 2));
    spit(path("what.3d"), "hello, world\n");
    fs::path missing = path("missing.3d");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"info", missing.string()}, 1, "missing.3d: no such file"},
        {{"info", path("cut.3d").string()}, 1, "cut.3d: item "},
        {{"dump", path("what.3d").string()}, 1, "what.3d: not a survey file"},
        {{"info", dir_.string()}, 1, "is a directory"},
        {{"plot", path("cut.3d").string(), path("cut.png").string()}, 1, "cut.3d: item "},
        {{}, 2, ""},
        {{"frobnicate"}, 2, ""},
        {{"convert", good.string()}, 2, ""},
        {{"convert", good.string(), path("x.3d").string(), "--version", "9"}, 2, ""},
        {{"plot", good.string(), path("x.gif").string()}, 2, "unknown picture format"},
    };
    // Status 1 stands for trouble with a file and must come with a single line of message; status
    // 2 stands for a wrong command line, where more text may follow. An empty expected text
    // matches any output, so those rows check the status alone.
    for (const Case &c : cases) {
        Result r = run(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(path("cut.png")));

    // A dump of a damaged file keeps what it could read.
    Result r = run({"dump", path("cut.3d").string()});
    EXPECT_EQ(r.status, 1);
    // The message names the first item that could not be read, counted from one, so a failure at
    // item 12 goes with 11 lines of output. The 5 skips over "item ".
    long n = std::stol(r.err.substr(r.err.find("item ") + 5));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), n - 1);

    // A failed conversion writes nothing: no new file, an old one untouched, no leftovers.
    spit(path("old.3d"), "keep me");
    // Each bad input is tried twice, once towards a name that does not exist and once towards an
    // existing file, since a tool that opened its output too early would leave an empty file or
    // destroy the old one.
    for (const char *in : {"cut.3d", "what.3d", "missing.3d"}) {
        EXPECT_EQ(run({"convert", path(in).string(), path("new.3d").string()}).status, 1);
        EXPECT_EQ(run({"convert", path(in).string(), path("old.3d").string()}).status, 1);
    }
    EXPECT_FALSE(fs::exists(path("new.3d")));
    EXPECT_EQ(slurp(path("old.3d")), "keep me");
    // Temporary outputs have names starting with a dot, so none may remain. program() also leaves
    // a dotted file, ".program", so a test that ends with this loop must not call it.
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

// ---- pictures ----

struct Picture {
    // The defaults describe a picture that could not be read: size 0 and an empty box turned
    // inside out, so the first coloured pixel sets all four edges. An x1 still at -1 means no leg
    // was seen.
    int width = 0, height = 0;
    bool blank = true;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // box of the coloured (leg) pixels
};

Picture look_at(const fs::path &png) {
    Picture pic;
    cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
    // Cairo returns a surface even on failure, with the error in its status, and that surface has
    // to be destroyed too. The empty Picture returned then fails the size check in
    // expect_fills_page.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return pic;
    }
    pic.width = cairo_image_surface_get_width(s);
    pic.height = cairo_image_surface_get_height(s);
    const unsigned char *data = cairo_image_surface_get_data(s);
    // Rows are stepped by cairo's stride and not by four times the width, because cairo may pad
    // them.
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x);
            int r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
            if (r != 255 || g != 255 || b != 255) pic.blank = false;
            // Legs are drawn in saturated colours, everything else in black and greys.
            if (std::max({r, g, b}) - std::min({r, g, b}) > 80) {
                pic.x0 = std::min(pic.x0, x), pic.x1 = std::max(pic.x1, x);
                pic.y0 = std::min(pic.y0, y), pic.y1 = std::max(pic.y1, y);
            }
        }
    }
    cairo_surface_destroy(s);
    return pic;
}

// Assumes the default page of 1200 by 900. The checks on size and on drawn legs are fatal because
// the later ones would divide by a zero size or measure an empty box.
void expect_fills_page(const Picture &pic, const std::string &what) {
    ASSERT_EQ(pic.width, 1200) << what;
    ASSERT_EQ(pic.height, 900) << what;
    ASSERT_FALSE(pic.blank) << what;
    ASSERT_GE(pic.x1, 0) << what << ": no legs drawn";
    const int margin = 20;
    EXPECT_GE(pic.x0, margin) << what;
    EXPECT_GE(pic.y0, margin) << what;
    EXPECT_LE(pic.x1, pic.width - margin) << what;
    EXPECT_LE(pic.y1, pic.height - margin) << what;
    // Fitted: the legs span most of the page one way or the other.
    double fill_x = (pic.x1 - pic.x0) / static_cast<double>(pic.width);
    double fill_y = (pic.y1 - pic.y0) / static_cast<double>(pic.height);
    // One direction is enough, as a long narrow cave fills the page along its length only: a box
    // from x = 100 to 1000 spans 900 of 1200, which is 0.75 and passes.
    EXPECT_GT(std::max(fill_x, fill_y), 0.7) << what << ": " << fill_x << " x " << fill_y;
}

TEST_F(Tool, PlotFitsTheSurveyToThePage) {
    fs::path src = demo("demo.3d", 400, 8);
    for (std::vector<std::string> extra : std::vector<std::vector<std::string>>{{}, {"--elevation"}, {"--labels"}}) {
        fs::path png = path("demo.png");
        std::vector<std::string> args = {"plot", src.string(), png.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_fills_page(look_at(png), extra.empty() ? "plan" : extra[0]);
    }
    ASSERT_EQ(run({"plot", src.string(), path("demo.svg").string()}).status, 0);
    EXPECT_NE(slurp(path("demo.svg")).find("<svg"), std::string::npos);
    // The PDF, drawn by poppler, puts the legs where the PNG has them.
    ASSERT_EQ(run({"plot", src.string(), path("demo.png").string()}).status, 0);
    // The loop above left the picture with labels under this name, so the plain plan was drawn
    // again to have the same content as the PDF.
    Picture png = look_at(path("demo.png"));
    ASSERT_EQ(run({"plot", src.string(), path("demo.pdf").string()}).status, 0);
    // At 72 dots an inch one PDF point becomes one pixel, so the page has the PNG's size and the
    // two boxes can be compared directly. With -singlefile no page number is added to the output
    // name.
    ASSERT_EQ(program("pdftoppm -r 72 -png -singlefile '" + path("demo.pdf").string() + "' '" +
                      path("from-pdf").string() + "'"),
              0);
    Picture pdf = look_at(path("from-pdf.png"));
    expect_fills_page(pdf, "pdf");
    // A few pixels are allowed because the two renderers smooth line edges differently.
    EXPECT_NEAR(pdf.x0, png.x0, 3);
    EXPECT_NEAR(pdf.y0, png.y0, 3);
    EXPECT_NEAR(pdf.x1, png.x1, 3);
    EXPECT_NEAR(pdf.y1, png.y1, 3);
}

TEST_F(Tool, PlotDrawsRealSurveys) {
    fs::path real = testutil::realdata();
    if (real.empty()) GTEST_SKIP() << "no real survey files here";
    int drawn = 0;
    for (const char *name : {"3d/mig_mig_v8.3d", "3d/mig_sysmig_v3.3d", "3d/gouffredejavu_v8.3d"}) {
        fs::path f = real / name;
        // A collection may hold some of these files and not others; missing ones are passed over.
        // The count at the end makes the test report itself as skipped, and not passed, when none
        // was found.
        if (!fs::exists(f)) continue;
        fs::path png = path("real.png");
        Result r = run({"plot", f.string(), png.string()});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        expect_fills_page(look_at(png), name);
        ++drawn;
    }
    if (drawn == 0) GTEST_SKIP() << "none of the chosen real files is here";
}


// ---- figures, surveys and the habits of a Unix tool ----

// Writes items as a 3D image with the tool's writer.
void write_image(const fs::path &p, const std::vector<Item> &items, int flags = 0) {
    // The flags go to the image library unchanged; the extended elevation test uses them to mark
    // the file as one. The items must come in file order, since a leg starts where the move or leg
    // before it ended.
    img *out = img_open_write_cs(p.c_str(), "cave", nullptr, flags);
    ASSERT_NE(out, nullptr);
    survey::ItemWriter w(out);
    for (const Item &it : items) w.add(it);
    w.finish();
    // Closing is where a failed write is reported, so the result is checked after finish() has
    // followed the last item.
    ASSERT_EQ(img_close(out), 1);
}

// For moves, legs and stations alike; fields not named here keep the defaults of Item. The flag
// bits mean different things by kind: 0x04 is a splay on a leg and an entrance on a station.
Item mk(int code, double x, double y, double z, const std::string &label = "", int flags = 0) {
    Item it;
    it.code = code;
    it.p = {x, y, z};
    it.label = label;
    it.flags = flags;
    return it;
}

// Flag 1 on the last cross-section closes a run. The runs in two_surveys therefore read back with
// one end each: north has two cross-sections and one end, south one of each.
Item xsect(const std::string &label, bool last) {
    Item it;
    it.code = IMG_ITEM_XSECT;
    it.label = label;
    it.l = it.r = it.u = it.d = 1;
    it.flags = last ? 1 : 0;
    return it;
}

// Two surveys: north, a 30 m traverse from the entrance with a splay, a surface leg and a
// duplicate; south, 10 m going down. One error record for the file.
std::vector<Item> two_surveys() {
    // The figures expected below follow from this list. The plain legs are 30 m in north and, from
    // (30, 0, 100) to (30, 6, 92), the root of 36 + 64 = 10 m in south, 40 m together. Three of
    // the four moves precede north legs and one precedes the south leg. Changing a point here
    // means working those figures out again.
    std::vector<Item> v = {
        mk(IMG_ITEM_MOVE, 0, 0, 100),
        mk(IMG_ITEM_LINE, 30, 0, 100, "cave.north"),
        mk(IMG_ITEM_LINE, 30, 0, 112, "cave.north", 0x04),   // splay, 12 m
        mk(IMG_ITEM_MOVE, 0, 0, 100),
        mk(IMG_ITEM_LINE, 0, 5, 100, "cave.north", 0x01),    // surface, 5 m
        mk(IMG_ITEM_MOVE, 0, 0, 100),
        mk(IMG_ITEM_LINE, 30, 0, 100, "cave.north", 0x02),   // duplicate, 30 m
        mk(IMG_ITEM_MOVE, 30, 0, 100),
        mk(IMG_ITEM_LINE, 30, 6, 92, "cave.south"),          // 10 m
        mk(IMG_ITEM_LABEL, 0, 0, 100, "cave.north.0", 0x04 | 0x01),
        mk(IMG_ITEM_LABEL, 30, 0, 100, "cave.north.1"),
        mk(IMG_ITEM_LABEL, 30, 0, 112, "cave.north.s"),
        mk(IMG_ITEM_LABEL, 0, 5, 100, "cave.north.top"),
        mk(IMG_ITEM_LABEL, 30, 6, 92, "cave.south.1"),
        xsect("cave.north.0", false),
        xsect("cave.north.1", true),
        xsect("cave.south.1", true),
    };
    Item e;
    e.code = IMG_ITEM_ERROR_INFO;
    e.n_legs = 2, e.length = 40, e.E = 0.1, e.H = 0.1, e.V = 0.1;
    v.push_back(e);
    return v;
}

std::string line_of(const std::string &out, const std::string &key) {
    // The newline in front keeps a key from matching the tail of a longer one, and means that the
    // first line of the output cannot be looked up. The 3 accounts for that newline, the colon and
    // the space. A missing key gives a text that shows up in the failed comparison.
    size_t at = out.find("\n" + key + ": ");
    if (at == std::string::npos) return "(no " + key + ")";
    at += key.size() + 3;
    return out.substr(at, out.find('\n', at) - at);
}

TEST_F(Tool, InfoFiguresForTheFileAndForOneSurvey) {
    fs::path f = path("two.3d");
    write_image(f, two_surveys());
    Result all = run({"info", f.string()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(line_of(all.out, "leg length"), "40.00 m (without splay, surface and duplicate legs)");
    EXPECT_EQ(line_of(all.out, "splay legs"), "12.00 m");
    EXPECT_EQ(line_of(all.out, "surface legs"), "5.00 m");
    EXPECT_EQ(line_of(all.out, "duplicate legs"), "30.00 m");
    // Stations at the end of splays count for the range: 112 - 92 = 20. The depth on the next line
    // starts from the entrance instead, at 100, which leaves 8.
    EXPECT_EQ(line_of(all.out, "vertical range"), "20.00 m, from 112.00 at \"cave.north.s\" to 92.00 at \"cave.south.1\"");
    EXPECT_EQ(line_of(all.out, "depth below the highest entrance"), "8.00 m (\"cave.north.0\")");
    // The extent is the diagonal of the box in plan, 30 by 6, or 30.594117 as text; its first five
    // characters are 30.59.
    EXPECT_EQ(line_of(all.out, "horizontal extent"), std::to_string(std::hypot(30.0, 6.0)).substr(0, 5) + " m");

    // Every count and the box cover the survey alone; error records are the file's.
    Result south = run({"info", f.string(), "--survey", "cave.south"});
    ASSERT_EQ(south.status, 0) << south.err;
    const std::map<std::string, std::string> want = {
        {"moves", "1"}, {"legs", "1"}, {"stations", "1"}, {"cross-sections", "1"}, {"cross-section ends", "1"},
        {"error records", "1 (for the whole file: they belong to no survey)"},
        {"leg length", "10.00 m (without splay, surface and duplicate legs)"}, {"splay legs", "0.00 m"},
        // The station the surveys share is north's, by its first name.
        {"bounding box", "x 30.00 to 30.00, y 6.00 to 6.00, z 92.00 to 92.00"}};
    // The bounding box of south is a single point because it covers the survey's own stations and
    // not the start of its leg, which is a station of north.
    for (const auto &[key, value] : want) EXPECT_EQ(line_of(south.out, key), value) << key;
    Result north = run({"info", f.string(), "--survey", "cave.north.", "--json"});
    ASSERT_EQ(north.status, 0) << north.err;
    json j = json::parse(north.out);
    // All four kinds of leg in north are counted, but only the plain 30 m one adds to the length.
    EXPECT_EQ(j["legs"], 4);
    EXPECT_EQ(j["stations"], 4);
    EXPECT_EQ(j["cross_sections"], 2);
    EXPECT_EQ(j["cross_section_ends"], 1);
    EXPECT_EQ(j["moves"], 3);
    EXPECT_EQ(j["length"], 30.0);
    EXPECT_EQ(j["bounding_box"]["max"], json::array({30.0, 5.0, 112.0}));
    EXPECT_EQ(j["highest_entrance"]["station"], "cave.north.0");

    Result tree = run({"info", f.string(), "--surveys"});
    ASSERT_EQ(tree.status, 0);
    EXPECT_NE(tree.out.find("\n    \"north\": 4 legs, "), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("\n    \"south\": 1 legs, "), std::string::npos) << tree.out;
    // In JSON, a list with each survey after its parent: its own label and its parent's index.
    Result treeJson = run({"info", f.string(), "--surveys", "--json"});
    ASSERT_EQ(treeJson.status, 0) << treeJson.err;
    json surveys = json::parse(treeJson.out)["surveys"];
    ASSERT_EQ(surveys.size(), 3u) << surveys;
    EXPECT_EQ(surveys[0]["label"], "cave");
    EXPECT_EQ(surveys[0]["parent"], nullptr);
    // A survey's figures include those below it: the 5 legs of the root are the 4 of north and the
    // 1 of south.
    EXPECT_EQ(surveys[0]["legs"], 5);
    for (size_t i : {1, 2}) EXPECT_EQ(surveys[i]["parent"], 0) << i;
    EXPECT_EQ(surveys[1]["label"], "north");
    EXPECT_EQ(surveys[1]["length"], 30.0);
    EXPECT_EQ(surveys[2]["label"], "south");
    EXPECT_EQ(surveys[2]["stations"], 1);
    // Their figures' stations by index into a list that names each once.
    json named = json::parse(treeJson.out)["survey_stations"];
    // A figure holds an index into the list of names, not the name itself; at() throws if the
    // index lies beyond the list, which fails the test.
    auto station = [&](const json &s, const char *figure) { return named.at(s[figure]["station"].get<size_t>()); };
    EXPECT_EQ(station(surveys[0], "highest"), "cave.north.s");
    EXPECT_EQ(station(surveys[1], "highest"), "cave.north.s");
    EXPECT_EQ(station(surveys[0], "lowest"), "cave.south.1");
    EXPECT_EQ(surveys[0]["lowest"]["z"], 92.0);
    EXPECT_EQ(station(surveys[1], "highest_entrance"), "cave.north.0");
    EXPECT_EQ(named.size(), 3u) << named;  // each once, however many figures give it
    // Under --survey the list is of its subsurveys, their parent null.
    Result northTree = run({"info", f.string(), "--survey", "cave", "--surveys", "--json"});
    ASSERT_EQ(northTree.status, 0) << northTree.err;
    surveys = json::parse(northTree.out)["surveys"];
    ASSERT_EQ(surveys.size(), 2u) << surveys;
    EXPECT_EQ(surveys[1]["parent"], nullptr);

    // A prefix that matches nothing is an error, in one line naming it.
    for (const char *cmd : {"info", "dump", "convert", "plot"}) {
        std::vector<std::string> args = {cmd, f.string(), "--survey", "nosuch"};
        if (std::string(cmd) == "convert") args.push_back(path("n.3d").string());
        if (std::string(cmd) == "plot") args.push_back(path("n.svg").string());
        Result r = run(args);
        EXPECT_EQ(r.status, 1) << cmd;
        // Takes the last line of the message, since a command may print notes before the error.
        // The search starts two characters from the end to step over the final newline: in
        // "a\nb\n" it finds the one at index 1 and keeps "b\n". With a single line nothing is
        // found, and npos + 1 wraps to 0, the whole text.
        EXPECT_EQ(r.err.substr(r.err.find('\n') == std::string::npos ? 0 : r.err.rfind('\n', r.err.size() - 2) + 1),
                  "survey: " + f.string() + ": no survey \"nosuch\" in the file" +
                      (std::string(cmd) == "convert" ? ": nothing written" : "") + "\n")
            << cmd;
    }
    EXPECT_FALSE(fs::exists(path("n.3d")));
}

TEST_F(Tool, TextFilesWithoutSurveyDataAreSaidToHoldNone) {
    // Plotter commands in HP-GL often have the same .plt ending as survey data, so the name alone
    // does not show that the file holds a survey.
    spit(path("plot.plt"), "IN;SP1;PU0,0;PD100,100;\n");
    spit(path("empty.pos"), "");
    for (const char *name : {"plot.plt", "empty.pos"}) {
        SCOPED_TRACE(name);
        Result info = run({"info", path(name).string()});
        EXPECT_EQ(info.status, 1);
        EXPECT_NE(info.err.find("holds no survey data"), std::string::npos) << info.err;
        Result conv = run({"convert", path(name).string(), path("out.3d").string()});
        EXPECT_EQ(conv.status, 1);
        EXPECT_FALSE(fs::exists(path("out.3d")));
    }
}

TEST_F(Tool, DashReadsStandardInputAndWritesStandardOutput) {
    fs::path src = demo("demo.3d", 60, 8);
    Result want = run({"dump", src.string()});
    ASSERT_EQ(want.status, 0);
    // A pipe cannot seek: it is read as well as a file.
    std::string cmd = "cat '" + src.string() + "' | '" SURVEY_EXE "' dump - > '" + path("piped.txt").string() + "'";
    // The shell returns the status of the last program in the pipe, which is the tool; that cat
    // delivered the whole file is shown by comparing the output.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(path("piped.txt")), want.out);
    EXPECT_EQ(run({"dump", "-"}, src.string()).out, want.out);

    spit(path("s.pos"), text_fixtures[0].text);
    // Standard input has no file name whose ending could tell the format, so it is given as an
    // option.
    Result info = run({"info", "-", "--format", "pos"}, path("s.pos").string());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("format: station position list"), std::string::npos);

    Result conv = run({"convert", src.string(), "-"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    ASSERT_EQ(run({"convert", src.string(), path("file.3d").string()}).status, 0);
    // Equal bytes also show that no message was mixed into standard output.
    EXPECT_EQ(conv.out, slurp(path("file.3d")));
}

TEST_F(Tool, OutputsGoThroughLinksToFifosAndKeepTheirMode) {
    fs::path src = demo("demo.3d", 60, 8);
    ASSERT_EQ(run({"convert", src.string(), path("want.3d").string()}).status, 0);
    const std::string want = slurp(path("want.3d"));

    // A link is written through and stays a link.
    spit(path("target.3d"), "old");
    // The link's target is relative, so it is resolved from the link's own directory and not from
    // where the tool runs.
    fs::create_symlink("target.3d", path("link.3d"));
    ASSERT_EQ(run({"convert", src.string(), path("link.3d").string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.3d")));
    EXPECT_EQ(slurp(path("target.3d")), want);

    // An existing file keeps its permissions.
    spit(path("mode.3d"), "old");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // file replaced by a fresh one without copying its mode would be noticed.
    fs::permissions(path("mode.3d"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(run({"convert", src.string(), path("mode.3d").string()}).status, 0);
    EXPECT_EQ(fs::status(path("mode.3d")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A FIFO is written straight, and stays a FIFO.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing waits until someone opens it for reading, so the reader must
    // already be running in its own thread when the tool starts. The join comes before the text is
    // looked at, because until then the thread may still be writing to it.
    std::thread reader([&] { got = slurp(path("fifo")); });
    Result r = run({"convert", src.string(), path("fifo").string()});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fs::is_fifo(path("fifo")));
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

TEST_F(Tool, TemporaryFileIsRemovedOnSigterm) {
    std::string out = path("big.3d").string();
    // The size is there to keep the tool busy: it must still be writing when the signal arrives.
    std::vector<std::string> args = {SURVEY_EXE, "demo", out, "--stations", "3000000"};
    std::vector<char *> argv;
    // posix_spawn wants writable C strings ended by a null pointer. These point into args, which
    // must not change or go away before the call. It is called directly because run() gives back a
    // finished result, and this test needs the process id while the tool runs.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, SURVEY_EXE, nullptr, nullptr, argv.data(), environ), 0);
    auto temp_exists = [&] {
        for (const auto &e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind(".big.3d.", 0) == 0) return true;
        return false;
    };
    // Polls once a millisecond for up to about two seconds, since a signal sent before the
    // temporary file exists would prove nothing.
    for (int i = 0; i < 2000 && !temp_exists(); ++i) usleep(1000);
    ASSERT_TRUE(temp_exists());
    kill(pid, SIGTERM);
    int st = 0;
    // Waiting first makes sure the tool has finished tidying up before the directory is looked at.
    // It must be seen to die of the signal and not exit with a status, so that whoever started it
    // can tell it was interrupted.
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    EXPECT_FALSE(temp_exists());
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Tool, UsageErrorsVersionAndRefusedOutputNames) {
    fs::path src = demo("demo.3d", 40, 8);
    spit(path("b.pos"), text_fixtures[0].text);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"--version"}, 0, ""},
        {{"infp", src.string()}, 2, "survey: unknown command \"infp\": did you mean \"info\"?"},
        {{"dump"}, 2, "survey: "},
        {{"convert", src.string(), path("x.kml").string()}, 2, "use survey export"},
        {{"convert", src.string(), path("x.GeoJSON").string()}, 2, "use survey export"},
        {{"convert", path("b.pos").string(), path("b.pos").string()}, 2, "read back as a text format"},
        {{"demo", path("d.PLT").string()}, 2, "read back as a text format"},
    };
    // The rows with "x.GeoJSON" and "d.PLT" check that endings are recognised in any mixture of
    // case. Usage errors must begin with the program's name.
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("survey: ", 0), 0u) << r.err;
        }
    }
    EXPECT_EQ(run({"--version"}).out.rfind("survey " SURVEY_VERSION "\n", 0), 0u);
    // The refused conversion named the same file as input and output, so its content must be what
    // was written above.
    EXPECT_EQ(slurp(path("b.pos")), text_fixtures[0].text);
    EXPECT_FALSE(fs::exists(path("x.kml")));

    // Standard output that fails is a failure.
    for (const char *cmd : {"info", "dump"}) {
        // Every write to /dev/full fails with "no space left", which stands in for a full disk.
        // Output may be buffered until the end, so the tool has to check its final flush as well
        // to return 1.
        std::string line = "'" SURVEY_EXE "' " + std::string(cmd) + " '" + src.string() + "' > /dev/full 2> '" +
                           path("err").string() + "'";
        int rc = std::system(line.c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 1) << cmd;
        EXPECT_NE(slurp(path("err")).find("No space left on device"), std::string::npos) << slurp(path("err"));
    }
}

// Label boxes as the tool draws them: the font's ascent and descent and the text's advance.
struct LabelBox {
    // In page units with y growing downwards, so y0 is the top edge.
    double x0, y0, x1, y1;
    std::string text;
};

// Measures with the same font family as the tool, and the size passed must be the one it draws
// with, or the boxes say nothing about the page. The text is measured as it stands in the file, so
// it suits names without characters that XML escapes.
std::vector<LabelBox> labels_of_svg(const std::string &svg, double size) {
    std::vector<LabelBox> out;
    size_t g = svg.find("<g id=\"labels\"");
    if (g == std::string::npos) return out;
    size_t end = svg.find("</g>", g);
    // Nothing is drawn; the one-pixel surface is there because cairo needs a context to measure
    // text.
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t *cr = cairo_create(s);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // When no further label is found the position is npos, the largest value, so the comparison
    // with end stops the loop. The 9 is the length of the searched text, after which the number
    // begins and stod reads up to the closing quote.
    for (size_t at = svg.find("<text x=\"", g); at < end; at = svg.find("<text x=\"", at + 1)) {
        double x = std::stod(svg.substr(at + 9));
        size_t ya = svg.find("y=\"", at) + 3;
        double y = std::stod(svg.substr(ya));
        size_t t0 = svg.find('>', at) + 1, t1 = svg.find("</text>", t0);
        std::string text = svg.substr(t0, t1 - t0);
        cairo_text_extents_t te;
        cairo_text_extents(cr, text.c_str(), &te);
        // The y of an SVG text is its baseline, hence ascent above it and descent below.
        out.push_back({x, y - fe.ascent, x + te.x_advance, y + fe.descent, text});
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // Font caches live for the process: hand them back so that leak checkers see only ours.
    cairo_debug_reset_static_data();
    FcFini();
    return out;
}

TEST_F(Tool, PlotSvgTextIsXmlWhateverTheNames) {
    // Markup characters, a control byte and a byte that is not UTF-8 in a name and the title.
    const std::string odd = std::string("a<b>&'\"c\x01" "d\xff");
    std::vector<Item> items = {mk(IMG_ITEM_MOVE, 0, 0, 0), mk(IMG_ITEM_LINE, 10, 0, 0, "cave"),
                               mk(IMG_ITEM_LABEL, 10, 0, 0, "cave." + odd, 0x04)};
    fs::path f = path("odd.3d");
    write_image(f, items);
    ASSERT_EQ(run({"plot", f.string(), path("odd.svg").string(), "--labels"}).status, 0);
    const std::string svg = slurp(path("odd.svg"));
    EXPECT_TRUE(model::IsUtf8(svg));
    EXPECT_NE(svg.find("a&lt;b&gt;&amp;&apos;&quot;c"), std::string::npos) << svg;
    // XML 1.0 allows no such control character, not even as a reference, so it must be gone
    // altogether and not merely escaped.
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

TEST_F(Tool, PlotLabelsDoNotOverlapAndEntrancesComeFirst) {
    // A tight grid of stations with long names, an entrance in the middle of it.
    std::vector<Item> items = {mk(IMG_ITEM_MOVE, 0, 0, 0)};
    for (int i = 0; i < 20; ++i)
        for (int k = 0; k < 20; ++k) {
            std::string name = "cave.deep.passage" + std::to_string(i) + ".station" + std::to_string(k);
            // The entrance is number 210 counting from 0, well behind others in the file, so
            // finding its label first shows that the order was chosen and not taken from the file.
            int flags = (i == 10 && k == 10) ? 0x04 : 0;
            items.push_back(mk(IMG_ITEM_LINE, i, k, -i - k, "cave.deep.passage" + std::to_string(i)));
            items.push_back(mk(IMG_ITEM_LABEL, i, k, -i - k, name, flags));
        }
    fs::path f = path("crowd.3d");
    write_image(f, items);
    Result r = run({"plot", f.string(), path("crowd.svg").string(), "--labels"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = slurp(path("crowd.svg"));
    for (const char *group : {"<g id=\"legs\"", "<g id=\"walls\"", "<g id=\"stations\"", "<g id=\"labels\""})
        EXPECT_NE(svg.find(group), std::string::npos) << group;
    std::vector<LabelBox> boxes = labels_of_svg(svg, 8);
    ASSERT_GT(boxes.size(), 5u);
    // Without this upper bound, a tool that printed all 400 labels in a tiny size could satisfy
    // the rest; the lower bound before it rules out one that leaves nearly all out.
    EXPECT_LT(boxes.size(), 400u);  // not all fit
    EXPECT_EQ(boxes[0].text, "cave.deep.passage10.station10");
    for (size_t a = 0; a < boxes.size(); ++a) {
        EXPECT_GE(boxes[a].x0, 0);
        EXPECT_LE(boxes[a].x1, 1200);
        for (size_t b = a + 1; b < boxes.size(); ++b) {
            // Strict comparisons let boxes touch along an edge without counting as an overlap.
            bool overlap = boxes[a].x0 < boxes[b].x1 && boxes[b].x0 < boxes[a].x1 && boxes[a].y0 < boxes[b].y1 &&
                           boxes[b].y0 < boxes[a].y1;
            EXPECT_FALSE(overlap) << boxes[a].text << " and " << boxes[b].text;
        }
    }
}

TEST_F(Tool, PlotAtAScaleAndOfAnExtendedElevation) {
    // 100 m east-west at 1:1000 is 10 cm: 378 pixels at 96 an inch, plus the margins.
    fs::path f = path("line.3d");
    write_image(f, {mk(IMG_ITEM_MOVE, 0, 0, 0), mk(IMG_ITEM_LINE, 100, 0, -10, "c"), mk(IMG_ITEM_LABEL, 0, 0, 0, "c.1")});
    ASSERT_EQ(run({"plot", f.string(), path("s.png").string(), "--scale", "1:1000"}).status, 0);
    Picture pic = look_at(path("s.png"));
    // 100 m is 3937.01 inches, at 96 an inch and 1:1000 about 378 pixels, and with 96 and 64 added
    // about 538.
    EXPECT_NEAR(pic.width, 100 / 0.0254 * 96 / 1000 + 2 * 48 + 64, 2);
    Result huge = run({"plot", f.string(), path("s.png").string(), "--scale", "1:1"});
    // A page that is too large is a failure with status 1, because the option itself is well
    // formed; a scale that cannot be read is a usage error with status 2.
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("the page would be"), std::string::npos) << huge.err;
    EXPECT_EQ(run({"plot", f.string(), path("s.png").string(), "--scale", "fast"}).status, 2);

    fs::path e = path("ext.3d");
    write_image(e, {mk(IMG_ITEM_MOVE, 0, 0, 0), mk(IMG_ITEM_LINE, 100, 0, -10, "c")}, IMG_FLAG_EXTENDED_ELEVATION);
    ASSERT_EQ(run({"plot", e.string(), path("e.svg").string()}).status, 0);
    EXPECT_NE(slurp(path("e.svg")).find("extended elevation"), std::string::npos);
    // The flag in the file decides the view when no option is given, and --plan overrides it.
    ASSERT_EQ(run({"plot", e.string(), path("p.svg").string(), "--plan"}).status, 0);
    EXPECT_NE(slurp(path("p.svg")).find("-  plan"), std::string::npos);
}

TEST_F(Tool, PlotWritesAPdfOfTextAndPageSize) {
    // Five stations up a line 100 m east and 50 m north; names with the string delimiters,
    // a character WinAnsi holds and ones it does not.
    const std::vector<std::string> names = {"c.entr\xc3\xa9" "e", "c.(x)\\y", "c.\xce\xa9mega", "c.\xe2\x82\xac" "5", "c.end"};
    std::vector<Item> items = {mk(IMG_ITEM_MOVE, 0, 0, 0)};
    for (size_t i = 0; i < names.size(); ++i) {
        // Five names make four steps, so t runs 0, 0.25, 0.5, 0.75, 1 and the last station lies at
        // the full 100 m by 50 m. The divisor must follow the number of names, as the page size
        // below depends on it.
        double t = i / 4.0;
        if (i > 0) items.push_back(mk(IMG_ITEM_LINE, 100 * t, 50 * t, -10 * t, "c"));
        items.push_back(mk(IMG_ITEM_LABEL, 100 * t, 50 * t, -10 * t, names[i]));
    }
    fs::path f = path("line.3d"), pdf = path("line.pdf");
    write_image(f, items);
    Result r = run({"plot", f.string(), pdf.string(), "--labels", "--scale", "1:500"});
    ASSERT_EQ(r.status, 0) << r.err;
    // qpdf checks the cross-reference offsets and inflates the content stream.
    EXPECT_EQ(program("qpdf --check '" + pdf.string() + "'"), 0) << slurp(path(".program"));

    // The dash sends the text to standard output, which program() stores in ".program" over qpdf's
    // report. The Greek letter has no place in WinAnsi and is expected as a question mark, while
    // the accented letter and the euro sign survive.
    ASSERT_EQ(program("pdftotext -enc UTF-8 '" + pdf.string() + "' -"), 0);
    std::string text = slurp(path(".program"));
    for (const char *want : {"c.entr\xc3\xa9" "e", "c.(x)\\y", "c.?mega", "c.\xe2\x82\xac" "5", "c.end", "plan",
                             "scale 1:500", "height"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;

    // 100 m by 50 m at 1:500 in points, with the margins, the title, the scale bar and the key.
    ASSERT_EQ(program("pdfinfo '" + pdf.string() + "'"), 0);
    std::string info = slurp(path(".program"));
    double w = 0, h = 0;
    size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &w, &h), 2) << info;
    // Page sizes are rounded up to whole points, so they can be compared exactly: 566.93 + 160
    // gives 727 across, and 283.46 + 168 gives 452 down.
    EXPECT_EQ(w, std::ceil(100 / 0.0254 * 72 / 500 + 2 * 48 + 64));
    EXPECT_EQ(h, std::ceil(50 / 0.0254 * 72 / 500 + 48 + 28 + 48 + 44));
}

}  // namespace
