// Error-information records tied to the legs of their traverses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "builder.h"
#include "model.h"
#include "traverses.h"
#include "viewer_api.h"

using namespace builder;
using model::kNone;

TEST(Traverses, RecordsTieToTheLegsRightBeforeThemWhereTheirCountsFit) {
    model::LoadResult r = model::Load(Write({
        Move(0, 0, 0),
        Leg(1, 0, 0, "cave.a"), Leg(2, 0, 0, "cave.a"),   // legs 0, 1: no traverse
        Leg(3, 0, 0, "cave.a"), Leg(4, 0, 0, "cave.a"),   // legs 2, 3: the first traverse
        Errors(2, 2.0, 0.2, 0.1, 0.05),
        Move(0, 5, 0),
        Leg(0, 6, 0, "cave.b.x"), Leg(0, 7, 0, "cave.b.x"), Leg(0, 8, 0, "cave.b.y"),
        Leg(0, 9, 0, "cave.b.y"),                          // legs 4 to 7: the second traverse
        Errors(4, 4.0, 1.0, 0.8, 0.3),
        Leg(0, 10, 0, "cave.b.y"),                         // leg 8: too few legs for the next
        Errors(3, 3.0, 9.0, 9.0, 9.0),
        Errors(0, 0.0, 0.0, 0.0, 0.0),
    }), nullptr);
    ASSERT_TRUE(r) << r.error.reason;
    const model::Model &m = *r.model;
    ASSERT_EQ(m.legCount(), 9u);
    std::vector<model::Traverse> t = model::Traverses(m);
    ASSERT_EQ(t.size(), 4u);

    EXPECT_EQ(t[0].firstLeg, 2u);
    EXPECT_EQ(t[0].legCount, 2u);
    EXPECT_EQ(m.surveyName(t[0].survey), "cave.a");
    EXPECT_DOUBLE_EQ(t[0].perLeg, 0.2 / std::sqrt(2.0));

    EXPECT_EQ(t[1].firstLeg, 4u);
    EXPECT_EQ(t[1].legCount, 4u);
    EXPECT_EQ(m.surveyName(t[1].survey), "cave.b");  // the survey holding both of its surveys
    EXPECT_DOUBLE_EQ(t[1].perLeg, 0.5);

    // Three legs would reach back into the second traverse; a count of 0 fits nothing.
    for (int k : {2, 3}) {
        EXPECT_EQ(t[k].firstLeg, kNone) << k;
        EXPECT_EQ(t[k].legCount, 0u) << k;
        EXPECT_EQ(t[k].survey, 0u) << k;
    }
    EXPECT_DOUBLE_EQ(t[2].perLeg, 9.0 / std::sqrt(3.0));  // its figures stay the file's
    EXPECT_TRUE(std::isnan(t[3].perLeg));

    EXPECT_EQ(model::LegTraverses(m, t), (std::vector<uint32_t>{kNone, kNone, 0, 0, 1, 1, 1, 1, kNone}));
    EXPECT_EQ(model::WorstFirst(t), (std::vector<uint32_t>{2, 1, 0, 3}));

    // The page gets them as they are, in file order.
    nlohmann::json j = nlohmann::json::parse(web::SurveyJson(m))["traverses"];
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[1]["firstLeg"], 4);
    EXPECT_EQ(j[1]["legs"], 4);
    EXPECT_EQ(j[1]["perLeg"], 0.5);
    EXPECT_EQ(j[1]["survey"], t[1].survey);
    EXPECT_TRUE(j[2]["firstLeg"].is_null());
    EXPECT_TRUE(j[3]["perLeg"].is_null());
}
