// The router, the static file server over the compiled-in tree and the app's route table,
// served in-process on an ephemeral port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "http.h"
#include "static_files.h"

namespace {

// Starts real servers on the loopback address and checks, through an HTTP client, how requests are
// routed, redirected and answered. A test fills a router, hands it to TestServer, which listens
// and serves on a background thread, and then sends requests to the port it was given. AppRoutes
// supplies the application's table with a counter for the home page, so a test can tell which
// requests fell through to it. Some tests skip the server and call path cleaning, the compiled-in
// file tree or the listen function directly. ReadFile gives the expected bytes from the source
// tree, or an empty string if the file can't be opened.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A running server over a router, stopped when the test ends.
class TestServer {
public:
    // The server keeps a pointer to the router, so the router must outlive this object. Tests
    // declare the router first, which makes it the last of the two to be destroyed.
    explicit TestServer(const http::Router &router) : svr_(std::make_unique<http::Server>(&router)) {
        // Port 0 lets the system pick a free port, so the real number is known only after Listen
        // and has to be read before clients are made.
        std::string err = svr_->Listen("127.0.0.1", 0);
        EXPECT_EQ(err, "");
        port_ = svr_->Port();
        thread_ = std::thread([this] { svr_->Serve(); });
    }
    ~TestServer() {
        // Stop makes Serve return, and only then can join finish. Destroying a thread that is
        // still joinable would terminate the process.
        svr_->Stop();
        thread_.join();
    }
    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", port_);
        // Longer than the 15 seconds a handler may wait in the side-by-side test, so its "timeout"
        // answer still reaches the client.
        c.set_read_timeout(20, 0);
        return c;
    }
    int port() const { return port_; }

private:
    std::unique_ptr<http::Server> svr_;
    int port_ = 0;
    std::thread thread_;
};

// The viewer's route table, with a counter in place of the survey dump.
struct AppRoutes {
    http::Router router;
    // Atomic because handlers increment it on server threads while the test reads it on its own.
    std::atomic<int> homeCalls{0};
    AppRoutes() {
        router.Handle("/static/", http::FileServer(staticFiles));
        router.Handle("/favicon.ico", http::RedirectHandler("/static/favicon.ico", 301));
        // The handler captures this, so the object has to stay in place while a server uses its
        // router.
        router.Handle("/", [this](http::ResponseWriter &, const http::Request &) { ++homeCalls; });
    }
};

// A pattern ending in a slash covers everything below it, while one without matches only that
// exact path. So "/ab" falls to the root because "/a/" needs its slash, and "/a/b/c/" misses the
// exact "/a/b/c" and falls back to "/a/b/".
TEST(Router, MostSpecificPatternWinsWhateverTheMethod) {
    http::Router r;
    auto tag = [](std::string name) {
        return [name](http::ResponseWriter &w, const http::Request &) { w.SetContent(name, "text/plain"); };
    };
    r.Handle("/", tag("root"));
    r.Handle("/a/", tag("a/"));
    r.Handle("/a/b/", tag("a/b/"));
    r.Handle("/a/b/c", tag("exact c"));
    r.Handle("/a/b/", tag("a/b/ again"));  // registering a pattern twice replaces it
    TestServer s(r);
    auto c = s.Client();
    struct Case {
        const char *path, *want;
    } cases[] = {
        {"/", "root"},           {"/x", "root"},         {"/ab", "root"},
        {"/a/", "a/"},           {"/a/x", "a/"},         {"/a/b/", "a/b/ again"},
        {"/a/b/c", "exact c"},   {"/a/b/c/", "a/b/ again"}, {"/a/b/cd", "a/b/ again"},
    };
    for (const auto &tc : cases) {
        for (const char *method : {"GET", "POST", "DELETE"}) {
            httplib::Result res = std::string(method) == "GET"    ? c.Get(tc.path)
                                  : std::string(method) == "POST" ? c.Post(tc.path, "x", "text/plain")
                                                                  : c.Delete(tc.path);
            ASSERT_TRUE(res) << method << " " << tc.path;
            EXPECT_EQ(res->status, 200) << method << " " << tc.path;
            EXPECT_EQ(res->body, tc.want) << method << " " << tc.path;
        }
    }
}

