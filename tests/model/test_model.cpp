// The model of small surveys written with the library's writer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"

using namespace builder;
using model::kNone;

namespace {

// A cut file still counts as loaded here, its damage being told in status. EXPECT is used because
// ASSERT cannot return from a function with a result, so a failed load may give null and callers
// must check the pointer before using it.
std::unique_ptr<model::Model> LoadOk(const std::string &path, const char *prefix = nullptr) {
    model::LoadResult r = model::Load(path, prefix);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

// In station order; a station without a label gives an empty string, so that positions in the list
// remain station indexes.
std::vector<std::string> Names(const model::Model &m) {
    std::vector<std::string> out;
    for (uint32_t s = 0; s < m.stationCount(); ++s) out.emplace_back(m.stationNameOf(s));
    return out;
}

std::vector<std::string> SurveyNames(const model::Model &m) {
    std::vector<std::string> out;
    for (uint32_t t = 0; t < m.surveys.size(); ++t) out.push_back(m.surveyName(t));
    return out;
}

// A small cave: a traverse a-b-c in survey cave.upper, a side passage from b to d in
// cave.lower, a splay at c, a duplicate leg a-b, and a surface leg from a.
std::vector<W> SmallCave() {
    // Stations are numbered as their points are first met, so a, b, c, d, the splay's end and e
    // are 0 to 5. The tests below rely on these numbers, and on the order of the legs: moving an
    // item here changes their expected values.
    return {
        Move(0, 0, 0),
        Leg(3, 4, 0, "cave.upper"),    // a-b, 5 m
        Leg(3, 4, -12, "cave.upper"),  // b-c, 12 m
        Move(3, 4, 0),
        Leg(3, 10, 0, "cave.lower"),  // b-d, 6 m
        Move(3, 4, -12),
        Leg(4, 4, -12, "cave.upper", model::kLegSplay),  // c-splay end, 1 m
        Move(0, 0, 0),
        Leg(3, 4, 0, "cave.upper", model::kLegDuplicate),  // a-b again, 5 m
        Move(0, 0, 0),
        Leg(0, -2, 0, "cave", model::kLegSurface),  // a-e, 2 m
        Station("cave.upper.a", 0, 0, 0, 0x04 | 0x01),
        Station("cave.upper.b", 3, 4, 0, 0x02),
        Station("cave.upper.c", 3, 4, -12, 0x02),
        Station("cave.lower.d", 3, 10, 0, 0x02),
        Station("cave.lower.0", 3, 4, 0, 0x08),  // b again, exported to the other survey
        Station("cave.e", 0, -2, 0, 0x01),
    };
}

}  // namespace

TEST(Model, LegsMeetAtSharedStationsAndEveryNameIsKept) {
    auto m = LoadOk(Write(SmallCave()));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->status.complete);
    // a, b, c, d, the splay's end, e.
    ASSERT_EQ(m->stationCount(), 6u);
    ASSERT_EQ(m->legCount(), 6u);
    // Two entries for each leg, its start and its end: 1, 3 is b-d, taken up again by a move to b,
    // and 2, 4 is the splay from c. The duplicate leg gives 0, 1 a second time rather than new
    // stations.
    const std::vector<uint32_t> ends = {0, 1, 1, 2, 1, 3, 2, 4, 0, 1, 0, 5};
    EXPECT_EQ(m->legEnds, ends);
    EXPECT_EQ(Names(*m), (std::vector<std::string>{"cave.upper.a", "cave.upper.b", "cave.upper.c", "cave.lower.d",
                                                   "", "cave.e"}));
    auto b = m->stationNames(1);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], "cave.upper.b");
    EXPECT_EQ(b[1], "cave.lower.0");
    // Flags are ORed over the labels; the splay's end has no name.
    EXPECT_EQ(m->stationFlags[0], 0x05);
    EXPECT_EQ(m->stationFlags[1], 0x0a);
    EXPECT_EQ(m->stationFlags[4], model::kStationUnnamed);
    EXPECT_EQ(m->items.moves, 5u);
    EXPECT_EQ(m->items.legs, 6u);
    EXPECT_EQ(m->items.labels, 6u);
    EXPECT_EQ(m->title, "cave");
    // SmallCave gives neither title nor coordinate system; these are what the builder's Write puts
    // in by itself.
    EXPECT_EQ(m->cs.value_or(""), "EPSG:32633");
    EXPECT_EQ(m->version, 8);
}

