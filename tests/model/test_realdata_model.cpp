// The model of the real survey files beside the project: it agrees with a plain read of the
// same file, and its payloads decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "img.h"
#include "model.h"
#include "page_names.h"
#include "testutil.h"
#include "utf8.h"
#include "viewer_api.h"

namespace {

// Collects the regular files directly inside the three folders, without descending further. The
// list is empty when there is no data directory, and the test then skips instead of failing.
std::vector<std::filesystem::path> RealFiles() {
    std::vector<std::filesystem::path> out;
    auto dir = testutil::realdata();
    if (dir.empty()) return out;
    for (const char *sub : {"3d", "plt", "pos"}) {
        // With an error code passed in, a folder that is absent makes is_directory return false
        // rather than throw, so any subset of the three may be present.
        std::error_code ec;
        if (!std::filesystem::is_directory(dir / sub, ec)) continue;
        for (const auto &e : std::filesystem::directory_iterator(dir / sub))
            if (e.is_regular_file()) out.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting makes every run visit the files in the
    // same sequence.
    std::sort(out.begin(), out.end());
    return out;
}

// The reference figures, gathered from the library's items without going through the model.
struct Plain {
    model::ItemCounts items;
    // The negative code that ended the read; it stays 0 when the file could not be opened.
    int last = 0;
    double length = 0;  // every leg with a start point
    std::vector<img_point> labelPoints;
};

// Reads the file item by item, keeping only the current point between items, so that its totals
// are independent of how the model stores stations and legs.
Plain ReadPlain(const std::string &path) {
    Plain r;
    img *pimg = img_open_survey(path.c_str(), nullptr);
    if (!pimg) return r;
    img_point p, cur{0, 0, 0};
    bool have = false;
    for (;;) {
        int code = img_read_item(pimg, &p);
        // Both the normal end and a read error are negative, so the code is kept to tell them
        // apart afterwards.
        if (code < 0) {
            r.last = code;
            break;
        }
        switch (code) {
        case IMG_ITEM_MOVE: ++r.items.moves; cur = p; have = true; break;
        case IMG_ITEM_LINE:
            ++r.items.legs;
            // A move to (0, 0, 0) and a line to (3, 4, 0) add 5. A line before any point is known
            // adds nothing, but its end becomes the start of the next one.
            if (have) r.length += std::sqrt((p.x - cur.x) * (p.x - cur.x) + (p.y - cur.y) * (p.y - cur.y) + (p.z - cur.z) * (p.z - cur.z));
            cur = p;
            have = true;
            break;
        case IMG_ITEM_LABEL: ++r.items.labels; r.labelPoints.push_back(p); break;
        case IMG_ITEM_XSECT: ++r.items.crossSections; break;
        case IMG_ITEM_XSECT_END: ++r.items.crossSectionEnds; break;
        case IMG_ITEM_ERROR_INFO: ++r.items.errorInfo; break;
        }
    }
    img_close(pimg);
    return r;
}

}  // namespace

TEST(RealDataModel, EveryFileAgreesWithAPlainReadAndItsPayloadsDecode) {
    const auto files = RealFiles();
    if (files.empty()) GTEST_SKIP() << "no real survey files here";
    int loaded = 0;
    for (const auto &path : files) {
        SCOPED_TRACE(path.filename().string());
        model::LoadResult r = model::Load(path.string(), nullptr);
        Plain plain = ReadPlain(path.string());
        if (!r) {
            // Files the library does not open are not this test's business.
            continue;
        }
        ++loaded;
        const model::Model &m = *r.model;
        // Only IMG_ITEM_STOP means the whole file was read; after any other ending the model must
        // report itself incomplete, while the counts below must still agree.
        EXPECT_EQ(m.status.complete, plain.last == IMG_ITEM_STOP);
        EXPECT_EQ(m.items.moves, plain.items.moves);
        EXPECT_EQ(m.items.legs, plain.items.legs);
        EXPECT_EQ(m.items.labels, plain.items.labels);
        EXPECT_EQ(m.items.crossSections, plain.items.crossSections);
        EXPECT_EQ(m.items.crossSectionEnds, plain.items.crossSectionEnds);
        EXPECT_EQ(m.items.errorInfo, plain.items.errorInfo);
        EXPECT_EQ(m.nameCount(), plain.items.labels);

        // Every leg end and label is one of the stations, and the lengths add up.
        for (uint32_t e : m.legEnds) ASSERT_LT(e, m.stationCount());
        for (uint32_t t : m.stationSurvey) ASSERT_LT(t, m.surveys.size());
        for (uint32_t t : m.legSurvey) ASSERT_LT(t, m.surveys.size());
        for (uint32_t s : m.xsectStation) ASSERT_TRUE(s == model::kNone || s < m.stationCount());
        const model::Figures &f = m.figures();
        // Each leg counts in the length or in at least one of the flagged figures.
        EXPECT_GE(f.length + f.splayLength + f.surfaceLength + f.duplicateLength + 1e-6, plain.length);
        EXPECT_LE(f.length, plain.length + 1e-6);
        double sum = 0;
        for (uint32_t l = 0; l < m.legCount(); ++l) sum += m.legLength(l);
        // The tolerance grows with the length, since rounding does: 0.05 for a total of 50000, and
        // never below 1e-6.
        EXPECT_NEAR(sum, plain.length, 1e-6 * std::max(1.0, plain.length));
        // Entry 0 is the root survey, whose totals take in the whole file.
        EXPECT_EQ(m.surveys[0].stations, m.stationCount());
        EXPECT_EQ(m.surveys[0].legs, m.legCount());
        if (m.stationCount()) {
            EXPECT_LE(f.zMin, f.zMax);
            EXPECT_GE(f.horizontalExtent, 0);
            // No two points lie further apart than the diagonal of their bounding box: 30 by 40
            // allows at most 50.
            EXPECT_LE(f.horizontalExtent, std::hypot(f.max.x - f.min.x, f.max.y - f.min.y) + 1e-6);
        }

        std::string bin = web::ModelBin(m);
        uint32_t total;
        // The payload states its own total size at byte 100; it is copied out because a string's
        // bytes need not be aligned for a uint32_t.
        std::memcpy(&total, bin.data() + 100, 4);
        EXPECT_EQ(total, bin.size());
        auto survey = nlohmann::json::parse(web::SurveyJson(m));
        EXPECT_EQ(survey["surveys"].size(), m.surveys.size());
        auto names = nlohmann::json::parse(web::NamesJson(m));
        ASSERT_EQ(names["levels"].size(), m.stationCount());
        // Every name as the page makes it from the names' surveys and levels.
        for (uint32_t s = 0; s < m.stationCount(); ++s)
            EXPECT_EQ(PageName(survey["surveys"], names["surveys"][s], names["levels"][s], m.separator),
                      model::ValidUtf8(m.stationNameOf(s)))
                << s;
    }
    // Files that do not load are skipped above, so without this the test would pass having
    // compared nothing.
    EXPECT_GT(loaded, 0);
}
