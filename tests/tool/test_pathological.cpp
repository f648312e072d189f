// Crafted and unusual files keep the tool's and the viewer's output and memory in proportion to
// the file: names of thousands of levels, very long names, very many one-station surveys, a chain
// of thousands of levels that each hold a leg and a traverse, very many surveys under one long
// name, very many names at one point; and odd geometry (many cross-sections at one station, legs
// of no length, the extremes of the format) gives figures and pictures without a division by
// zero.
#include <gtest/gtest.h>
#include <signal.h>
#ifdef VORDA_EXE
#include <httplib.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "img.h"

#include "tool_test.h"

namespace {

namespace fs = std::filesystem;

// The bound the README states: an output at most 10 times the file plus 64 KiB and 512 bytes a
// survey, station or cross-section (info's object of figures for each survey, a GeoJSON point's
// properties, a wall's ring), and a peak of memory at most 50 times the file plus 100 MiB (the
// model's own arrays and the program).
constexpr size_t kOutFactor = 10, kOutSlack = 64 << 10, kOutPerItem = 512;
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

// A 3D image of a station at each level of one chain, each named by the levels down to it: the
// writer gives each name as a change from the one before, so the file grows with the depth and
// the full names together with its square.
std::string DeepStations(const fs::path &file, int levels) {
    img *out = img_open_write_cs(file.c_str(), "deep stations", nullptr, 0);
    if (!out) return "";
    std::string name;
    for (int i = 0; i < levels; ++i) {
        name += (i ? ".a" : "a") + std::to_string(i);
        img_write_item(out, IMG_ITEM_LABEL, 0, name.c_str(), i, i % 3, -(i % 5));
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

constexpr double kMax = 21474836.47;  // the largest coordinate a 3D image holds

// One shape of file: what it is, its bytes (written under dir), the surveys, stations and
// cross-sections it holds, and whether longitude and latitude can hold it.
struct Shape {
    const char *what;
    std::function<std::string(const fs::path &dir)> make;
    size_t items;
    const char *ending = ".3d";
    bool mappable = true;
};

std::string ManyPositions(int n, const std::function<std::string(int)> &line) {
    std::string body;
    for (int i = 0; i < n; ++i) body += line(i);
    return Positions(body);
}

const Shape kShapes[] = {
    {"a name of 20 000 levels", [](const fs::path &) { return Positions("(1,2,3) " + DeepName(20000) + "\n"); }, 20002,
     ".pos"},
    {"a name of 4000 levels",
     [](const fs::path &) { return Positions("(1,2,3) " + DeepName(4000) + "\n(4,5,6) " + DeepName(3999) + ".b\n"); },
     4002, ".pos"},
    {"a chain of 4000 levels that each hold a leg and a traverse",
     [](const fs::path &dir) { return DeepLegs(dir / "legs.3d", 4000); }, 12001},
    {"a station at each of 4000 levels of one chain",
     [](const fs::path &dir) { return DeepStations(dir / "stations.3d", 4000); }, 8001},
    {"a name of 200 000 bytes",
     [](const fs::path &) { return Positions("(1,2,3) cave." + std::string(200000, 'x') + ".p\n"); }, 4, ".pos"},
    {"100 000 one-station surveys",
     [](const fs::path &) {
         return ManyPositions(100000, [](int i) { return "(" + std::to_string(i) + ",2,3) s" + std::to_string(i) + ".p\n"; });
     },
     200001, ".pos"},
    {"100 000 surveys under one long name",
     [](const fs::path &) {
         return ManyPositions(100000, [](int i) {
             return "(" + std::to_string(i) + ",2,3) averyveryverylongcavename.s" + std::to_string(i) + ".p\n";
         });
     },
     200002, ".pos"},
    {"100 000 names at one point",
     [](const fs::path &) {
         return ManyPositions(100001, [](int i) { return i == 100000 ? "(15,5,-2) c.end\n" : "(0,0,0) c.p" + std::to_string(i) + "\n"; });
     },
     100003, ".pos"},
    {"20 000 cross-sections at one station, and runs of one",
     [](const fs::path &dir) {
         return Image(dir / "a.3d", [](img *o) {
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
         });
     },
     23010},
    {"every leg of no length, every station at one point",
     [](const fs::path &dir) {
         return Image(dir / "b.3d", [](img *o) {
             for (int i = 0; i < 50; ++i) {
                 std::string name = "c." + std::to_string(i);
                 img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, 5, 5, 5);
                 img_write_item(o, IMG_ITEM_LINE, 0, "c", 5, 5, 5);
                 img_write_item(o, IMG_ITEM_LABEL, 0, name.c_str(), 5, 5, 5);
                 Xsect(o, name.c_str(), 1, i == 49);
             }
         });
     },
     110},
    {"a cave at the extreme corner of the format",
     [](const fs::path &dir) {
         return Image(dir / "c.3d", [&](img *o) {
             img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, kMax - 30, kMax - 30, kMax);
             img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax - 30, kMax);
             img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax, kMax - 5);
             img_write_item(o, IMG_ITEM_LABEL, 0, "c.1", kMax - 30, kMax - 30, kMax);
             img_write_item(o, IMG_ITEM_LABEL, 0, "c.2", kMax, kMax - 30, kMax);
             img_write_item(o, IMG_ITEM_LABEL, 0, "c.3", kMax, kMax, kMax - 5);
             Xsect(o, "c.1", 1, false);
             Xsect(o, "c.2", 1, false);
             Xsect(o, "c.3", 1, true);
         });
     },
     8, ".3d", false},
    {"legs from one extreme of the format to the other",
     [](const fs::path &dir) {
         return Image(dir / "d.3d", [&](img *o) {
             img_write_item(o, IMG_ITEM_MOVE, 0, nullptr, -kMax, -kMax, -kMax);
             img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, kMax, kMax);
             img_write_item(o, IMG_ITEM_LINE, 0, "c", kMax, -kMax, 0);
             img_write_item(o, IMG_ITEM_LABEL, 0, "c.1", -kMax, -kMax, -kMax);
             img_write_item(o, IMG_ITEM_LABEL, 0, "c.2", kMax, kMax, kMax);
             Xsect(o, "c.1", 1, false);
             Xsect(o, "c.2", 1, true);
         });
     },
     6, ".3d", false},
};
constexpr size_t kOddGeometry = 8;  // the shapes from here on are of odd geometry