// No "/" pattern is registered, so unmatched paths give 404. Cleaning comes before matching: the
// encoded path decodes to "/static/../../etc/passwd", the surplus ".." stops at the root, and the
// client is redirected to "/etc/passwd" although no pattern covers it.
TEST(Router, RedirectsToTrailingSlashAndCleanPathsAnd404sTheRest) {
    http::Router r;
    r.Handle("/static/", [](http::ResponseWriter &, const http::Request &) {});
    r.Handle("/exact", [](http::ResponseWriter &, const http::Request &) {});
    TestServer s(r);
    auto c = s.Client();
    struct Case {
        const char *path;
        int status;
        const char *location;
    } cases[] = {
        {"/static", 301, "/static/"},
        {"/static?q=1", 301, "/static/?q=1"},
        {"/static/../exact", 301, "/exact"},
        {"/static/%2e%2e/%2e%2e/etc/passwd", 301, "/etc/passwd"},
        {"//static//x", 301, "/static/x"},
        {"/static/./x", 301, "/static/x"},
        {"/exact", 200, ""},
        {"/exact/", 404, ""},
        {"/other", 404, ""},
        {"/", 404, ""},
    };
    for (const auto &tc : cases) {
        auto res = c.Get(tc.path);
        ASSERT_TRUE(res) << tc.path;
        EXPECT_EQ(res->status, tc.status) << tc.path;
        // An absent header reads as an empty string, so the empty entries also check that no
        // Location was sent.
        EXPECT_EQ(res->get_header_value("Location"), tc.location) << tc.path;
    }
}

// A final "." or ".." leaves a trailing slash, so "/a/b/.." becomes "/a/" and not "/a". Steps
// above the root are dropped, and empty or relative input gains a leading slash.
TEST(Router, CleanPath) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "/"},           {"/", "/"},        {"/a/b", "/a/b"},     {"/a/b/", "/a/b/"},
        {"/a//b", "/a/b"},   {"/a/./b", "/a/b"}, {"/a/../b", "/b"},    {"/../..", "/"},
        {"/a/b/..", "/a/"},  {"/a/.", "/a/"},    {"a/b", "/a/b"},      {"/a/b/../../..", "/"},
    };
    for (const auto &tc : cases) EXPECT_EQ(http::CleanPath(tc.in), tc.out) << tc.in;
}

TEST(StaticFiles, TreeHoldsTheTwoScripts) {
    // Only files are counted; the folders "static" and "static/js" are found without adding to the
    // count.
    ASSERT_EQ(staticFiles.count, 2u);
    auto js = files::Find(staticFiles, "static/js/vorda.js");
    // Must be fatal, because the next line dereferences the file pointer.
    ASSERT_EQ(js.kind, files::Kind::kFile);
    EXPECT_EQ(files::Contents(*js.file), ReadFile(VORDA_SOURCE_DIR "/static/js/vorda.js"));
    auto konva = files::Find(staticFiles, "static/js/konva.7.2.5.min.js");
    ASSERT_EQ(konva.kind, files::Kind::kFile);
    EXPECT_EQ(konva.file->size, 172024u);
    EXPECT_EQ(files::Contents(*konva.file), ReadFile(VORDA_SOURCE_DIR "/node_modules/konva/konva.min.js"));
    EXPECT_EQ(files::Find(staticFiles, "static").kind, files::Kind::kFolder);
    EXPECT_EQ(files::Find(staticFiles, "static/js").kind, files::Kind::kFolder);
    // A prefix of a name is not a folder: "static/j" begins "static/js" but stops in the middle of
    // a path element.
    EXPECT_EQ(files::Find(staticFiles, "static/j").kind, files::Kind::kNone);
    // A subfolder is listed once, with a slash, however many files it holds. The folder to list
    // may be given with or without its own trailing slash.
    EXPECT_EQ(files::List(staticFiles, "static"), std::vector<std::string>{"js/"});
    EXPECT_EQ(files::List(staticFiles, "static/js/"),
              (std::vector<std::string>{"konva.7.2.5.min.js", "vorda.js"}));
}

TEST(AppRoutes, ServesFilesListingsRedirectsAndNotFound) {
    AppRoutes app;
    TestServer s(app.router);
    auto c = s.Client();

    auto js = c.Get("/static/js/vorda.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(js->body, ReadFile(VORDA_SOURCE_DIR "/static/js/vorda.js"));

    auto konva = c.Get("/static/js/konva.7.2.5.min.js");
    ASSERT_TRUE(konva);
    EXPECT_EQ(konva->status, 200);
    EXPECT_EQ(konva->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(konva->body.size(), 172024u);
    EXPECT_EQ(konva->body, ReadFile(VORDA_SOURCE_DIR "/node_modules/konva/konva.min.js"));

    auto top = c.Get("/static/");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->status, 200);
    EXPECT_EQ(top->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(top->body.find("<a href=\"js/\">js/</a>"), std::string::npos) << top->body;
    auto dir = c.Get("/static/js/");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->status, 200);
    EXPECT_NE(dir->body.find("<a href=\"vorda.js\">vorda.js</a>"), std::string::npos) << dir->body;
    EXPECT_NE(dir->body.find("<a href=\"konva.7.2.5.min.js\">"), std::string::npos) << dir->body;

    // The router adds the slash to "/static", but "/static/js" already matches "/static/", so that
    // redirect comes from the file server. It also strips the slash from a file's path.
    struct Case {
        const char *path;
        int status;
        const char *location;
    } cases[] = {
        {"/static", 301, "/static/"},
        {"/static/js", 301, "/static/js/"},
        {"/static/js/vorda.js/", 301, "/static/js/vorda.js"},
        {"/favicon.ico", 301, "/static/favicon.ico"},
        {"/static/favicon.ico", 404, ""},
        {"/static/js/nothing.js", 404, ""},
        {"/static/nothing/", 404, ""},
        {"/static/js/vorda.j", 404, ""},
    };
    for (const auto &tc : cases) {
        auto res = c.Get(tc.path);
        ASSERT_TRUE(res) << tc.path;
        EXPECT_EQ(res->status, tc.status) << tc.path;
        EXPECT_EQ(res->get_header_value("Location"), tc.location) << tc.path;
    }
    // The "/" pattern would also accept "/static", so a zero here shows that the redirect took
    // precedence and nothing above reached the home handler.
    EXPECT_EQ(app.homeCalls.load(), 0);

    // Following the icon's redirect ends in not found.
    httplib::Client follow("127.0.0.1", s.port());
    // The first client reports redirects as they are, so following one needs a client of its own.
    follow.set_follow_location(true);
    auto icon = follow.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 404);
}

