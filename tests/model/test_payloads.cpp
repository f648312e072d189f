// A survey's payloads, made at once on threads of their own: a request that comes while they are
// being made gets the same bytes as the payload's function gives, and every request one buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builder.h"
#include "model.h"
#include "payloads.h"
#include "viewer_api.h"

using namespace builder;

namespace {

std::unique_ptr<const model::Model> Cave() {
    model::LoadResult r = model::Load(
        Write({Move(412000.25, 5190000.5, 1500), Leg(412003.25, 5190004.5, 1500, "cave.upper"),
               Station("cave.upper.1", 412000.25, 5190000.5, 1500, 0x04),
               Station("cave.upper.2", 412003.25, 5190004.5, 1500, 0x02),
               Xsect("cave.upper.1", 1, 2, 3, -1), Xsect("cave.upper.2", 1, 1, 1, 1, true)}),
        nullptr);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

TEST(SurveyPayloads, RequestsWhileTheyAreMadeGetThePayloadsBytesInOneBuffer) {
    const std::unique_ptr<const model::Model> reference = Cave();
    const std::pair<web::Payload, std::string (*)(const model::Model &)> kinds[] = {
        {web::Payload::kSurvey, web::SurveyJson},   {web::Payload::kModelBin, web::ModelBin},
        {web::Payload::kNames, web::NamesJson},     {web::Payload::kOtherNames, web::OtherNamesJson},
        {web::Payload::kWalls, web::WallsBin},      {web::Payload::kSplayWalls, web::SplayWallsBin},
    };
    // Asked for at once, from several threads, while the makers run.
    web::SurveyPayloads payloads(std::make_unique<const model::Model>(*reference));
    std::vector<std::vector<web::PayloadBytes>> got(4);
    std::vector<std::thread> clients;
    for (auto &mine : got)
        clients.emplace_back([&] {
            for (const auto &[kind, make] : kinds) {
                std::string error;
                mine.push_back(payloads.Get(kind, &error));
            }
        });
    for (std::thread &t : clients) t.join();
    for (size_t k = 0; k < std::size(kinds); ++k) {
        ASSERT_TRUE(got[0][k]) << k;
        EXPECT_EQ(http::Joined(*got[0][k]), kinds[k].second(*reference)) << k;
        for (const auto &other : got) EXPECT_EQ(other[k], got[0][k]) << k;
    }
    payloads.Wait();
    std::string error;
    EXPECT_EQ(payloads.Get(web::Payload::kModelBin, &error), got[0][1]);
}

// A survey dropped at once (its payloads still being made) goes without waiting for a request.
TEST(SurveyPayloads, ASurveyNeverAskedForGoesCleanly) {
    for (int i = 0; i < 8; ++i) web::SurveyPayloads payloads(Cave());
}

}  // namespace
