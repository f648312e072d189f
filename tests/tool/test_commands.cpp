// What every subcommand does alike: it never writes over its own input, a failure leaves an
// existing output as it was, and each option means one thing across the subcommands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "img.h"
#include "tool_test.h"

namespace fs = std::filesystem;

namespace {

using tooltest::Result;
using tooltest::slurp;
using tooltest::spit;

// Runs the built survey program as a child process on small files and checks its exit status, both
// output streams and the bytes left on disk. A fixture writes the input cave into the test's own
// directory and puts the program's path before the arguments; the tests then walk tables of
// argument lists. In these tables status 1 goes with an input or output that fails, 2 with a
// command line that cannot be obeyed. Where an output must survive, it is filled with known text
// first, so that a touched file shows.
class Commands : public tooltest::TempDirTest {
protected:
    Commands() : TempDirTest("survey-commands-") {}
    Result run(std::vector<std::string> args, const std::string &stdinFile = "") const {
        // The caller's list starts at the subcommand. args is a copy, so the test's table stays as
        // it was.
        args.insert(args.begin(), SURVEY_EXE);
        return tooltest::Run(std::move(args), dir_, stdinFile);
    }
    // A small cave in UTM zone 33 north with a survey "cave.a".
    fs::path cave(const std::string &name) const {
        fs::path f = path(name);
        img *w = img_open_write_cs(f.c_str(), "cave", "EPSG:32633", 0);
        EXPECT_NE(w, nullptr);
        // One leg and its two stations make four items, which the dump test below counts as four
        // lines.
        img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, 412350, 5190120, 1620);
        img_write_item(w, IMG_ITEM_LINE, 0, "cave.a", 412360, 5190120, 1610);
        img_write_item(w, IMG_ITEM_LABEL, 0x12, "cave.a.1", 412350, 5190120, 1620);
        img_write_item(w, IMG_ITEM_LABEL, 0x02, "cave.a.2", 412360, 5190120, 1610);
        EXPECT_EQ(img_close(w), 1);
        return f;
    }
};

TEST_F(Commands, NoCommandWritesOverItsInput) {
    fs::path in = cave("cave.3d"), plt = path("x.plt");
    spit(plt, "Z 0 100 0 100 0 100\nSCAVE\nNA D 1 1 1990 C first trip\nM 0 0 0 SA1 P 1 2 3 4\nD 10 20 30 SA2 P 1 1 1 1\n");
    // One file reached by three paths: comparing path text would miss both links, and resolving
    // symbolic links would still miss the hard one.
    fs::create_symlink("cave.3d", path("link.3d"));
    fs::create_hard_link(in, path("hard.3d"));
    // Lends the .plt input a .csv ending, for the row that gives no --to.
    fs::create_symlink("x.plt", path("link.csv"));
    const std::string before = slurp(in), pltBefore = slurp(plt);
    const std::string link = path("link.3d").string(), hard = path("hard.3d").string();
    // The checks below take args[1] as the input and args[2] as the output, so options come last
    // in a row.
    const std::vector<std::vector<std::string>> cases = {
        {"dump", in.string(), in.string()},
        {"dump", in.string(), link},
        {"dump", link, hard, "--json"},
        {"convert", in.string(), in.string()},
        {"convert", link, hard, "--version", "5"},
        {"export", in.string(), link, "--to", "dxf"},
        {"export", plt.string(), plt.string(), "--to", "csv"},
        {"export", plt.string(), path("link.csv").string()},
        {"dump", "-", in.string()},
    };
    for (const auto &args : cases) {
        std::string what;
        for (const auto &a : args) what += " " + a;
        // For an input of "-" the cave file is given as standard input, so the command line holds
        // no input path to compare with the output.
        Result r = run(args, args[1] == "-" ? in.string() : "");
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find(args[2] == "-" ? "standard output" : args[2]), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurp(in), before) << what;
        EXPECT_EQ(slurp(plt), pltBefore) << what;
    }
    // A rename onto the output path would have turned the link into a plain file.
    EXPECT_TRUE(fs::is_symlink(path("link.3d")));
    // Standard output that is the input file itself.
    Result r = run({"dump", in.string()}, "");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Commands, AFailedDumpLeavesTheOutputAsItWas) {
    fs::path good = cave("cave.3d"), trunc = path("trunc.3d"), out = path("out.txt");
    std::string bytes = slurp(good);
    // Twelve bytes fewer cut the file among its items while the start stays readable, so the
    // expected message names an item.
    spit(trunc, bytes.substr(0, bytes.size() - 12));
    spit(path("empty.pos"), "");
    spit(out, "kept");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"dump", trunc.string(), out.string()}, "trunc.3d: item "},
        {{"dump", path("empty.pos").string(), out.string()}, "holds no survey data"},
        {{"dump", good.string(), out.string(), "--survey", "nosuch"}, "no survey \"nosuch\""},
        {{"dump", good.string(), "-", "--survey", "nosuch", "--json"}, "no survey \"nosuch\""},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out), "kept") << c.message;
        // The survey is checked before anything is written, standard output included.
        if (c.args[2] == "-") {
            EXPECT_EQ(r.out, "");
        }
    }
    // A survey that is there is dumped whole, from the first item on.
    Result some = run({"dump", good.string(), "--survey", "cave.a"});
    ASSERT_EQ(some.status, 0) << some.err;
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(some.out.rfind("move 412350.00 5190120.00 1620.00\nleg ", 0), 0u) << some.out;
    EXPECT_EQ(std::count(some.out.begin(), some.out.end(), '\n'), 4) << some.out;
    // A name starting with a dot would be a temporary file that a run did not remove.
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
}