size_t OutBound(size_t size, size_t items) { return kOutFactor * size + kOutSlack + kOutPerItem * items; }

#ifdef VORDA_EXE
// The viewer on a file: every payload fetched once, with its peak of memory after that.
struct Served {
    std::map<std::string, size_t> payloads;
    long peakKiB = 0;
    std::string error;
};

Served Serve(const fs::path &file) {
    Served out;
    int fds[2];
    if (pipe(fds) != 0) return out.error = "no pipe", out;
    std::vector<std::string> args = {VORDA_EXE, file.string(), "--no-window"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (spawned != 0) return close(fds[0]), out.error = "vorda did not start", out;
    // Its first line says where it listens: "vorda: FILE at http://127.0.0.1:PORT/v/TOKEN/".
    std::string line;
    for (char c; line.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1;) line += c;
    close(fds[0]);
    const size_t at = line.rfind("http://127.0.0.1:");
    if (at == std::string::npos) {
        out.error = "vorda said: " + line;
    } else {
        const std::string rest = line.substr(at + 17);
        const int port = std::stoi(rest);
        const std::string base = rest.substr(rest.find('/'), rest.find_last_of('/') - rest.find('/') + 1);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(600, 0);
        for (const char *api : {"api/survey", "api/model.bin", "api/names", "api/other-names", "api/walls.bin",
                                "api/splay-walls.bin"}) {
            // Counted as it comes rather than kept, so that this process stays small (see Run).
            size_t bytes = 0;
            auto r = client.Get(base + api, [&](const char *, size_t n) { return bytes += n, true; });
            if (!r || r->status != 200) {
                out.error += std::string(api) + " failed; ";
                continue;
            }
            out.payloads[api] = bytes;
        }
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string l; std::getline(status, l);)
            if (l.rfind("VmHWM:", 0) == 0) out.peakKiB = std::stol(l.substr(6));
    }
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    return out;
}
#endif

