// Replies whose body is a list of pieces sent as they are: the bytes on the wire are those of
// the pieces joined, and what the pieces point into lives until the reply has gone, whether
// the client reads it slowly, goes away part-way, or the survey it came from is replaced.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "img.h"
#include "payloads.h"
#include "raw_http.h"
#include "viewer.h"
#include "viewer_files.h"
#include "viewer_folder.h"

namespace {

// Bytes that differ from one offset to the next, so that a piece out of place shows.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// The pieces of one reply and the buffer they point into, whose going the test can watch.
struct Owned {
    std::string buffer;
    http::Pieces pieces;
};

// A route that answers each request with a body of pieces into a buffer of its own, and keeps
// only a weak reference to the last one.
class PiecesRoute {
public:
    // count pieces of the buffer at staggered offsets and sizes, an empty one among them.
    PiecesRoute(std::size_t bufferSize, std::size_t count) {
        router.Handle("/pieces", [this, bufferSize, count](http::ResponseWriter &w, const http::Request &) {
            auto owned = std::make_shared<Owned>();
            owned->buffer = Pattern(bufferSize);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = (i * 7919) % (bufferSize / 2), size = bufferSize / 2 + i % 3;
                owned->pieces.emplace_back(owned->buffer.data() + at, i == 1 ? 0 : size);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last_ = owned;
            }
            std::string joined;
            for (std::string_view p : owned->pieces) joined.append(p);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                expected_ = std::move(joined);
            }
            w.SetPiecesContent(std::shared_ptr<const http::Pieces>(owned, &owned->pieces), "application/octet-stream");
        });
        router.Handle("/whole", [this](http::ResponseWriter &w, const http::Request &) {
            std::lock_guard<std::mutex> lock(mutex_);
            w.SetContent(expected_, "application/octet-stream");
        });
    }

    std::string Expected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return expected_;
    }
    bool LastAlive() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !last_.expired();
    }
    // Waits (at most a generous while) until the last reply's buffer has gone.
    bool LastReleased() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (LastAlive()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    http::Router router;

private:
    std::mutex mutex_;
    std::weak_ptr<Owned> last_;
    std::string expected_;
};

// A connection whose receive window is small, so that a large reply stays in flight while the
// client does not read.
int SmallWindowConnect(int port) { return rawhttp::Connect(port, 4096); }

// Reads until the reply's head and at least `atLeast` bytes of its body are in.
std::string ReadSome(int s, std::size_t atLeast) {
    std::string out;
    char buf[4096];
    for (;;) {
        std::size_t head = out.find("\r\n\r\n");
        if (head != std::string::npos && out.size() >= head + 4 + atLeast) return out;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return out;
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::string BodyOf(const std::string &raw) {
    std::vector<rawhttp::Reply> replies = rawhttp::Parse(raw);
    return replies.size() == 1 ? replies[0].body : "(not one reply)";
}

TEST(PiecesBody, IsSentAsTheSingleBufferOfThePiecesJoined) {
    PiecesRoute route(3 << 20, 9);
    rawhttp::Running server(route.router);
    httplib::Client client("127.0.0.1", server.port());
    auto pieces = client.Get("/pieces");
    ASSERT_TRUE(pieces);
    auto whole = client.Get("/whole");
    ASSERT_TRUE(whole);
    EXPECT_EQ(pieces->status, 200);
    EXPECT_EQ(pieces->get_header_value("Content-Length"), std::to_string(route.Expected().size()));
    EXPECT_EQ(pieces->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(pieces->body == whole->body && pieces->body == route.Expected());
    // Keep-alive: the next request on the connection is answered after the whole body.
    auto again = client.Get("/pieces");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->body == route.Expected());
    // A head request is told the length and gets no body.
    auto head = client.Head("/pieces");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(route.Expected().size()));
    EXPECT_TRUE(head->body.empty());
}

TEST(PiecesBody, LivesUntilASlowClientHasReadItAll) {
    // 32 MB, more than the socket buffers of both ends hold.
    PiecesRoute route(1 << 20, 64);
    rawhttp::Running server(route.router);
    int s = SmallWindowConnect(server.port());
    ASSERT_GE(s, 0);
    rawhttp::Send(s, rawhttp::Get("/pieces"));
    std::string raw = ReadSome(s, 1);
    ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos);
    // The handler has let go of the pieces; the reply, still being sent, holds them.
    EXPECT_TRUE(route.LastAlive());
    raw += rawhttp::ReadAll(s);
    close(s);
    EXPECT_TRUE(BodyOf(raw) == route.Expected());
    EXPECT_TRUE(route.LastReleased());
}

TEST(PiecesBody, GoesWhenTheClientLeavesPartWay) {
    PiecesRoute route(1 << 20, 64);
    rawhttp::Running server(route.router);
    int s = SmallWindowConnect(server.port());
    ASSERT_GE(s, 0);
    rawhttp::Send(s, rawhttp::Get("/pieces"));
    ASSERT_NE(ReadSome(s, 100000).find("\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(route.LastAlive());
    close(s);
    EXPECT_TRUE(route.LastReleased());
    // The server goes on serving.
    httplib::Client client("127.0.0.1", server.port());
    auto r = client.Get("/pieces");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == route.Expected());
}

// A chain of legs long enough that its api/model.bin (some 39 bytes a leg) outgrows the socket
// buffers.
void WriteChain(const std::filesystem::path &path, int legs, double step) {
    img *out = img_open_write_cs(path.c_str(), "chain", nullptr, 0);
    ASSERT_NE(out, nullptr);
    img_write_item(out, IMG_ITEM_MOVE, 0, nullptr, 0, 0, 0);
    for (int i = 1; i <= legs; ++i) img_write_item(out, IMG_ITEM_LINE, 0, "chain", i * step, (i % 7) * step, 0);
    ASSERT_EQ(img_close(out), 1);
}

class ReplacedWhileSent : public ViewerFolder {};

TEST_F(ReplacedWhileSent, TheOldModelStaysUntilItsReplyHasGone) {
    const std::filesystem::path file = dir_ / "chain.3d", next = dir_ / "next.3d";
    WriteChain(file, 400000, 1.0);
    web::Viewer viewer(file.string(), "", viewerFiles);
    ASSERT_TRUE(viewer.Load(nullptr));
    const std::string base = "/v/0123456789abcdef0123456789abcdef/";
    http::Router router;
    viewer.Register(router, base);
    auto get = [&](const std::string &rest) {
        http::Request r;
        r.method = "GET";
        r.path = r.target = base + rest;
        http::ResponseWriter w;
        router.Serve(w, r);
        return http::Joined(*w.pieces());
    };
    const std::string before = get("api/model.bin");
    ASSERT_GT(before.size(), std::size_t{12} << 20);

    rawhttp::Running server(router);
    int s = SmallWindowConnect(server.port());
    ASSERT_GE(s, 0);
    rawhttp::Send(s, "GET " + base + "api/model.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                         "\r\nConnection: close\r\n\r\n");
    std::string raw = ReadSome(s, 1);
    ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos);

    // Another survey takes its place (the old one is let go of by the viewer) while the reply
    // waits for the client.
    WriteChain(next, 1000, 2.0);
    std::filesystem::rename(next, file);
    viewer.Poll();
    ASSERT_TRUE(viewer.Poll());
    const std::string after = get("api/model.bin");
    EXPECT_NE(after.size(), before.size());

    raw += rawhttp::ReadAll(s);
    close(s);
    EXPECT_TRUE(BodyOf(raw) == before);
}

}  // namespace
