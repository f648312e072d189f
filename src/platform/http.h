// HTTP serving: our own request and reply types, a router (prefix and exact patterns, the
// most specific wins), a static file server over a compiled-in tree, a fixed redirect, and a
// server over GNU libmicrohttpd. Handlers never see the server library.
#ifndef VORDA_PLATFORM_HTTP_H
#define VORDA_PLATFORM_HTTP_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "pieces.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;    // percent-decoded, without the query
    std::string target;  // the request target as sent
    std::string query;   // the text after the first "?" of the target, without it
    Headers headers;

    // Header names are compared without regard to case.
    bool HasHeader(std::string_view name) const;
    // The first header of that name, or "" when there is none.
    std::string HeaderValue(std::string_view name) const;
};

class ResponseWriter {
public:
    int status = -1;  // -1: not set, which the server answers as 200
    std::string body;
    Headers headers;

    // Replaces a header of the same name.
    void SetHeader(const std::string &name, const std::string &value);
    // Copies the bytes.
    void SetContent(const char *data, std::size_t size, const std::string &type);
    // Takes the string over: pass an rvalue (std::move) and a large body is never copied.
    void SetContent(std::string content, const std::string &type);
    // Sends the bytes without copying them; they must outlive the server (compiled-in files).
    void SetStaticContent(const void *data, std::size_t size, const std::string &type);
    // Sends the pieces one after another without copying them, keeping the pointer (and so
    // whatever it shares ownership with: the bytes the pieces point into) until the reply has
    // gone: one body can go to any number of replies at once.
    void SetPiecesContent(std::shared_ptr<const Pieces> pieces, const std::string &type);

    bool HasHeader(std::string_view name) const;
    std::string HeaderValue(std::string_view name) const;
    // The body as it will be sent: the static bytes when set, the one piece of a body of one
    // piece, else `body`. Empty for a body of several pieces: see pieces().
    std::string_view content() const;
    // The pieces, when set.
    const std::shared_ptr<const Pieces> &pieces() const { return pieces_; }

private:
    const char *static_ = nullptr;
    std::size_t staticSize_ = 0;
    std::shared_ptr<const Pieces> pieces_;
};

// A handler that sets no status answers 200.
using Handler = std::function<void(ResponseWriter &, const Request &)>;

// Bodies of routes that take none are read and dropped up to this size. One announced longer
// is answered with 413 before it is read; a chunked one that grows longer has its
// connection closed there.
inline constexpr std::size_t kDiscardedBodyLimit = 1 << 20;
// For a route that answers whatever the body: bodies of any length are read and dropped.
inline constexpr std::size_t kAnyBody = static_cast<std::size_t>(-1);

// One request's body, taken in pieces by a route that asks for it.
class BodyReader {
public:
    // limit: the most bytes the body may bring, as kDiscardedBodyLimit is for routes that take
    // none: more is refused as it says.
    explicit BodyReader(std::size_t limit) : limit_(limit) {}
    virtual ~BodyReader() = default;
    std::size_t Limit() const { return limit_; }
    // Each piece in order. Runs on the thread that also reads other connections: keep it short
    // (write to a file). Returning false refuses the rest: the connection is closed unanswered.
    virtual bool Write(const char *data, std::size_t size) = 0;
    // Once the whole body is in, on a thread of the request's own, like a handler.
    virtual void Finish(ResponseWriter &w, const Request &r) = 0;

private:
    std::size_t limit_;
};

// Drops the body, as a route that takes none does, then answers with the handler: for the
// requests of a body route that bring nothing it wants.
std::unique_ptr<BodyReader> DiscardBody(Handler handler);

// Called when a request's headers are in; null refuses the request with what it set in the
// writer (400 when it set no status).
using BodyStart = std::function<std::unique_ptr<BodyReader>(ResponseWriter &, const Request &)>;

// Patterns ending in "/" match every path that begins with them; other patterns match
// only themselves. An exact match wins over a prefix, a longer prefix over a shorter one;
// the method plays no part. A path that only lacks the trailing "/" of a prefix pattern
// is redirected to it, and a path with "." or ".." segments or doubled slashes to its
// clean form. Register every pattern before serving: the table is not locked.
class Router {
public:
    struct Route {
        Handler handler;
        BodyStart body;             // set for routes that take a body
        // A handler route drops its body, and refuses a longer one as kDiscardedBodyLimit
        // says; a body route streams it, its reader saying how long it may be.
        std::size_t bodyLimit = kDiscardedBodyLimit;
        bool runsInline = false;
    };

