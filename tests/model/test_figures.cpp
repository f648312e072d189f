// Survey figures over a tree of surveys of many sizes: each survey's horizontal extent is the
// greatest distance between two stations of it and its subsurveys, whether its points are few
// enough for every pair, fewer than the octagon of the extremes needs, or many, and whether its
// children pass up all their points or their hulls.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"

using namespace builder;

TEST(Figures, HorizontalExtentOfEachSurveyIsTheDiameterOfItsSubtree) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-20000, 20000);
    // Station counts on both sides of the thresholds of every pair (24) and of the octagon
    // (64); some surveys with their points on one line or all at one point.
    const int sizes[] = {1, 2, 5, 24, 25, 40, 63, 64, 65, 200, 1000};
    std::vector<W> items;
    int survey = 0;
    for (const char *branch : {"north", "south", "deep"}) {
        for (int k = 0; k < 9; ++k) {
            const int n = sizes[(survey * 7 + k) % std::size(sizes)];
            const std::string name = std::string("cave.") + branch + ".s" + std::to_string(k);
            const int shape = survey++ % 5;  // 3: collinear, 4: one point
            std::vector<W> stations;
            for (int i = 0; i < n; ++i) {
                double x = coord(rng) / 100.0, y = coord(rng) / 100.0, z = coord(rng) / 1000.0;
                if (shape == 3) y = 2 * x + 1;
                if (shape == 4) x = 12.5, y = -3.25;
                if (i == 0) items.push_back(Move(x, y, z));
                else items.push_back(Leg(x, y, z, name));
                stations.push_back(Station(name + "." + std::to_string(i), x, y, z));
            }
            items.insert(items.end(), stations.begin(), stations.end());
        }
    }
    model::LoadResult r = model::Load(Write(items), nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &m = *r.model;
    ASSERT_GT(m.surveys.size(), 30u);
    for (uint32_t t = 0; t < m.surveys.size(); ++t) {
        // The stations of the survey and its subsurveys: a parent's index is below its children's.
        std::vector<char> in(m.surveys.size(), 0);
        in[t] = 1;
        for (size_t c = t + 1; c < m.surveys.size(); ++c) in[c] = m.surveys[c].parent >= 0 && in[m.surveys[c].parent];
        std::vector<uint32_t> mine;
        for (uint32_t s = 0; s < m.stationCount(); ++s)
            if (in[m.stationSurvey[s]]) mine.push_back(s);
        double brute = 0;
        for (uint32_t a : mine)
            for (uint32_t b : mine)
                brute = std::max(brute, std::hypot(m.positions[a].x - m.positions[b].x, m.positions[a].y - m.positions[b].y));
        EXPECT_EQ(m.surveys[t].stations, mine.size()) << m.surveyName(t);
        EXPECT_NEAR(m.surveys[t].figures.horizontalExtent, brute, 1e-9) << m.surveyName(t);
    }
}
