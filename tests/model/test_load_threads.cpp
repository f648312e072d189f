// The load spread over threads gives the model the single-threaded load gives, field by field,
// on surveys made to meet the hard cases at the edges of its blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder.h"
#include "load_settings.h"
#include "model.h"

using namespace builder;
using model::detail::LoadSettings;
using model::detail::LoadThreading;

namespace {

// Sets the loader's threads for one scope.
class Threads {
public:
    explicit Threads(const LoadSettings &s) : saved_(LoadThreading()) { LoadThreading() = s; }
    ~Threads() { LoadThreading() = saved_; }

private:
    LoadSettings saved_;
};

LoadSettings SingleThreaded() {
    LoadSettings s;
    s.readAhead = false;
    return s;
}

// Every small file read ahead, in blocks of a few items.
LoadSettings Spread(size_t blockItems) {
    LoadSettings s;
    s.readAheadFrom = 0;
    s.onlyWithSpareProcessor = false;
    s.blockItems = blockItems;
    return s;
}

std::unique_ptr<model::Model> LoadWith(const LoadSettings &s, const std::string &path, const char *filter = nullptr) {
    Threads t(s);
    model::LoadResult r = model::Load(path, filter);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

template <class A>
void ExpectSameArray(const A &a, const A &b, const char *what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << what << " " << i;
}

void ExpectSame(const model::Model &a, const model::Model &b) {
    EXPECT_EQ(a.items.total(), b.items.total());
    EXPECT_EQ(a.items.legs, b.items.legs);
    EXPECT_EQ(a.items.labels, b.items.labels);
    EXPECT_EQ(a.status.complete, b.status.complete);
    EXPECT_EQ(a.status.stoppedAt, b.status.stoppedAt);
    EXPECT_EQ(a.status.code, b.status.code);
    EXPECT_EQ(a.status.reason, b.status.reason);
    EXPECT_EQ(a.dayRange, b.dayRange);
    ASSERT_EQ(a.stationCount(), b.stationCount());
    for (size_t s = 0; s < a.stationCount(); ++s) {
        ASSERT_EQ(a.positions[s].x, b.positions[s].x) << s;
        ASSERT_EQ(a.positions[s].y, b.positions[s].y) << s;
        ASSERT_EQ(a.positions[s].z, b.positions[s].z) << s;
    }
    EXPECT_EQ(a.positions.centimetres(), b.positions.centimetres());
    ExpectSameArray(a.stationFlags, b.stationFlags, "stationFlags");
    ExpectSameArray(a.stationSurvey, b.stationSurvey, "stationSurvey");
    ExpectSameArray(a.stationName, b.stationName, "stationName");
    ExpectSameArray(a.nameChars, b.nameChars, "nameChars");
    ExpectSameArray(a.nameOffsets, b.nameOffsets, "nameOffsets");
    ExpectSameArray(a.nameSurvey, b.nameSurvey, "nameSurvey");
    ExpectSameArray(a.otherNames, b.otherNames, "otherNames");
    ExpectSameArray(a.legEnds, b.legEnds, "legEnds");
    ExpectSameArray(a.legFlags, b.legFlags, "legFlags");
    ExpectSameArray(a.legStyle, b.legStyle, "legStyle");
    ExpectSameArray(a.legSurvey, b.legSurvey, "legSurvey");
    ExpectSameArray(a.legDays, b.legDays, "legDays");
    ExpectSameArray(a.xsectStation, b.xsectStation, "xsectStation");
    ExpectSameArray(a.xsectName, b.xsectName, "xsectName");
    ExpectSameArray(a.xsectLrud, b.xsectLrud, "xsectLrud");
    ExpectSameArray(a.xsectFlags, b.xsectFlags, "xsectFlags");
    ASSERT_EQ(a.errors.size(), b.errors.size());
    for (size_t i = 0; i < a.errors.size(); ++i) EXPECT_EQ(a.errors[i].legsBefore, b.errors[i].legsBefore);
    ASSERT_EQ(a.surveys.size(), b.surveys.size());
    for (size_t i = 0; i < a.surveys.size(); ++i) {
        EXPECT_EQ(a.surveys[i].label, b.surveys[i].label);
        EXPECT_EQ(a.surveys[i].parent, b.surveys[i].parent);
        EXPECT_EQ(a.surveys[i].figures.length, b.surveys[i].figures.length);
        EXPECT_EQ(a.surveys[i].figures.horizontalExtent, b.surveys[i].figures.horizontalExtent);
    }
}

// A cave whose points come back from far apart in the file: a grid walked three times (by
// rows, by columns, and again by rows in another survey), with labels before the legs that
// reach their points and after them, names given twice, a leg with no start before the first
// move, moves that start legs from points no station has yet, cross-sections and a long name
// that holds the library's buffer.
std::vector<W> HardCases() {
    std::vector<W> items;
    constexpr int kSide = 24;
    auto name = [](const char *survey, int x, int y) {
        return std::string("cave.") + survey + "." + std::to_string(x) + "_" + std::to_string(y);
    };
    items.push_back(Leg(-5, -5, 0, "cave.lone"));
    for (int y = 0; y < kSide; y += 3) items.push_back(Station(name("rows", 0, y), 0, y, 0));
    for (int y = 0; y < kSide; ++y) {
        items.push_back(Move(0, y, 0));
        for (int x = 1; x < kSide; ++x) items.push_back(Dated(Leg(x, y, 0, "cave.rows"), 86400 * (x + 1), 86400 * (y + 2)));
        if (y % 5 == 0) items.push_back(Station(name("rows", 1, y), 1, y, 0, 0x02));
        if (y == 7) items.push_back(Station("cave." + std::string(70000, 'n'), 3, 7, 0));
    }
    for (int x = 0; x < kSide; ++x) {
        items.push_back(Move(x, 0, 0));
        for (int y = 1; y < kSide; ++y) items.push_back(Leg(x, y, 0, "cave.cols", x % 2 ? 0x04 : 0));
        items.push_back(Xsect(name("rows", x, 0), 1, 2, 3, 4, x % 4 == 3));
    }
    for (int y = kSide - 1; y >= 0; --y) {
        items.push_back(Move(kSide - 1, y, 0));
        for (int x = kSide - 2; x >= 0; --x) {
            items.push_back(Leg(x, y, 0, "cave.again"));
            // A point met twice in a row within a block, and a leg back to the pen's point.
            if (x % 7 == 0) items.push_back(Leg(x + 1, y, 0, "cave.again"));
            if (x % 7 == 0) items.push_back(Leg(x, y, 0, "cave.again"));
        }
    }
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) items.push_back(Station(name("rows", x, y), x, y, 0));
    for (int y = 0; y < kSide; y += 2) items.push_back(Station(name("again", 2, y), 2, y, 0));
    items.push_back(Station("cave.new", 100, 100, 100));
    items.push_back(Errors(3, 10, 0.1, 0.2, 0.3));
    return items;
}

}  // namespace

