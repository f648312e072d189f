// The viewer's payloads are made once per loaded survey and every reply sends that same buffer,
// which outlives a reload for as long as a reply still holds it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "payloads.h"
#include "viewer.h"
#include "viewer_folder.h"
#include "viewer_files.h"

namespace fs = std::filesystem;

namespace {

// Checks the viewer's payload routes in two ways: by calling the router directly and comparing
// buffers by pointer, and by downloading through a real server from many threads and comparing
// bytes. Both tests load the file that ViewerFolder wrote and register the routes under base_
// before asking for anything. A reply shares ownership of its payload, so a test can hold an old
// one across a reload.
class ViewerPayloads : public ViewerFolder {
protected:
    http::ResponseWriter Get(const http::Router &router, const std::string &rest) {
        http::Request r;
        r.method = "GET";
        r.path = r.target = base_ + rest;
        http::ResponseWriter w;
        router.Serve(w, r);
        return w;
    }

    const std::string base_ = "/v/0123456789abcdef0123456789abcdef/";
};

TEST_F(ViewerPayloads, EveryReplySendsTheSameBufferUntilAReload) {
    web::Viewer viewer(file_.string(), "", viewerFiles);
    ASSERT_TRUE(viewer.Load(nullptr));
    http::Router router;
    viewer.Register(router, base_);

    // Holding the old payloads also keeps their addresses taken, so a new buffer cannot land on
    // one and make the pointer comparison after the reload fail by chance.
    std::vector<std::shared_ptr<const http::Pieces>> held;
    for (const char *rest : {"api/model.bin", "api/names", "api/survey"}) {
        http::ResponseWriter a = Get(router, rest), b = Get(router, rest);
        ASSERT_TRUE(a.pieces()) << rest;
        EXPECT_EQ(a.pieces(), b.pieces()) << rest;
        EXPECT_TRUE(a.body.empty()) << rest;
        held.push_back(a.pieces());
    }
    const std::string oldNames = http::Joined(*held[1]);

    Write("( Easting, Northing, Altitude )\n(1,2,3) cave.a\n(4,5,6) cave.b\n(7,8,9) cave.c\n");
    // The first poll only notices the change; the second finds the file as it was a poll earlier
    // and loads it.
    viewer.Poll();
    ASSERT_TRUE(viewer.Poll());
    int i = 0;
    for (const char *rest : {"api/model.bin", "api/names", "api/survey"}) {
        http::ResponseWriter w = Get(router, rest);
        EXPECT_NE(w.pieces(), held[i]) << rest;
        EXPECT_NE(http::Joined(*w.pieces()), http::Joined(*held[i])) << rest;
        ++i;
    }
    // A reply of the old survey still in flight keeps its bytes.
    EXPECT_EQ(http::Joined(*held[1]), oldNames);
    EXPECT_EQ(http::Joined(*Get(router, "api/names").pieces()), R"({"surveys":[1,1,1],"levels":["a","b","c"]})");
}

// Many clients at once, through the real server, each get the whole payload.
TEST_F(ViewerPayloads, ParallelDownloadsGetTheSameBytes) {
    web::Viewer viewer(file_.string(), "", viewerFiles);
    ASSERT_TRUE(viewer.Load(nullptr));
    http::Router router;
    viewer.Register(router, base_);
    const std::string expected = http::Joined(*Get(router, "api/model.bin").pieces());
    http::Server server(&router);
    ASSERT_EQ(server.Listen("127.0.0.1", 0), "");
    // Serve blocks until Stop, so it needs its own thread. Listen has already bound the port by
    // then, so clients can connect at once.
    std::thread serving([&] { server.Serve(); });

    // Sized before any thread starts: each client keeps a reference to its own string, which a
    // growing vector would leave dangling.
    std::vector<std::string> got(16);
    std::vector<std::thread> clients;
    for (auto &body : got)
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", server.Port());
            for (int k = 0; k < 4; ++k) {
                auto r = client.Get(base_ + "api/model.bin");
                body = r && r->status == 200 ? r->body : "(no answer)";
                // Leaving at the first mismatch keeps the bad body for the final check; another
                // round could overwrite it with a good one.
                if (body != expected) return;
            }
        });
    for (auto &t : clients) t.join();
    server.Stop();
    serving.join();
    for (const auto &body : got) EXPECT_EQ(body, expected);
}

}  // namespace