TEST_F(Commands, ExportTakesItsInputAndFormatAsTheOthersDo) {
    fs::path in = cave("cave.3d");
    spit(path("kept.kml"), "kept");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of the one line on standard error
    };
    // Status 2 is for options that cannot be obeyed, 1 for a survey the readable file lacks.
    // kept.kml must outlive both, so these errors have to come up before the output is replaced.
    const std::vector<Case> cases = {
        {{"export", in.string(), path("kept.kml").string(), "--format", "kml"}, 2, "--to"},
        {{"export", in.string(), path("kept.kml").string(), "--to", "gpx"}, 2, "the ending names kml but --to is gpx"},
        {{"export", in.string(), path("kept.kml").string(), "--survey", "nosuch"}, 1,
         in.string() + ": no survey \"nosuch\" in the file"},
        {{"export", in.string(), "-"}, 2, "give --to"},
        {{"dump", in.string(), "--format", "kml"}, 2, "not an input format"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("kept.kml")), "kept");
    }
    // Standard input, in a format told by --format, and an ending that is no export format.
    spit(path("cave.pos"), "( Easting, Northing, Altitude )\n(412350.00, 5190120.00, 1620.00 ) cave.a.1\n");
    // Neither "-" nor .txt tells a format here, so --format and --to have to.
    Result r = run({"export", "-", path("out.txt").string(), "--format", "pos", "--to", "csv"},
                   path("cave.pos").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("out.txt")), "name,x,y,z,flags\ncave.a.1,412350.00,5190120.00,1620.00,underground\n");
}

TEST_F(Commands, HelpVersionAndMistypedOptions) {
    fs::path in = cave("cave.3d");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // parts of standard output and error
    };
    const std::vector<Case> cases = {
        {{"-V"}, 0, "survey " SURVEY_VERSION "\n", ""},
        {{"help"}, 0, "Usage: survey [OPTIONS] SUBCOMMAND", ""},
        {{"help", "export"}, 0, "Usage: survey export [OPTIONS] FILE OUT", ""},
        {{"help", "expor"}, 2, "", "did you mean \"export\"?"},
        {{"dump", in.string(), "--jsno"}, 2, "", "unknown option \"--jsno\": did you mean \"--json\"?"},
        {{"export", in.string(), "o.csv", "--lgs"}, 2, "", "did you mean \"--legs\"?"},
        {{"plot", in.string(), "o.svg", "--no-splay"}, 2, "", "did you mean \"--no-splays\"?"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        // An empty expected part is found at position 0 of any text, so a row with "" leaves that
        // stream unchecked.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Help that cannot be written is a failure too.
    for (const char *what : {"--help", "help dump", "dump --help", "-V"}) {
        // The shell is there for the redirection. /dev/full can be opened but fails a write with
        // ENOSPC, which buffered output meets only when it is flushed, so the program has to check
        // that before it returns.
        Result r = tooltest::Run({"sh", "-c", std::string(SURVEY_EXE) + " " + what + " >/dev/full"}, dir_);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << what << ": " << r.err;
    }
}

TEST_F(Commands, MessagesAreOneLineAndSayWhy) {
    fs::path in = cave("cave.3d");
    // The links lend the device an .svg and a .pdf ending, as the plot rows give no other sign of
    // the format.
    fs::create_symlink("/dev/full", path("full.svg"));
    fs::create_symlink("/dev/full", path("full.pdf"));
    // A line break in a file name would split the message. It is expected escaped, as \x0a, which
    // keeps the count of line ends below at 1.
    const std::string odd = path("two\nlines.3d").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"info", odd}, "two\\x0alines.3d\": no such file"},
        {{"plot", in.string(), path("full.svg").string()}, "full.svg: cannot write: No space left on device"},
        {{"plot", in.string(), path("full.pdf").string()}, "full.pdf: cannot write: No space left on device"},
        {{"dump", in.string(), "/dev/full"}, "/dev/full: cannot write: No space left on device"},
        {{"demo", "/dev/full"}, "/dev/full: cannot write: No space left on device"},
    };
    for (const Case &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
