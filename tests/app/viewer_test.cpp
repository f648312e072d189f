// The viewer's site in-process: its routes live under the base path only, and a file that
// changes on disk is loaded again once it has stopped changing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "payloads.h"
#include "viewer.h"
#include "viewer_folder.h"
#include "viewer_files.h"

namespace fs = std::filesystem;

namespace {

class ViewerSite : public ViewerFolder {
protected:
    http::ResponseWriter Get(const http::Router &router, const std::string &path) {
        http::Request r;
        r.method = "GET";
        r.path = r.target = path;
        http::ResponseWriter w;
        router.Serve(w, r);
        if (w.status == -1) w.status = 200;
        return w;
    }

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
        {base + "licenses.txt", 200, "text/plain; charset=utf-8"},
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
            EXPECT_EQ(w.HeaderValue("Content-Type"), c.type) << c.path;
        }
    }
    EXPECT_EQ(http::Joined(*Get(router, base + "api/names").pieces()), R"({"surveys":[1,1],"levels":["a","b"]})");
    EXPECT_EQ(Get(router, base + "api/version").body, R"({"generation":1})");
    EXPECT_EQ(Get(router, base + "api/survey").HeaderValue("Cache-Control"), "no-store");
    // The notices that the build gathered are the ones served.
    std::ifstream notices(VORDA_NOTICES_FILE, std::ios::binary);
    EXPECT_EQ(Get(router, base + "licenses.txt").content(),
              std::string(std::istreambuf_iterator<char>(notices), std::istreambuf_iterator<char>()));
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

// A writer that pauses leaves a file that reads part-way: it does not replace the survey that
// read whole until it has stayed so for the settle time, and then it is shown, damage and all.
TEST_F(ViewerSite, AFileReadPartWayWaitsBeforeReplacingAWholeOne) {
    web::Viewer viewer(file_.string(), "", viewerFiles);
    viewer.SetSettleTime(std::chrono::milliseconds(300));
    ASSERT_TRUE(viewer.Load(nullptr));
    http::Router router;
    const std::string base = "/v/0123456789abcdef0123456789abcdef/";
    viewer.Register(router, base);
    const std::string damaged = "( Easting, Northing, Altitude )\n(1,2,3) cave.a\nxyz\n(4,5,6) cave.b\n";

    Write(damaged);
    EXPECT_FALSE(viewer.Poll());  // changing
    EXPECT_FALSE(viewer.Poll());  // read part-way: held back
    EXPECT_EQ(viewer.Generation(), 1u);
    // The writer goes on: the half file is forgotten and the whole one shown.
    Write("( Easting, Northing, Altitude )\n(1,2,3) cave.a\n(4,5,6) cave.b\n(7,8,9) cave.c\n");
    viewer.Poll();
    EXPECT_TRUE(viewer.Poll());
    EXPECT_EQ(viewer.Generation(), 2u);

    // Damage that stays is real: shown once the file has rested for the settle time.
    Write(damaged);
    viewer.Poll();
    EXPECT_FALSE(viewer.Poll());
    auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = viewer.Poll();
    }
    EXPECT_TRUE(shown);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(viewer.Generation(), 3u);
    EXPECT_NE(http::Joined(*Get(router, base + "api/survey").pieces()).find("\"complete\":false"), std::string::npos);
}

TEST_F(ViewerSite, LoadFailsOnlyForAFileThatCannotBeOpened) {
    std::string error;
    EXPECT_FALSE(web::Viewer((dir_ / "nosuch.3d").string(), "", viewerFiles).Load(&error));
    EXPECT_EQ(error, "no such file");

    web::Viewer filtered(file_.string(), "nosuch", viewerFiles);
    ASSERT_TRUE(filtered.Load(&error));
    EXPECT_TRUE(filtered.Empty());
}