TEST(Model, LengthsLeaveOutSplayDuplicateAndSurfaceLegsAndCountEachApart) {
    auto m = LoadOk(Write(SmallCave()));
    ASSERT_TRUE(m);
    const model::Figures &f = m->figures();
    EXPECT_DOUBLE_EQ(f.length, 5 + 12 + 6);
    EXPECT_DOUBLE_EQ(f.splayLength, 1);
    EXPECT_DOUBLE_EQ(f.duplicateLength, 5);
    EXPECT_DOUBLE_EQ(f.surfaceLength, 2);
    EXPECT_DOUBLE_EQ(f.zMin, -12);
    EXPECT_DOUBLE_EQ(f.zMax, 0);
    // Farthest apart in plan: e (0,-2) and d (3,10).
    EXPECT_DOUBLE_EQ(f.horizontalExtent, std::hypot(3.0, 12.0));
    // The lowest y is that of e, reached only by the surface leg, and the highest x is that of the
    // splay's end. Legs left out of the length still widen the bounds.
    EXPECT_DOUBLE_EQ(f.min.y, -2);
    EXPECT_DOUBLE_EQ(f.max.x, 4);

    // A leg with two of the flags counts in each of their figures and not in the length.
    auto both = LoadOk(Write({Move(0, 0, 0), Leg(2, 0, 0, "", model::kLegSplay | model::kLegDuplicate)}));
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->figures().length, 0);
    EXPECT_DOUBLE_EQ(both->figures().splayLength, 2);
    EXPECT_DOUBLE_EQ(both->figures().duplicateLength, 2);
}

TEST(Model, SurveyTreeFromNamesAndLegLabelsWithFiguresOfSubsurveysIncluded) {
    auto m = LoadOk(Write(SmallCave()));
    ASSERT_TRUE(m);
    // The root, with the empty name, comes first. The first leg's label brings in cave and
    // cave.upper, and cave.lower follows with the third leg.
    EXPECT_EQ(SurveyNames(*m), (std::vector<std::string>{"", "cave", "cave.upper", "cave.lower"}));
    uint32_t cave = m->findSurvey("cave"), upper = m->findSurvey("cave.upper"), lower = m->findSurvey("cave.lower");
    ASSERT_NE(cave, kNone);
    ASSERT_NE(upper, kNone);
    ASSERT_NE(lower, kNone);
    EXPECT_EQ(m->surveys.size(), 4u);
    EXPECT_EQ(m->findSurvey("cave.side"), kNone);
    EXPECT_EQ(m->surveys[upper].parent, static_cast<int32_t>(cave));
    EXPECT_EQ(m->surveys[cave].parent, 0);
    EXPECT_EQ(m->surveys[upper].label, "upper");
    // A parent stands before its children, so one pass in index order meets every parent first.
    // The loop starts at 1 because the root has no parent to compare.
    for (uint32_t t = 1; t < m->surveys.size(); ++t) EXPECT_LT(static_cast<uint32_t>(m->surveys[t].parent), t);

    // Stations: a b c in upper, d in lower, e in cave, the splay's end with its leg in upper.
    EXPECT_EQ(m->stationSurvey, (std::vector<uint32_t>{upper, upper, upper, lower, upper, cave}));
    // Legs take the survey of their own label, so b-d belongs to lower although b is a station of
    // upper.
    EXPECT_EQ(m->legSurvey, (std::vector<uint32_t>{upper, upper, lower, upper, upper, cave}));
    // These counts take in the surveys below: upper has a, b, c and the splay's end, and cave adds
    // d from lower and its own e to make 6.
    EXPECT_EQ(m->surveys[upper].stations, 4u);
    EXPECT_EQ(m->surveys[upper].legs, 4u);
    EXPECT_EQ(m->surveys[cave].stations, 6u);
    EXPECT_EQ(m->surveys[cave].legs, 6u);
    EXPECT_EQ(m->surveys[0].stations, 6u);
    EXPECT_DOUBLE_EQ(m->surveys[upper].figures.length, 17);
    EXPECT_DOUBLE_EQ(m->surveys[lower].figures.length, 6);
    EXPECT_DOUBLE_EQ(m->surveys[cave].figures.length, 23);
    EXPECT_DOUBLE_EQ(m->surveys[cave].figures.surfaceLength, 2);
    // Only d is a station of lower, b being counted in upper despite its second name cave.lower.0.
    // So lower has a leg of 6 m but a single point, and its horizontal extent is 0.
    EXPECT_DOUBLE_EQ(m->surveys[lower].figures.zMin, 0);
    EXPECT_DOUBLE_EQ(m->surveys[upper].figures.zMin, -12);
    EXPECT_DOUBLE_EQ(m->surveys[lower].figures.horizontalExtent, 0);
    // From a at (0, 0) to the splay's end at (4, 4), about 5.66 m; b and c, both at (3, 4) in
    // plan, are only 5 m from a.
    EXPECT_DOUBLE_EQ(m->surveys[upper].figures.horizontalExtent, std::hypot(4.0, 4.0));
}

