// survey export, checked with the programs that read its output: GDAL's ogrinfo opens every
// format, PROJ's cs2cs gives the longitudes and latitudes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "img.h"
#include "model.h"
#include "testutil.h"
#include "tool_test.h"

// Runs survey export on small caves written by the tests, and on real surveys where they are
// present, and reads the results back with independent programs. A fixture writes the .3d file,
// starts the programs in the test's directory and turns their text reports into maps of counts or
// pairs of coordinates to compare. Expected numbers for the small cave follow from its legs and
// labels, so a change there moves counts in several tests. For the real files the counts are taken
// from the loaded model and compared with what GDAL finds.
extern char **environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using tooltest::Result;
using tooltest::slurp;

// Empty lines inside the text are kept, but a final line feed adds no empty entry: "a\n\nb\n"
// gives 3 lines, so row counts need no correction.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The fixture's stations, in UTM zone 33 north.
constexpr double kX = 412350, kY = 5190120, kZ = 1620;
// Holds what XML must escape (<, & and the quote) and what CSV must quote (the comma and the
// quote).
const char *const kOddName = "cave.b.<&\"x,y>";

class Export : public tooltest::TempDirTest {
protected:
    Export() : TempDirTest("survey-export-") {}

    // Runs a program found on PATH, with stdin from the given text.
    Result run_program(std::vector<std::string> args, const std::string &input = "") const {
        // The name is fixed, so two runs at once in a test would share the file. It is removed
        // afterwards because a test below takes a dotfile left in dir_ for a stray temporary.
        fs::path in = dir_ / ".stdin";
        tooltest::spit(in, input);
        Result r = tooltest::Run(std::move(args), dir_, in.string());
        fs::remove(in);
        return r;
    }
    Result survey(std::vector<std::string> args) const {
        args.insert(args.begin(), SURVEY_EXE);
        return run_program(args);
    }

    // Feature counts by layer, as ogrinfo reports them.
    std::map<std::string, long> layers(const fs::path &f) const {
        Result r = run_program({"ogrinfo", "-ro", "-so", "-al", f.string()});
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        std::map<std::string, long> out;
        std::string name;
        for (const std::string &line : lines_of(r.out)) {
            // The summary prints a layer's name before its feature count, so name is the right
            // layer when the count arrives. The offsets 12 and 15 are the lengths of the two
            // prefixes.
            if (line.rfind("Layer name: ", 0) == 0) name = line.substr(12);
            if (line.rfind("Feature Count: ", 0) == 0) out[name] = std::stol(line.substr(15));
        }
        return out;
    }

    // How many features ogrinfo gives each value of a field.
    std::map<std::string, long> field_values(const fs::path &f, const std::string &field) const {
        // Without -so the features themselves are listed, a field to a line, such as "  Layer
        // (String) = CAVE_A-LEGS". Equal values are counted together across the file's layers.
        Result r = run_program({"ogrinfo", "-ro", "-al", "-q", f.string()});
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        std::map<std::string, long> out;
        std::string key = "  " + field + " (String) = ";
        for (const std::string &line : lines_of(r.out))
            if (line.rfind(key, 0) == 0) ++out[line.substr(key.size())];
        return out;
    }

