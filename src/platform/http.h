// HTTP serving over cpp-httplib: a router of our own (prefix and exact patterns, the most
// specific wins), a static file server over a compiled-in tree, a fixed redirect, and
// listen-and-serve. Each connection is served on a thread of its own.
#ifndef VORDA_PLATFORM_HTTP_H
#define VORDA_PLATFORM_HTTP_H

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files.h"

namespace http {

using Request = httplib::Request;
using ResponseWriter = httplib::Response;
// A handler that sets no status answers 200.
using Handler = std::function<void(ResponseWriter &, const Request &)>;

// Patterns ending in "/" match every path that begins with them; other patterns match
// only themselves. An exact match wins over a prefix, a longer prefix over a shorter one;
// the method plays no part. A path that only lacks the trailing "/" of a prefix pattern
// is redirected to it, and a path with "." or ".." segments or doubled slashes to its
// clean form. Register every pattern before serving: the table is not locked.
class Router {
public:
    void Handle(const std::string &pattern, Handler handler);
    void Serve(ResponseWriter &w, const Request &r) const;

    // The handler that would serve the path, and the pattern that chose it (empty: none).
    const Handler *Match(const std::string &path, std::string *pattern = nullptr) const;

private:
    std::map<std::string, Handler> exact_;
    std::vector<std::pair<std::string, Handler>> prefixes_;  // longest first
};

// The process-wide router that servers use when they are given none.
Router &DefaultRouter();
void Handle(const std::string &pattern, Handler handler);

// Serves the tree, taking the whole request path as the file path (the leading "/" is
// dropped). Folders without an index.html are listed; anything else is 404.
Handler FileServer(const files::Tree &tree);

// Answers every request with the status and the location.
Handler RedirectHandler(const std::string &location, int status);

// The "not found" answer of the router and the file server.
void NotFound(ResponseWriter &w);

// A cpp-httplib server that sends every request to the router (the default one when
// null) and serves each connection on a thread of its own. The router must outlive it.
std::unique_ptr<httplib::Server> NewServer(const Router *router);

// Listens on addr ("host:port", an empty host meaning every local address) and serves
// until the server fails; returns only then, with the error's text.
std::string ListenAndServe(const std::string &addr, const Router *router);

// The path with "." and ".." segments resolved and slashes not doubled; a trailing "/" is
// kept. Always begins with "/".
std::string CleanPath(const std::string &path);

}  // namespace http

#endif
