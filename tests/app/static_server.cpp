// Serves the compiled-in files on a free loopback port, prints the port and a line end once
// it is serving, and runs until it is killed. "/echo" answers with the request's headers from
// a worker thread, for the tests of the server's own memory.
#include <cstdio>

#include "http.h"
#include "static_files.h"

int main() {
    http::Router router;
    router.HandleInline("/static/", http::FileServer(staticFiles));
    router.Handle("/echo", [](http::ResponseWriter &w, const http::Request &r) {
        std::string text;
        for (const auto &[name, value] : r.headers) text += name + ": " + value + "\n";
        w.SetContent(std::move(text), "text/plain");
    });
    http::Server server(&router);
    std::string err = server.Listen("127.0.0.1", 0);
    if (!err.empty()) {
        std::fprintf(stderr, "app_static_server: %s\n", err.c_str());
        return 1;
    }
    // The port once the server is whole: a test may limit its memory from then on.
    std::string end = server.Serve([&] {
        std::printf("%d\n", server.Port());
        std::fflush(stdout);
    });
    std::fprintf(stderr, "app_static_server: %s\n", end.c_str());
    return 1;
}