// A dropped file through the real server: stored privately, loaded, and then the survey of every
// route, while the file of the command line is no longer followed.
class ViewerDrop : public ViewerSite {
protected:
    void SetUp() override {
        ViewerSite::SetUp();
        viewer_ = std::make_unique<web::Viewer>(file_.string(), "", viewerFiles);
        ASSERT_TRUE(viewer_->Load(nullptr));
        viewer_->Register(router_, base_);
        ASSERT_EQ(server_.Listen("127.0.0.1", 0), "");
        thread_ = std::thread([this] { server_.Serve(); });
    }
    void TearDown() override {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
        viewer_.reset();
        ViewerSite::TearDown();
    }
    httplib::Result Drop(const std::string &bytes, const std::string &name) {
        httplib::Client client("127.0.0.1", server_.Port());
        return client.Post(base_ + "api/open", {{"X-Vorda-Name", name}}, bytes, "application/octet-stream");
    }
    std::string GetBody(const std::string &rest) {
        httplib::Client client("127.0.0.1", server_.Port());
        auto r = client.Get(base_ + rest);
        return r ? r->body : "(no answer)";
    }

    const std::string base_ = "/v/0123456789abcdef0123456789abcdef/";
    std::unique_ptr<web::Viewer> viewer_;
    http::Router router_;
    http::Server server_{&router_};
    std::thread thread_;
};

TEST_F(ViewerDrop, ADroppedFileIsShownAndServedByEveryRoute) {
    web::Viewer &viewer = *viewer_;
    httplib::Client client("127.0.0.1", server_.Port());

    // A Compass plot file: the name's extension, percent-encoded as the page sends it, picks
    // the format; the folder part of a name is dropped.
    const std::string plt =
        "Z 0 0 0 0 0 0\r\nSNEW\r\nNA D 1 1 2000 C x\r\nM 0 0 0 S1 P 1 1 1 1\r\nD 10 0 0 S2 P 1 1 1 1\r\n";
    auto r = client.Post(base_ + "api/open", {{"X-Vorda-Name", "..%2Fn%C3%A9w.plt"}}, plt, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    auto survey = client.Get(base_ + "api/survey");
    ASSERT_TRUE(survey);
    EXPECT_EQ(r->body, survey->body);
    EXPECT_NE(r->body.find("\"file\":\"n\u00e9w.plt\""), std::string::npos) << r->body.substr(0, 80);
    EXPECT_EQ(client.Get(base_ + "api/names")->body, R"({"surveys":[1,1],"levels":["1","2"]})");
    EXPECT_EQ(client.Get(base_ + "api/version")->body, R"({"generation":2})");
    EXPECT_NE(client.Get(base_ + "api/model.bin")->body.size(), 0u);

    // The bytes went to a file of a folder only this user can enter, gone once loaded.
    std::string folder = viewer.TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(folder));

    // The original file changing no longer replaces what was dropped.
    Write("( Easting, Northing, Altitude )\n(1,2,3) cave.z\n");
    viewer.Poll();
    EXPECT_FALSE(viewer.Poll());
    EXPECT_EQ(client.Get(base_ + "api/names")->body, R"({"surveys":[1,1],"levels":["1","2"]})");

    // At the end the folder goes, and no drop is taken after it.
    viewer.RemoveTemporaryFiles();
    EXPECT_FALSE(fs::exists(folder));
    r = client.Post(base_ + "api/open", {{"X-Vorda-Name", "late.plt"}}, plt, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(client.Get(base_ + "api/names")->body, R"({"surveys":[1,1],"levels":["1","2"]})");
}

TEST_F(ViewerDrop, AFileThatCannotBeReadKeepsTheSurveyShown) {
    const std::string before = GetBody("api/names");
    struct Case {
        std::string bytes, name;
        int status;
        std::string error;
    } cases[] = {
        {"not a survey at all\n", "notes.3d", 422, "notes.3d: not a survey file the library recognises"},
        {"", "empty.pos", 422, "empty.pos: no survey data in the file"},
    };
    for (const auto &c : cases) {
        auto r = Drop(c.bytes, c.name);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        EXPECT_EQ(r->body, "{\"error\":\"" + c.error + "\"}") << c.name;
    }
    EXPECT_EQ(GetBody("api/names"), before);
    EXPECT_EQ(GetBody("api/version"), R"({"generation":1})");

    httplib::Client client("127.0.0.1", server_.Port());
    EXPECT_EQ(client.Get(base_ + "api/open")->status, 405);

    // A body announced over 2 GiB is refused before any of it is sent, and so is one over the
    // server's limit for routes that take none.
    const std::pair<std::string, std::size_t> tooLong[] = {{"api/open", web::Viewer::kDropLimit + 1},
                                                           {"api/survey", http::kDiscardedBodyLimit + 1}};
    for (const auto &[route, length] : tooLong) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server_.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        std::string req = "POST " + base_ + route + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(length) + "\r\n\r\n";
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        char reply[64] = {};
        ASSERT_GT(recv(fd, reply, sizeof reply - 1, 0), 12) << route;
        close(fd);
        EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 413") << route;
    }
    EXPECT_EQ(GetBody("api/names"), before);
}

