// Survey figures made on any number of threads, and when threads cannot start, are the same bit
// for bit as those of the load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "builder.h"
#include "figures.h"
#include "model.h"

using namespace builder;

namespace {

// A cave of some 60 000 stations in 2 400 surveys under three branches: enough work in the
// level of the small surveys for several threads.
std::string ManySurveys() {
    // Each survey's legs go in before its labels. The surveys stand on a 20 m grid and each
    // spreads at most 4 m in x and 6 m in y, so no two surveys share a point.
    std::vector<W> items;
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 800; ++k) {
            const std::string name = "cave.b" + std::to_string(b) + ".s" + std::to_string(k);
            const double x0 = b * 1000 + k % 40 * 20, y0 = k / 40 * 20;
            // As 7 and 40 have no common factor, forty values of k in a row give each size from 10
            // to 49 once, so small and larger surveys are mixed.
            const int n = 10 + (k * 7) % 40;
            std::vector<W> labels;
            for (int i = 0; i < n; ++i) {
                // The cycles of 17, 13 and 9 share no factor, so a survey's points, 49 at most,
                // are all different and each makes a station of its own.
                const double x = x0 + (i * 37 % 17) * 0.25, y = y0 + (i * 11 % 13) * 0.5, z = -(i % 9) * 0.75 - k % 5;
                items.push_back(i == 0 ? Move(x, y, z) : Leg(x, y, z, name, i % 11 == 0 ? 0x04 : 0));
                labels.push_back(Station(name + "." + std::to_string(i), x, y, z, i == n / 2 ? 0x04 : 0));
            }
            items.insert(items.end(), labels.begin(), labels.end());
        }
    return Write(items);
}

// The model as the load leaves it for its figures: only each survey's own legs summed.
model::Model BeforeFigures(const model::Model &loaded) {
    model::Model m = loaded;
    for (model::Survey &s : m.surveys) {
        s.figures = model::Figures{};
        s.legs = s.stations = 0;
    }
    // A sum of doubles depends on its order, so the legs are added in index order; the comparison
    // is of bits.
    for (uint32_t l = 0; l < m.legCount(); ++l)
        model::detail::AddOwnLeg(m.surveys[m.legSurvey[l]], m.legFlags[l], m.legLength(l));
    return m;
}

// The number of thread starts asked for, kept here since the lambda that uses it captures nothing.
// As true means the start fails, it lets starts 0, 7, 14 and so on succeed and fails the six
// between.
std::atomic<int> started{0};

}  // namespace

TEST(FiguresOnThreads, SameFiguresOnAnyThreadsAndWhenThreadsCannotStart) {
    model::LoadResult r = model::Load(ManySurveys(), nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &loaded = *r.model;
    ASSERT_GT(loaded.stationCount(), 50000u);
    const struct {
        const char *what;
        model::detail::FigureThreads how;
    } cases[] = {
        {"one thread", {1, nullptr}},
        {"eight threads", {8, nullptr}},
        {"no thread starts", {8, [] { return true; }}},
        {"only one more thread starts", {8, [] { return started++ % 7 != 0; }}},
    };
    for (const auto &c : cases) {
        model::Model m = BeforeFigures(loaded);
        model::detail::ComputeFigures(m, c.how);
        for (uint32_t t = 0; t < m.surveys.size(); ++t) {
            const model::Survey &a = m.surveys[t], &b = loaded.surveys[t];
            const model::Figures &f = a.figures, &g = b.figures;
            // The doubles are copied out so that memcmp sees neither padding nor the index fields,
            // which are compared on their own below. Unlike ==, it tells -0.0 from 0.0.
            const double mine[] = {f.length, f.splayLength, f.surfaceLength, f.duplicateLength, f.zMin, f.zMax,
                                   f.horizontalExtent, f.min.x, f.min.y, f.min.z, f.max.x, f.max.y, f.max.z};
            const double theirs[] = {g.length, g.splayLength, g.surfaceLength, g.duplicateLength, g.zMin, g.zMax,
                                     g.horizontalExtent, g.min.x, g.min.y, g.min.z, g.max.x, g.max.y, g.max.z};
            ASSERT_EQ(std::memcmp(mine, theirs, sizeof mine), 0) << c.what << ": " << m.surveyName(t);
            ASSERT_EQ(a.stations, b.stations) << c.what;
            ASSERT_EQ(a.legs, b.legs) << c.what;
            ASSERT_EQ(f.highest, g.highest) << c.what;
            ASSERT_EQ(f.lowest, g.lowest) << c.what;
            ASSERT_EQ(f.highestEntrance, g.highestEntrance) << c.what;
        }
    }
}
