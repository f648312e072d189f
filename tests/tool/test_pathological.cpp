// Crafted and unusual files keep the tool's output and memory in proportion to the file: names
// of thousands of levels, very long names, very many one-station surveys, a chain of thousands of
// levels that each hold a leg, very many surveys under one long name.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "img.h"

#include "tool_test.h"

namespace {

namespace fs = std::filesystem;

// The bound the README states: an output at most 10 times the file plus 64 KiB and 320 bytes a
// survey or station (info's line of figures for each, a GeoJSON point's properties), and a peak of memory at most 50 times the file plus
// 100 MiB (the model's own arrays and the program).
constexpr size_t kOutFactor = 10, kOutSlack = 64 << 10, kOutPerItem = 320;
[[maybe_unused]] constexpr long kMemFactor = 50, kMemSlackKiB = 100 << 10;  // not checked when sanitized

std::string Positions(const std::string &body) { return "( Easting, Northing, Altitude )\n" + body; }

std::string DeepName(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += (i ? ".a" : "a") + std::to_string(i);
    return s;
}

// A 3D image of a chain of surveys, each a level below the one before and each with a leg of its
// own: the writer gives each leg's survey as a change from the one before, so the file grows
// with the depth and every full name together with its square.
std::string DeepLegs(const fs::path &file, int levels) {
    img *out = img_open_write_cs(file.c_str(), "deep legs", nullptr, 0);
    if (!out) return "";
    std::string name;
    for (int i = 0; i < levels; ++i) {
        name += (i ? ".a" : "a") + std::to_string(i);
        img_write_item(out, IMG_ITEM_MOVE, 0, nullptr, i, 0, 0);
        img_write_item(out, IMG_ITEM_LINE, 0, name.c_str(), i, 1, 0);
    }
    if (!img_close(out)) return "";
    return tooltest::slurp(file);
}

class Pathological : public tooltest::TempDirTest {
protected:
    Pathological() : TempDirTest("survey-pathological-") {}
};

TEST_F(Pathological, OutputAndMemoryStayInProportionToTheFile) {
    std::string many, underLong;
    for (int i = 0; i < 100000; ++i) {
        many += "(" + std::to_string(i) + ",2,3) s" + std::to_string(i) + ".p\n";
        underLong += "(" + std::to_string(i) + ",2,3) averyveryverylongcavename.s" + std::to_string(i) + ".p\n";
    }
    const std::string deepLegs = DeepLegs(dir_ / "legs.3d", 4000);
    ASSERT_FALSE(deepLegs.empty());
    const struct {
        const char *what;
        std::string text;
        size_t items;  // surveys and stations
        const char *ending = ".pos";
    } shapes[] = {  // by size, as each bound of memory holds the children of those before
        {"a name of 4000 levels", Positions("(1,2,3) " + DeepName(4000) + "\n(4,5,6) " + DeepName(3999) + ".b\n"),
         4002},
        {"a chain of 4000 levels that each hold a leg", deepLegs, 12001, ".3d"},
        {"a name of 200 000 bytes", Positions("(1,2,3) cave." + std::string(200000, 'x') + ".p\n"), 4},
        {"100 000 one-station surveys", Positions(many), 200001},
        {"100 000 surveys under one long name", Positions(underLong), 200002},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        fs::path in = dir_ / (std::string("in") + shape.ending);
        tooltest::spit(in, shape.text);
        const size_t size = shape.text.size();
        const std::vector<std::vector<std::string>> commands = {
            {"info", in.string(), "--surveys"},
            {"info", in.string(), "--surveys", "--json"},
            {"export", in.string(), (dir_ / "out.geojson").string(), "--cs", "EPSG:32633"},
            {"export", in.string(), (dir_ / "out.kml").string(), "--cs", "EPSG:32633"},
            {"export", in.string(), (dir_ / "out.gpx").string(), "--cs", "EPSG:32633"},
            {"export", in.string(), (dir_ / "out.dxf").string()},
            {"export", in.string(), (dir_ / "out.csv").string(), "--legs"},
        };
        for (const auto &args : commands) {
            SCOPED_TRACE(args[0] + " " + (args[0] == "export" ? args[2] : args.back()));
            std::vector<std::string> a = args;
            a.insert(a.begin(), SURVEY_EXE);
            tooltest::Result r = tooltest::Run(a, dir_);
            ASSERT_EQ(r.status, 0) << r.err;
            size_t out = r.out.size();
            if (args[0] == "export") out = fs::file_size(args[2]);
            EXPECT_LE(out, kOutFactor * size + kOutSlack + kOutPerItem * shape.items);
        }
#ifndef VORDA_ASAN
        // The largest child so far: each shape's commands must all have stayed within it. (The
        // sanitizer's allocator and shadow memory make a sanitized child's figure meaningless.)
        struct rusage u {};
        getrusage(RUSAGE_CHILDREN, &u);
        EXPECT_LE(u.ru_maxrss, kMemFactor * static_cast<long>(size / 1024) + kMemSlackKiB);
#endif
    }
}

}  // namespace
