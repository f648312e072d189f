// The server's handling of what clients send: pipelined requests, bodies, header limits,
// ranges, stored compressed files, the listen backlog and many held connections. Requests
// are written byte for byte on plain sockets, so the test sees exactly what a client does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "http.h"
#include "raw_http.h"
#include "static_files.h"

namespace {

using namespace rawhttp;

TEST(Server, AnswersPipelinedRequestsInOrder) {
    http::Router router;
    router.Handle("/", Echo());
    Running s(router);
    std::string pipelined = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/c");
    auto replies = Exchange(s.port(), pipelined);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].body, "/a");
    EXPECT_EQ(replies[1].body, "/b");
    EXPECT_EQ(replies[2].body, "/c");
}

// A body that the route does not take is read and dropped, never taken for a request, even
// when it comes after its headers; one longer than the limit is refused and the connection
// closed.
TEST(Server, DropsBodiesOfRoutesThatTakeNone) {
    http::Router router;
    router.Handle("/", Echo());
    Running s(router);
    std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
    int c = Connect(s.port());
    Send(c, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    Send(c, hidden);
    Send(c, Get("/b"));
    auto replies = Parse(ReadAll(c));
    close(c);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "/a");
    EXPECT_EQ(replies[1].body, "/b");

    auto chunked = Exchange(s.port(), "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                          std::string("5\r\nhello\r\n0\r\n\r\n") + Get("/b"));
    ASSERT_EQ(chunked.size(), 2u);
    EXPECT_EQ(chunked[1].body, "/b");

    auto announced = Exchange(s.port(), "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                            std::to_string(http::kDiscardedBodyLimit + 1) + "\r\n\r\n");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].status, 413);

    // Chunks carry no length up front: the limit is counted as they come, and the connection
    // is closed where it is passed.
    int big = Connect(s.port());
    std::string got;
    std::thread reader([&] { got = ReadAll(big); });
    Send(big, "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    for (std::size_t sent = 0; sent <= http::kDiscardedBodyLimit; sent += 0x10000) Send(big, chunk);
    reader.join();
    close(big);
    EXPECT_EQ(got, "");
    auto after = Exchange(s.port(), Get("/b"));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].body, "/b");
}

// Collects the body and answers with what it got.
class Collect : public http::BodyReader {
public:
    Collect() : BodyReader(100000) {}
    bool Write(const char *data, std::size_t size) override {
        got_.append(data, size);
        return true;
    }
    void Finish(http::ResponseWriter &w, const http::Request &) override {
        w.SetContent("got " + std::to_string(got_.size()) + ": " + got_.substr(0, 16), "text/plain");
    }

private:
    std::string got_;
};

TEST(Server, StreamsBodiesToRoutesThatTakeThemUpToTheirLimit) {
    http::Router router;
    router.HandleBody("/drop", [](http::ResponseWriter &, const http::Request &r) {
        return r.method == "POST" ? std::make_unique<Collect>() : nullptr;
    });
    router.Handle("/", Echo());
    Running s(router);
    std::string body(100000, 'b');
    body.replace(0, 5, "start");
    auto whole = Exchange(s.port(), "POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + body +
                                        Get("/after"));
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].body, "got 100000: startbbbbbbbbbbb");
    EXPECT_EQ(whole[1].body, "/after");

    auto chunked = Exchange(s.port(), "POST /drop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                      "Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    ASSERT_EQ(chunked.size(), 1u);
    EXPECT_EQ(chunked[0].body, "got 5: abcde");

    auto tooLong = Exchange(s.port(), "POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 100001\r\n\r\n");
    ASSERT_EQ(tooLong.size(), 1u);
    EXPECT_EQ(tooLong[0].status, 413);

    auto refused = Exchange(s.port(), Get("/drop"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, 400);
}

TEST(Server, LimitsHeaderCountAndBytes) {
    http::Router router;
    router.Handle("/", Echo());
    Running s(router);
    auto headers = [](int n, std::size_t size) {
        std::string h;
        for (int i = 0; i < n; ++i) h += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
        return h;
    };
    struct Case {
        int count;
        std::size_t size;
        int status;
    } cases[] = {
        {90, 10, 200},    // within both limits
        {101, 1, 431},    // too many, though small
        {1, 40000, 431},  // one too large
        {20000, 1, 431},  // far too many
    };
    for (const auto &tc : cases) {
        auto replies = Exchange(s.port(), Get("/", headers(tc.count, tc.size)));
        ASSERT_EQ(replies.size(), 1u) << tc.count << " x " << tc.size;
        EXPECT_EQ(replies[0].status, tc.status) << tc.count << " x " << tc.size;
    }
}

// Ranges are not served: one or thousands, the reply is the whole file.
TEST(Server, IgnoresRanges) {
    http::Router router;
    router.Handle("/static/", http::FileServer(staticFiles));
    Running s(router);
    std::string many = "bytes=0-0";
    for (int i = 1; i < 2700; ++i) {
        many += ',';
        many += std::to_string(i * 2);
        many += '-';
        many += std::to_string(i * 2);
    }
    for (const std::string &range : {std::string("bytes=0-9"), std::string("bytes=999999-"), many}) {
        auto replies = Exchange(s.port(), Get("/static/js/konva.7.2.5.min.js", "Range: " + range + "\r\n"));
        ASSERT_EQ(replies.size(), 1u) << range.substr(0, 20);
        EXPECT_EQ(replies[0].status, 200) << range.substr(0, 20);
        EXPECT_EQ(replies[0].body.size(), 172024u) << range.substr(0, 20);
        EXPECT_EQ(replies[0].headers.count("content-range"), 0u);
    }
}

// Each file is sent as it is stored: its brotli or gzip bytes, made at build time, to the
// clients that take them.
TEST(Server, SendsStoredCompressedBytesToClientsThatAcceptThem) {
    http::Router router;
    router.Handle("/static/", http::FileServer(staticFiles));
    Running s(router);
    const files::File &konva = *files::Find(staticFiles, "static/js/konva.7.2.5.min.js").file;
    ASSERT_NE(konva.gzip.data, nullptr);
    ASSERT_NE(konva.br.data, nullptr);
    EXPECT_LT(konva.gzip.size, konva.size / 2);
    EXPECT_LT(konva.br.size, konva.gzip.size);
    EXPECT_EQ(konva.gzip.data[0], 0x1f);  // the gzip magic number
    EXPECT_EQ(konva.gzip.data[1], 0x8b);
    auto bytes = [](const files::Encoded &e) { return std::string(reinterpret_cast<const char *>(e.data), e.size); };
    struct Case {
        const char *accept;  // null: no header
        const char *coding;  // "": none
    } cases[] = {
        {nullptr, ""},
        {"gzip", "gzip"},
        {"br", "br"},
        {"gzip, deflate, br", "br"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0.0, gzip;q=0", ""},
        {"*", "br"},
        {"*, br;q=0", "gzip"},
        {"identity", ""},
        {"GZIP;Q=0.5", "gzip"},
    };
    for (const auto &tc : cases) {
        std::string h = tc.accept ? std::string("Accept-Encoding: ") + tc.accept + "\r\n" : "";
        auto replies = Exchange(s.port(), Get("/static/js/konva.7.2.5.min.js", h));
        ASSERT_EQ(replies.size(), 1u) << h;
        Reply &r = replies[0];
        EXPECT_EQ(r.status, 200) << h;
        EXPECT_EQ(r.headers["content-type"], "text/javascript; charset=utf-8") << h;
        EXPECT_EQ(r.headers["vary"], "Accept-Encoding") << h;
        std::string coding = r.headers.count("content-encoding") ? r.headers.at("content-encoding") : "";
        EXPECT_EQ(coding, tc.coding) << h;
        std::string want = coding == "br"     ? bytes(konva.br)
                           : coding == "gzip" ? bytes(konva.gzip)
                                              : std::string(files::Contents(konva));
        EXPECT_TRUE(r.body == want) << h;
    }
}

TEST(Server, ListensWithTheSystemsLargestBacklog) {
    http::Router router;
    Running s(router);
    FILE *p = popen(("ss -ltnH 'sport = :" + std::to_string(s.port()) + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    std::size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    if (n == 0) GTEST_SKIP() << "no ss to read the backlog with";
    std::istringstream line(buf);
    std::string state, queued, backlog;
    line >> state >> queued >> backlog;
    long max = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> max;
    EXPECT_EQ(backlog, std::to_string(max)) << buf;
}

// Many slow clients (a request line and part of a header, then nothing) cost no thread each:
// under an address-space limit that a thread per connection cannot fit, the server keeps
// running and still answers a new request.
TEST(Server, HeldConnectionsCostNoThreadEach) {
#ifdef VORDA_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
    const int held = 700;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < held + 100) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, held + 100);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < held + 100) GTEST_SKIP() << "too few file descriptors";
    const rawhttp::ServerProcess server = rawhttp::StartStaticServer(3000000000);
    ASSERT_GT(server.port, 0);
    const pid_t pid = server.pid;
    const int port = server.port;

    std::vector<int> slow;
    for (int i = 0; i < held; ++i) {
        int fd = Connect(port);
        if (fd < 0) break;
        Send(fd, "GET /static/js/vorda.js HTTP/1.1\r\nHo");
        slow.push_back(fd);
    }
    EXPECT_EQ(slow.size(), static_cast<std::size_t>(held));
    std::this_thread::sleep_for(500ms);
    for (int fd : slow) Send(fd, "s");
    auto replies = Exchange(port, Get("/static/js/vorda.js"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the server ended";
    for (int fd : slow) close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(server.output);
#endif
}

}  // namespace
