// The viewer's site in-process: its routes live under the base path only, and a file that
// changes on disk is loaded again once it has stopped changing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "viewer.h"
#include "viewer_files.h"

namespace fs = std::filesystem;

namespace {

class ViewerSite : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vorda-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        file_ = dir_ / "cave.pos";
        Write("( Easting, Northing, Altitude )\n(1,2,3) cave.a\n(4,5,6) cave.b\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Write(const std::string &text) {
        fs::path tmp = dir_ / "new";
        std::ofstream(tmp, std::ios::binary) << text;
        fs::rename(tmp, file_);  // a new inode: the change shows whatever the clock's resolution
    }

    http::ResponseWriter Get(const http::Router &router, const std::string &path) {
        http::Request r;
        r.method = "GET";
        r.path = r.target = path;
        http::ResponseWriter w;
        router.Serve(w, r);
        if (w.status == -1) w.status = 200;
        return w;
    }

    fs::path dir_, file_;
};

TEST_F(ViewerSite, ServesThePageAndTheApiUnderTheBaseOnly) {
    web::Viewer viewer(file_.string(), "", viewerFiles);
    std::string error;
    ASSERT_TRUE(viewer.Load(&error)) << error;
    http::Router router;
    const std::string base = "/v/0123456789abcdef0123456789abcdef/";
    viewer.Register(router, base);

    struct Case {
        std::string path;
        int status;
        std::string type;
    } cases[] = {
        {base, 200, "text/html; charset=utf-8"},
        {base + "api/survey", 200, "application/json"},
        {base + "api/model.bin", 200, "application/octet-stream"},
        {base + "api/names", 200, "application/json"},
        {base + "api/version", 200, "application/json"},
        {base + "api/nosuch", 404, ""},
        {base + "nosuch.js", 404, ""},
        {"/", 404, ""},
        {"/static/js/vorda.js", 404, ""},
        {"/v/", 404, ""},
        {"/v/00000000000000000000000000000000/api/survey", 404, ""},
    };
    for (const auto &c : cases) {
        http::ResponseWriter w = Get(router, c.path);
        EXPECT_EQ(w.status, c.status) << c.path;
        if (!c.type.empty()) {
            EXPECT_EQ(w.get_header_value("Content-Type"), c.type) << c.path;
        }
    }
    EXPECT_EQ(Get(router, base + "api/names").body, R"(["cave.a","cave.b"])");
    EXPECT_EQ(Get(router, base + "api/version").body, R"({"generation":1})");
    EXPECT_EQ(Get(router, base + "api/survey").get_header_value("Cache-Control"), "no-store");
}

TEST_F(ViewerSite, ReloadsAChangedFileOnceItHasStoppedChanging) {
    web::Viewer viewer(file_.string(), "", viewerFiles);
    ASSERT_TRUE(viewer.Load(nullptr));
    EXPECT_FALSE(viewer.Poll());  // unchanged
    EXPECT_EQ(viewer.Generation(), 1u);

    Write("( Easting, Northing, Altitude )\n(1,2,3) cave.a\n(4,5,6) cave.b\n(7,8,9) cave.c\n");
    EXPECT_FALSE(viewer.Poll());  // seen changing: perhaps still being written
    EXPECT_TRUE(viewer.Poll());   // the same a poll later: loaded
    EXPECT_EQ(viewer.Generation(), 2u);
    EXPECT_FALSE(viewer.Poll());

    // A file that goes away, or that no longer reads, keeps the survey on screen.
    fs::remove(file_);
    EXPECT_FALSE(viewer.Poll());
    EXPECT_FALSE(viewer.Poll());
    std::ofstream(file_, std::ios::binary) << "";
    viewer.Poll();
    EXPECT_FALSE(viewer.Poll());
    EXPECT_EQ(viewer.Generation(), 2u);
    EXPECT_FALSE(viewer.Empty());
}

TEST_F(ViewerSite, LoadFailsOnlyForAFileThatCannotBeOpened) {
    std::string error;
    EXPECT_FALSE(web::Viewer((dir_ / "nosuch.3d").string(), "", viewerFiles).Load(&error));
    EXPECT_EQ(error, "no such file");

    web::Viewer filtered(file_.string(), "nosuch", viewerFiles);
    ASSERT_TRUE(filtered.Load(&error));
    EXPECT_TRUE(filtered.Empty());
}

TEST(ViewerToken, Has128RandomBits) {
    std::string a = web::RandomToken(), b = web::RandomToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
