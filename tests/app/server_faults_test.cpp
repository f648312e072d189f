// The server under faults: failed allocations, ambiguous requests, the header limit at its
// edge, bodies of any length for a route that ignores them, and connections that pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "http.h"
#include "raw_http.h"

namespace {

using namespace rawhttp;

class Throw : public http::BodyReader {
public:
    Throw() : BodyReader(100) {}
    bool Write(const char *, std::size_t) override { return true; }
    void Finish(http::ResponseWriter &, const http::Request &) override { throw std::bad_alloc(); }
};

// Memory that runs out in a handler, a body reader or an inline route costs only that request.
TEST(ServerFaults, AFailedAllocationCostsOnlyItsRequest) {
    http::Router router;
    router.Handle("/", Echo());
    router.Handle("/handler", [](http::ResponseWriter &, const http::Request &) { throw std::bad_alloc(); });
    router.HandleInline("/inline", [](http::ResponseWriter &, const http::Request &) { throw std::bad_alloc(); });
    router.HandleBody("/start", [](http::ResponseWriter &, const http::Request &) -> std::unique_ptr<http::BodyReader> {
        throw std::bad_alloc();
    });
    router.HandleBody("/finish", [](http::ResponseWriter &, const http::Request &) {
        return std::make_unique<Throw>();
    });
    Running s(router);
    for (const char *path : {"/handler", "/inline", "/start", "/finish"}) {
        auto replies = Exchange(s.port(), "POST " + std::string(path) +
                                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab" + Get("/after"));
        ASSERT_GE(replies.size(), 1u) << path;
        EXPECT_EQ(replies[0].status, 503) << path;
        auto after = Exchange(s.port(), Get("/after"));
        ASSERT_EQ(after.size(), 1u) << path;
        EXPECT_EQ(after[0].body, "/after") << path;
    }
}

TEST(ServerFaults, RefusesAmbiguousRequests) {
    http::Router router;
    router.Handle("/", Echo());
    Running s(router);
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab", 400},
        {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\ncontent-length: 2\r\nConnection: close\r\n\r\nab", 200},
        {"G(T /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"G\x01T /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"PROPFIND /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
    };
    for (const auto &c : cases) {
        auto replies = Exchange(s.port(), c.request);
        ASSERT_EQ(replies.size(), 1u) << c.request;
        EXPECT_EQ(replies[0].status, c.status) << c.request;
    }
}

// Every request up to the limit is answered, and every one past it gets 431, however near.
TEST(ServerFaults, AnswersEveryRequestAtTheHeaderLimitsEdge) {
    http::Router router;
    router.Handle("/", Echo());
    Running s(router);
    const std::size_t limit = http::Limits{}.headerBytes;
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: ";
    for (std::size_t total = limit - 600; total < limit + 2000; total += 37) {
        std::string request = head + std::string(total - head.size() - 4, 'v') + "\r\n\r\n";
        auto replies = Exchange(s.port(), request);
        ASSERT_EQ(replies.size(), 1u) << total;
        EXPECT_EQ(replies[0].status, total <= limit ? 200 : 431) << total;
    }
    std::string hundred;  // 100 headers of 32 000 bytes in all
    for (int i = 0; i < 97; ++i) hundred += "X-" + std::to_string(i) + ": " + std::string(317, 'v') + "\r\n";
    auto replies = Exchange(s.port(), Get("/", hundred));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
}

// A route that reads nothing of the request (the fixed shell's dump) answers whatever body
// comes, dropped as it arrives.
TEST(ServerFaults, ARouteOfAnyBodyDropsItAndAnswers) {
    http::Router router;
    std::atomic<int> ran{0};
    router.Handle("/", [&](http::ResponseWriter &, const http::Request &) { ++ran; }, http::kAnyBody);
    Running s(router);
    const std::size_t size = 3 * http::kDiscardedBodyLimit;
    int c = Connect(s.port());
    std::string got;
    std::thread reader([&] { got = ReadAll(c); });
    Send(c, "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    std::string piece(1 << 16, 'x');
    for (std::size_t sent = 0; sent < size; sent += piece.size()) Send(c, piece);
    reader.join();
    close(c);
    auto replies = Parse(got);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(ran, 1);
}

// True once the server has closed the connection, waiting for it up to the bound.
bool ClosedWithin(int fd, std::chrono::seconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

TEST(ServerFaults, ClosesConnectionsThatPauseTooLong) {
    http::Router router;
    router.Handle("/", Echo());
    http::Limits limits;
    limits.headerSeconds = 1;
    limits.idleSeconds = 2;
    http::Server server(&router, limits);
    ASSERT_EQ(server.Listen("127.0.0.1", 0), "");
    std::thread serving([&] { server.Serve(); });

    int silent = Connect(server.Port());
    int slow = Connect(server.Port());
    Send(slow, "GET / HTTP/1.1\r\nHo");
    int idle = Connect(server.Port());
    Send(idle, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int fd : {silent, slow, idle}) {
        EXPECT_TRUE(ClosedWithin(fd, std::chrono::seconds(20)));
        close(fd);
    }
    server.Stop();
    serving.join();
}

// Under an address-space limit set on the running server, with thousands of connections
// whose requests hold memory, every request is answered (200, or 503 for one that could not
// be served) or its connection closed, and the server lives on to answer once memory is back.
TEST(ServerFaults, LivesThroughAnAddressSpaceLimit) {
#ifdef VORDA_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
    const int connections = 3000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < connections + 100) GTEST_SKIP() << "too few file descriptors";
    const rawhttp::ServerProcess server = rawhttp::StartStaticServer();
    ASSERT_GT(server.port, 0);
    const pid_t pid = server.pid;
    const int port = server.port;
    ASSERT_EQ(Exchange(port, Get("/echo")).size(), 1u);  // the server's threads are up

    auto vmSize = [pid] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        long kb = 0;
        while (status >> key)
            if (key == "VmSize:" && status >> kb) break;
        return static_cast<rlim_t>(kb) * 1024;
    };
    rlimit tight{vmSize() + (16 << 20), RLIM_INFINITY};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &tight, nullptr), 0);

    const std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(24000, 'v') + "\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < connections; ++i) {
        int fd = Connect(port);
        if (fd < 0) break;
        Send(fd, request);
        held.push_back(fd);
    }
    // The first bytes of each reply as they come, until none has come for three seconds; the rest
    // are still in the listen backlog.
    int answered = 0;
    std::vector<pollfd> waiting;
    for (int fd : held) waiting.push_back({fd, POLLIN, 0});
    while (!waiting.empty() && poll(waiting.data(), waiting.size(), 3000) > 0) {
        std::vector<pollfd> still;
        for (const pollfd &p : waiting) {
            if (!p.revents) {
                still.push_back({p.fd, POLLIN, 0});
                continue;
            }
            char buf[16] = {};
            ssize_t n = recv(p.fd, buf, 12, 0);
            if (n <= 0) continue;  // closed: no memory for the connection
            std::string status(buf, static_cast<std::size_t>(n));
            EXPECT_TRUE(status == "HTTP/1.1 200" || status == "HTTP/1.1 503") << status;
            ++answered;
        }
        waiting.swap(still);
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the server ended";
    for (int fd : held) close(fd);

    rlimit loose{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &loose, nullptr), 0);
    std::vector<Reply> after;
    for (int tries = 0; tries < 100 && after.empty(); ++tries) {
        after = Exchange(port, Get("/echo"));
        if (after.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].status, 200);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the server ended";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(server.output);
#endif
}

}  // namespace
