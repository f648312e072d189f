// A survey large enough that its payloads are made in several parts side by side: every element
// is where it belongs, once, as the model holds it, whatever part it fell in, and the bytes are
// those of one part whether the parts run on threads or, when no thread starts, one after
// another.
#include <gtest/gtest.h>

#include <atomic>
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

// The model of Large, made once for the tests of this file.
const model::Model *Shared() {
    static const std::unique_ptr<const model::Model> m = Large();
    return m.get();
}

// The three payloads made in parts, joined, and how many pieces each came in.
struct Made {
    std::string bin, names, survey;
    size_t pieces[3];
};

Made MakeAll(const model::Model &m, const web::Split &split) {
    const auto bin = web::ModelBinPieces(m, split), names = web::NamesJsonPieces(m, split),
               survey = web::SurveyJsonPieces(m, split);
    return {http::Joined(bin->pieces),
            http::Joined(names->pieces),
            http::Joined(survey->pieces),
            {bin->pieces.size(), names->pieces.size(), survey->pieces.size()}};
}

// Asked for on any machine, whatever its CPUs: each list of Large is long enough for two.
constexpr size_t kParts = 4;

template <class T>
T At(const std::string &b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

TEST(PayloadParts, EveryElementIsInItsPlace) {
    const model::Model *m = Shared();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->stationCount(), 250000u);
    ASSERT_GT(m->surveys.size(), 25000u);

    const Made whole = MakeAll(*m, {.mostParts = 1}), split = MakeAll(*m, {.mostParts = kParts});
    for (size_t k = 0; k < 3; ++k) EXPECT_GT(split.pieces[k], whole.pieces[k]) << k;
    EXPECT_EQ(split.bin, whole.bin);
    EXPECT_EQ(split.names, whole.names);
    EXPECT_EQ(split.survey, whole.survey);

    using P = web::layout::ModelPayload;
    const std::string &bin = split.bin;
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

    const json names = json::parse(split.names);
    ASSERT_EQ(names["surveys"].size(), m->stationCount());
    ASSERT_EQ(names["levels"].size(), m->stationCount());
    for (size_t i = 0; i < m->stationCount(); ++i) {
        const uint32_t n = m->stationName[i];
        wrong += names["surveys"][i] != static_cast<int64_t>(m->nameSurvey[n]);
        wrong += names["levels"][i] != std::string(m->nameLevel(n));
    }
    EXPECT_EQ(wrong, 0u);

    const json s = json::parse(split.survey);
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

std::atomic<int> refused{0};

TEST(PayloadParts, APartWhoseThreadCannotStartIsMadeOnTheCallingThread) {
    ASSERT_TRUE(Shared());
    const model::Model &m = *Shared();
    const Made threads = MakeAll(m, {.mostParts = kParts});
    refused = 0;
    const Made here = MakeAll(m, {.mostParts = kParts, .refuseThread = [] {
                                      ++refused;
                                      return true;
                                  }});
    EXPECT_GE(refused.load(), 3);  // at least one part past the first in each payload
    EXPECT_EQ(here.bin, threads.bin);
    EXPECT_EQ(here.names, threads.names);
    EXPECT_EQ(here.survey, threads.survey);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(here.pieces[k], threads.pieces[k]) << k;
}

}  // namespace
