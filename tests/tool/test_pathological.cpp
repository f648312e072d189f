// Crafted and unusual files keep the tool's output and memory in proportion to the file: names
// of thousands of levels, very long names, very many one-station surveys, a chain of thousands of
// levels that each hold a leg, very many surveys under one long name; and odd geometry (many
// cross-sections at one station, legs of no length, the extremes of the format) gives figures
// and pictures without a division by zero.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "img.h"

#include "tool_test.h"

namespace {

namespace fs = std::filesystem;

// The bound the README states: an output at most 10 times the file plus 64 KiB and 320 bytes a
// survey, station or cross-section (info's line of figures for each, a GeoJSON point's
// properties, a wall's ring), and a peak of memory at most 50 times the file plus 100 MiB (the
// model's own arrays and the program).
constexpr size_t kOutFactor = 10, kOutSlack = 64 << 10, kOutPerItem = 320;
[[maybe_unused]] constexpr long kMemFactor = 50, kMemSlackKiB = 100 << 10;  // not checked when sanitized

std::string Positions(const std::string &body) { return "( Easting, Northing, Altitude )\n" + body; }

std::string DeepName(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += (i ? ".a" : "a") + std::to_string(i);
    return s;
}

// A 3D image of a chain of surveys, each a level below the one before and each with a leg of its
// own, a traverse whose error record follows it: the writer gives each leg's survey as a change
// from the one before, so the file grows with the depth and every full name together with its
// square.
std::string DeepLegs(const fs::path &file, int levels) {
    img *out = img_open_write_cs(file.c_str(), "deep legs", nullptr, 0);
    if (!out) return "";
    std::string name;
    for (int i = 0; i < levels; ++i) {
        name += (i ? ".a" : "a") + std::to_string(i);
        img_write_item(out, IMG_ITEM_MOVE, 0, nullptr, i, 0, 0);
        img_write_item(out, IMG_ITEM_LINE, 0, name.c_str(), i, 1, 0);
        img_write_errors(out, 1, 1, 0.01 * (i % 7), 0.01, 0.01);
    }
    if (!img_close(out)) return "";
    return tooltest::slurp(file);
}

// A 3D image of the items write gives the writer.
std::string Image(const fs::path &file, const std::function<void(img *)> &write) {
    img *out = img_open_write_cs(file.c_str(), "odd", nullptr, 0);
    if (!out) return "";
    write(out);
    if (!img_close(out)) return "";
    return tooltest::slurp(file);
}

void Xsect(img *out, const char *name, double lrud, bool last) {
    out->l = out->r = out->u = out->d = lrud;
    img_write_item(out, IMG_ITEM_XSECT, last ? IMG_XSECT_FLAG_LAST : 0, name, 0, 0, 0);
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
        {"a chain of 4000 levels that each hold a leg and a traverse", deepLegs, 12001, ".3d"},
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
            {"info", in.string(), "--errors"},
            {"info", in.string(), "--errors", "--json"},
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

TEST_F(Pathological, OddGeometryGivesSaneFiguresAndPictures) {
    constexpr double kMax = 21474836.47;  // the largest coordinate a 3D image holds
    const struct {
        const char *what;
        std::string bytes;
        size_t items;  // surveys, stations and cross-sections
        bool mappable;
    } shapes[] = {
        {"20 000 cross-sections at one station, and runs of one",
         Image(dir_ / "a.3d",
               [](img *o) {
                   img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", 10, 0, 0);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", 20, 0, -2);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.1", 0, 0, 0);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.2", 10, 0, 0);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.3", 20, 0, -2);
                   for (int i = 0; i < 20000; ++i) Xsect(o, "c.1", 1, false);
                   Xsect(o, "c.2", 1, true);
                   static const char *const names[] = {"c.1", "c.2", "c.3"};
                   for (int i = 0; i < 3000; ++i) Xsect(o, names[i % 3], 2, true);
               }),
         23010, true},
        {"every leg of no length, every station at one point",
         Image(dir_ / "b.3d",
               [](img *o) {
                   for (int i = 0; i < 50; ++i) {
                       std::string name = "c." + std::to_string(i);
                       img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, 5, 5, 5);
                       img_write_item(o, IMG_ITEM_LINE, 0, "c", 5, 5, 5);
                       img_write_item(o, IMG_ITEM_LABEL, 0, name.c_str(), 5, 5, 5);
                       Xsect(o, name.c_str(), 1, i == 49);
                   }
               }),
         110, true},
        {"a cave at the extreme corner of the format",
         Image(dir_ / "c.3d",
               [&](img *o) {
                   img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, kMax - 30, kMax - 30, kMax);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax - 30, kMax);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax, kMax - 5);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.1", kMax - 30, kMax - 30, kMax);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.2", kMax, kMax - 30, kMax);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.3", kMax, kMax, kMax - 5);
                   Xsect(o, "c.1", 1, false);
                   Xsect(o, "c.2", 1, false);
                   Xsect(o, "c.3", 1, true);
               }),
         8, false},
        {"legs from one extreme of the format to the other",
         Image(dir_ / "d.3d",
               [&](img *o) {
                   img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, -kMax, -kMax, -kMax);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax, kMax);
                   img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, -kMax, 0);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.1", -kMax, -kMax, -kMax);
                   img_write_item(o, IMG_ITEM_LABEL, 0, "c.2", kMax, kMax, kMax);
                   Xsect(o, "c.1", 1, false);
                   Xsect(o, "c.2", 1, true);
               }),
         6, false},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.what);
        ASSERT_FALSE(shape.bytes.empty());
        fs::path in = dir_ / "in.3d";
        tooltest::spit(in, shape.bytes);
        const size_t bound = kOutFactor * shape.bytes.size() + kOutSlack + kOutPerItem * shape.items;

        // The figures are numbers (a division by zero would make them NaN, which JSON writes as null).
        tooltest::Result info = tooltest::Run({SURVEY_EXE, "info", in.string(), "--surveys", "--json"}, dir_);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_LE(info.out.size(), bound);
        nlohmann::json j = nlohmann::json::parse(info.out);
        for (const char *key : {"length", "vertical_range", "horizontal_extent"})
            EXPECT_TRUE(j[key].is_number()) << key << ": " << j[key];
        for (const auto &s : j["surveys"]) EXPECT_TRUE(s["horizontal_extent"].is_number()) << s;

        std::vector<std::string> outs = {"plan.png", "plan.svg", "plan.pdf", "out.dxf", "out.glb", "out.csv"};
        if (shape.mappable) outs.push_back("out.geojson");
        for (const std::string &name : outs) {
            SCOPED_TRACE(name);
            fs::path out = dir_ / name;
            const bool plot = name.rfind("plan", 0) == 0;
            std::vector<std::string> args = {SURVEY_EXE, plot ? "plot" : "export", in.string(), out.string()};
            if (name == "out.geojson") args.insert(args.end(), {"--cs", "EPSG:32633"});
            tooltest::Result r = tooltest::Run(args, dir_);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_LE(fs::file_size(out), bound);
            if (name == "plan.svg" || name == "out.dxf" || name == "out.csv") {
                std::string text = tooltest::slurp(out);
                for (const char *bad : {"nan", "inf"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad;
            }
        }
        // Beyond what longitude and latitude can hold: one line saying so, and nothing written.
        if (!shape.mappable) {
            fs::path out = dir_ / "far.geojson";
            tooltest::Result r =
                tooltest::Run({SURVEY_EXE, "export", in.string(), out.string(), "--cs", "EPSG:32633"}, dir_);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

}  // namespace