TEST(Model, SurveyFilterKeepsOneSurveyWithNamesRelativeToIt) {
    auto m = LoadOk(Write(SmallCave()), "cave.upper");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->surveyFilter, "cave.upper");
    EXPECT_EQ(m->legCount(), 4u);
    // The labels of a, b and c; cave.lower.0 is at b's point too but lies outside the filter.
    EXPECT_EQ(m->items.labels, 3u);
    std::vector<std::string> names;
    // The splay's end has no name and is passed over.
    for (uint32_t s = 0; s < m->stationCount(); ++s)
        if (m->stationName[s] != kNone) names.emplace_back(m->stationNameOf(s));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    // The filter's own survey is the root.
    EXPECT_EQ(m->surveys.size(), 1u);
    // Legs a-b and b-c, 5 + 12; the duplicate a-b is counted apart, as in an unfiltered load.
    EXPECT_DOUBLE_EQ(m->figures().length, 17);
    EXPECT_DOUBLE_EQ(m->figures().duplicateLength, 5);
}

TEST(Model, FileCutPartWayKeepsWhatWasReadAndSaysWhere) {
    std::vector<W> items;
    for (int i = 0; i < 200; ++i) {
        // The move goes to where the pen already is, so the legs still form one line of 201
        // stations, with moves spread through the file.
        if (i % 20 == 0) items.push_back(Move(i, 0, 0));
        items.push_back(Leg(i + 1, 0, 0, "cave"));
    }
    for (int i = 0; i <= 200; ++i) items.push_back(Station("cave." + std::to_string(i), i, 0, 0));
    std::string path = Write(items);
    auto full = LoadOk(path);
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->status.complete);

    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The cuts go from losing most of the file to losing its last byte alone, which must be
    // noticed too.
    for (size_t cut : {bytes.size() / 3, bytes.size() * 3 / 4, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        std::string cutPath = TempPath();
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the load below opens it.
        std::ofstream(cutPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
        auto m = LoadOk(cutPath);
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->status.complete);
        EXPECT_EQ(m->status.code, IMG_BADFORMAT);
        EXPECT_EQ(m->status.reason, "damaged or truncated data");
        // Items are counted from one: with n items read whole, the load stopped at item n + 1.
        EXPECT_EQ(m->status.stoppedAt, m->items.total() + 1);
        EXPECT_GT(m->items.total(), 0u);
        // What was read is the start of the whole: same stations, legs and names.
        ASSERT_LE(m->stationCount(), full->stationCount());
        ASSERT_LE(m->legCount(), full->legCount());
        for (uint32_t s = 0; s < m->stationCount(); ++s) {
            EXPECT_EQ(m->positions[s].x, full->positions[s].x);
            // A cut among the labels leaves stations whose legs were read but whose names were
            // not, so only named ones are compared.
            if (m->stationName[s] != kNone) {
                EXPECT_EQ(m->stationNameOf(s), full->stationNameOf(s));
            }
        }
        for (size_t i = 0; i < 2 * m->legCount(); ++i) EXPECT_EQ(m->legEnds[i], full->legEnds[i]);
    }
}

