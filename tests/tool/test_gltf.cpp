// survey export to glTF, checked by the Khronos validator and opened by assimp, an importer of
// its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "img.h"
#include "tool_test.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kX = 412350, kY = 5190120, kZ = 1620;

class Gltf : public tooltest::TempDirTest {
protected:
    Gltf() : TempDirTest("survey-gltf-") {}

    tooltest::Result run(std::vector<std::string> args) const { return tooltest::Run(std::move(args), dir_); }
    tooltest::Result survey(std::vector<std::string> args) const {
        args.insert(args.begin(), SURVEY_EXE);
        return run(args);
    }

    // A passage of three stations with cross-sections in cave.a, two stations with splays all
    // round in cave.b, and a surface and a duplicate leg.
    fs::path fixture() const {
        fs::path f = path("cave.3d");
        img *w = img_open_write_cs(f.c_str(), "cave", "EPSG:32633", 0);
        EXPECT_NE(w, nullptr);
        auto at = [&](int code, int flags, const char *s, double dx, double dy, double dz) {
            img_write_item(w, code, flags, s, kX + dx, kY + dy, kZ + dz);
        };
        at(IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
        at(IMG_ITEM_LINE, 0, "cave.a", 0, 10, 0);
        at(IMG_ITEM_LINE, 0, "cave.a", 5, 20, -2);
        at(IMG_ITEM_LINE, 0, "cave.b", 15, 20, -2);
        at(IMG_ITEM_LINE, 0, "cave.b", 25, 20, -3);
        for (double x : {15.0, 25.0})
            for (auto [dy, dz] : {std::pair{1.5, 0.0}, {-2.0, 0.0}, {0.0, 2.0}, {0.2, -1.0}, {1.0, 1.0}}) {
                at(IMG_ITEM_MOVE, 0, nullptr, x, 20, x == 15 ? -2 : -3);
                at(IMG_ITEM_LINE, 0x04, "cave.b", x, 20 + dy, (x == 15 ? -2 : -3) + dz);
            }
        at(IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
        at(IMG_ITEM_LINE, 0x01, "cave", 0, -10, 5);
        at(IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
        at(IMG_ITEM_LINE, 0x02, "cave.a", 0, 10, 0);
        at(IMG_ITEM_LABEL, 0x06, "cave.a.1", 0, 0, 0);
        at(IMG_ITEM_LABEL, 0x02, "cave.a.2", 0, 10, 0);
        at(IMG_ITEM_LABEL, 0x02, "cave.a.3", 5, 20, -2);
        at(IMG_ITEM_LABEL, 0x02, "cave.b.1", 15, 20, -2);
        at(IMG_ITEM_LABEL, 0x02, "cave.b.2", 25, 20, -3);
        at(IMG_ITEM_LABEL, 0x01, "cave.top", 0, -10, 5);
        w->l = 1, w->r = 2, w->u = 3, w->d = 0.5;
        img_write_item(w, IMG_ITEM_XSECT, 0, "cave.a.1", 0, 0, 0);
        w->l = -1;
        img_write_item(w, IMG_ITEM_XSECT, 0, "cave.a.2", 0, 0, 0);
        w->l = 1.5;
        img_write_item(w, IMG_ITEM_XSECT, IMG_XSECT_FLAG_LAST, "cave.a.3", 0, 0, 0);
        EXPECT_EQ(img_close(w), 1);
        return f;
    }

    // The validator's report of a file.
    json validate(const fs::path &f) const {
        tooltest::Result r = run({NODE_EXE, GLTF_VALIDATE, f.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out) : json::object();
    }

    // The JSON of a .glb or a .gltf.
    static json document(const fs::path &f) {
        std::string bytes = tooltest::slurp(f);
        if (bytes.rfind("glTF", 0) != 0) return json::parse(bytes);
        uint32_t length;
        std::memcpy(&length, bytes.data() + 12, 4);
        EXPECT_EQ(bytes.substr(16, 4), "JSON");
        return json::parse(bytes.substr(20, length));
    }

    // Meshes as assimp reports them: name to (faces, kind).
    std::map<std::string, std::pair<long, std::string>> assimp(const fs::path &f) const {
        tooltest::Result r = run({"assimp", "info", f.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::pair<long, std::string>> out;
        std::istringstream in(r.out);
        bool meshes = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Meshes:  (name)", 0) == 0) meshes = true;
            else if (meshes && line.empty()) meshes = false;
            else if (meshes) {
                // "    0 (cave.a): [42 / 0 / 48 | triangle]"
                size_t open = line.find('('), close = line.find("): ["), bar = line.find(" | ");
                if (open == std::string::npos || close == std::string::npos || bar == std::string::npos) continue;
                size_t lastSlash = line.rfind('/', bar);
                out[line.substr(open + 1, close - open - 1)] = {
                    std::stol(line.substr(lastSlash + 1)), line.substr(bar + 3, line.find(']', bar) - bar - 3)};
            }
        }
        return out;
    }
};

TEST_F(Gltf, FixtureIsValidAndHoldsEachPart) {
    fs::path in = fixture();
    for (const char *name : {"cave.glb", "cave.gltf"}) {
        SCOPED_TRACE(name);
        fs::path out = path(name);
        tooltest::Result r = survey({"export", in.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = validate(out);
        EXPECT_EQ(report["numErrors"], 0) << report.dump(1);
        EXPECT_EQ(report["numWarnings"], 0) << report.dump(1);

        json doc = document(out);
        EXPECT_EQ(doc["asset"]["version"], "2.0");
        EXPECT_EQ(doc["asset"]["extras"]["coordinateSystem"], "EPSG:32633");
        std::vector<double> origin = doc["asset"]["extras"]["origin"];
        ASSERT_EQ(origin.size(), 3u);
        EXPECT_EQ(doc["nodes"][0]["extras"]["coordinateSystem"], "EPSG:32633");
        std::map<std::string, json> meshes;
        for (const json &m : doc["meshes"]) meshes[m["name"]] = m["primitives"][0];
        for (const char *mesh : {"cave.a", "cave.b", "legs", "splay legs", "surface legs", "duplicate legs", "stations"})
            EXPECT_TRUE(meshes.count(mesh)) << mesh;
        EXPECT_EQ(meshes["cave.a"]["mode"], 4);
        EXPECT_TRUE(meshes["cave.a"]["attributes"].contains("NORMAL"));
        EXPECT_EQ(meshes["legs"]["mode"], 1);
        EXPECT_EQ(meshes["stations"]["mode"], 0);
        EXPECT_EQ(doc["accessors"][meshes["legs"]["indices"].get<int>()]["count"], 2 * 4);

        // The names ride with the points; a station's place comes back from the origin, y up.
        json names, stationsPrim;
        for (const json &node : doc["nodes"])
            if (node.value("name", "") == "stations") names = node["extras"]["names"];
        ASSERT_EQ(names.size(), 6u);
        EXPECT_EQ(names[0], "cave.a.1");
        const json &pos = doc["accessors"][meshes["stations"]["attributes"]["POSITION"].get<int>()];
        // Bounds of every point (splay ends too) in glTF axes: x east, y up, z south.
        EXPECT_NEAR(origin[0] + pos["min"][0].get<double>(), kX, 1e-3);
        EXPECT_NEAR(origin[0] + pos["max"][0].get<double>(), kX + 25, 1e-3);
        EXPECT_NEAR(origin[2] + pos["max"][1].get<double>(), kZ + 5, 1e-3);
        EXPECT_NEAR(origin[1] - pos["min"][2].get<double>(), kY + 21.5, 1e-3);  // a splay end
        EXPECT_NEAR(origin[1] - pos["max"][2].get<double>(), kY - 10, 1e-3);
    }

    // assimp finds the same meshes, with a face per triangle, line and point.
    auto meshes = assimp(path("cave.glb"));
    EXPECT_EQ(meshes["legs"], (std::pair<long, std::string>{4, "line"}));
    EXPECT_EQ(meshes["splay legs"], (std::pair<long, std::string>{10, "line"}));
    EXPECT_EQ(meshes["stations"], (std::pair<long, std::string>{6, "point"}));
    json doc = document(path("cave.glb"));
    for (const json &m : doc["meshes"])
        if (m["primitives"][0]["mode"] == 4) {
            long triangles = doc["accessors"][m["primitives"][0]["indices"].get<int>()]["count"].get<long>() / 3;
            EXPECT_EQ(meshes[m["name"]], (std::pair<long, std::string>{triangles, "triangle"})) << m["name"];
        }

    // Without splays there are neither splay legs nor walls from them; a survey without walls
    // has no walls' material either, which would be left unused.
    ASSERT_EQ(survey({"export", in.string(), path("nosplays.glb").string(), "--no-splays"}).status, 0);
    doc = document(path("nosplays.glb"));
    for (const json &m : doc["meshes"]) {
        EXPECT_NE(m["name"], "splay legs");
        EXPECT_NE(m["name"], "cave.b");
    }
    ASSERT_EQ(survey({"export", in.string(), path("b.glb").string(), "--no-splays", "--survey", "cave.b"}).status, 0);
    json report = validate(path("b.glb"));
    EXPECT_EQ(report["numErrors"], 0);
    EXPECT_EQ(report["numInfos"], 0) << report.dump(1);
    doc = document(path("b.glb"));
    EXPECT_EQ(doc["materials"].size(), 1u);
    EXPECT_EQ(doc["meshes"][0]["name"], "legs");
}

// A run that repeats its cross-sections at one station, and a run all at one station: no tube
// segment of no length, so the walls are those of the three stations alone and still valid.
TEST_F(Gltf, CrossSectionsRepeatedAtOneStationMakeNoEmptySegments) {
    fs::path in = path("repeat.3d");
    img *w = img_open_write_cs(in.c_str(), "repeat", "EPSG:32633", 0);
    ASSERT_NE(w, nullptr);
    img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, kX, kY, kZ);
    img_write_item(w, IMG_ITEM_LINE, 0, "cave", kX, kY + 10, kZ);
    img_write_item(w, IMG_ITEM_LINE, 0, "cave", kX + 5, kY + 20, kZ - 2);
    img_write_item(w, IMG_ITEM_LABEL, 0, "cave.1", kX, kY, kZ);
    img_write_item(w, IMG_ITEM_LABEL, 0, "cave.2", kX, kY + 10, kZ);
    img_write_item(w, IMG_ITEM_LABEL, 0, "cave.3", kX + 5, kY + 20, kZ - 2);
    w->l = w->r = w->u = w->d = 1;
    for (int i = 0; i < 2000; ++i) img_write_item(w, IMG_ITEM_XSECT, 0, "cave.1", 0, 0, 0);
    img_write_item(w, IMG_ITEM_XSECT, 0, "cave.2", 0, 0, 0);
    img_write_item(w, IMG_ITEM_XSECT, IMG_XSECT_FLAG_LAST, "cave.3", 0, 0, 0);
    for (int i = 0; i < 500; ++i) img_write_item(w, IMG_ITEM_XSECT, i == 499 ? IMG_XSECT_FLAG_LAST : 0, "cave.2", 0, 0, 0);
    ASSERT_EQ(img_close(w), 1);
    fs::path out = path("repeat.glb");
    tooltest::Result r = survey({"export", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    json report = validate(out);
    EXPECT_EQ(report["numErrors"], 0) << report.dump(1);
    EXPECT_EQ(report["numWarnings"], 0) << report.dump(1);
    // Two segments of 2 triangles a side, and the two end caps.
    constexpr long kSides = 8;
    EXPECT_EQ(report["info"]["totalTriangleCount"].get<long>(), 2 * 2 * kSides + 2 * kSides) << report.dump(1);
}

TEST_F(Gltf, RealFilesWithCrossSectionsAndSplaysAreValid) {
    const char *env = std::getenv("VORDA_REALDATA");
    fs::path dir = env ? env : VORDA_REALDATA_DEFAULT;
    for (const char *file : {"3d/leckmasongill_v8.3d", "3d/gamswandkar_v8.3d", "3d/iccc_west_plateau_v8.3d"}) {
        fs::path in = dir / file;
        if (!fs::exists(in)) GTEST_SKIP() << in << " is absent";
        SCOPED_TRACE(file);
        fs::path out = path(in.stem().string() + ".glb");
        tooltest::Result r = survey({"export", in.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = validate(out);
        EXPECT_EQ(report["numErrors"], 0) << report.dump(1);
        EXPECT_GT(report["info"]["totalTriangleCount"].get<long>(), 0);
    }
    // assimp reads one with splay walls (the largest takes it long).
    auto meshes = assimp(path("gamswandkar_v8.glb"));
    EXPECT_GT(meshes.size(), 5u);
    EXPECT_EQ(meshes["splay legs"].second, "line");
}

}  // namespace