class Pathological : public tooltest::TempDirTest {
protected:
    Pathological() : TempDirTest("survey-pathological-") {}
};

class EveryShape : public tooltest::TempDirTest, public ::testing::WithParamInterface<size_t> {
protected:
    EveryShape() : TempDirTest("survey-pathological-") {}
};

// Each shape through every command and the viewer's payloads: each output at most the README's
// bound, and each process's peak of memory too.
TEST_P(EveryShape, StaysInProportionToTheFile) {
    const Shape &shape = kShapes[GetParam()];
    SCOPED_TRACE(shape.what);
    const std::string bytes = shape.make(dir_);
    ASSERT_FALSE(bytes.empty());
    const fs::path in = dir_ / (std::string("in") + shape.ending);
    tooltest::spit(in, bytes);
    const size_t size = bytes.size(), bound = OutBound(size, shape.items);
    [[maybe_unused]] const long peakBound = kMemFactor * static_cast<long>(size / 1024) + kMemSlackKiB;

    std::vector<std::vector<std::string>> commands = {
        {"info"},
        {"info", "--surveys"},
        {"info", "--surveys", "--json"},
        {"info", "--errors"},
        {"info", "--errors", "--json"},
        {"plot", "plan.png"},
        {"plot", "plan.svg"},
        {"plot", "plan.pdf"},
        {"plot", "labels.svg", "--labels"},
        {"export", "out.dxf"},
        {"export", "out.csv"},
        {"export", "legs.csv", "--legs"},
        {"export", "out.glb"},
    };
    if (shape.mappable)
        for (const char *out : {"out.geojson", "out.kml", "out.gpx"}) commands.push_back({"export", out, "--cs", "EPSG:32633"});
    for (std::vector<std::string> args : commands) {
        const bool writes = args[0] != "info";
        std::string shown;
        for (const std::string &a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        if (writes) args[1] = (dir_ / args[1]).string();
        args.insert(args.begin() + 1, in.string());
        args.insert(args.begin(), SURVEY_EXE);
        tooltest::Result r = tooltest::Run(args, dir_, "", false);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LE(writes ? fs::file_size(args[3]) : r.outSize, bound);
#ifndef VORDA_ASAN
        // (The sanitizer's allocator and shadow memory make a sanitized child's figure meaningless.)
        EXPECT_LE(r.maxrssKiB, peakBound);
#endif
    }

#ifdef VORDA_EXE
    Served v = Serve(in);
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.payloads.size(), 6u);
    for (const auto &[api, bytes] : v.payloads) EXPECT_LE(bytes, bound) << api;
#ifndef VORDA_ASAN
    EXPECT_LE(v.peakKiB, peakBound);
#endif
#endif
}

INSTANTIATE_TEST_SUITE_P(Pathological, EveryShape, ::testing::Range<size_t>(0, std::size(kShapes)),
                         [](const ::testing::TestParamInfo<size_t> &p) {
                             std::string name = kShapes[p.param].what;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(Pathological, OddGeometryGivesSaneFiguresAndPictures) {
    for (size_t k = kOddGeometry; k < std::size(kShapes); ++k) {
        const Shape &shape = kShapes[k];
        SCOPED_TRACE(shape.what);
        const std::string bytes = shape.make(dir_);
        ASSERT_FALSE(bytes.empty());
        fs::path in = dir_ / "in.3d";
        tooltest::spit(in, bytes);

        // The figures are numbers (a division by zero would make them NaN, which JSON writes as null).
        tooltest::Result info = tooltest::Run({SURVEY_EXE, "info", in.string(), "--surveys", "--json"}, dir_);
        ASSERT_EQ(info.status, 0) << info.err;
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