    // A small cave in two surveys with a surface leg, every leg kind, an entrance, fixed
    // points, a cross-section, dates and a name that needs quoting in every format.
    fs::path fixture(const char *cs = "EPSG:32633") const {
        // Two names let a test hold the cave with and without a coordinate system side by side.
        fs::path f = path(cs ? "cave.3d" : "nocs.3d");
        img *w = img_open_write_cs(f.c_str(), "cave", cs, 0);
        EXPECT_NE(w, nullptr);
        auto at = [&](int code, int flags, const char *s, double dx, double dy, double dz) {
            img_write_item(w, code, flags, s, kX + dx, kY + dy, kZ + dz);
        };
        const time_t day = 1561852800;  // 2019-06-30
        // Dates stay in force for the items written next until they are changed: the first leg
        // gets 30 June to 2 July, the second 2 July alone, and the zeros set after it leave the
        // rest undated.
        w->date1 = day, w->date2 = day + 2 * 86400;
        at(IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
        at(IMG_ITEM_LINE, 0, "cave.a", 10, 0, 10);
        w->date1 = w->date2 = day + 2 * 86400;
        at(IMG_ITEM_LINE, 0, "cave.a", 10, 10, 10);
        w->date1 = w->date2 = 0;
        at(IMG_ITEM_MOVE, 0, nullptr, 10, 0, 10);
        // Leg flags are 0x04 for a splay, 0x02 for a duplicate and 0x01 for surface. No label is
        // written at this end, so the splay leads to a point without a name.
        at(IMG_ITEM_LINE, 0x04, "cave.a", 11, 1, 10);
        at(IMG_ITEM_MOVE, 0, nullptr, 10, 10, 10);
        at(IMG_ITEM_LINE, 0, "cave.b", 20, 10, 5);
        at(IMG_ITEM_LINE, 0x02, "cave.b", 20, 20, 5);
        at(IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
        at(IMG_ITEM_LINE, 0x01, "cave.s", -10, -10, 5);
        // Station flags add up: 0x01 surface, 0x02 underground, 0x04 entrance, 0x10 fixed. So 0x07
        // is an entrance that is both surface and underground, and 0x12 a fixed point underground.
        at(IMG_ITEM_LABEL, 0x07, "cave.a.1", 0, 0, 0);
        at(IMG_ITEM_LABEL, 0x02, "cave.a.2", 10, 0, 10);
        at(IMG_ITEM_LABEL, 0x12, "cave.a.3", 10, 10, 10);
        at(IMG_ITEM_LABEL, 0x02, "cave.b.1", 20, 10, 5);
        at(IMG_ITEM_LABEL, 0x12, kOddName, 20, 20, 5);
        at(IMG_ITEM_LABEL, 0x01, "cave.s.1", -10, -10, 5);
        // The negative d marks a distance that is not known; the GeoJSON test expects null for it.
        w->l = 1, w->r = 2, w->u = 3, w->d = -1;
        img_write_item(w, IMG_ITEM_XSECT, IMG_XSECT_FLAG_LAST, "cave.a.2", 0, 0, 0);
        EXPECT_EQ(img_close(w), 1);
        return f;
    }

    // Longitude and latitude from cs2cs of file coordinates, given as "x y z" lines.
    std::vector<std::pair<double, double>> cs2cs(const std::string &cs, const std::string &points) const {
        // Twelve decimals keep the rounding of the printed degrees far below the 1e-7 the tests
        // allow.
        std::vector<std::string> args = {"cs2cs", "-d", "12"};
        // A PROJ string such as "+proj=utm +zone=33" must reach cs2cs as separate arguments; an
        // EPSG code stays one.
        for (const std::string &w : words_of(cs)) args.push_back(w);
        args.push_back("+to");
        args.push_back("EPSG:4326");
        Result r = run_program(args, points);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<double, double>> out;
        for (const std::string &line : lines_of(r.out)) {
            std::vector<std::string> w = words_of(line);
            // Lines with fewer than two words are dropped, so callers check the number of pairs
            // before they match them to points by index.
            if (w.size() >= 2) out.emplace_back(std::stod(w[1]), std::stod(w[0]));  // EPSG:4326 is latitude first
        }
        return out;
    }
};

TEST_F(Export, EveryFormatOpensInGdalWithItsLayersAndFeatures) {
    fs::path src = fixture();
    struct Case {
        const char *file;
        std::vector<std::string> extra;
        std::map<std::string, long> layers;
    };
    // The two --no options take away the splay group, the surface group and the surface station: 3
    // + 5 = 8. In KML cave.a has 2 groups, an entrance and a fixed point, cave.b 2 groups and a
    // fixed point. The 11 track points are 3 for the joined normal legs of cave.a and 2 for each
    // of the other four groups.
    const std::vector<Case> cases = {
        // 5 leg groups (a: normal, splay; b: normal, duplicate; s: surface) and 6 named stations.
        {"out.geojson", {}, {{"out", 11}}},
        {"out.json", {"--no-splays", "--no-surface"}, {{"out", 8}}},
        // A folder per survey: its leg groups, entrances and fixed points.
        {"out.kml", {}, {{"cave.a", 4}, {"cave.b", 3}, {"cave.s", 1}}},
        {"out.gpx", {},
         {{"waypoints", 3}, {"routes", 0}, {"tracks", 3}, {"route_points", 0}, {"track_points", 11}}},
        // 6 lines, and a point and a text per station.
        {"out.dxf", {}, {{"entities", 18}}},
        {"out.csv", {}, {{"out", 6}}},
        {"legs.csv", {"--legs", "--no-splays"}, {{"legs", 5}}},
        {"out.txt", {"--to", "GeoJSON"}, {{"out", 11}}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"export", src.string(), path(c.file).string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = survey(args);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.file;
        // GDAL names the single layer of a GeoJSON or CSV file after the file, hence "out" and
        // "legs".
        EXPECT_EQ(layers(path(c.file)), c.layers) << c.file;
    }

    // A layer is the survey's name in capitals with "_" for the dot, then the kind. The counts add
    // up to the 18 entities above, as a station gives one to -STATIONS and one to -NAMES.
    std::map<std::string, long> dxfLayers = {
        {"CAVE_A-LEGS", 2},     {"CAVE_A-SPLAYS", 1},   {"CAVE_B-LEGS", 1},     {"CAVE_B-DUPLICATE", 1},
        {"CAVE_S-SURFACE", 1},  {"CAVE_A-STATIONS", 3}, {"CAVE_A-NAMES", 3},    {"CAVE_B-STATIONS", 2},
        {"CAVE_B-NAMES", 2},    {"CAVE_S-STATIONS", 1}, {"CAVE_S-NAMES", 1}};
    EXPECT_EQ(field_values(path("out.dxf"), "Layer"), dxfLayers);
    // The name that needs escaping arrives whole in each reader.
    EXPECT_EQ(field_values(path("out.dxf"), "Text").count(kOddName), 1u);
    // The field's spelling is the GDAL driver's own: "Name" for KML, "name" for GPX.
    EXPECT_EQ(field_values(path("out.kml"), "Name").count(kOddName), 1u);
    EXPECT_EQ(field_values(path("out.gpx"), "name").count(kOddName), 1u);
    EXPECT_EQ(field_values(path("out.csv"), "name").count(kOddName), 1u);
}

TEST_F(Export, GeoJsonHoldsLegGroupsAndStationsInCs2csLongitudeAndLatitude) {
    fs::path src = fixture();
    ASSERT_EQ(survey({"export", src.string(), path("cave.geojson").string()}).status, 0);
    json doc = json::parse(slurp(path("cave.geojson")));
    ASSERT_EQ(doc["type"], "FeatureCollection");

    // Leg groups are keyed by survey and kind, as in "cave.a splay". Two features with one key
    // would merge and show in the sizes checked below.
    std::map<std::string, json> groups, stations;
    for (const json &f : doc["features"]) {
        const json &p = f["properties"];
        if (f["geometry"]["type"] == "MultiLineString")
            groups[p["survey"].get<std::string>() + " " + p["kind"].get<std::string>()] = f;
        else
            stations[p["name"]] = f;
    }
    // Checked before the lookups below, since operator[] adds an empty entry for a missing key
    // instead of failing.
    ASSERT_EQ(groups.size(), 5u);
    const json &a = groups["cave.a normal"];
    // Two legs that follow on from each other are one line of three points.
    EXPECT_EQ(a["geometry"]["coordinates"].size(), 1u);
    EXPECT_EQ(a["geometry"]["coordinates"][0].size(), 3u);
    // The legs run (10, 0, 10) and (0, 10, 0): 14.14 + 10 = 24.14 m.
    EXPECT_NEAR(a["properties"]["length"].get<double>(), std::sqrt(200.0) + 10, 0.01);
    EXPECT_EQ(a["properties"]["legs"], 2);
    EXPECT_EQ(a["properties"]["date"], "2019-06-30/2019-07-02");
    EXPECT_TRUE(groups["cave.b duplicate"]["properties"]["date"].is_null());
    EXPECT_EQ(groups.count("cave.a splay") + groups.count("cave.s surface"), 2u);

    ASSERT_EQ(stations.size(), 6u);
    const json &entrance = stations["cave.a.1"]["properties"];
    EXPECT_EQ(entrance["flags"], json({"surface", "underground", "entrance"}));
    EXPECT_EQ(entrance["height"], kZ);
    EXPECT_EQ(stations["cave.a.2"]["properties"]["xsect"],
              json::parse(R"([{"l":1.0,"r":2.0,"u":3.0,"d":null}])"));
    EXPECT_FALSE(entrance.contains("xsect"));

    // Every station where cs2cs puts it, with the file's height.
    std::string points;
    // The map's order fixes the order of names, and that the order of the points given to cs2cs,
    // so index i means one station throughout.
    std::vector<std::string> names;
    for (const auto &[name, f] : stations) {
        ASSERT_EQ(f["geometry"]["coordinates"].size(), 3u);
        names.push_back(name);
    }
    model::LoadResult lr = model::Load(src.string(), nullptr);
    ASSERT_TRUE(lr);
    std::map<std::string, std::string> xyz;
    for (uint32_t s = 0; s < lr.model->stationCount(); ++s) {
        char b[128];
        const img_point &q = lr.model->positions[s];
        std::snprintf(b, sizeof b, "%.2f %.2f %.2f", q.x, q.y, q.z);
        xyz[std::string(lr.model->stationNameOf(s))] = b;
    }
    for (const std::string &n : names) points += xyz.at(n) + "\n";
    auto expected = cs2cs("EPSG:32633", points);
    ASSERT_EQ(expected.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const json &c = stations[names[i]]["geometry"]["coordinates"];
        // 1e-7 degrees of latitude is about 1 cm on the ground. GeoJSON puts longitude first, as
        // the pairs from cs2cs() do.
        EXPECT_NEAR(c[0].get<double>(), expected[i].first, 1e-7) << names[i];
        EXPECT_NEAR(c[1].get<double>(), expected[i].second, 1e-7) << names[i];
        EXPECT_NEAR(c[2].get<double>(), std::stod(words_of(xyz.at(names[i]))[2]), 1e-9) << names[i];
    }
}

TEST_F(Export, DxfAndCsvKeepTheFilesCoordinates) {
    // Written without a coordinate system, which these two formats do not need.
    fs::path src = fixture(nullptr);
    Result r = survey({"export", src.string(), "-", "--to", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "name,x,y,z,flags");
    EXPECT_EQ(rows[1], "cave.a.1,412350.00,5190120.00,1620.00,\"surface,underground,entrance\"");
    // CSV doubles a quote inside a quoted field. The flags are quoted too, because their list
    // holds a comma.
    EXPECT_EQ(rows[5], "\"cave.b.<&\"\"x,y>\",412370.00,5190140.00,1625.00,\"underground,fixed\"");

    r = survey({"export", src.string(), "-", "--to", "csv", "--legs"});
    rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "from,to,length,bearing,gradient,flags,survey");
    // 10 east and 10 up: length sqrt(200) = 14.14, bearing 90, gradient 45. A plain leg leaves the
    // flags column empty.
    EXPECT_EQ(rows[1], "cave.a.1,cave.a.2,14.14,90.00,45.00,,cave.a");
    EXPECT_EQ(rows[3], "cave.a.2,,1.41,45.00,0.00,splay,cave.a");
    // An offset of (-10, -10, 5): length sqrt(225) = 15, bearing 225, gradient asin(5 / 15) =
    // 19.47.
    EXPECT_EQ(rows[6], "cave.a.1,cave.s.1,15.00,225.00,19.47,surface,cave.s");

    r = survey({"export", src.string(), "-", "--to", "dxf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Group 8 is the layer, 10, 20 and 30 are the start and 11 is the x of the end. The spaces
    // before the codes are part of the match.
    EXPECT_NE(r.out.find("LINE\n  8\nCAVE_A-LEGS\n 10\n412350.00\n 20\n5190120.00\n 30\n1620.00\n 11\n412360.00\n"),
              std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "  0\nEOF\n");
}

// Output to a device or a pipe goes into it: a rename would put a plain file in its place.
TEST_F(Export, WritesIntoAPipeInsteadOfReplacingIt) {
    fs::path src = fixture(), fifo = path("pipe"), spare = path("pipe-link");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A second name for the same pipe: had the export replaced the first, the test could still
    // reach the pipe its reader waits on.
    ASSERT_EQ(::link(fifo.c_str(), spare.c_str()), 0);
    std::string got;
    // Opening a pipe blocks until both ends are there, so the reader needs its own thread, started
    // before the export.
    std::thread reader([&] { got = slurp(spare); });
    Result r = survey({"export", src.string(), fifo.string(), "--to", "csv"});
    // Should the pipe have been replaced, its reader still waits for a writer.
    int fd = ::open(spare.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening and closing a writing end gives a reader that still waits its end of file, so join
    // returns. If the reader has finished, the non-blocking open fails with ENXIO and there is
    // nothing to release.
    if (fd >= 0) ::close(fd);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(got.rfind("name,x,y,z,flags\ncave.a.1,", 0), 0u) << got;
}

TEST_F(Export, CoordinateSystemErrorsNameWhatIsMissing) {
    fs::path nocs = fixture(nullptr);
    fs::path out = path("out.geojson");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the first run.
    std::ofstream(out) << "kept";
    struct Case {
        std::vector<std::string> extra;
        std::string file;
        int status;
        std::string message;  // part of the one line on standard error
    };
    fs::path badcs = path("bad.3d");
    // Writing succeeds with a code that PROJ does not know; the error comes up only at export.
    img *w = img_open_write_cs(badcs.c_str(), "bad", "EPSG:999999", 0);
    ASSERT_NE(w, nullptr);
    img_write_item(w, IMG_ITEM_LABEL, 0, "a", 1, 2, 3);
    ASSERT_EQ(img_close(w), 1);
    // Status 1 is for a file or coordinate system that fails, 2 for options that do not fit the
    // output or name an unknown format.
    const std::vector<Case> cases = {
        {{}, nocs.string(), 1, nocs.string() + ": no coordinate system"},
        {{"--cs", "+proj=nonsense"}, nocs.string(), 1, "--cs \"+proj=nonsense\" cannot be used"},
        {{}, badcs.string(), 1, badcs.string() + ": coordinate system \"EPSG:999999\" cannot be used: crs not found"},
        // Survey coordinates are metres: degrees or heights alone would misplace every point.
        {{"--cs", "EPSG:4326"}, nocs.string(), 1, "--cs \"EPSG:4326\" cannot be used: it is geographic"},
        {{"--cs", "EPSG:4979"}, nocs.string(), 1, "it is geographic"},
        {{"--cs", "EPSG:5701"}, nocs.string(), 1, "it is vertical"},
        {{"--cs", "EPSG:999999"}, nocs.string(), 1, "--cs \"EPSG:999999\" cannot be used: crs not found"},
        {{}, path("missing.3d").string(), 1, "missing.3d: no such file"},
        {{"--legs"}, nocs.string(), 2, "--legs is for CSV only"},
        {{"--to", "shp"}, nocs.string(), 2, "unknown export format \"shp\""},
        {{"--to", "gpx"}, nocs.string(), 2, "the ending names geojson but --to is gpx"},
    };
    EXPECT_EQ(survey({"export", nocs.string(), "-"}).status, 2);
    for (const Case &c : cases) {
        std::vector<std::string> args = {"export", c.file, out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = survey(args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurp(out), "kept") << c.message;
    }
    EXPECT_EQ(survey({"export", nocs.string(), path("x.shp").string()}).status, 2);

    // Given on the command line, the coordinate system is used as if the file had it.
    Result r = survey({"export", nocs.string(), out.string(), "--cs", "EPSG:32633"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(survey({"export", fixture().string(), path("with.geojson").string()}).status, 0);
    // Equal byte for byte although the sources are nocs.3d and cave.3d, so neither the source's
    // name nor where the coordinate system came from may show in the output.
    EXPECT_EQ(slurp(out), slurp(path("with.geojson")));
    EXPECT_EQ(survey({"export", nocs.string(), path("out.dxf").string()}).status, 0);
    EXPECT_EQ(fs::directory_iterator(dir_) == fs::directory_iterator(), false);
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
}

// Splay ends (unnamed points with an empty name) are leg ends only; a point of two names keeps
// both; names and survey names beyond ASCII reach each reader whole.
TEST_F(Export, EveryFormatKeepsEveryNameAndNoUnnamedPoint) {
    fs::path src = path("names.3d");
    img *w = img_open_write_cs(src.c_str(), "names", "EPSG:32633", 0);
    ASSERT_NE(w, nullptr);
    // The characters test different limits: ü and ö are in Latin-1, the euro sign is in
    // Windows-1252 but not Latin-1, and the omega is in neither. When editing, keep hex digits
    // from directly following a \x escape, which would take them in.
    const std::string odd = "cave.\xc3\xbc.H\xc3\xb6hle\xe2\x82\xac\xce\xa9";  // "cave.ü.Höhle€Ω"
    img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, kX, kY, kZ);
    img_write_item(w, IMG_ITEM_LINE, 0, "cave.\xc3\xbc", kX + 10, kY, kZ);
    img_write_item(w, IMG_ITEM_LINE, 0x04, "cave.\xc3\xbc", kX + 12, kY + 1, kZ);
    img_write_item(w, IMG_ITEM_LABEL, 0x16, "cave.a.1", kX, kY, kZ);
    // At the coordinates of the label above, so both names belong to one point.
    img_write_item(w, IMG_ITEM_LABEL, 0x02, "cave.b.9", kX, kY, kZ);
    img_write_item(w, IMG_ITEM_LABEL, 0x02, odd.c_str(), kX + 10, kY, kZ);
    img_write_item(w, IMG_ITEM_LABEL, 0x22, "", kX + 12, kY + 1, kZ);
    ASSERT_EQ(img_close(w), 1);

    for (const char *ext : {"geojson", "kml", "gpx", "dxf", "csv"})
        ASSERT_EQ(survey({"export", src.string(), path(std::string("n.") + ext).string()}).status, 0) << ext;

    json doc = json::parse(slurp(path("n.geojson")));
    std::vector<json> points;
    for (const json &f : doc["features"])
        if (f["geometry"]["type"] == "Point") points.push_back(f["properties"]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0]["name"], "cave.a.1");
    EXPECT_EQ(points[0]["names"], json({"cave.a.1", "cave.b.9"}));
    EXPECT_EQ(points[0]["flags"], json({"underground", "entrance", "fixed"}));
    EXPECT_EQ(points[0]["entrance"], true);
    EXPECT_EQ(points[0]["surface"], false);
    EXPECT_FALSE(points[0].contains("unnamed"));
    EXPECT_EQ(points[1]["names"], json({odd}));

    // Each reader, through GDAL: the names as it gives them.
    const std::map<std::string, long> want = {{"cave.a.1", 1}, {"cave.b.9", 1}, {odd, 1}};
    // CSV has a row per name, not per point, so the station with two names takes two rows.
    EXPECT_EQ(field_values(path("n.csv"), "name"), want);
    // GDAL reads the DXF's code page as Latin-1 and leaves escapes as they are: its own
    // reading of the text up to the euro sign.
    std::map<std::string, long> dxfTexts = field_values(path("n.dxf"), "Text");
    EXPECT_EQ(dxfTexts.size(), 3u);
    EXPECT_EQ(dxfTexts.count("cave.a.1") + dxfTexts.count("cave.b.9"), 2u);
    // The last key is the name beyond ASCII: strings compare by unsigned byte, and 0xC3 sorts
    // after the letters that follow "cave." in the other two.
    EXPECT_EQ(dxfTexts.rbegin()->first.rfind("cave.\xc3\xbc.H\xc3\xb6hle", 0), 0u);
    EXPECT_EQ(field_values(path("n.kml"), "Name").count("cave.a.1"), 1u);
    // One waypoint, for the entrance, and one track named after the survey. The third name is at
    // neither an entrance nor a fixed point, so it gives no waypoint.
    EXPECT_EQ(field_values(path("n.gpx"), "name"), (std::map<std::string, long>{{"cave.a.1", 1}, {"cave.\xc3\xbc", 1}}));
    EXPECT_EQ(field_values(path("n.gpx"), "desc"), (std::map<std::string, long>{{"cave.a.1, cave.b.9", 1}}));
    EXPECT_EQ(field_values(path("n.kml"), "description").count("cave.a.1, cave.b.9"), 1u);
    // DXF holds the text in its code page, with an escape only for what that lacks, and one
    // '_' for each character a layer name cannot hold.
    std::string dxf = slurp(path("n.dxf"));
    // ü, ö and the euro sign take one byte each in Windows-1252, and the omega becomes \U+03A9.
    EXPECT_NE(dxf.find("\n  1\ncave.\xfc.H\xf6hle\x80\\U+03A9\n"), std::string::npos);
    std::map<std::string, long> layerCounts = field_values(path("n.dxf"), "Layer");
    // The dot and the ü each give one "_", though ü is two bytes in the survey file.
    EXPECT_EQ(layerCounts.count("CAVE__-LEGS"), 1u) << dxf;
}

TEST_F(Export, RealSurveysOpenInGdalAndMatchCs2cs) {
    fs::path real = testutil::realdata();
    if (real.empty()) GTEST_SKIP() << "no real survey files here";
    int done = 0;
    for (const char *name : {"3d/gamswandkar_v8.3d", "3d/leckmasongill_v8.3d"}) {
        fs::path f = real / name;
        if (!fs::exists(f)) continue;
        model::LoadResult lr = model::Load(f.string(), nullptr);
        ASSERT_TRUE(lr && lr.model->status.complete) << name;
        const model::Model &m = *lr.model;
        // A point is a station by its names that are not empty (unnamed points are leg ends
        // only), and each of its names is written.
        long stations = 0, marked = 0, names = 0, markedNames = 0;
        // Remembers which points are stations, so that the cs2cs input below leaves out the same
        // points as the export.
        std::vector<bool> named(m.stationCount());
        for (uint32_t s = 0; s < m.stationCount(); ++s) {
            long n = 0;
            for (std::string_view name : m.stationNames(s)) n += !name.empty();
            if (n == 0) continue;
            named[s] = true;
            ++stations, names += n;
            // 0x14 covers entrance (0x04) and fixed (0x10), the stations that KML and GPX write.
            if (m.stationFlags[s] & 0x14) ++marked, markedNames += n;
        }
        std::set<uint32_t> legSurveys;
        std::set<std::pair<uint32_t, int>> groups;
        for (uint32_t l = 0; l < m.legCount(); ++l) {
            uint8_t fl = m.legFlags[l];
            legSurveys.insert(m.legSurvey[l]);
            // A leg has one kind even with several flags: splay wins over duplicate, and duplicate
            // over surface, so 0x05 gives 1, a splay. The export must choose in the same order or
            // the group counts differ.
            groups.emplace(m.legSurvey[l], fl & 4 ? 1 : fl & 2 ? 2 : fl & 1 ? 3 : 0);
        }
        long legs = static_cast<long>(m.legCount()), nGroups = static_cast<long>(groups.size());

        auto total = [](const std::map<std::string, long> &layers) {
            long n = 0;
            for (const auto &[k, v] : layers) n += v;
            return n;
        };
        for (const char *ext : {"geojson", "kml", "gpx", "dxf", "csv"}) {
            // The next survey reuses these names and overwrites the files, so they are read before
            // the loop goes on.
            fs::path out = path(std::string("real.") + ext);
            Result r = survey({"export", f.string(), out.string()});
            ASSERT_EQ(r.status, 0) << name << " " << ext << ": " << r.err;
            std::map<std::string, long> got = layers(out);
            std::string what = std::string(name) + " " + ext;
            if (std::string(ext) == "geojson") {
                EXPECT_EQ(total(got), nGroups + stations) << what;
            }
            if (std::string(ext) == "kml") {
                EXPECT_EQ(total(got), nGroups + marked) << what;
            }
            if (std::string(ext) == "gpx") {
                EXPECT_EQ(got["waypoints"], marked) << what;
                EXPECT_EQ(got["tracks"], static_cast<long>(legSurveys.size())) << what;
            }
            if (std::string(ext) == "dxf") {
                // A line per leg, a point per station and a text per name.
                EXPECT_EQ(got["entities"], legs + stations + names) << what;
            }
            if (std::string(ext) == "csv") {
                EXPECT_EQ(got["real"], names) << what;
            }
        }

        // Each station against cs2cs given the file's own text.
        json doc = json::parse(slurp(path("real.geojson")));
        std::string points;
        // Filled in the order of the features and compared by index with stations in model order,
        // so the export has to keep that order.
        std::vector<std::pair<double, double>> got;
        for (const json &feat : doc["features"]) {
            if (feat["geometry"]["type"] != "Point") continue;
            got.emplace_back(feat["geometry"]["coordinates"][0].get<double>(),
                             feat["geometry"]["coordinates"][1].get<double>());
        }
        for (uint32_t s = 0; s < m.stationCount(); ++s) {
            if (!named[s]) continue;
            char b[128];
            std::snprintf(b, sizeof b, "%.2f %.2f %.2f\n", m.positions[s].x, m.positions[s].y, m.positions[s].z);
            points += b;
        }
        // The empty fallback is not reached: without a coordinate system the GeoJSON export above
        // fails and ends the test.
        auto expected = cs2cs(m.cs.value_or(""), points);
        ASSERT_EQ(expected.size(), got.size()) << name;
        for (size_t i = 0; i < got.size(); ++i) {
            // ASSERT stops at the first station that is off, where EXPECT would report one after
            // another.
            ASSERT_NEAR(got[i].first, expected[i].first, 1e-7) << name << " station " << i;
            ASSERT_NEAR(got[i].second, expected[i].second, 1e-7) << name << " station " << i;
        }
        std::printf("%s: %ld stations of %zu points, %ld names, %ld entrances and fixed points with %ld names\n", name,
                    stations, m.stationCount(), names, marked, markedNames);
        ++done;
    }
    if (done == 0) GTEST_SKIP() << "none of the chosen real files is here";
}

}  // namespace
