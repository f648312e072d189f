// What the survey tool asks of the model beyond the viewer: the stations at the top, the bottom
// and the highest entrance, the items of one survey counted as a file of it alone would hold
// them, and items one at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder.h"
#include "item_reader.h"
#include "model.h"

using namespace builder;
using model::kNone;

namespace {

// Two surveys, north and south, with cross-sections and error information. In north the
// splay's end is the highest point, the entrance n.1 is not: depth is from the entrance.
std::vector<W> TwoSurveys() {
    return {
        Move(0, 0, 10),
        Leg(10, 0, 5, "cave.north"),
        Leg(20, 0, 0, "cave.north"),
        Move(10, 0, 5),
        Leg(10, 0, 30, "cave.north", model::kLegSplay),
        Move(20, 0, 0),
        Leg(20, 5, -4, "cave.south"),
        Move(100, 100, -50),
        Leg(101, 100, -50, "cave.south"),
        Station("cave.north.1", 0, 0, 10, 0x04),
        Station("cave.north.2", 10, 0, 5),
        Station("cave.north.3", 20, 0, 0),
        Station("cave.south.1", 20, 0, 0),
        Station("cave.south.2", 20, 5, -4),
        Station("cave.south.3", 100, 100, -50),
        Station("cave.south.4", 101, 100, -50, 0x04),
        Xsect("cave.north.1", 1, 1, 1, 1),
        Xsect("cave.north.2", 1, 1, 1, 1),
        Xsect("cave.south.1", 1, 1, 1, 1, true),
        Xsect("cave.south.2", 1, 1, 1, 1, true),
        Errors(3, 25, 0.1, 0.1, 0.1),
    };
}

}  // namespace

TEST(ModelForTool, HighestLowestAndEntranceStationsPerSurvey) {
    model::LoadResult r = model::Load(Write(TwoSurveys()), nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &m = *r.model;
    auto nameAt = [&](uint32_t s) { return s == kNone ? std::string("none") : std::string(m.stationNameOf(s)); };
    const model::Figures &all = m.figures();
    EXPECT_DOUBLE_EQ(m.positions[all.highest].z, 30);
    EXPECT_EQ(nameAt(all.lowest), "cave.south.3");
    // Of the two entrances the higher one.
    EXPECT_EQ(nameAt(all.highestEntrance), "cave.north.1");
    const model::Figures &south = m.surveys[m.findSurvey("cave.south")].figures;
    EXPECT_EQ(nameAt(south.highestEntrance), "cave.south.4");
    EXPECT_EQ(nameAt(south.lowest), "cave.south.3");
    // n.3 and s.1 are one point: its first name is north's.
    EXPECT_EQ(nameAt(south.highest), "cave.south.2");

    model::LoadResult none = model::Load(Write({Move(0, 0, 0), Leg(1, 0, 0)}), nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none.model->figures().highestEntrance, kNone);
    EXPECT_NE(none.model->figures().highest, kNone);
}

TEST(ModelForTool, CountItemsCoversOneSurveyAlone) {
    model::LoadResult r = model::Load(Write(TwoSurveys()), nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &m = *r.model;
    struct Case {
        const char *survey;
        uint64_t moves, legs, labels, xsects, ends;
    } cases[] = {
        {"cave.north", 2, 3, 3, 2, 1},  // the run goes on into south: it ends for north
        {"cave.south", 2, 2, 4, 2, 2},
        {"cave", 4, 5, 7, 4, 2},
        {"", 4, 5, 7, 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.survey);
        uint32_t t = m.findSurvey(c.survey);
        ASSERT_NE(t, kNone);
        model::ItemCounts n = model::CountItems(m, t);
        EXPECT_EQ(n.moves, c.moves);
        EXPECT_EQ(n.legs, c.legs);
        EXPECT_EQ(n.labels, c.labels);
        EXPECT_EQ(n.crossSections, c.xsects);
        EXPECT_EQ(n.crossSectionEnds, c.ends);
        EXPECT_EQ(n.errorInfo, 0u);
    }
}

TEST(ModelForTool, ItemReaderGivesWhatTheLibraryGives) {
    std::string path = Write(TwoSurveys());
    model::LoadError error;
    auto reader = model::ItemReader::Open(path, "cave.south", error);
    ASSERT_TRUE(reader) << error.reason;
    EXPECT_EQ(reader->header().title, "south");
    EXPECT_EQ(reader->header().cs.value_or(""), "EPSG:32633");
    img *pimg = img_open_survey(path.c_str(), "cave.south");
    ASSERT_NE(pimg, nullptr);
    img_point p{0, 0, 0};
    model::Item it;
    int code;
    while ((code = img_read_item(pimg, &p)) >= 0) {
        ASSERT_TRUE(reader->next(it));
        EXPECT_EQ(it.code, code);
        EXPECT_EQ(it.flags, pimg->flags);
        if (code == IMG_ITEM_LABEL || code == IMG_ITEM_XSECT) {
            EXPECT_EQ(it.label, pimg->label);
        }
        if (code == IMG_ITEM_XSECT) {
            EXPECT_EQ(it.l, pimg->l);
        }
        if (code == IMG_ITEM_ERROR_INFO) {
            EXPECT_EQ(it.nLegs, pimg->n_legs);
        }
        if (code <= IMG_ITEM_LABEL) {
            EXPECT_EQ(it.p.x, p.x);
            EXPECT_EQ(it.p.z, p.z);
        }
    }
    img_close(pimg);
    EXPECT_FALSE(reader->next(it));
    EXPECT_TRUE(reader->status().complete);

    EXPECT_FALSE(model::ItemReader::Open(path + ".missing", nullptr, error));
    EXPECT_EQ(error.reason, "no such file");
}
