// Real survey images written by other programs: each reads to its end, also under a filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "img.h"
#include "testutil.h"

namespace {

// Reads binary survey images to their end and tallies the items of each kind. The test takes the
// paths from files_3d, opens them one by one and lets read_counts drain each handle into a Counts.
// An image of version 3 or later is read twice through one handle, with img_rewind between because
// the first pass leaves the handle at its end. If the first label has a full stop, a third pass
// uses a new handle opened with a survey filter, and its tallies may not exceed those of the
// first.
struct Counts {
    int stations = 0, legs = 0, xsects = 0, moves = 0, errors = 0;
    int last = 0;
    std::string first_label;
};

Counts read_counts(img *pimg) {
    Counts c;
    img_point p;
    for (;;) {
        int code = img_read_item(pimg, &p);
        if (code == IMG_ITEM_LABEL) {
            // Copied out of the handle, because the filter is built from it after img_close.
            if (c.first_label.empty()) c.first_label = pimg->label;
            ++c.stations;
        }
        if (code == IMG_ITEM_LINE) ++c.legs;
        if (code == IMG_ITEM_MOVE) ++c.moves;
        if (code == IMG_ITEM_XSECT) ++c.xsects;
        if (code == IMG_ITEM_ERROR_INFO) ++c.errors;
        // A normal stop and a failure both give a negative code, so last keeps the code for the
        // caller to tell them apart.
        if (code < 0) {
            c.last = code;
            return c;
        }
    }
}

std::vector<std::filesystem::path> files_3d() {
    std::vector<std::filesystem::path> out;
    auto dir = testutil::realdata();
    if (dir.empty() || !std::filesystem::is_directory(dir / "3d")) return out;
    for (const auto &e : std::filesystem::directory_iterator(dir / "3d"))
        if (e.path().extension() == ".3d") out.push_back(e.path());
    // Directory order is unspecified; sorting makes runs go through the files in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(RealData3d, EveryBinaryImageOfVersion3To8ReadsToTheEnd) {
    const auto files = files_3d();
    if (files.empty()) GTEST_SKIP() << "no real survey files here";
    // Counts that the provenance notes give for some of them.
    const std::map<std::string, std::pair<int, int>> known = {
        {"mig_sysmig_v3.3d", {1621, 1514}},      {"mig_garden_v6.3d", {13129, 24065}},
        {"mig_bigDEM_v6.3d", {25349, 44650}},    {"mig_2000m_circle_v8.3d", {20109, 39898}},
        {"mig_primadona_extend_v5.3d", {418, -1}},
    };
    // Counts the files that pass the version check, so a folder holding nothing but early images
    // fails at the end.
    int read = 0;
    for (const auto &path : files) {
        const std::string name = path.filename().string();
        img *pimg = img_open_survey(path.c_str(), nullptr);
        ASSERT_NE(pimg, nullptr) << name << ": error " << img_errno;
        if (pimg->version < 3) {  // the early forms have their own reader
            img_close(pimg);
            continue;
        }
        ++read;
        Counts c = read_counts(pimg);
        EXPECT_EQ(c.last, IMG_ITEM_STOP) << name << ": error " << img_errno;
        EXPECT_GT(c.stations, 0) << name;
        EXPECT_GT(c.legs, 0) << name;
        if (auto it = known.find(name); it != known.end()) {
            EXPECT_EQ(c.stations, it->second.first) << name;
            // A negative leg count in the table means unknown: for {418, -1} just the stations are
            // compared.
            if (it->second.second >= 0) {
                EXPECT_EQ(c.legs, it->second.second) << name;
            }
        }
        if (name == "mig_garden_v6.3d") {
            EXPECT_EQ(c.xsects, 325);
        }
        if (name == "leckmasongill_v8.3d") {
            EXPECT_EQ(c.xsects, 6090);
        }

        // A second pass gives the same.
        ASSERT_EQ(img_rewind(pimg), 1) << name;
        Counts again = read_counts(pimg);
        EXPECT_EQ(again.stations, c.stations) << name;
        EXPECT_EQ(again.legs, c.legs) << name;
        EXPECT_EQ(again.xsects, c.xsects) << name;
        EXPECT_EQ(img_close(pimg), 1) << name;

        // Under the filter of the first station's top-level survey: a part of the file, also to the end.
        const std::string top = c.first_label.substr(0, c.first_label.find('.'));
        if (top.empty() || top == c.first_label) continue;
        pimg = img_open_survey(path.c_str(), top.c_str());
        ASSERT_NE(pimg, nullptr) << name;
        Counts part = read_counts(pimg);
        EXPECT_EQ(part.last, IMG_ITEM_STOP) << name << " under " << top << ": error " << img_errno;
        EXPECT_GT(part.stations, 0) << name << " under " << top;
        EXPECT_LE(part.stations, c.stations) << name;
        EXPECT_LE(part.legs, c.legs) << name;
        img_close(pimg);
    }
    EXPECT_GE(read, 1);
}
