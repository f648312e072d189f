// The writer's two ways out: a file the library opens gathers records in the handle's buffer and
// hands them over a buffer at a time, a caller's stream gets each record at once. Both must get
// the same bytes, whatever falls on the buffer's edges. And centimetres round as llround does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <unistd.h>

#include "img.h"
#include "testutil.h"

namespace {

// What img_write_item and img_write_errors get, and the handle's fields set before.
struct Step {
    int code;  // an item code, or -100 for error information
    int flags;
    std::string label;
    double x, y, z;
    time_t date1, date2;
    int style;
    double lrud[4];
};

// Items of every kind in a run long enough to cross the 64 KiB buffer many times: labels that
// share prefixes with the last, labels of every length form up to more than the buffer holds,
// date and style changes, wide and narrow cross-sections.
std::vector<Step> steps() {
    std::mt19937 rng(7);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<Step> out;
    std::string last;
    for (int i = 0; i < 30000; ++i) {
        Step s{};
        const unsigned kind = pick(20);
        s.code = kind < 2 ? IMG_ITEM_MOVE : kind < 9 ? IMG_ITEM_LINE : kind < 17 ? IMG_ITEM_LABEL : kind < 19 ? IMG_ITEM_XSECT : -100;
        s.flags = static_cast<int>(pick(s.code == IMG_ITEM_LINE ? 32 : 128));
        const unsigned form = pick(1500);
        if (form == 0) {
            s.label.assign(65536 + pick(3) * 20000, static_cast<char>('a' + pick(26)));
        } else if (form < 30) {
            s.label = last.substr(0, pick(static_cast<unsigned>(last.size()) + 1)) + std::string(250 + pick(600), 'q');
        } else {
            s.label = last.substr(0, pick(static_cast<unsigned>(last.size()) + 1) % 40);
            for (unsigned k = pick(24); k > 0; --k) s.label += pick(6) ? static_cast<char>('a' + pick(26)) : '.';
        }
        if (s.code != IMG_ITEM_MOVE) last = s.label;
        s.x = (static_cast<int>(pick(200001)) - 100000) / 100.0;
        s.y = pick(50) ? (static_cast<int>(pick(200001)) - 100000) / 200.0 : 1e12;
        s.z = (static_cast<int>(pick(20001)) - 10000) / 100.0;
        const time_t day = (40000 + static_cast<time_t>(i / 300)) * 86400 - 2208988800;
        s.date1 = i % 700 < 650 ? day : 0;
        s.date2 = i % 3 ? s.date1 : s.date1 + static_cast<time_t>(i % 400) * 86400;
        s.style = i / 90 % 7 - 1;
        for (double &d : s.lrud) d = pick(5) ? pick(4000) / 100.0 : pick(2) ? -1.0 : 400.0;
        out.push_back(s);
    }
    return out;
}

void write_steps(img *w, const std::vector<Step> &all) {
    for (const Step &s : all) {
        w->date1 = s.date1;
        w->date2 = s.date2;
        w->style = s.style;
        w->l = s.lrud[0];
        w->r = s.lrud[1];
        w->u = s.lrud[2];
        w->d = s.lrud[3];
        if (s.code == -100) {
            img_write_errors(w, s.flags, s.x, s.y, s.z, s.x + s.y);
        } else {
            img_write_item(w, s.code, s.flags, s.label.c_str(), s.x, s.y, s.z);
        }
    }
}

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes after the date line, which holds the time of writing.
std::string after_date_line(const std::string &file) {
    size_t at = std::string::npos;
    for (int line = 0; line < 4; ++line) {
        at = file.find('\n', at + 1);
        if (at == std::string::npos) return {};
    }
    return file.substr(at + 1);
}

TEST(WritePaths, OwnFileAndCallersStreamGetTheSameBytesInEveryVersion) {
    const std::vector<Step> all = steps();
    const std::filesystem::path dir = testing::TempDir();
    for (unsigned version = 1; version <= 8; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        img_output_version = version;
        // Named for this process: another run of the tests may be writing beside it.
        const std::string tag = std::to_string(getpid());
        const std::filesystem::path own = dir / ("write-paths-own-" + tag + ".3d"), theirs = dir / ("write-paths-stream-" + tag + ".3d");
        img *a = img_open_write_cs(own.c_str(), "paths", "EPSG:32633", 0);
        img *b = img_write_stream(fopen(theirs.c_str(), "wb"), fclose, "paths", "EPSG:32633", 0);
        img_output_version = 8;
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        write_steps(a, all);
        write_steps(b, all);
        ASSERT_EQ(img_close(a), 1);
        ASSERT_EQ(img_close(b), 1);
        const std::string x = slurp(own), y = slurp(theirs);
        EXPECT_GT(x.size(), size_t{1} << 20);
        const std::string bx = after_date_line(x), by = after_date_line(y);
        ASSERT_EQ(bx.size(), by.size());
        EXPECT_TRUE(bx == by) << "first difference at byte " << std::mismatch(bx.begin(), bx.end(), by.begin()).first - bx.begin();
        std::filesystem::remove(own);
        std::filesystem::remove(theirs);
    }
}

// Centimetres as llround gives them, with halves away from zero, the values just either side
// of a half, and values past the range of 32 bits (of which the low 32 are stored).
TEST(WritePaths, CentimetresRoundAsLlround) {
    const double metres[] = {0.125, -0.125, 0.005, -0.005, 0.015, -0.025, std::nextafter(0.005, 0.0),
                             std::nextafter(-0.005, 0.0), 0.0049999999999999994, -0.0, 1e-300,
                             2.5, 2.4999999999999996, -2.4999999999999996, 21474836.475, -21474836.485,
                             45035996273704.97, 45035996273704.975, -90071992547409.93, 1e14 + 0.5, 8.9e16, -8.99e16};
    for (double m : metres) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << m);
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        img *w = img_write_stream(f, nullptr, "round", nullptr, 0);
        ASSERT_NE(w, nullptr);
        const long start = ftell(f);
        img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, m, -m, m * 0.5);
        fflush(f);
        std::string got(13, '\0');
        fseek(f, start, SEEK_SET);
        ASSERT_EQ(fread(got.data(), 1, got.size(), f), got.size());
        std::string want(1, '\x0f');
        want += testutil::le32(std::llround(m * 100.0));
        want += testutil::le32(std::llround(-m * 100.0));
        want += testutil::le32(std::llround(m * 0.5 * 100.0));
        EXPECT_EQ(got, want);
        img_close(w);
        fclose(f);
    }
}

}  // namespace
