// Survey figures of a parent with many subsurveys: a child whose points all lie inside the
// parent's octagon of extremes is left out of its hull as a whole, and the stations of a file
// that does not name them survey by survey are grouped first; either way each survey's figures
// are those of all its stations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"

using namespace builder;

namespace {

struct Pt3 {
    double x, y, z;
};

// The children of cave.big: most a small cluster near the middle, one right inside the edge of
// the parent's octagon from (100, 0) to (70.71, 70.71), one reaching far out beyond the ring, one
// from the middle to beyond an edge; cave.big's own stations on a ring of radius 100.
std::vector<std::vector<Pt3>> Children() {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> jitter(-300, 300);
    std::vector<std::vector<Pt3>> kids;
    for (int c = 0; c < 120; ++c) {
        std::vector<Pt3> k;
        const double cx = (c % 11 - 5) * 9.0, cy = (c / 11 - 5) * 9.0;
        for (int i = 0; i < 3 + c % 30; ++i) k.push_back({cx + jitter(rng) / 100.0, cy + jitter(rng) / 100.0, c + i / 10.0});
        kids.push_back(k);
    }
    kids.push_back({{99.99, 0.01, 1}, {85.35, 35.34, 2}, {90, 20, 3}});
    kids.push_back({{1, 2, 5}, {3, 1, 6}, {-150, -140, 7}});  // the far point: the diameter
    kids.push_back({{0, 0, 8}, {95, 60, 9}});
    return kids;
}

std::vector<Pt3> Ring() {
    std::vector<Pt3> ring;
    for (int i = 0; i < 72; ++i) {
        const double a = i * 5 * M_PI / 180;
        ring.push_back({std::round(100 * std::cos(a) * 100) / 100, std::round(100 * std::sin(a) * 100) / 100, -i / 10.0});
    }
    return ring;
}

// The cave with each survey's stations together, or with the children's legs taken in turn,
// a leg of each, so that stations of different surveys alternate in the file.
std::string Cave(bool interleaved) {
    const auto kids = Children();
    const auto ring = Ring();
    std::vector<W> items;
    auto legsOf = [&](const std::vector<Pt3> &pts, const std::string &name, size_t from, size_t to) {
        for (size_t i = from; i < to && i < pts.size(); ++i) {
            if (i == 0) items.push_back(Move(pts[0].x, pts[0].y, pts[0].z));
            else items.push_back(Leg(pts[i].x, pts[i].y, pts[i].z, name));
        }
    };
    auto name = [](size_t c) { return "cave.big.c" + std::to_string(c); };
    legsOf(ring, "cave.big", 0, ring.size());
    if (interleaved) {
        for (size_t i = 0; i < 40; ++i)
            for (size_t c = 0; c < kids.size(); ++c) {
                // Each leg from the child's station before, so that a turn of one child goes on
                // where it stopped.
                if (i > 0 && i < kids[c].size()) items.push_back(Move(kids[c][i - 1].x, kids[c][i - 1].y, kids[c][i - 1].z));
                legsOf(kids[c], name(c), i, i + 1);
            }
    } else {
        for (size_t c = 0; c < kids.size(); ++c) legsOf(kids[c], name(c), 0, kids[c].size());
    }
    for (size_t i = 0; i < ring.size(); ++i) items.push_back(Station("cave.big.r" + std::to_string(i), ring[i].x, ring[i].y, ring[i].z));
    for (size_t c = 0; c < kids.size(); ++c)
        for (size_t i = 0; i < kids[c].size(); ++i)
            items.push_back(Station(name(c) + "." + std::to_string(i), kids[c][i].x, kids[c][i].y, kids[c][i].z));
    return Write(items);
}

}  // namespace

TEST(FiguresOfChildren, EachSurveyHasTheFiguresOfAllItsStationsWhateverTheirOrder) {
    std::vector<double> extents[2];
    for (bool interleaved : {false, true}) {
        model::LoadResult r = model::Load(Cave(interleaved), nullptr);
        ASSERT_TRUE(r) << r.error.reason;
        const model::Model &m = *r.model;
        bool ordered = true;
        for (size_t s = 1; s < m.stationCount(); ++s) ordered = ordered && m.stationSurvey[s - 1] <= m.stationSurvey[s];
        ASSERT_EQ(ordered, !interleaved);
        for (uint32_t t = 0; t < m.surveys.size(); ++t) {
            std::vector<char> in(m.surveys.size(), 0);
            in[t] = 1;
            for (size_t c = t + 1; c < m.surveys.size(); ++c) in[c] = m.surveys[c].parent >= 0 && in[m.surveys[c].parent];
            double brute = 0;
            uint32_t highest = model::kNone, lowest = model::kNone, count = 0;
            for (uint32_t a = 0; a < m.stationCount(); ++a) {
                if (!in[m.stationSurvey[a]]) continue;
                ++count;
                const img_point p = m.positions[a];
                if (highest == model::kNone || p.z > m.positions[highest].z) highest = a;
                if (lowest == model::kNone || p.z < m.positions[lowest].z) lowest = a;
                for (uint32_t b = 0; b < m.stationCount(); ++b)
                    if (in[m.stationSurvey[b]]) brute = std::max(brute, std::hypot(p.x - m.positions[b].x, p.y - m.positions[b].y));
            }
            const model::Survey &s = m.surveys[t];
            EXPECT_EQ(s.stations, count) << m.surveyName(t);
            EXPECT_NEAR(s.figures.horizontalExtent, brute, 1e-9) << m.surveyName(t);
            if (count == 0) continue;
            EXPECT_EQ(m.positions[s.figures.highest].z, m.positions[highest].z) << m.surveyName(t);
            EXPECT_EQ(m.positions[s.figures.lowest].z, m.positions[lowest].z) << m.surveyName(t);
            extents[interleaved].push_back(s.figures.horizontalExtent);
        }
        const uint32_t big = m.findSurvey("cave.big");
        ASSERT_NE(big, model::kNone);
        // From the ring's far side to the far point of one child.
        EXPECT_GT(m.surveys[big].figures.horizontalExtent, 280);
    }
    EXPECT_EQ(extents[0], extents[1]);
}
