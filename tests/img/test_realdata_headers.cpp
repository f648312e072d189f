// Headers of real survey files written by other programs (skipped when the folder is absent).
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

// Opens real survey images and checks the header fields that are filled on opening, without
// reading an item. The first test goes through the whole 3d folder and derives the expected
// version and extended flag from each file name. The second takes a short table of named files and
// compares title and coordinate system.
TEST(RealdataHeaders, BinaryImagesOpen) {
    auto dir = testutil::realdata();
    if (dir.empty()) GTEST_SKIP() << "no real survey files";
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "3d")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        img *pimg = img_open_survey(entry.path().c_str(), nullptr);
        ASSERT_NE(pimg, nullptr) << img_errno;
        ++seen;
        // The files are named after their version: _v3 ... _v8, or _bv001 for version 1.
        size_t v = name.rfind("_v");
        // rfind finds the last "_v", and v + 2 is the character after it: "mig_mig_v8.3d" gives
        // '8' - '0' = 8. This reads one digit, so version 1 names are matched first.
        int version = name.find("_bv001") != std::string::npos ? 1 : name[v + 2] - '0';
        EXPECT_EQ(pimg->version, version);
        EXPECT_EQ(pimg->is_extended_elevation, name.find("extend") != std::string::npos ? 1 : 0);
        EXPECT_EQ(std::string(pimg->title).find(" (extended)"), std::string::npos);
        if (version == 8) {
            EXPECT_EQ(pimg->datestamp[0], '@');
            EXPECT_GT(pimg->datestamp_numeric, 946684800);  // written this century
        } else {
            EXPECT_NE(pimg->datestamp_numeric, -1) << pimg->datestamp;
        }
        EXPECT_EQ(img_close(pimg), 1);
    }
    EXPECT_GT(seen, 0);
}

TEST(RealdataHeaders, CoordinateSystems) {
    auto dir = testutil::realdata();
    if (dir.empty()) GTEST_SKIP() << "no real survey files";
    struct Case {
        const char *file, *title, *cs_start;
    } cases[] = {
        {"sliznyak_v8.3d", "", "+proj=utm +zone=38"},
        {"iccc_west_plateau_v8.3d", "cave", "+proj=utm +zone=33"},
        {"gouffredejavu_v8.3d", "GouffreDejaVu.3d", "+init=epsg:32718"},
        {"mig_mig_v8.3d", "mig", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        img *pimg = img_open_survey((dir / "3d" / c.file).c_str(), nullptr);
        // A plain failure and continue, where an ASSERT would end the test before the remaining
        // cases.
        if (!pimg) {
            ADD_FAILURE() << "cannot open";
            continue;
        }
        EXPECT_STREQ(pimg->title, c.title);
        if (c.cs_start) {
            ASSERT_NE(pimg->cs, nullptr);
            // With start position 0, rfind can match nowhere but at the beginning, so this is a
            // prefix test.
            EXPECT_EQ(std::string(pimg->cs).rfind(c.cs_start, 0), 0u) << pimg->cs;
        } else {
            EXPECT_EQ(pimg->cs, nullptr);
        }
        img_close(pimg);
    }
}

}  // namespace
