// Station names kept as their survey and own level: every name reads back as the file gave it,
// whatever its levels, and a chain of thousands of levels costs memory in proportion to the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"
#include "names.h"

using namespace builder;
using model::kNone;

namespace {

// Names with a leading separator, empty levels, no level at all, and a further name of a point
// in a survey no first name makes (kept whole), with cross-sections by each name, some only
// found once every name is known.
TEST(Names, ReadBackAsTheFileGaveThemAndNameTheirCrossSections) {
    const std::vector<std::string> names = {"x.1", "y.z.1", ".lead", "a..b", "a.", "", "plain", "..", "q.r", "y.z.2"};
    std::vector<W> items = {Move(0, 0, 0), Leg(1, 0, 0, "x")};
    for (size_t i = 0; i < names.size(); ++i) items.push_back(Station(names[i], i == 1 ? 0 : double(i), 0, 0));
    for (const char *x : {"y.z.2", "y.z.1", "a..b", "nothere.1", ".lead", "..", "x.1", "plain", "a."})
        items.push_back(Xsect(x, 1, 1, 1, 1));
    model::LoadResult r = model::Load(Write(items), nullptr);
    ASSERT_TRUE(r);
    const model::Model &m = *r.model;
    ASSERT_EQ(m.nameCount(), names.size());
    model::NameText text(m);
    for (uint32_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(m.name(i), names[i]);
        EXPECT_EQ(text(i), names[i]);
        EXPECT_TRUE(m.nameIs(i, names[i]));
        EXPECT_FALSE(m.nameIs(i, names[i] + "x"));
        EXPECT_FALSE(m.nameIs(i, "." + names[i]));
    }
    // "y.z.1" is the point of "x.1" before any survey y.z: kept whole, yet in that survey.
    EXPECT_EQ(m.nameSurvey[1], kNone);
    EXPECT_TRUE(m.nameIn(1, m.findSurvey("y.z")));
    EXPECT_TRUE(m.nameIn(9, m.findSurvey("y")));
    EXPECT_FALSE(m.nameIn(2, m.findSurvey("x")));
    std::vector<std::string> tied;
    for (size_t x = 0; x < m.xsectCount(); ++x)
        tied.push_back(m.xsectName[x] == kNone ? "none" : m.name(m.xsectName[x]));
    EXPECT_EQ(tied, (std::vector<std::string>{"y.z.2", "y.z.1", "a..b", "none", ".lead", "..", "x.1", "plain", "a."}));
}

// Shortened as survey names are: the last levels within the bound after "…" and the separator,
// the own level whole however long, so that a shortened name never reads as another whole one.
TEST(Names, LongNamesShortenToTheirLastLevels) {
    std::string deep = "cave";
    for (int i = 0; i < 100; ++i) deep += ".level" + std::to_string(i);
    const std::string huge(1000, 'h');
    const std::string dotted = std::string(1, '.').append(model::kShownNameMax, 'r');
    model::LoadResult r = model::Load(Write({Move(0, 0, 0), Leg(1, 0, 0, deep), Station(deep + ".7", 0, 0, 0),
                                             Station("cave." + huge, 1, 0, 0), Station("cave.short", 2, 0, 0),
                                             Station("top." + huge, 3, 0, 0), Station(huge, 4, 0, 0),
                                             Station(dotted, 5, 0, 0)}),
                                      nullptr);
    ASSERT_TRUE(r);
    const model::Model &m = *r.model;
    model::NameText shown(m, model::kShownNameMax);
    const std::string first(shown(0));
    EXPECT_LE(first.size(), model::kShownNameMax + 4);
    EXPECT_EQ(first.rfind("\u2026.", 0), 0u) << first;
    // The full name's tail, after "…" and the separator.
    const std::string whole = m.name(0);
    EXPECT_EQ(whole.substr(whole.size() - (first.size() - 4)), first.substr(4));
    EXPECT_EQ(shown(1), "\u2026." + huge);
    EXPECT_EQ(shown(2), "cave.short");
    EXPECT_EQ(shown(3), "\u2026." + huge);
    EXPECT_EQ(shown(4), huge);
    EXPECT_EQ(shown(5), "\u2026." + std::string(model::kShownNameMax, 'r'));
    EXPECT_EQ(m.name(3), "top." + huge);
    const std::string survey = m.surveyName(m.stationSurvey[0], model::kShownNameMax);
    EXPECT_EQ(survey.rfind("\u2026.", 0), 0u) << survey;
    EXPECT_LE(survey.size(), model::kShownNameMax + 4);
}

// A station at each of 4000 levels of one chain: its full names add up to some 40 MB, the file
// to 80 KB.
TEST(Names, AChainOfThousandsOfLevelsCostsMemoryInProportionToTheFile) {
    std::vector<W> items;
    std::string name;
    for (int i = 0; i < 4000; ++i) {
        name += (i ? ".a" : "a") + std::to_string(i);
        items.push_back(Station(name, i, 0, 0));
    }
    const std::string path = Write(items);
    model::LoadResult r = model::Load(path, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.model->name(3999), name);
    // Each station's own level, not its full name: fewer bytes than the file.
    EXPECT_LT(r.model->nameChars.size(), std::filesystem::file_size(path));
    // And the model within the bound the README gives its outputs.
    EXPECT_LT(r.model->memoryBytes(), 10 * std::filesystem::file_size(path) + 320 * 8000);
}

// Cross-sections of a deep chain written before its stations wait for the end, each name kept
// as a change from the one before, and are then tied to their stations all the same.
TEST(Names, CrossSectionsBeforeTheirStationsOfADeepChainAreTied) {
    std::vector<W> xsects, stations;
    std::string name;
    for (int i = 0; i < 2000; ++i) {
        name += (i ? ".a" : "a") + std::to_string(i);
        xsects.push_back(Xsect(name, 1, 1, 1, 1, i == 1999));
        stations.push_back(Station(name, i, 0, 0));
    }
    xsects.insert(xsects.end(), stations.begin(), stations.end());
    model::LoadResult r = model::Load(Write(xsects), nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r.model->xsectCount(), 2000u);
    for (uint32_t x = 0; x < 2000; ++x) ASSERT_EQ(r.model->xsectStation[x], x);
}

}  // namespace
