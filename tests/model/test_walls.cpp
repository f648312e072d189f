// Passage tubes from cross-sections and from splays, on small runs and on the real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "builder.h"
#include "model.h"
#include "walls.h"

using namespace builder;
using model::kWallSides;
using model::WallSource;

namespace {

constexpr int N = kWallSides;

std::unique_ptr<model::Model> LoadOk(const std::string &path) {
    model::LoadResult r = model::Load(path, nullptr);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

model::Walls Build(const model::Model &m, WallSource source) { return model::BuildWalls(m, source, {0, 0, 0}); }

struct Box {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
};

Box Bounds(const model::Walls &w) {
    Box b;
    for (size_t i = 0; i < w.positions.size(); ++i) {
        b.lo[i % 3] = std::min(b.lo[i % 3], double(w.positions[i]));
        b.hi[i % 3] = std::max(b.hi[i % 3], double(w.positions[i]));
    }
    return b;
}

std::array<double, 3> Vertex(const model::Walls &w, size_t v) {
    return {w.positions[3 * v], w.positions[3 * v + 1], w.positions[3 * v + 2]};
}

// Every tube is closed and faces out: with vertices at the same place taken as one, each edge
// is crossed once in each direction, and the enclosed volume is positive. Normals are unit.
// Returns the volume of all tubes. Real passages can pass a station twice or collapse an
// outline partly onto its station, which makes places meet that the mesh keeps apart: for
// them (welded false) the edges are not checked.
double CheckClosed(const model::Walls &w, bool welded = true) {
    EXPECT_EQ(w.positions.size(), 3 * w.vertexCount());
    EXPECT_EQ(w.normals.size(), 3 * w.vertexCount());
    for (float v : w.positions) EXPECT_TRUE(std::isfinite(v));
    for (size_t v = 0; v < w.vertexCount(); ++v) {
        double n = std::hypot(w.normals[3 * v], w.normals[3 * v + 1], w.normals[3 * v + 2]);
        EXPECT_NEAR(n, 1, 1e-4);
    }
    double total = 0;
    for (const model::WallTube &t : w.tubes) {
        std::map<std::tuple<float, float, float>, int> weld;
        auto id = [&](uint32_t v) {
            auto key = std::make_tuple(w.positions[3 * v], w.positions[3 * v + 1], w.positions[3 * v + 2]);
            return weld.emplace(key, int(weld.size())).first->second;
        };
        std::map<std::pair<int, int>, int> edges;
        double volume = 0;
        for (size_t i = t.firstIndex; i < t.firstIndex + t.indexCount; i += 3) {
            uint32_t v[3] = {w.indices[i], w.indices[i + 1], w.indices[i + 2]};
            for (uint32_t k : v) EXPECT_TRUE(k >= t.firstVertex && k < t.firstVertex + t.vertexCount);
            int a = id(v[0]), b = id(v[1]), c = id(v[2]);
            // Triangles of a ring collapsed to a line or a point have no edges worth the name.
            if (a == b || b == c || a == c) continue;
            ++edges[{a, b}], ++edges[{b, c}], ++edges[{c, a}];
            auto p = Vertex(w, v[0]), q = Vertex(w, v[1]), r = Vertex(w, v[2]);
            volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
                       p[2] * (q[0] * r[1] - q[1] * r[0])) / 6;
        }
        for (auto &[e, n] : welded ? edges : decltype(edges){}) {
            EXPECT_EQ(n, 1) << "edge used twice in one direction";
            auto back = edges.find({e.second, e.first});
            EXPECT_TRUE(back != edges.end() && back->second == 1) << "open edge";
        }
        if (welded) {
            EXPECT_GE(volume, -1e-3);
        }
        total += volume;
    }
    return total;
}

// A run of cross-sections at the stations, one leg after another.
std::vector<W> XsectRun(const std::vector<std::array<double, 3>> &at, const std::vector<std::array<double, 4>> &lrud) {
    std::vector<W> items{Move(at[0][0], at[0][1], at[0][2])};
    for (size_t i = 1; i < at.size(); ++i) items.push_back(Leg(at[i][0], at[i][1], at[i][2], "cave.a"));
    for (size_t i = 0; i < at.size(); ++i)
        items.push_back(Station("cave.a." + std::to_string(i), at[i][0], at[i][1], at[i][2], 0x02));
    for (size_t i = 0; i < at.size(); ++i)
        items.push_back(Xsect("cave.a." + std::to_string(i), lrud[i][0], lrud[i][1], lrud[i][2], lrud[i][3],
                              i + 1 == at.size()));
    return items;
}

TEST(Walls, StraightPassageIsAClosedTubeOfItsDimensions) {
    // North along y: left is west, right east.
    auto m = LoadOk(Write(XsectRun({{0, 0, 0}, {0, 10, 0}, {0, 20, 0}}, {{{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}})));
    model::Walls w = Build(*m, WallSource::CrossSections);
    ASSERT_EQ(w.tubes.size(), 1u);
    EXPECT_EQ(w.vertexCount(), 3u * N + 2 * (N + 1));
    EXPECT_EQ(w.triangleCount(), 2u * N * 2 + 2u * N);
    Box b = Bounds(w);
    EXPECT_NEAR(b.lo[0], -1, 1e-5);
    EXPECT_NEAR(b.hi[0], 2, 1e-5);
    EXPECT_NEAR(b.lo[1], 0, 1e-5);
    EXPECT_NEAR(b.hi[1], 20, 1e-5);
    EXPECT_NEAR(b.lo[2], -4, 1e-5);
    EXPECT_NEAR(b.hi[2], 3, 1e-5);
    // Eight points, on the axes and on quarter-ellipses through l, r, u and d between them.
    double section = 0.5 * M_SQRT2 * (2 * 3 + 1 * 3 + 1 * 4 + 2 * 4);
    EXPECT_NEAR(CheckClosed(w), section * 20, 1e-3);
    for (uint32_t leg : w.vertexLeg) EXPECT_LT(leg, m->legCount());
    EXPECT_EQ(m->surveyName(w.tubes[0].survey), "cave.a");
    // Positions are relative to the origin given.
    model::Walls moved = model::BuildWalls(*m, WallSource::CrossSections, {100, 200, 300});
    EXPECT_NEAR(Bounds(moved).lo[2], -304, 1e-4);
}

TEST(Walls, BendTurnsTheOutlineAcrossTheBisector) {
    auto m = LoadOk(Write(XsectRun({{0, 0, 0}, {10, 0, 0}, {10, 10, 5}}, {{{1, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 1, 1}}})));
    model::Walls w = Build(*m, WallSource::CrossSections);
    ASSERT_EQ(w.tubes.size(), 1u);
    // At the bend the way is north-east in plan, whatever the climb; right is south-east.
    auto right = Vertex(w, N);
    EXPECT_NEAR(right[0], 10 + 2 * M_SQRT1_2, 1e-5);
    EXPECT_NEAR(right[1], -2 * M_SQRT1_2, 1e-5);
    EXPECT_NEAR(right[2], 0, 1e-5);
    auto up = Vertex(w, N + N / 4);
    EXPECT_NEAR(up[2], 1, 1e-5);
    EXPECT_GT(CheckClosed(w), 0);
}

TEST(Walls, VerticalShaftKeepsAHorizontalWayAcross) {
    // A shaft under a passage heading east: across stays north-south all the way down; a shaft
    // alone goes north.
    for (bool approach : {true, false}) {
        std::vector<std::array<double, 3>> at = {{0, 0, 0}, {0, 0, -10}, {0, 0, -20}};
        if (approach) at.insert(at.begin(), {-10, 0, 0});
        std::vector<std::array<double, 4>> lrud(at.size(), {1, 2, 0.5, 0.5});
        auto m = LoadOk(Write(XsectRun(at, lrud)));
        model::Walls w = Build(*m, WallSource::CrossSections);
        ASSERT_EQ(w.tubes.size(), 1u);
        CheckClosed(w);
        Box b = Bounds(w);
        EXPECT_NEAR(b.lo[2], -20.5, 1e-5);
        EXPECT_NEAR(b.hi[2], 0.5, 1e-5);
        if (approach) {
            EXPECT_NEAR(b.lo[1], -2, 1e-5);
            EXPECT_NEAR(b.hi[1], 1, 1e-5);
        } else {
            EXPECT_NEAR(b.lo[0], -1, 1e-5);
            EXPECT_NEAR(b.hi[0], 2, 1e-5);
        }
    }
}

// Cross-sections repeated at one station add no segment of no length: the tube is the one of
// the run without the repeats, and a run that stays at one station makes none.
TEST(Walls, RepeatedCrossSectionsAtOneStationAddNothing) {
    std::vector<std::array<double, 3>> at = {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}};
    std::vector<std::array<double, 4>> lrud = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    model::Walls plain = Build(*LoadOk(Write(XsectRun(at, lrud))), WallSource::CrossSections);
    std::vector<W> items = XsectRun(at, lrud);
    std::vector<W> repeated(items.begin(), items.end() - 3);
    for (int i = 0; i < 200; ++i) repeated.push_back(Xsect("cave.a.0", 1, 2, 3, 4, false));
    repeated.insert(repeated.end(), items.end() - 3, items.end() - 1);
    for (int i = 0; i < 200; ++i) repeated.push_back(Xsect("cave.a.2", 1, 2, 3, 4, false));
    repeated.push_back(Xsect("cave.a.2", 1, 2, 3, 4, true));
    // A second run, all at one station.
    for (int i = 0; i < 50; ++i) repeated.push_back(Xsect("cave.a.1", 1, 1, 1, 1, i == 49));
    model::Walls w = Build(*LoadOk(Write(repeated)), WallSource::CrossSections);
    ASSERT_EQ(w.tubes.size(), 1u);
    EXPECT_EQ(w.positions, plain.positions);
    EXPECT_EQ(w.indices, plain.indices);
    EXPECT_NEAR(CheckClosed(w), CheckClosed(plain), 1e-6);

    // A station given again with other sizes is where the passage changes shape: both rings
    // stay (a real file holds such a station).
    std::vector<W> reshaped(items.begin(), items.end() - 2);
    reshaped.push_back(Xsect("cave.a.1", 2, 2, 1, 1, false));
    reshaped.insert(reshaped.end(), items.end() - 2, items.end());
    model::Walls r = Build(*LoadOk(Write(reshaped)), WallSource::CrossSections);
    ASSERT_EQ(r.tubes.size(), 1u);
    EXPECT_EQ(r.vertexCount(), plain.vertexCount() + N);
    Box b = Bounds(r);
    EXPECT_NEAR(b.lo[0], -2, 1e-5);  // the wider ring at cave.a.1 is there
    CheckClosed(r, false);
}

TEST(Walls, MissingDimensionsComeFromTheNeighboursOrAreLeftOut) {
    // l missing in the middle (between 1 and 3), d missing at the start (from the next), u
    // never measured (the roof at the stations' height).
    auto m = LoadOk(Write(XsectRun({{0, 0, 0}, {0, 10, 0}, {0, 20, 0}},
                              {{{1, 1, -1, -1}, {-1, 1, -1, 2}, {3, 1, -1, 4}}})));
    model::Walls w = Build(*m, WallSource::CrossSections);
    ASSERT_EQ(w.tubes.size(), 1u);
    EXPECT_NEAR(Vertex(w, N + N / 2)[0], -2, 1e-5);            // the middle's left
    EXPECT_NEAR(Vertex(w, 3 * N / 4)[2], -2, 1e-5);            // the first's floor
    EXPECT_NEAR(Bounds(w).hi[2], 0, 1e-5);
    CheckClosed(w);

    // A run of one cross-section, and one whose stations the file does not have, make nothing.
    std::vector<W> items = XsectRun({{0, 0, 0}, {0, 10, 0}}, {{{1, 1, 1, 1}, {1, 1, 1, 1}}});
    items.push_back(Xsect("cave.a.0", 1, 1, 1, 1, true));
    items.push_back(Xsect("cave.nowhere", 1, 1, 1, 1));
    items.push_back(Xsect("cave.a.1", 1, 1, 1, 1, true));
    auto m2 = LoadOk(Write(items));
    EXPECT_EQ(Build(*m2, WallSource::CrossSections).tubes.size(), 1u);
}

// Splays to the four sides of a station heading north: 1 m west, 2 m east, 3 m up, 1 m down.
void Splays(std::vector<W> &items, double x, double y, double z, int count = 4) {
    const double d[4][3] = {{-1, 0, 0}, {2, 0, 0}, {0, 0, 3}, {0, 0.3, -1}};
    for (int i = 0; i < count; ++i) {
        items.push_back(Move(x, y, z));
        items.push_back(Leg(x + d[i][0], y + d[i][1], z + d[i][2], "cave.a", model::kLegSplay));
    }
}

TEST(Walls, SplaysMakeOutlinesAndStationsWithoutTakeTheNeighbours) {
    // Stations 0 and 2 have four splays, 1 has two, 3 none, 4 a cross-section and splays.
    std::vector<W> items{Move(0, 0, 0)};
    for (int i = 1; i <= 5; ++i) items.push_back(Leg(0, 10.0 * i, 0, "cave.a"));
    for (int i = 0; i <= 5; ++i) items.push_back(Station("cave.a." + std::to_string(i), 0, 10.0 * i, 0, 0x02));
    Splays(items, 0, 0, 0);
    Splays(items, 0, 10, 0, 2);
    Splays(items, 0, 20, 0);
    Splays(items, 0, 40, 0);
    items.push_back(Xsect("cave.a.4", 1, 1, 1, 1));
    items.push_back(Xsect("cave.a.5", 1, 1, 1, 1, true));
    auto m = LoadOk(Write(items));

    model::Walls w = Build(*m, WallSource::Splays);
    ASSERT_EQ(w.tubes.size(), 1u);
    // Stations 0 to 2 and 3, which takes 2's outline; 4 has a cross-section and gets none.
    EXPECT_EQ(w.vertexCount(), 4u * N + 2 * (N + 1));
    Box b = Bounds(w);
    EXPECT_NEAR(b.lo[0], -1, 1e-4);
    EXPECT_NEAR(b.hi[0], 2, 1e-4);
    EXPECT_NEAR(b.lo[1], 0, 1e-4);
    EXPECT_NEAR(b.hi[1], 30, 1e-4);
    EXPECT_NEAR(b.hi[2], 3, 1e-4);
    EXPECT_NEAR(b.lo[2], -1, 1e-4);
    EXPECT_GT(CheckClosed(w), 0);
    // Station 1 lies halfway between 0 and 2, which have the same outline.
    for (int j = 0; j < N; ++j) {
        EXPECT_NEAR(Vertex(w, N + j)[0], Vertex(w, j)[0], 1e-4);
        EXPECT_NEAR(Vertex(w, N + j)[2], Vertex(w, j)[2], 1e-4);
    }
    EXPECT_EQ(Build(*m, WallSource::CrossSections).tubes.size(), 1u);

    // Splays all along the passage, or too few anywhere, give no outline.
    std::vector<W> flat{Move(0, 0, 0), Leg(0, 10, 0, "cave.a"), Station("cave.a.0", 0, 0, 0),
                        Station("cave.a.1", 0, 10, 0)};
    for (double y : {0.0, 10.0})
        for (double dy : {1.0, 2.0, 3.0}) {
            flat.push_back(Move(0, y, 0));
            flat.push_back(Leg(0, y + dy, 0, "cave.a", model::kLegSplay));
        }
    auto m2 = LoadOk(Write(flat));
    EXPECT_TRUE(Build(*m2, WallSource::Splays).tubes.empty());
}

std::filesystem::path RealData() {
    const char *env = std::getenv("VORDA_REALDATA");
    return env ? env : VORDA_REALDATA_DEFAULT;
}

TEST(Walls, RealFilesMakeClosedTubes) {
    struct Case {
        const char *file;
        WallSource source;
    } cases[] = {{"3d/leckmasongill_v8.3d", WallSource::CrossSections},
                 {"3d/gamswandkar_v8.3d", WallSource::Splays},
                 {"3d/iccc_west_plateau_v8.3d", WallSource::Splays}};
    for (const Case &c : cases) {
        auto path = RealData() / c.file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
        SCOPED_TRACE(c.file);
        auto m = LoadOk(path.string());
        const img_point &o = m->positions[0];
        model::Walls w = model::BuildWalls(*m, c.source, o);
        EXPECT_GT(w.tubes.size(), 0u);
        EXPECT_GT(CheckClosed(w, false), 0);
    }
}

}  // namespace
