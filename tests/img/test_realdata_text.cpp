// Real position lists, Compass plot files and early binary images written by other programs.
// Skipped when the folder of real files is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "testutil.h"

using namespace testutil;

namespace {

struct Pass {
    std::vector<Item> items;
    size_t labels = 0;
    long stop_offset = -1;  // stream offset after the last read
    img_errcode err = IMG_NONE;
};

Pass read_file(const std::filesystem::path &file, const char *survey = nullptr) {
    Pass r;
    img *pimg = img_open_survey(file.c_str(), survey);
    if (!pimg) {
        r.err = img_errno;
        return r;
    }
    r.items = read_all(pimg);
    for (const auto &it : r.items) r.labels += it.code == IMG_ITEM_LABEL;
    if (r.items.back().code == IMG_ITEM_BAD) r.err = img_errno;
    r.stop_offset = ftell(pimg->fh);
    img_close(pimg);
    return r;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path &dir, const std::string &ext) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ext) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The line of a file that holds byte `offset` - 1, the last one the reader took.
std::string line_before(const std::filesystem::path &file, long offset) {
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string data;
    int c;
    while ((c = getc(f)) != EOF) data += static_cast<char>(c);
    fclose(f);
    size_t end = static_cast<size_t>(offset > 0 ? offset - 1 : 0);
    if (end > data.size()) end = data.size();
    size_t begin = data.rfind('\n', end > 0 ? end - 1 : 0);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t stop = data.find_first_of("\r\n", begin);
    return data.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
}

}  // namespace

TEST(RealdataText, PositionListsReadToTheEnd) {
    auto dir = realdata();
    if (dir.empty()) GTEST_SKIP() << "no real survey files";
    auto files = files_in(dir / "pos", ".pos");
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        Pass r = read_file(f);
        SCOPED_TRACE(f.filename().string());
        ASSERT_FALSE(r.items.empty()) << "does not open: " << r.err;
        EXPECT_EQ(r.items.back().code, IMG_ITEM_STOP) << "error " << r.err << " at: " << line_before(f, r.stop_offset);
        EXPECT_GT(r.labels, 0u);
        for (const auto &it : r.items) {
            if (it.code != IMG_ITEM_LABEL) continue;
            EXPECT_EQ(it.label.find_first_of("\r\n"), std::string::npos) << it.label;
            EXPECT_NE(it.label[0], '\\') << it.label;
        }
    }
    // Every position line is a station; the heading, where there is one, is not.
    const std::map<std::string, size_t> stations = {
        {"iccc_cascade.pos", 37},        {"mig_mushroom.pos", 18},         {"mig_primadona_crlf.pos", 331},
        {"mig_sysmig_crlf.pos", 1596},   {"mig_sysmig_vrtnarija.pos", 5816}, {"mig_system_noheading.pos", 1622},
    };
    for (const auto &[name, n] : stations) {
        if (!std::filesystem::exists(dir / "pos" / name)) continue;
        EXPECT_EQ(read_file(dir / "pos" / name).labels, n) << name;
    }
}

TEST(RealdataText, EarlyBinaryImagesReadToTheEnd) {
    auto dir = realdata();
    if (dir.empty()) GTEST_SKIP() << "no real survey files";
    for (const char *name : {"mig_mushroom_bv001.3d", "mig_pf10_bv001.3d"}) {
        SCOPED_TRACE(name);
        Pass r = read_file(dir / "3d" / name);
        ASSERT_FALSE(r.items.empty()) << "does not open: " << r.err;
        EXPECT_EQ(r.items.back().code, IMG_ITEM_STOP) << "error " << r.err;
        EXPECT_GT(r.labels, 0u);
    }
}

// Which Compass plot files read through, and the record that stops each of the others: records
// this reader does not take (lowercase 'd', a comment line after 'N', an 'E' line, an empty line).
TEST(RealdataText, CompassPlotFiles) {
    auto dir = realdata();
    if (dir.empty()) GTEST_SKIP() << "no real survey files";
    struct Expect {
        const char *file;
        const char *stop;  // the start of the line that stops the read, or null when it reads through
    } expect[] = {
        {"CuevaPirates-e.plt", nullptr},
        {"GouffreDejaVu.plt", nullptr},
        {"GrotteDeLAncien-p.plt", nullptr},
        {"Pirates2008-e.plt", nullptr},
        {"testplot.plt", nullptr},
        {"s_garden_extended_HPGL.plt", nullptr},  // not a Compass file: no survey, no items
        {"FULFORD.plt", "d "},
        {"FULSURF.plt", "d "},
        {"Fulfords.plt", " "},
        {"blankLines.plt", ""},
        {"speleodb_sample.plt", "E"},
    };
    for (const auto &e : expect) {
        auto f = dir / "plt" / e.file;
        if (!std::filesystem::exists(f)) continue;
        SCOPED_TRACE(e.file);
        Pass r = read_file(f);
        ASSERT_FALSE(r.items.empty()) << "does not open: " << r.err;
        if (!e.stop) {
            EXPECT_EQ(r.items.back().code, IMG_ITEM_STOP) << "error " << r.err << " at: " << line_before(f, r.stop_offset);
            continue;
        }
        EXPECT_EQ(r.items.back().code, IMG_ITEM_BAD);
        EXPECT_EQ(r.err, IMG_BADFORMAT);
        std::string at = line_before(f, r.stop_offset);
        if (*e.stop) {
            EXPECT_EQ(at.substr(0, strlen(e.stop)), e.stop) << at;
        } else {
            EXPECT_EQ(at, "");
        }
    }
}