    void Handle(const std::string &pattern, Handler handler, std::size_t discardLimit = kDiscardedBodyLimit);
    // For handlers that never wait (nothing read from disk or network, nothing locked for
    // long), such as the file server over a compiled-in tree: they run on the thread that
    // reads the connections instead of a thread of their own.
    void HandleInline(const std::string &pattern, Handler handler);
    // A route whose requests bring a body, streamed to a reader.
    void HandleBody(const std::string &pattern, BodyStart start);

    // The route for a request, or null when the router answered it itself in w (a redirect
    // to the clean path, or not found).
    const Route *Resolve(ResponseWriter &w, const Request &r) const;
    // Resolves and runs the route; a body route gets an empty body.
    void Serve(ResponseWriter &w, const Request &r) const;

    // The route that would serve the path, and the pattern that chose it (empty: none).
    const Route *Match(const std::string &path, std::string *pattern = nullptr) const;

private:
    void Add(const std::string &pattern, Route route);
    std::map<std::string, Route> exact_;
    std::vector<std::pair<std::string, Route>> prefixes_;  // longest first
};

// The process-wide router that servers use when they are given none.
Router &DefaultRouter();
void Handle(const std::string &pattern, Handler handler, std::size_t discardLimit = kDiscardedBodyLimit);
void HandleInline(const std::string &pattern, Handler handler);

// Serves the tree, taking the whole request path as the file path (the leading "/" is
// dropped). Folders without an index.html are listed; anything else is 404. A file's stored
// brotli or gzip bytes go to clients that accept them. Range requests are not served: the
// whole file comes with 200.
Handler FileServer(const files::Tree &tree);

// Sends one file of a compiled-in tree, its type from its name, as the file server does.
void SendFile(ResponseWriter &w, const Request &r, const files::File &f);

// Answers every request with the status and the location.
Handler RedirectHandler(const std::string &location, int status);

// The "not found" answer of the router and the file server.
void NotFound(ResponseWriter &w);

// Limits of one request, and of the connections, which bound the server's memory: each
// connection holds at most twice headerBytes (64 KiB), so 2048 connections at most 128 MiB.
struct Limits {
    std::size_t headerBytes = 32 * 1024;  // request line and headers; more is answered 431
    std::size_t headerCount = 100;        // more is answered 431
    unsigned headerSeconds = 10;          // the most a request may pause before its headers are in
    unsigned idleSeconds = 30;            // the most a connection may pause after that, or between requests
    std::size_t connections = 2048;       // more wait in the listen backlog
};

// A server that sends every request to a router (the default one when null). Connections
// that wait for a request cost no thread; each request whose headers are in runs on a
// thread of its own for its length, from a bounded set that grows on demand (inline routes
// and the router's own answers excepted). Requests of
// one connection, pipelined or not, are answered in order.
class Server {
public:
    explicit Server(const Router *router = nullptr, Limits limits = {});
    ~Server();  // stops
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds host:port (an empty host meaning every local address, port 0 one the system
    // picks) and listens. Returns the error text, or "" once listening.
    std::string Listen(const std::string &host, int port);
    // The bound port, once listening.
    int Port() const { return port_; }
    // Serves until the server fails or Stop is called; returns the error text ("" after Stop).
    // started, when given, runs once every thread of the server is up.
    std::string Serve(const std::function<void()> &started = {});
    // Makes Serve return; requests in flight are cut off. Safe from any thread.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// Listens on addr ("host:port", an empty host meaning every local address) and serves
// until the server fails; returns only then, with the error's text.
std::string ListenAndServe(const std::string &addr, const Router *router);

// The path with "." and ".." segments resolved and slashes not doubled; a trailing "/" is
// kept. Always begins with "/".
std::string CleanPath(const std::string &path);

// The content codings a client accepts, from its Accept-Encoding header: whether "br" and
// "gzip" (or "*") are acceptable with a quality above 0.
struct Accepted {
    bool br = false;
    bool gzip = false;
};
Accepted AcceptedEncodings(std::string_view acceptEncoding);

}  // namespace http

#endif
