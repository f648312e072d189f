// survey info --errors on a real file with loops: every error record, worst first.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "testutil.h"
#include "tool_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class InfoErrors : public tooltest::TempDirTest {
protected:
    InfoErrors() : TempDirTest("survey-info-errors-") {}
    tooltest::Result run(std::vector<std::string> args) const {
        args.insert(args.begin(), SURVEY_EXE);
        return tooltest::Run(args, dir_);
    }
};

TEST_F(InfoErrors, ListsTheTraversesOfARealFileWorstFirst) {
    fs::path f = testutil::realdata() / "3d/mig_garden_v6.3d";
    if (testutil::realdata().empty() || !fs::exists(f)) GTEST_SKIP() << "no real survey files here";

    tooltest::Result r = run({"info", f.string(), "--errors", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    const json &t = j["traverses"];
    ASSERT_EQ(t.size(), j["error_records"]["count"].get<size_t>());
    ASSERT_GT(t.size(), 2u);
    for (size_t k = 0; k < t.size(); ++k) {
        SCOPED_TRACE(k);
        // This file writes each record after its traverse's legs, so every record is tied.
        ASSERT_TRUE(t[k]["survey"].is_string());
        ASSERT_TRUE(t[k]["first_leg"].is_number());
        EXPECT_NEAR(t[k]["error_per_leg"].get<double>(),
                    t[k]["E"].get<double>() / std::sqrt(t[k]["legs"].get<double>()), 1e-9);
        if (k) {
            EXPECT_GE(t[k - 1]["error_per_leg"].get<double>(), t[k]["error_per_leg"].get<double>());
        }
    }

    // The text says the same, a line per traverse in the same order.
    tooltest::Result text = run({"info", f.string(), "--errors"});
    ASSERT_EQ(text.status, 0) << text.err;
    size_t at = text.out.find("traverses, worst first by E/sqrt(legs):\n");
    ASSERT_NE(at, std::string::npos) << text.out;
    std::istringstream lines(text.out.substr(at));
    std::string line;
    std::getline(lines, line);
    for (size_t k = 0; k < t.size(); ++k) {
        ASSERT_TRUE(std::getline(lines, line)) << k;
        char legs[64];
        std::snprintf(legs, sizeof legs, " legs=%d ", t[k]["legs"].get<int>());
        EXPECT_EQ(line.rfind("  \"" + t[k]["survey"].get<std::string>() + "\"" + legs, 0), 0u) << line;
    }

    // With --survey only the traverses whose legs lie in that survey.
    tooltest::Result part = run({"info", f.string(), "--errors", "--json", "--survey", "garden"});
    ASSERT_EQ(part.status, 0) << part.err;
    const json pt = json::parse(part.out)["traverses"];
    EXPECT_GT(pt.size(), 0u);
    EXPECT_LT(pt.size(), t.size());
    for (const json &x : pt) EXPECT_EQ(x["survey"].get<std::string>().rfind("garden", 0), 0u) << x.dump();
}

}  // namespace
