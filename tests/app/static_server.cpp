// Serves the compiled-in files on a free loopback port, prints the port and a line end,
// and runs until it is killed.
#include <cstdio>

#include "http.h"
#include "static_files.h"

int main() {
    http::Router router;
    router.Handle("/static/", http::FileServer(staticFiles));
    auto svr = http::NewServer(&router);
    int port = svr->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "app_static_server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    svr->listen_after_bind();
    return 1;
}
