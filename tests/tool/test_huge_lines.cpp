// A file with one huge line (a station name, a coordinate system of many megabytes) costs each
// command about that line once or twice in memory, not once per copy made on the way: the
// bounds the README states, measured as the peak of each child beside the same command on the
// same file with a short line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "img.h"
#include "tool_test.h"

namespace {

namespace fs = std::filesystem;

// The line's length; VORDA_HUGE_LINE_MIB=100 gives the README's figures.
size_t LineBytes() {
    const char *mib = std::getenv("VORDA_HUGE_LINE_MIB");
    return (mib && *mib ? std::strtoul(mib, nullptr, 10) : 24) << 20;
}

// Beyond what the same command takes on a short line: the line held `times` over, and a few MiB.
[[maybe_unused]] constexpr long kSlackKiB = 6 << 10;  // not checked when sanitized

class HugeLines : public tooltest::TempDirTest {
protected:
    HugeLines() : TempDirTest("survey-huge-lines-") {}

    // The three shapes, with a line of n bytes: a Compass plot file's station name, a station
    // position list's name, a version 8 image's coordinate system. The line is written a piece
    // at a time: a child's peak counts the memory its parent ever had.
    fs::path Make(const std::string &kind, size_t n, const std::string &tag) {
        fs::path p = dir_ / (kind + tag);
        std::string head, tail;
        if (kind == "plt") {
            p += ".plt";
            head = "Z 0 0 0\nSCAVE\nNA D 1 1 1990 C x\nM 10 20 30 S", tail = " P 1 2 3 4\nD 20 30 40 Sb\n";
        } else if (kind == "pos") {
            p += ".pos";
            head = "( Easting, Northing, Altitude )\n(1,2,3) cave.", tail = "\n(4,5,6) cave.b\n";
        } else {
            // A file of our writer with a coordinate system of one byte, which is then widened.
            p += ".3d";
            img *w = img_open_write_cs(p.c_str(), "huge", "@", 0);
            EXPECT_NE(w, nullptr);
            img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
            img_write_item(w, IMG_ITEM_LINE, 0, "cave", 1, 2, 3);
            img_write_item(w, IMG_ITEM_LABEL, 0, "cave.a", 0, 0, 0);
            img_write_item(w, IMG_ITEM_LABEL, 0, "cave.b", 1, 2, 3);
            EXPECT_NE(img_close(w), 0);
            std::string bytes = tooltest::slurp(p);
            size_t at = bytes.find(std::string("huge\0@", 6));
            EXPECT_NE(at, std::string::npos);
            head = bytes.substr(0, at + 5), tail = bytes.substr(at + 6);
        }
        std::ofstream f(p, std::ios::binary);
        f << head;
        const std::string piece(1 << 20, 'x');
        for (size_t left = n; left > 0; left -= std::min(left, piece.size())) f.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
        f << tail;
        return p;
    }
};

TEST_F(HugeLines, EachCommandHoldsTheLineAtMostAsOftenAsTheREADMESays) {
    const size_t n = LineBytes();
    // Each command, and how many times over it may hold the line: a dump streams it; a
    // conversion has it in the reader's buffer and as the writer's previous label; what loads
    // the model has the reader's copy and the model's.
    const struct {
        std::vector<std::string> args;  // FILE and OUT stand for the input and an output
        long times;
    } commands[] = {
        {{"dump", "FILE", "OUT.txt"}, 1},
        {{"dump", "FILE", "OUT.jsonl", "--json"}, 1},
        {{"convert", "FILE", "OUT.3d"}, 2},
        {{"info", "FILE"}, 2},
        {{"info", "FILE", "--json", "--surveys"}, 2},
        {{"export", "FILE", "OUT.csv"}, 2},
        {{"plot", "FILE", "OUT.png"}, 2},
    };
    for (const char *kind : {"plt", "pos", "3d"}) {
        const fs::path small = Make(kind, 8, "-small"), huge = Make(kind, n, "-huge");
        for (const auto &c : commands) {
            std::string shown;
            for (const auto &a : c.args) shown += " " + a;
            SCOPED_TRACE(std::string(kind) + ":" + shown);
            long peak[2] = {0, 0};
            for (int i = 0; i < 2; ++i) {
                // Standard output (info's) goes nowhere: caught, it would grow this process.
                std::vector<std::string> a{"sh", "-c", "exec \"$0\" \"$@\" >/dev/null", SURVEY_EXE};
                for (const auto &arg : c.args)
                    a.push_back(arg == "FILE"                ? (i ? huge : small).string()
                                : arg.rfind("OUT", 0) == 0 ? (dir_ / arg).string()
                                                           : arg);
                tooltest::Result r = tooltest::Run(a, dir_);
                ASSERT_EQ(r.status, 0) << r.err;
                peak[i] = r.maxrssKiB;
            }
            const long lineKiB = static_cast<long>(n >> 10);
            if (std::getenv("VORDA_HUGE_LINE_MIB"))
                std::printf("%-4s%-30s %7ld KiB, %.2f times the line beyond the short one\n", kind, shown.c_str(),
                            peak[1], static_cast<double>(peak[1] - peak[0]) / static_cast<double>(lineKiB));
#ifndef VORDA_ASAN
            EXPECT_LE(peak[1] - peak[0], c.times * lineKiB + kSlackKiB) << "peaks " << peak[0] << " and " << peak[1];
#endif
        }
    }
}

}  // namespace