TEST(AppRoutes, HeadIsAnsweredLikeGetWithoutBody) {
    AppRoutes app;
    TestServer s(app.router);
    auto c = s.Client();
    auto res = c.Head("/static/js/konva.7.2.5.min.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The length is that of the full file, although no body is sent.
    EXPECT_EQ(res->get_header_value("Content-Length"), "172024");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_TRUE(res->body.empty());
    auto missing = c.Head("/static/js/nothing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(AppRoutes, EveryOtherPathGoesToTheDumpWithAnEmpty200) {
    AppRoutes app;
    TestServer s(app.router);
    auto c = s.Client();
    // The requests have to share one connection for the unread body check below to mean anything;
    // on a new connection leftover bytes could not be mistaken for a request.
    c.set_keep_alive(true);
    // The last two paths only resemble other routes: "/staticx" lacks the slash after "static",
    // and "/favicon.ico" matches exactly, not what lies below it.
    for (const char *path : {"/", "/abc", "/abc/def", "/staticx", "/favicon.ico/x"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_TRUE(res->body.empty()) << path;
    }
    // A body the dump never reads must not be taken for the next request on the connection.
    auto post = c.Post("/abc", std::string(1000, 'x'), "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    auto after = c.Get("/static/js/vorda.js");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    // Five GETs and the POST; the script request went to the file server.
    EXPECT_EQ(app.homeCalls.load(), 6);
}

// More connections than any fixed pool of this machine's size: each handler waits until all
// of them are in, which only completes when every connection has a thread of its own.
TEST(Server, ConnectionsAreServedSideBySide) {
    // hardware_concurrency may return 0, in which case 32 is used. With 64 threads reported, n is
    // 128.
    const int n = static_cast<int>(std::max(32u, 2 * std::thread::hardware_concurrency()));
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    http::Router r;
    r.Handle("/", [&](http::ResponseWriter &w, const http::Request &) {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        // Waiting releases the mutex, so the other handlers can enter and count themselves. The
        // predicate also covers the last arrival, which finds the count complete and never sleeps.
        bool all = cv.wait_for(lock, std::chrono::seconds(15), [&] { return arrived >= n; });
        w.SetContent(all ? "all" : "timeout", "text/plain");
    });
    TestServer s(r);
    std::vector<std::thread> clients;
    // Sized before the threads start, so each one writes its own element without a lock. The
    // elements are read only after the joins.
    std::vector<std::string> bodies(n);
    for (int i = 0; i < n; ++i)
        clients.emplace_back([&, i] {
            auto c = s.Client();
            if (auto res = c.Get("/")) bodies[i] = res->body;
        });
    for (auto &t : clients) t.join();
    for (int i = 0; i < n; ++i) EXPECT_EQ(bodies[i], "all") << i;
}

TEST(Listen, BadAddressesAndTakenPortsReturnTheError) {
    // These addresses are rejected before a router is needed, so a null one will do.
    EXPECT_NE(http::ListenAndServe("3000", nullptr).find("missing port"), std::string::npos);
    EXPECT_NE(http::ListenAndServe(":99999", nullptr).find("invalid port"), std::string::npos);

    http::Router r;
    TestServer s(r);
    std::string err = http::ListenAndServe("127.0.0.1:" + std::to_string(s.port()), &r);
    // Only the start of the message is compared, since the reason after "bind: " is the system's
    // own text.
    EXPECT_EQ(err.rfind("listen tcp 127.0.0.1:" + std::to_string(s.port()) + ": bind: ", 0), 0u) << err;
}

}  // namespace
