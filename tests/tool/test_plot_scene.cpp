// The page of survey plot as the writers get it: stations whose coordinates are not numbers
// (a text file may hold "nan" or "inf") leave no segment or dot, so that no writer has to look.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "demo.h"
#include "model.h"
#include "plot.h"
#include "plot_scene.h"
#include "plot_svg.h"

namespace {

std::unique_ptr<model::Model> loadText(const std::string &text) {
    FILE *f = std::tmpfile();
    EXPECT_TRUE(f);
    if (!f) return nullptr;
    std::fputs(text.c_str(), f);
    std::rewind(f);
    model::LoadResult r = model::LoadStream(f, "cave.plt", nullptr);
    std::fclose(f);
    EXPECT_TRUE(r);
    return r ? std::move(r.model) : nullptr;
}

TEST(PlotScene, StationsWithoutAPlaceLeaveNothingOnThePage) {
    // Five stations in a line: A3 has no northing, A4 no height. In plan A3's two legs go; in
    // elevation A4's do.
    std::unique_ptr<model::Model> m = loadText(
        "Z 0 100 0 100 0 100\nSCAVE\nNA D 1 1 1990 C trip\n"
        "M 0 0 0 SA1 P 1 2 3 4\nD 10 20 30 SA2 P 1 1 1 1\nD nan 22 28 SA3 P 1 1 1 1\n"
        "D 14 25 inf SA4 P 1 1 1 1\nD 16 28 26 SA5\n");
    ASSERT_TRUE(m);
    for (bool elevation : {false, true}) {
        SCOPED_TRACE(elevation ? "elevation" : "plan");
        survey::PlotOptions opt;
        opt.elevation = elevation;
        opt.title = "cave";
        survey::plot::Scene sc;
        std::string err;
        ASSERT_TRUE(survey::plot::BuildScene(*m, opt, true, sc, err)) << err;
        size_t legs = 0, segments = 0;
        for (const survey::plot::Stroke &s : sc.strokes) {
            for (float v : s.seg) EXPECT_TRUE(std::isfinite(v)) << s.group;
            segments += s.seg.size() / 4;
            if (std::string(s.group) == "legs") legs += s.seg.size() / 4;
        }
        for (float v : sc.dots) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(legs, 2u);
        EXPECT_EQ(sc.dots.size(), 2 * 4u);
        EXPECT_EQ(sc.segments, segments);

        FILE *out = std::tmpfile();
        ASSERT_TRUE(out);
        ASSERT_TRUE(survey::plot::WriteSvg(sc, out, {}));
        std::string svg(static_cast<size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        ASSERT_EQ(std::fread(svg.data(), 1, svg.size(), out), svg.size());
        std::fclose(out);
        for (const char *bad : {"nan", "inf"}) EXPECT_EQ(svg.find(bad), std::string::npos) << bad;
    }
}

TEST(PlotScene, PartsSideBySideMakeThePageOfOne) {
    // The demo cave has legs of every kind, walls in runs and unnamed stations; cut into parts
    // that do not fall where its runs do.
    // Named for this process: another run of the tests may be writing beside it.
    const std::string path = testing::TempDir() + "plot-scene-demo-" + std::to_string(getpid()) + ".3d";
    survey::DemoOptions demo;
    demo.stations = 3000;
    std::string err;
    ASSERT_TRUE(survey::WriteDemoFile(path, demo, err)) << err;
    model::LoadResult r = model::Load(path, nullptr);
    std::remove(path.c_str());
    ASSERT_TRUE(r);
    for (bool elevation : {false, true}) {
        survey::PlotOptions opt;
        opt.elevation = elevation;
        survey::plot::Scene one;
        ASSERT_TRUE(survey::plot::BuildScene(*r.model, opt, true, one, err, 1)) << err;
        ASSERT_GT(one.strokes.size(), 10u);
        ASSERT_GT(one.strokes[0].seg.size(), 1000u) << "walls";
        for (unsigned parts : {2u, 3u, 8u}) {
            survey::plot::Scene many;
            ASSERT_TRUE(survey::plot::BuildScene(*r.model, opt, true, many, err, parts)) << err;
            ASSERT_EQ(many.strokes.size(), one.strokes.size()) << parts << " parts";
            for (size_t k = 0; k < one.strokes.size(); ++k) {
                EXPECT_EQ(many.strokes[k].r, one.strokes[k].r);
                EXPECT_EQ(many.strokes[k].width, one.strokes[k].width);
                EXPECT_EQ(many.strokes[k].seg, one.strokes[k].seg) << parts << " parts, stroke " << k;
            }
            EXPECT_EQ(many.dots, one.dots) << parts << " parts";
            EXPECT_EQ(many.segments, one.segments);
        }
    }
}

}  // namespace
