// A survey large enough that its payloads are made in several parts side by side: every element
// is where it belongs, once, as the model holds it, whatever part it fell in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builder.h"
#include "model.h"
#include "payload_layout.h"
#include "traverses.h"
#include "viewer_api.h"

using namespace builder;
using nlohmann::json;

namespace {

// A chain of 250 000 named stations in 25 000 surveys, an error record every 50 legs and a
// cross-section at every fourth station: past the size at which each list is split.
std::unique_ptr<const model::Model> Large() {
    constexpr int kStations = 250000;
    std::vector<W> items;
    items.reserve(3 * kStations);
    items.push_back(Move(0, 0, 0));
    for (int i = 1; i < kStations; ++i) {
        const std::string survey = "cave.s" + std::to_string(i / 10);
        items.push_back(Leg(i * 1.25, (i % 17) * 0.5, -(i % 101) * 0.25, survey));
        if (i % 50 == 0) items.push_back(Errors(50, 60.5, i * 0.001, 0.1, 0.2));
    }
    for (int i = 0; i < kStations; ++i)
        items.push_back(Station("cave.s" + std::to_string(i / 10) + "." + std::to_string(i), i * 1.25, (i % 17) * 0.5,
                                -(i % 101) * 0.25));
    for (int i = 0; i < kStations; i += 4)
        items.push_back(Xsect("cave.s" + std::to_string(i / 10) + "." + std::to_string(i), i % 3, 1.5, 2, -1,
                              i % 40 == 36));
    model::LoadResult r = model::Load(Write(items), nullptr);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

template <class T>
T At(const std::string &b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

TEST(PayloadParts, EveryElementIsInItsPlace) {
    const std::unique_ptr<const model::Model> m = Large();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->stationCount(), 250000u);
    ASSERT_GT(m->surveys.size(), 25000u);

    using P = web::layout::ModelPayload;
    const std::string bin = web::ModelBin(*m);
    ASSERT_EQ(bin.size(), At<uint32_t>(bin, P::kTotalAt));
    const auto origin = web::ModelOrigin(*m);
    const size_t positions = At<uint32_t>(bin, P::kOffsetsAt + 4 * P::kPositions);
    size_t wrong = 0;
    for (size_t i = 0; i < m->stationCount(); ++i) {
        const img_point p = m->positions[i];
        const float want[3] = {static_cast<float>(p.x - origin[0]), static_cast<float>(p.y - origin[1]),
                               static_cast<float>(p.z - origin[2])};
        wrong += std::memcmp(bin.data() + positions + 12 * i, want, 12) != 0;
    }
    const size_t lrud = At<uint32_t>(bin, P::kOffsetsAt + 4 * P::kXsectLrud);
    for (size_t i = 0; i < m->xsectLrud.size(); ++i)
        wrong += At<float>(bin, lrud + 4 * i) != static_cast<float>(m->xsectLrud[i]);
    const size_t survey = At<uint32_t>(bin, P::kOffsetsAt + 4 * P::kStationSurvey);
    for (size_t i = 0; i < m->stationCount(); ++i) wrong += At<uint32_t>(bin, survey + 4 * i) != m->stationSurvey[i];
    EXPECT_EQ(wrong, 0u);

    const json names = json::parse(web::NamesJson(*m));
    ASSERT_EQ(names["surveys"].size(), m->stationCount());
    ASSERT_EQ(names["levels"].size(), m->stationCount());
    for (size_t i = 0; i < m->stationCount(); ++i) {
        const uint32_t n = m->stationName[i];
        wrong += names["surveys"][i] != static_cast<int64_t>(m->nameSurvey[n]);
        wrong += names["levels"][i] != std::string(m->nameLevel(n));
    }
    EXPECT_EQ(wrong, 0u);

    const json s = json::parse(web::SurveyJson(*m));
    ASSERT_EQ(s["surveys"].size(), m->surveys.size());
    for (size_t i = 0; i < m->surveys.size(); ++i) {
        const json &e = s["surveys"][i];
        wrong += e["label"] != m->surveys[i].label || e["parent"] != m->surveys[i].parent ||
                 e["stations"] != m->surveys[i].stations;
    }
    const std::vector<model::Traverse> traverses = model::Traverses(*m);
    ASSERT_EQ(s["traverses"].size(), traverses.size());
    ASSERT_GT(traverses.size(), 4000u);
    for (size_t i = 0; i < traverses.size(); ++i) {
        const json &e = s["traverses"][i];
        wrong += e["firstLeg"] != traverses[i].firstLeg || e["E"] != m->errors[traverses[i].record].E;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(s["status"]["complete"], true);
}

}  // namespace