TEST(Model, CrossSectionsTieToStationsByNameAndEndTheirRuns) {
    auto m = LoadOk(Write({
        Move(0, 0, 0), Leg(1, 0, 0, "c"), Leg(2, 0, 0, "c"),
        Station("c.1", 0, 0, 0), Station("c.2", 1, 0, 0), Station("c.3", 2, 0, 0),
        Xsect("c.1", 1, 2, 3, 4), Xsect("c.2", 0.5, -1, 2, 1, true),
        Xsect("c.9", 1, 1, 1, 1),  // no such station
        Xsect("c.3", 1, 1, 1, 1),  // its run ends with the file
    }));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->xsectStation, (std::vector<uint32_t>{0, 1, kNone, 2}));
    // The second section ends its run by an explicit end and the fourth by being the last in the
    // file. The third has no station but still holds its place in every array.
    EXPECT_EQ(m->xsectFlags, (std::vector<uint8_t>{0, model::kXsectLast, 0, model::kXsectLast}));
    ASSERT_EQ(m->xsectLrud.size(), 16u);
    // Four sizes are kept for each section, so 4 and 5 are the first two of section 1. The -1
    // written there need only come back negative.
    EXPECT_DOUBLE_EQ(m->xsectLrud[4], 0.5);
    EXPECT_LT(m->xsectLrud[5], 0);
    EXPECT_EQ(m->items.crossSections, 4u);
    // Only the end written in the file is counted, not the one implied by the end of the file.
    EXPECT_EQ(m->items.crossSectionEnds, 1u);
}

// Cross-sections are tied as they come while their names are already known, and at the end
// from the first that is not: both give the same stations.
TEST(Model, CrossSectionsBeforeTheirLabelsTieAtTheEnd) {
    auto m = LoadOk(Write({
        Move(0, 0, 0), Leg(1, 0, 0, "c"), Leg(2, 0, 0, "c"),
        Station("c.1", 0, 0, 0),
        Xsect("c.1", 1, 1, 1, 1),  // known
        Xsect("c.2", 1, 1, 1, 1),  // labelled later
        Xsect("c.1", 2, 2, 2, 2), Xsect("c.3", 1, 1, 1, 1, true),
        Station("c.2", 1, 0, 0), Station("c.3", 2, 0, 0),
    }));
    ASSERT_TRUE(m);
    // c.2 is unknown when its section comes, so that one and those after it wait for the labels,
    // even the second c.1, whose name is known by then.
    EXPECT_EQ(m->xsectStation, (std::vector<uint32_t>{0, 1, 0, 2}));
    // Index 8 is the first size of the third section, 2 * 4: the late tying leaves sizes with
    // their own sections.
    EXPECT_EQ(m->xsectLrud[8], 2);
}