TEST(LoadThreads, ReadAheadGivesTheSingleThreadedModelAtEveryBlockSize) {
    const std::string path = Write(HardCases());
    auto one = LoadWith(SingleThreaded(), path);
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->status.complete);
    ASSERT_GT(one->otherNames.size(), 0u);
    for (size_t block : {1, 2, 3, 7, 64, 1000, 8192}) {
        SCOPED_TRACE(block);
        auto spread = LoadWith(Spread(block), path);
        ASSERT_TRUE(spread);
        ExpectSame(*one, *spread);
    }
    // A survey filter reads only a part, and older versions without leg surveys or with labels
    // of their own forms.
    for (int version : {1, 3, 5}) {
        SCOPED_TRACE(version);
        const std::string older = Write(HardCases(), version);
        auto a = LoadWith(SingleThreaded(), older, "cave.rows");
        auto b = LoadWith(Spread(5), older, "cave.rows");
        ASSERT_TRUE(a && b);
        ExpectSame(*a, *b);
    }
}

TEST(LoadThreads, DamagedFilesStopAtTheSameItemWithTheSameModel) {
    const std::string path = Write(HardCases());
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t cut : {bytes.size() / 5, bytes.size() / 2, bytes.size() - 3}) {
        SCOPED_TRACE(cut);
        std::string cutPath = TempPath();
        std::ofstream(cutPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
        auto one = LoadWith(SingleThreaded(), cutPath);
        ASSERT_TRUE(one);
        EXPECT_FALSE(one->status.complete);
        for (size_t block : {1, 3, 100}) {
            auto spread = LoadWith(Spread(block), cutPath);
            ASSERT_TRUE(spread);
            ExpectSame(*one, *spread);
        }
    }
}

TEST(LoadThreads, AThreadThatCannotStartLeavesTheLoadToTheCallersThread) {
    const std::string path = Write(HardCases());
    auto one = LoadWith(SingleThreaded(), path);
    LoadSettings failing = Spread(3);
    failing.failThreadStart = true;
    auto fallback = LoadWith(failing, path);
    ASSERT_TRUE(one && fallback);
    ExpectSame(*one, *fallback);
}