// A drop that cannot be stored (here a file size limit; a full disk alike) closes and removes
// what it made, and two drops at most come in at once.
TEST_F(ViewerDrop, AFailedDropLeavesNothingAndDropsInFlightAreBounded) {
    auto openInFolder = [this] {
        std::string folder = viewer_->TemporaryFolder();
        int n = 0;
        for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(fd.path(), ec).string();
            if (!folder.empty() && target.rfind(folder, 0) == 0) ++n;
        }
        return n;
    };
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small{1000, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = Drop(std::string(5000, '\n'), "big.pos");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(r->body.find("File too large"), std::string::npos) << r->body;
    EXPECT_EQ(openInFolder(), 0);
    EXPECT_TRUE(fs::is_empty(viewer_->TemporaryFolder()));

    // Two drops whose bodies are still coming hold their places; a third is refused.
    std::vector<int> held;
    auto start = [&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server_.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        std::string req = "POST " + base_ + "api/open HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc";
        EXPECT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        held.push_back(fd);
    };
    start();
    start();
    // Each holds a file once the server has taken its headers.
    for (int i = 0; i < 200 && std::distance(fs::directory_iterator(viewer_->TemporaryFolder()), {}) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = Drop("(1,2,3) x\n", "third.pos");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, R"({"error":"third.pos: another file is being opened"})");
    for (int fd : held) close(fd);
    // Their places come back once the server has seen them go.
    int status = 0;
    for (int i = 0; i < 200 && (status = Drop("(1,2,3) late.a\n", "late.pos")->status) == 503; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(status, 200);
    for (int i = 0; i < 200 && !fs::is_empty(viewer_->TemporaryFolder()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::is_empty(viewer_->TemporaryFolder()));
}

// Only the viewer's own address is answered: a page of another site whose name has been pointed
// at 127.0.0.1 sends that name, and gets nothing even with the token.
TEST_F(ViewerDrop, AnswersOnlyItsOwnHost) {
    const std::string port = std::to_string(server_.Port());
    viewer_->SetPort(server_.Port());
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"evil.example:" + port, 421},
        {"127.0.0.1", 421},
        {"127.0.0.1:1" + port, 421},
    };
    for (const auto &c : cases) {
        for (const std::string rest : {"api/names", "api/open"}) {
            httplib::Client client("127.0.0.1", server_.Port());
            httplib::Headers headers;
            headers.emplace("Host", c.host);
            auto r = rest == "api/open" ? client.Post(base_ + rest, headers, "x", "application/octet-stream")
                                        : client.Get(base_ + rest, headers);
            ASSERT_TRUE(r) << c.host;
            int want = c.status == 200 && rest == "api/open" ? 422 : c.status;
            EXPECT_EQ(r->status, want) << c.host << " " << rest;
        }
    }
    httplib::Client client("127.0.0.1", server_.Port());
    EXPECT_EQ(client.Get("/v/0123456789abcdef0123456789abcdee/api/names")->status, 404);
    EXPECT_EQ(client.Get("/v/0123456789abcdef0123456789abcdef")->status, 301);
    EXPECT_EQ(client.Get("/v/")->status, 404);
}

TEST(ViewerToken, Has128RandomBits) {
    std::string a = web::RandomToken(), b = web::RandomToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