TEST(Model, DatesStylesAndErrorInformation) {
    const time_t day = 86400;
    auto m = LoadOk(Write({
        Move(0, 0, 0),
        Styled(Dated(Leg(1, 0, 0, "c"), 19000 * day, 19002 * day), 1),
        Styled(Leg(2, 0, 0, "c"), 0),
        Dated(Leg(3, 0, 0, "c"), -1 * day, -1 * day),
        Errors(3, 3.0, 0.1, 0.2, 0.3),
    }));
    ASSERT_TRUE(m);
    // A first and a last day for each leg, with 1970-01-01 as day 25567. The undated leg has -1
    // twice, while a date one day before 1970 is 25566 and so cannot be taken for undated.
    EXPECT_EQ(m->legDays, (std::vector<int32_t>{25567 + 19000, 25567 + 19002, -1, -1, 25566, 25566}));
    EXPECT_EQ(m->legStyle[0], 1);
    EXPECT_EQ(m->legStyle[1], 0);
    ASSERT_TRUE(m->dayRange);
    // The range covers dated legs only; the undated leg's -1 would otherwise be its start.
    EXPECT_EQ(m->dayRange->first, 25566);
    EXPECT_EQ(m->dayRange->second, 25567 + 19002);
    ASSERT_EQ(m->errors.size(), 1u);
    EXPECT_EQ(m->errors[0].legs, 3);
    EXPECT_DOUBLE_EQ(m->errors[0].V, 0.3);
    EXPECT_EQ(m->items.errorInfo, 1u);

    auto plain = LoadOk(Write({Move(0, 0, 0), Leg(1, 0, 0)}));
    ASSERT_TRUE(plain);
    // Style 0 is a style of its own, as the second leg above shows, so a leg without one needs a
    // different value.
    EXPECT_EQ(plain->legStyle[0], model::kStyleNone);
    EXPECT_FALSE(plain->dayRange);
}

TEST(Model, NegativeZeroIsTheSamePointAsZero) {
    // The two zeros compare equal but differ in their bits, so points matched by raw bits would
    // split here. The move and the label mix the signs differently and must still give one
    // station.
    auto m = LoadOk(Write({Move(-0.0, 0, -0.0), Leg(1, 0, 0), Station("a", 0, -0.0, 0)}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->stationCount(), 2u);
    EXPECT_EQ(m->stationNameOf(0), "a");
}

TEST(Model, OlderVersionsWithoutLegSurveysPlaceLegsByTheirStations) {
    auto m = LoadOk(Write({Move(0, 0, 0), Leg(1, 0, 0), Leg(2, 0, 0), Station("c.a.1", 0, 0, 0),
                           Station("c.a.2", 1, 0, 0), Station("c.b.1", 2, 0, 0)},
                          2));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 2);
    uint32_t c = m->findSurvey("c"), a = m->findSurvey("c.a");
    ASSERT_NE(a, kNone);
    // The first leg has both ends in c.a and goes there. The second runs from c.a to c.b, so it
    // goes to c, the nearest survey holding both; c then counts 2 legs with that of c.a.
    EXPECT_EQ(m->legSurvey, (std::vector<uint32_t>{a, c}));
    EXPECT_EQ(m->surveys[a].legs, 1u);
    EXPECT_EQ(m->surveys[c].legs, 2u);
}

TEST(Model, FilesThatDoNotOpenSayWhy) {
    struct Case {
        std::string path;
        img_errcode code;
        const char *reason;
    };
    std::string notSurvey = TempPath(".3d");
    std::ofstream(notSurvey) << "hello, this is not a survey\n";
    std::string dir = TempPath("") + "dir";
    std::filesystem::create_directories(dir);
    for (const Case &c : {Case{TempPath() + "-missing", IMG_FILENOTFOUND, "no such file"},
                          Case{notSurvey, IMG_BADFORMAT, "not a survey file the library recognises"},
                          Case{dir, IMG_DIRECTORY, "is a directory"}}) {
        SCOPED_TRACE(c.path);
        model::LoadResult r = model::Load(c.path, nullptr);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error.code, c.code);
        EXPECT_EQ(r.error.reason, c.reason);
    }
}

