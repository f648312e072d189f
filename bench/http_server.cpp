// Serves the compiled-in tree on a loopback port for the HTTP benchmark: prints the port and a
// line end, then serves until it is killed.
//   http_bench_server [PORT]      (0 or none: a free port)
#include <cstdio>
#include <cstdlib>

#include "http.h"
#include "static_files.h"

int main(int argc, char **argv) {
    http::Router router;
    router.HandleInline("/static/", http::FileServer(staticFiles));
    http::Server server(&router);
    std::string err = server.Listen("127.0.0.1", argc > 1 ? std::atoi(argv[1]) : 0);
    if (!err.empty()) {
        std::fprintf(stderr, "http_bench_server: %s\n", err.c_str());
        return 1;
    }
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    std::fprintf(stderr, "http_bench_server: %s\n", server.Serve().c_str());
    return 1;
}
