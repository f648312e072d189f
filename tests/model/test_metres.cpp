// Positions and cross-section sizes kept as whole centimetres where they are, read back bit for
// bit whichever way they are kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "builder.h"
#include "metres.h"
#include "model.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Metres, KeepsCentimetresUntilAValueIsNotOneAndReadsEveryValueBackBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        bool whole;
    } cases[] = {
        {0.0, true},        {1.23, true},         {-5.0, true},         {-0.01, true},
        {21474836.47, true}, {-21474836.46, true}, {1.234, false},       {-0.0, false},
        {0.005, false},     {21474836.48, false},  {1e300, false},       {inf, false},
        {-inf, false},      {std::nan(""), false}, {0.1 + 0.2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        int32_t cm = 0;
        EXPECT_EQ(model::MetreArray::Whole(c.v, cm), c.whole);
        // Whole values before it are kept, and read back the same once the array holds doubles.
        model::MetreArray a;
        a.push_back(12.34);
        a.push_back(c.v);
        a.push_back(-7.5);
        EXPECT_EQ(a.centimetres(), c.whole);
        ASSERT_EQ(a.size(), 3u);
        EXPECT_TRUE(SameBits(a[0], 12.34));
        EXPECT_TRUE(SameBits(a[1], c.v));
        EXPECT_TRUE(SameBits(a[2], -7.5));
    }
}

TEST(Metres, ATextFileOfMillimetresLoadsItsPositionsAsWritten) {
    // The first point is whole centimetres and the second is not: both read as the file says.
    const std::string path = builder::TempPath(".pos");
    std::ofstream(path, std::ios::binary) << "(1.25, 2.00, -3.10) a\n(1.251, -0.004, 1e-9) b\n";
    model::LoadResult r = model::Load(path, nullptr);
    ASSERT_TRUE(r);
    const model::Model &m = *r.model;
    ASSERT_EQ(m.stationCount(), 2u);
    EXPECT_FALSE(m.positions.centimetres());
    const double want[2][3] = {{1.25, 2.00, -3.10}, {1.251, -0.004, 1e-9}};
    for (size_t s = 0; s < 2; ++s) {
        const img_point p = m.positions[s];
        EXPECT_TRUE(SameBits(p.x, want[s][0]) && SameBits(p.y, want[s][1]) && SameBits(p.z, want[s][2])) << s;
    }
}
