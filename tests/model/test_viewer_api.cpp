// The viewer's payloads, decoded and compared with the model they came from.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"
#include "page_names.h"
#include "payload_layout.h"
#include "utf8.h"
#include "viewer_api.h"
#include "walls.h"

using namespace builder;
using nlohmann::json;

namespace {

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment for T. The
// value is taken in the byte order of the machine running the test.
template <class T>
T At(const std::string &b, size_t off) {
    T v;
    EXPECT_LE(off + sizeof v, b.size());
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// The offset is in bytes, the count in elements of T. A count of 0 skips the copy, since an empty
// vector may give a null pointer, which memcpy must not get.
template <class T>
std::vector<T> Section(const std::string &b, size_t off, size_t count) {
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), b.data() + off, count * sizeof(T));
    return out;
}

// One leg of each kind, with lengths that cannot be confused: 5 m underground (3 east, 4 north), a
// 12 m splay straight down and a 2 m surface leg, whose far end gets no label. One label holds a
// byte that is not UTF-8. A failed load is only recorded here, as ASSERT needs a function
// returning void, so callers must check the pointer.
std::unique_ptr<model::Model> Cave() {
    const time_t day = 86400;
    model::LoadResult r = model::Load(
        Write({Move(412000.25, 5190000.5, 1500),
               Styled(Dated(Leg(412003.25, 5190004.5, 1500, "cave.upper"), 19000 * day, 19001 * day), 1),
               Leg(412003.25, 5190004.5, 1488, "cave.upper", model::kLegSplay),
               Move(412000.25, 5190000.5, 1500), Leg(412000.25, 5189998.5, 1500, "cave", model::kLegSurface),
               Station("cave.upper.1", 412000.25, 5190000.5, 1500, 0x04),
               Station("cave.upper.2", 412003.25, 5190004.5, 1500, 0x02),
               Station("cave.upper.\xff", 412003.25, 5190004.5, 1488, 0x02),
               Xsect("cave.upper.1", 1, 2, 3, -1), Xsect("cave.upper.2", 1, 1, 1, 1, true)}),
        nullptr);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

}  // namespace