TEST(Model, LoadsFromAStreamAndLeavesItOpen) {
    std::string path = Write(SmallCave());
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    model::LoadResult r = model::LoadStream(f, "-", nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    EXPECT_EQ(r.model->stationCount(), 6u);
    EXPECT_EQ(r.model->file, "-");
    // The stream remains the caller's to close, after a load that succeeds and, below, after one
    // that fails.
    EXPECT_EQ(std::fclose(f), 0);

    std::string junk = TempPath();
    std::ofstream(junk) << "junk";
    f = std::fopen(junk.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    r = model::LoadStream(f, "-", nullptr);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error.code, IMG_BADFORMAT);
    EXPECT_EQ(std::fclose(f), 0);
}

TEST(Model, ErrorWordsCoverEveryCode) {
    // The loop takes the codes as consecutive, with IMG_TOONEW the last; a code added after it
    // needs a new upper bound here.
    for (int e = IMG_NONE; e <= IMG_TOONEW; ++e) {
        auto code = static_cast<img_errcode>(e);
        EXPECT_STRNE(model::ErrorWords(code, model::Stage::Open), "unknown error");
        EXPECT_STRNE(model::ErrorCodeName(code), "IMG_UNKNOWN");
    }
    EXPECT_STRNE(model::ErrorWords(IMG_BADFORMAT, model::Stage::Open),
                 model::ErrorWords(IMG_BADFORMAT, model::Stage::Read));
    EXPECT_EQ(model::DayNumber(0), 25567);
    // One second before 1970 belongs to the day before. Division that rounds toward zero would
    // give -1 / 86400 = 0 and so the wrong day, 25567.
    EXPECT_EQ(model::DayNumber(-1), 25566);
    EXPECT_EQ(model::DayNumber(86399), 25567);
}

TEST(Model, HorizontalExtentIsTheDiameterOfThePoints) {
    // The fixed seed gives the same points on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 10, 100, 1000}) {
        for (int round = 0; round < 5; ++round) {
            std::vector<std::pair<double, double>> pts;
            std::uniform_int_distribution<int> coord(-500, 500);
            for (int i = 0; i < n; ++i) pts.emplace_back(coord(rng) / 10.0, coord(rng) / 10.0 * (round + 1));
            if (round == 4)  // collinear points
                for (auto &p : pts) p.second = 2 * p.first;
            // Every pair is measured, which is slow but needs no hull; a single point gives 0.
            double brute = 0;
            for (auto &a : pts)
                for (auto &b : pts) brute = std::max(brute, std::hypot(a.first - b.first, a.second - b.second));
            auto copy = pts;
            EXPECT_NEAR(model::detail::Diameter(copy), brute, 1e-9) << n << " points, round " << round;
        }
    }
}

TEST(Model, TextFormatsGiveTheLegAfterALabelAtTheLabelsPoint) {
    // A Compass plot file: each D record is a station label and then a leg to it, in feet.
    std::string path = TempPath(".plt");
    std::ofstream(path) << "Z 0 0 0 0 0 0\n"
                           "SCAVE\n"
                           "NA D 1 1 2000 C\n"
                           "M 0.0 0.0 0.0 SA1 P 1 1 1 1\n"
                           "D 10.0 0.0 0.0 SA2 P 1 1 1 1\n"
                           "D 10.0 10.0 0.0 SA3 P 1 1 1 1\n";
    auto m = LoadOk(path);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->status.complete) << m->status.reason;
    EXPECT_EQ(m->separator, ' ');
    EXPECT_EQ(m->stationCount(), 3u);
    // Three stations and not more: each leg ends on the station its label has just made, and the
    // second leg starts from there.
    EXPECT_EQ(m->legEnds, (std::vector<uint32_t>{0, 1, 1, 2}));
    // Two legs of 10 feet, 3.048 m each.
    EXPECT_NEAR(m->figures().length, 2 * 3.048, 1e-9);
    // The survey A comes from the N record and the station A2 from the D record, where S only
    // marks the name. They are joined by this format's separator, a space.
    EXPECT_EQ(m->stationNameOf(1), "A A2");
    EXPECT_NE(m->findSurvey("A"), kNone);
}