TEST(ViewerApi, ModelBinHoldsTheModelsArraysInTheDocumentedLayout) {
    auto m = Cave();
    ASSERT_TRUE(m);
    const std::string b = web::ModelBin(*m);
    const size_t S = m->stationCount(), L = m->legCount(), X = m->xsectCount();
    ASSERT_GE(b.size(), 128u);
    // The length is given because the eighth byte is a NUL, at which a string made from the bare
    // literal would end.
    EXPECT_EQ(std::string(b.data(), 8), std::string("VORDAMB\0", 8));
    EXPECT_EQ(At<uint32_t>(b, 8), 1u);
    EXPECT_EQ(At<uint32_t>(b, 12), 128u);
    EXPECT_EQ(At<uint32_t>(b, 16), S);
    EXPECT_EQ(At<uint32_t>(b, 20), L);
    EXPECT_EQ(At<uint32_t>(b, 24), X);
    EXPECT_EQ(At<uint32_t>(b, 28), m->surveys.size());
    EXPECT_EQ(At<uint32_t>(b, 100), b.size());
    for (size_t i = 104; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
    // The box runs from 412000.25 to 412003.25 in x, with its middle at 412001.75, which rounds to
    // 412002. Positions are sent as floats relative to this origin: at a northing of 5190000 a
    // float moves in steps of half a metre, too coarse for a survey.
    const double ox = At<double>(b, 32), oy = At<double>(b, 40), oz = At<double>(b, 48);
    EXPECT_EQ(ox, 412002);  // the middle of the box in whole metres
    EXPECT_EQ(oy, 5190002);
    EXPECT_EQ(oz, 1494);

    uint32_t off[11];
    // The eleven section offsets fill bytes 56 to 99, right before the total size at 100. A
    // multiple of 8 suits each element type used in the sections. The offsets must also rise
    // strictly, which holds here because no section of this cave is empty.
    for (int i = 0; i < 11; ++i) {
        off[i] = At<uint32_t>(b, 56 + 4 * i);
        EXPECT_EQ(off[i] % 8, 0u) << i;
        if (i) {
            EXPECT_GT(off[i], off[i - 1]);
        }
    }
    EXPECT_EQ(off[0], 128u);
    auto pos = Section<float>(b, off[0], 3 * S);
    for (size_t s = 0; s < S; ++s) {
        EXPECT_FLOAT_EQ(pos[3 * s], static_cast<float>(m->positions[s].x - ox));
        EXPECT_FLOAT_EQ(pos[3 * s + 1], static_cast<float>(m->positions[s].y - oy));
        EXPECT_FLOAT_EQ(pos[3 * s + 2], static_cast<float>(m->positions[s].z - oz));
    }
    // The loop above takes the origin from the payload itself, so this fixed figure, 412000.25
    // less 412002, ties the result to a known number.
    EXPECT_FLOAT_EQ(pos[0], -1.75f);
    EXPECT_EQ(Section<uint32_t>(b, off[1], 2 * L), m->legEnds);
    EXPECT_EQ(Section<uint8_t>(b, off[2], L), (std::vector<uint8_t>{0, model::kLegSplay, model::kLegSurface}));
    // Only the first leg is written with style 1; the two after it are expected to carry the same
    // value.
    EXPECT_EQ(Section<uint8_t>(b, off[3], L), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(Section<uint32_t>(b, off[4], L), m->legSurvey);
    auto days = Section<int32_t>(b, off[5], 2 * L);
    EXPECT_EQ(days, m->legDays);
    // Days are counted from the start of 1900, which lies 25567 days before the start of 1970,
    // while the model was written with times in seconds since 1970.
    EXPECT_EQ(days[0], 25567 + 19000);
    EXPECT_EQ(Section<uint8_t>(b, off[6], S), m->stationFlags);
    EXPECT_EQ(Section<uint32_t>(b, off[7], S), m->stationSurvey);
    EXPECT_EQ(Section<uint32_t>(b, off[8], X), (std::vector<uint32_t>{0, 1}));
    auto lrud = Section<float>(b, off[9], 4 * X);
    for (size_t i = 0; i < 4 * X; ++i) EXPECT_EQ(lrud[i], static_cast<float>(m->xsectLrud[i])) << i;
    EXPECT_EQ(lrud[2], 3.0f);
    EXPECT_LT(lrud[3], 0.0f);  // not measured
    EXPECT_EQ(Section<uint8_t>(b, off[10], X), (std::vector<uint8_t>{0, model::kXsectLast}));
    // The last section is not padded: the payload ends right after its final byte.
    EXPECT_EQ(off[10] + X, b.size());
    // The gap between the end of each section and the start of the next must be zero bytes. The
    // units are bytes per element: 12 for three floats, 16 for four. Section 0 and sections 6 and
    // 7 hold one element per station, 1 to 5 one per leg, and 8 and 9 one per cross-section. The
    // leg flags, for instance, take 3 bytes here and so leave at least 5 to fill.
    for (int i = 0; i < 10; ++i) {
        static const size_t unit[10] = {12, 8, 1, 1, 4, 8, 1, 4, 4, 16};
        size_t n = i < 6 ? L : i < 8 ? S : X;
        if (i == 0) n = S;
        for (size_t k = off[i] + unit[i] * n; k < off[i + 1]; ++k) EXPECT_EQ(b[k], 0) << "padding " << i;
    }
}

TEST(ViewerApi, ModelBinOfAnEmptySurvey) {
    model::LoadResult r = model::Load(Write({}), nullptr);
    ASSERT_TRUE(r);
    std::string b = web::ModelBin(*r.model);
    EXPECT_EQ(At<uint32_t>(b, 16), 0u);
    // A file without items still has one survey, the root.
    EXPECT_EQ(At<uint32_t>(b, 28), 1u);
    EXPECT_EQ(At<uint32_t>(b, 100), b.size());
    // With no stations, legs or cross-sections the header is the whole payload.
    EXPECT_EQ(b.size(), 128u);
}

TEST(ViewerApi, SurveyJsonDescribesFileFiguresTreeAndStatus) {
    auto m = Cave();
    ASSERT_TRUE(m);
    json j = json::parse(web::SurveyJson(*m));
    EXPECT_EQ(j["format"], "3D image, version 8");
    EXPECT_EQ(j["version"], 8);
    EXPECT_EQ(j["title"], "cave");
    EXPECT_EQ(j["cs"], "EPSG:32633");
    EXPECT_EQ(j["separator"], ".");
    EXPECT_EQ(j["extendedElevation"], false);
    EXPECT_EQ(j["dateRange"]["from"], "2022-01-08");
    EXPECT_EQ(j["dateRange"]["to"], "2022-01-09");
    EXPECT_EQ(j["items"]["legs"], 3);
    EXPECT_EQ(j["items"]["moves"], 2);
    EXPECT_EQ(j["items"]["labels"], 3);
    EXPECT_EQ(j["items"]["crossSections"], 2);
    EXPECT_EQ(j["items"]["crossSectionEnds"], 1);
    EXPECT_EQ(j["items"]["errorInfo"], 0);
    EXPECT_EQ(j["counts"]["stations"], m->stationCount());
    // The root with its empty label, cave, and upper below it. Parents are indices into the same
    // array, with -1 for the root.
    EXPECT_EQ(j["counts"]["surveys"], 3);
    // The lowest point is the end of the splay, so splays count towards the box although their
    // length is kept apart.
    EXPECT_EQ(j["bbox"]["min"][2], 1488.0);
    EXPECT_EQ(j["origin"], json::array({412002.0, 5190002.0, 1494.0}));
    EXPECT_DOUBLE_EQ(j["figures"]["length"].get<double>(), 5);
    EXPECT_DOUBLE_EQ(j["figures"]["splayLength"].get<double>(), 12);
    EXPECT_DOUBLE_EQ(j["figures"]["surfaceLength"].get<double>(), 2);
    // The surface leg's far end and the underground leg's end lie 3 m apart in x and 6 m in y.
    EXPECT_DOUBLE_EQ(j["figures"]["horizontalExtent"].get<double>(), std::hypot(3.0, 6.0));
    ASSERT_EQ(j["surveys"].size(), 3u);
    EXPECT_EQ(j["surveys"][0]["label"], "");
    // No full names: they grow with the square of the depth.
    EXPECT_FALSE(j["surveys"][2].contains("name"));
    EXPECT_EQ(j["surveys"][0]["parent"], -1);
    EXPECT_EQ(j["surveys"][2]["label"], "upper");
    EXPECT_EQ(j["surveys"][2]["parent"], 1);
    EXPECT_EQ(j["surveys"][2]["stations"], 3);
    // Figures of a survey take in those below it: two of these legs belong to cave.upper and one
    // to cave itself. The length counts neither the splay nor the surface leg, which leaves 5 of
    // the 19 metres.
    EXPECT_EQ(j["surveys"][1]["legs"], 3);
    EXPECT_DOUBLE_EQ(j["surveys"][1]["length"].get<double>(), 5);
    EXPECT_FALSE(j["surveys"][2].contains("figures"));
    EXPECT_EQ(j["status"]["complete"], true);
    EXPECT_TRUE(j["status"]["stoppedAt"].is_null());
    EXPECT_TRUE(j["status"]["error"].is_null());
    EXPECT_TRUE(j["status"]["errorCode"].is_null());

    m->status = {false, 12, IMG_BADFORMAT, "damaged or truncated data", 0, ""};
    // The byte c3 opens a two-byte sequence that the space does not continue, so it alone is
    // replaced and the space stays. Sent as it is, it would make the parser throw.
    m->title = "bad \xc3 title";
    m->cs.reset();
    m->date = -1;
    j = json::parse(web::SurveyJson(*m));
    EXPECT_EQ(j["status"]["complete"], false);
    EXPECT_EQ(j["status"]["stoppedAt"], 12);
    EXPECT_EQ(j["status"]["error"], "damaged or truncated data");
    EXPECT_TRUE(j["status"]["line"].is_null());
    EXPECT_TRUE(j["status"]["lineFault"].is_null());
    EXPECT_EQ(j["status"]["errorCode"], "IMG_BADFORMAT");
    EXPECT_EQ(j["title"], "bad \xef\xbf\xbd title");
    EXPECT_TRUE(j["cs"].is_null());
    EXPECT_TRUE(j["date"].is_null());

    // Without any points there is no box to take a middle of, and the origin falls back to zero
    // instead of null.
    model::LoadResult empty = model::Load(Write({}), nullptr);
    ASSERT_TRUE(empty);
    j = json::parse(web::SurveyJson(*empty.model));
    EXPECT_TRUE(j["bbox"].is_null());
    EXPECT_TRUE(j["dateRange"].is_null());
    EXPECT_TRUE(j["figures"]["zMin"].is_null());
    EXPECT_EQ(j["origin"], json::array({0.0, 0.0, 0.0}));
}

TEST(ViewerApi, NamesJsonGivesEachStationsFirstName) {
    auto m = Cave();
    ASSERT_TRUE(m);
    json j = json::parse(web::NamesJson(*m)), tree = json::parse(web::SurveyJson(*m))["surveys"];
    ASSERT_EQ(j["surveys"].size(), m->stationCount());
    ASSERT_EQ(j["levels"].size(), m->stationCount());
    // A full name is put together from two parallel arrays indexed by station: the survey's place
    // in the tree, and the part of the name below that survey.
    auto name = [&](uint32_t s) { return PageName(tree, j["surveys"][s], j["levels"][s], m->separator); };
    EXPECT_EQ(name(0), "cave.upper.1");
    EXPECT_EQ(j["levels"][0], "1");
    EXPECT_EQ(name(2), "cave.upper.\xef\xbf\xbd");
    // Both arrays keep an entry for a station without a name, so that their indices stay station
    // numbers.
    for (uint32_t s = 0; s < m->stationCount(); ++s)
        if (m->stationName[s] == model::kNone) {
            EXPECT_EQ(j["surveys"][s], -1);
            EXPECT_EQ(j["levels"][s], "");
        }
}

TEST(ViewerApi, TextThatIsNotUtf8GetsOneReplacementPerBadByte) {
    const std::string r = "\xef\xbf\xbd";
    // The third input is split into two literals because a hex escape takes every hex digit that
    // follows, and the b would become part of it.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a" + r + "b"},
        {"\xc3", r},                             // cut short
        {"\xc0\xaf", r + r},                     // overlong
        {"\xed\xa0\x80", r + r + r},             // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
        {"\xf4\x90\x80\x80", r + r + r + r},     // past U+10FFFF
    };
    for (const Case &c : cases) {
        EXPECT_EQ(model::ValidUtf8(c.in), c.out);
        std::string lit;
        // The JSON writer must make the same replacements as ValidUtf8, and the parser rejects
        // text that is not UTF-8, so both paths are checked against one expected string.
        web::AppendJsonString(lit, c.in);
        EXPECT_EQ(json::parse(lit).get<std::string>(), c.out);
    }
    std::string lit;
    web::AppendJsonString(lit, std::string("q\"b\\n\n\x01", 7));
    EXPECT_EQ(lit, "\"q\\\"b\\\\n\\u000a\\u0001\"");
}

TEST(ViewerApi, OtherNamesJsonGivesTheNamesAfterEachStationsFirst) {
    model::LoadResult r = model::Load(Write({Move(0, 0, 0), Leg(5, 0, 0, "cave.a"), Leg(5, 5, 0, "cave.b"),
                                             Station("cave.a.0", 0, 0, 0, 0x04), Station("cave.a.1", 5, 0, 0, 0x02),
                                             Station("cave.b.0", 5, 0, 0, 0x02), Station("cave.\xff", 5, 0, 0, 0x02),
                                             Station("cave.b.1", 5, 5, 0, 0x02), Station("top", 0, 0, 0, 0x01)}),
                                      nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &m = *r.model;
    json names = json::parse(web::NamesJson(m));
    json other = json::parse(web::OtherNamesJson(m));
    json tree = json::parse(web::SurveyJson(m))["surveys"];
    // Six labels lie on three points, so three are first names and the other three must turn up in
    // the second payload.
    ASSERT_EQ(names["levels"].size(), 3u);
    std::vector<std::string> first, further;
    for (size_t s = 0; s < 3; ++s) first.push_back(PageName(tree, names["surveys"][s], names["levels"][s], '.'));
    // Each entry holds the station, the survey and the rest of the name. The station number goes
    // into the compared text, so a name given to the wrong station fails too.
    for (const json &o : other) further.push_back(std::to_string(o[0].get<int>()) + " " + PageName(tree, o[1], o[2], '.'));
    EXPECT_EQ(first, (std::vector<std::string>{"cave.a.0", "cave.a.1", "cave.b.1"}));
    EXPECT_EQ(further, (std::vector<std::string>{"0 top", "1 cave.b.0", "1 cave.\ufffd"}));
    EXPECT_EQ(other[0][1], -1);  // a name without the separator is sent whole
}

TEST(ViewerApi, WallsBinHoldsTheTubesInTheDocumentedLayout) {
    // A passage of three cross-sections far from zero, and no splays.
    const double X = 400000, Y = 5100000;
    std::vector<W> items{Move(X, Y, 100), Leg(X, Y + 10, 100, "cave.a"), Leg(X, Y + 20, 100, "cave.a")};
    for (int i = 0; i < 3; ++i) items.push_back(Station("cave.a." + std::to_string(i), X, Y + 10 * i, 100));
    for (int i = 0; i < 3; ++i) items.push_back(Xsect("cave.a." + std::to_string(i), 1, 2, 3, 4, i == 2));
    model::LoadResult r = model::Load(Write(items), nullptr);
    ASSERT_TRUE(r);
    const model::Model &m = *r.model;
    // Built with the model's own local origin, as the positions below are compared exactly and
    // another origin would shift them all.
    const model::Walls w = model::BuildWalls(m, model::WallSource::CrossSections, model::LocalOrigin(m));

    const std::string b = web::WallsBin(m);
    ASSERT_GE(b.size(), web::layout::WallsPayload::kHeaderSize);
    EXPECT_EQ(std::string(b.data(), 8), std::string("VORDAWB\0", 8));
    EXPECT_EQ(At<uint32_t>(b, 8), web::layout::WallsPayload::kVersion);
    EXPECT_EQ(At<uint32_t>(b, 12), web::layout::WallsPayload::kHeaderSize);
    EXPECT_EQ(At<uint32_t>(b, 16), m.stationCount());
    EXPECT_EQ(At<uint32_t>(b, 20), m.legCount());
    const uint32_t V = At<uint32_t>(b, 24), T = At<uint32_t>(b, 28);
    EXPECT_EQ(V, w.vertexCount());
    EXPECT_EQ(T, w.triangleCount());
    auto origin = web::ModelOrigin(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At<double>(b, 32 + 8 * i), origin[i]);
    EXPECT_EQ(At<uint32_t>(b, 72), b.size());
    uint32_t off[4];
    // Four offsets at bytes 56 to 71, between the origin and the total size at 72.
    for (int i = 0; i < 4; ++i) {
        off[i] = At<uint32_t>(b, 56 + 4 * i);
        EXPECT_EQ(off[i] % 8, 0u);
    }
    EXPECT_EQ(Section<float>(b, off[0], 3 * V), w.positions);
    // A normal is packed into four signed bytes: three components scaled by 127 and a zero to fill
    // up. One step is 1/127, about 0.008, hence the tolerance of 0.01.
    std::vector<int8_t> normals = Section<int8_t>(b, off[1], 4 * V);
    for (uint32_t v = 0; v < V; ++v) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(normals[4 * v + c] / 127.0, w.normals[3 * v + c], 0.01);
        EXPECT_EQ(normals[4 * v + 3], 0);
    }
    EXPECT_EQ(Section<uint32_t>(b, off[2], V), w.vertexLeg);
    EXPECT_EQ(Section<uint32_t>(b, off[3], 3 * T), w.indices);
    // Each triangle takes three 4-byte indices, and nothing follows the last one.
    EXPECT_EQ(off[3] + 12 * T, b.size());

    // No splays: a payload of no triangles, which the page takes as it is.
    const std::string s = web::SplayWallsBin(m);
    EXPECT_EQ(At<uint32_t>(s, 24), 0u);
    EXPECT_EQ(At<uint32_t>(s, 28), 0u);
    EXPECT_EQ(At<uint32_t>(s, 72), s.size());
}
