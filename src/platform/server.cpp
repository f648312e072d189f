// The server over GNU libmicrohttpd. A few polling threads read every connection (epoll), so a
// connection that waits for its request costs no thread. Once a request's headers (and body)
// are in, its connection is suspended and the request runs on a worker thread of its own;
// the finished reply is handed back and the connection resumed. Routes that never wait are
// answered on the polling thread itself, saving the hand-over, which costs more than sending
// a compiled-in file. Workers are made on demand up
// to a bound and kept a while for the next request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "http.h"

namespace http {

namespace {

// Threads for the requests whose headers are in. Workers that find no task for a while end.
class Workers {
public:
    explicit Workers(std::size_t max) : max_(max) {}

    // Runs the task on a worker; false when there is none and none can be made, or the task
    // cannot be queued. Never throws.
    static bool Submit(const std::shared_ptr<Workers> &self, std::function<void()> &&task) {
        std::unique_lock<std::mutex> lock(self->mutex_);
        try {
            self->tasks_.push_back(std::move(task));
        } catch (...) {
            return false;
        }
        if (self->idle_ >= self->tasks_.size()) {
            self->cv_.notify_one();
            return true;
        }
        if (self->threads_ < self->max_) {
            ++self->threads_;
            try {
                std::thread([self] { self->Run(); }).detach();
                return true;
            } catch (...) {
                // No thread could be made (memory, address space, thread limit): only this
                // request pays, unless a running worker will take it.
                --self->threads_;
            }
        }
        if (self->threads_ > 0) return true;
        self->tasks_.pop_back();
        return false;
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        doneCv_.wait(lock, [this] { return busy_ == 0 && tasks_.empty(); });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            bool got = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); });
            --idle_;
            if (!got) break;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busy_;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            --busy_;
            if (busy_ == 0 && tasks_.empty()) doneCv_.notify_all();
        }
        --threads_;
    }

    std::mutex mutex_;
    std::condition_variable cv_, doneCv_;
    std::deque<std::function<void()>> tasks_;
    std::size_t max_, threads_ = 0, idle_ = 0, busy_ = 0;
};

// One request, from its request line until its reply has gone.
struct Exchange {
    Server::Impl *server = nullptr;
    MHD_Connection *connection = nullptr;
    Request request;
    ResponseWriter response;
    const Router::Route *route = nullptr;
    std::unique_ptr<BodyReader> reader;
    std::size_t bodyLimit = kDiscardedBodyLimit;
    std::size_t bodyBytes = 0;
    bool started = false;     // headers seen
    bool answered = false;    // the reply is ready without a handler
    bool dispatched = false;  // on a worker
    bool done = false;        // the worker has finished
    bool queued = false;      // handed to the library
    bool failed = false;      // an allocation failed: answered with 503
};

bool HaveIpv6() {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;  // port 0: any
    close(s);
    return ok;
}

// The kernel's largest listen backlog; listen() would cut a larger one down to it anyway.
int MaxBacklog() {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    long n = 0;
    if (in >> n && n > 0) return static_cast<int>(std::min<long>(n, INT_MAX));
    return SOMAXCONN;
}

// Every connection is a descriptor: take as many as the hard limit allows, as servers do.
rlim_t RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur < r.rlim_max) {
        rlimit want = r;
        want.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) r = want;
    }
    return r.rlim_cur;
}

// A connection's memory: its request line and headers, with room left for the reply's head so
// that a request within the limits is always answered. Above 32 KiB the library maps it on its
// own, so that it goes back to the system when the connection closes.
std::size_t ConnectionMemory(const Limits &limits) { return std::max<std::size_t>(2 * limits.headerBytes, 48 * 1024); }

void FreeString(void *s) { delete static_cast<std::string *>(s); }
void FreePieces(void *s) { delete static_cast<std::shared_ptr<const Pieces> *>(s); }

// A reply of the pieces as they are: the library sends them with one call per socket write
// (sendmsg), and holds the reference until it is done with them.
MHD_Response *PiecesResponse(const std::shared_ptr<const Pieces> &pieces) {
    std::vector<MHD_IoVec> iov;
    iov.reserve(pieces->size());
    for (std::string_view piece : *pieces)
        if (!piece.empty()) iov.push_back({piece.data(), piece.size()});
    if (iov.empty()) return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (iov.size() > UINT_MAX) return nullptr;
    auto *ref = new (std::nothrow) std::shared_ptr<const Pieces>(pieces);
    if (!ref) return nullptr;
    MHD_Response *resp = MHD_create_response_from_iovec(iov.data(), static_cast<unsigned>(iov.size()), FreePieces, ref);
    if (!resp) delete ref;
    return resp;
}

}  // namespace

struct Server::Impl {
    const Router *router;
    Limits limits;
    int fd = -1;
    std::string addr;
    MHD_Daemon *daemon = nullptr;
    std::shared_ptr<Workers> workers;
    std::mutex mutex;
    std::condition_variable stopCv;
    bool stopping = false;
    bool serving = false;
    std::string lastLibraryError;
    std::atomic<long> open{0};  // connections

    // Every callback of the library catches what it throws: an exception that reached the
    // library would end the process. A request that meets a failure (memory, above all) gets
    // 503 when a reply can still be made, else its connection is closed; the rest go on.

    static void *Begin(void *cls, const char *uri, MHD_Connection *connection) {
        auto *ex = new (std::nothrow) Exchange;
        if (!ex) return nullptr;  // Access closes the connection
        ex->server = static_cast<Impl *>(cls);
        ex->connection = connection;
        try {
            ex->request.target = uri ? uri : "";
            std::size_t q = ex->request.target.find('?');
            if (q != std::string::npos) ex->request.query = ex->request.target.substr(q + 1);
        } catch (...) {
            ex->failed = true;
        }
        // Until its headers are in, a request may not pause for long.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, ex->server->limits.headerSeconds);
        return ex;
    }

    // Gives the memory of closed connections back to the system once none is left open: the
    // allocator keeps what many threads freed in pieces otherwise.
    static void Connected(void *cls, MHD_Connection *, void **, MHD_ConnectionNotificationCode code) {
        auto *self = static_cast<Impl *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            self->open.fetch_add(1, std::memory_order_relaxed);
        } else if (self->open.fetch_sub(1, std::memory_order_acq_rel) == 1) {
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        }
    }

    static void Completed(void *, MHD_Connection *, void **cls, MHD_RequestTerminationCode) {
        delete static_cast<Exchange *>(*cls);
        *cls = nullptr;
    }

    static void Log(void *cls, const char *format, va_list ap) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, ap);
        std::size_t n = std::strlen(buf);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
        auto *self = static_cast<Impl *>(cls);
        std::lock_guard<std::mutex> lock(self->mutex);
        try {
            self->lastLibraryError.assign(buf, n);
        } catch (...) {
        }
    }

    struct Collected {
        Request *request;
        std::size_t bytes = 0;
        bool failed = false;
    };

    static MHD_Result CollectHeader(void *cls, MHD_ValueKind, const char *key, const char *value) {
        auto *c = static_cast<Collected *>(cls);
        const char *k = key ? key : "", *v = value ? value : "";
        c->bytes += std::strlen(k) + std::strlen(v) + 4;  // "key: value\r\n"
        try {
            c->request->headers.emplace_back(k, v);
        } catch (...) {
            c->failed = true;
            return MHD_NO;
        }
        return MHD_YES;
    }

    // Sends the writer's reply; close ends the connection after it.
    static MHD_Result Queue(Exchange *ex, bool close) {
        ResponseWriter &w = ex->response;
        std::string_view content = w.content();
        MHD_Response *resp;
        if (w.pieces()) {
            resp = PiecesResponse(w.pieces());
        } else if (!w.body.empty()) {
            auto *owned = new (std::nothrow) std::string(std::move(w.body));
            if (!owned) return MHD_NO;
            resp = MHD_create_response_from_buffer_with_free_callback_cls(owned->size(), owned->data(), FreeString,
                                                                          owned);
            if (!resp) delete owned;
        } else {
            resp = MHD_create_response_from_buffer(content.size(), const_cast<char *>(content.data()),
                                                   MHD_RESPMEM_PERSISTENT);
        }
        if (!resp) return MHD_NO;
        for (const auto &[name, value] : w.headers) {
            if (strcasecmp(name.c_str(), MHD_HTTP_HEADER_CONTENT_LENGTH) == 0 ||
                strcasecmp(name.c_str(), MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0)
                continue;
            if (MHD_add_response_header(resp, name.c_str(), value.c_str()) != MHD_YES) {
                MHD_destroy_response(resp);
                return MHD_NO;
            }
        }
        if (close) MHD_add_response_header(resp, MHD_HTTP_HEADER_CONNECTION, "close");
        ex->queued = true;
        MHD_Result r = MHD_queue_response(ex->connection, w.status == -1 ? 200 : static_cast<unsigned>(w.status), resp);
        MHD_destroy_response(resp);
        return r;
    }

    // An empty reply of that status; the connection is closed after it.
    static MHD_Result Refuse(Exchange *ex, int status) {
        ex->response = ResponseWriter();  // makes no allocation
        ex->response.status = status;
        return Queue(ex, true);
    }

    static MHD_Result Access(void *, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *data, size_t *size, void **cls) {
        auto *ex = static_cast<Exchange *>(*cls);
        if (!ex) return MHD_NO;
        if (ex->failed && !ex->started && !ex->queued) return Refuse(ex, 503);
        try {
            return Step(ex, connection, url, method, version, data, size);
        } catch (...) {
            if (ex->dispatched || ex->queued) return MHD_NO;
            ex->failed = true;
            return Refuse(ex, 503);
        }
    }

    static bool IsToken(std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
            return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c);
        });
    }

    static MHD_Result Step(Exchange *ex, MHD_Connection *connection, const char *url, const char *method,
                           const char *version, const char *data, size_t *size) {
        Impl *self = ex->server;
        if (ex->queued) {
            // The rest of a refused body arrives here until the connection closes.
            *size = 0;
            return MHD_YES;
        }
        if (!ex->started) {
            ex->started = true;
            Request &r = ex->request;
            r.method = method ? method : "";
            r.path = url ? url : "";
            // The headers are in: the request may now take its time, as an idle connection may.
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, self->limits.idleSeconds);
            Collected collected{&r};
            MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &collected);
            if (collected.failed) return Refuse(ex, 503);
            std::size_t bytes = r.method.size() + r.target.size() + std::strlen(version ? version : "") + 4 +
                                collected.bytes + 2;
            if (r.headers.size() > self->limits.headerCount || bytes > self->limits.headerBytes)
                return Refuse(ex, 431);
            if (!IsToken(r.method)) return Refuse(ex, 400);
            // Two lengths leave the body's end to guesswork, which smuggles requests past proxies.
            const std::string *length = nullptr;
            for (const auto &[name, value] : r.headers) {
                if (strcasecmp(name.c_str(), MHD_HTTP_HEADER_CONTENT_LENGTH) != 0) continue;
                if (length && *length != value) return Refuse(ex, 400);
                length = &value;
            }
            ex->route = self->router->Resolve(ex->response, r);
            if (ex->route) ex->bodyLimit = ex->route->bodyLimit;
            if (!ex->route) {
                ex->answered = true;
            } else if (ex->route->body) {
                ex->reader = ex->route->body(ex->response, r);
                if (!ex->reader) {
                    if (ex->response.status == -1) ex->response.status = 400;
                    ex->answered = true;
                    ex->bodyLimit = kDiscardedBodyLimit;
                } else {
                    ex->bodyLimit = ex->reader->Limit();
                }
            }
            // A body announced too long is refused before any of it is read.
            if (length) {
                errno = 0;
                char *end = nullptr;
                unsigned long long n = std::strtoull(length->c_str(), &end, 10);
                if (errno == 0 && *end == '\0' && n > ex->bodyLimit) return Refuse(ex, 413);
            }
            return MHD_YES;
        }
        if (*size > 0) {
            ex->bodyBytes += *size;
            if (ex->bodyBytes > ex->bodyLimit) return Refuse(ex, 413);
            if (ex->reader && !ex->answered && !ex->reader->Write(data, *size)) return MHD_NO;
            *size = 0;
            return MHD_YES;
        }
        if (ex->done && ex->failed) return Refuse(ex, 503);
        if (ex->answered || ex->done) return Queue(ex, false);
        if (ex->dispatched) return MHD_YES;  // not resumed yet
        if (ex->route->runsInline) {
            ex->route->handler(ex->response, ex->request);
            return Queue(ex, false);
        }
        ex->dispatched = true;
        MHD_suspend_connection(connection);
        bool ok = Workers::Submit(self->workers, [ex] {
            try {
                if (ex->reader)
                    ex->reader->Finish(ex->response, ex->request);
                else if (ex->route->handler)
                    ex->route->handler(ex->response, ex->request);
            } catch (...) {
                ex->failed = true;
            }
            ex->done = true;
            MHD_resume_connection(ex->connection);
        });
        if (!ok) {
            MHD_resume_connection(connection);
            ex->dispatched = false;
            return Refuse(ex, 503);
        }
        return MHD_YES;
    }
};

Server::Server(const Router *router, Limits limits) : impl_(std::make_unique<Impl>()) {
    impl_->router = router ? router : &DefaultRouter();
    impl_->limits = limits;
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    impl_->workers = std::make_shared<Workers>(std::max<std::size_t>(64, 4 * cpus));
}

Server::~Server() {
    Stop();
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        impl_->stopCv.wait(lock, [&] { return !impl_->serving; });
    }
    if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
    if (impl_->fd >= 0) close(impl_->fd);
}

std::string Server::Listen(const std::string &host, int port) {
    Impl &s = *impl_;
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    s.addr = shown + ":" + std::to_string(port);
    std::string prefix = "listen tcp " + s.addr + ": ";
    if (s.fd >= 0) return prefix + "already listening";
    if (port < 0 || port > 65535) return prefix + "invalid port \"" + std::to_string(port) + "\"";

    std::string bindHost = host.empty() ? (HaveIpv6() ? "::" : "0.0.0.0") : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int gai = getaddrinfo(bindHost.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) return prefix + "lookup " + host + ": " + gai_strerror(gai);
    std::string error;
    for (addrinfo *a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A dual-stack socket takes IPv4 and IPv6 clients alike.
        if (a->ai_family == AF_INET6 && host.empty()) {
            int off = 0;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = std::string("bind: ") + std::strerror(errno);
            close(fd);
            continue;
        }
        if (listen(fd, MaxBacklog()) != 0) {
            error = std::string("listen: ") + std::strerror(errno);
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        s.fd = fd;
        break;
    }
    freeaddrinfo(found);
    if (s.fd < 0) return prefix + error;
    return {};
}

std::string Server::Serve(const std::function<void()> &started) {
    Impl &s = *impl_;
    if (s.fd < 0) return "serve: not listening";
    rlim_t files = RaiseFileLimit();
    // Room for the process's other descriptors (survey files, the window, pipes).
    unsigned connections = static_cast<unsigned>(
        std::min<rlim_t>(files > 128 ? files - 64 : files / 2, std::max<std::size_t>(s.limits.connections, 1)));
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    // Quick replies (the compiled-in files) are made on these threads: more of them keep up
    // with many busy connections.
    unsigned pollers = std::clamp(cpus / 2, 1u, 8u);
    MHD_OptionItem options[] = {
        {MHD_OPTION_LISTEN_SOCKET, s.fd, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connections), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(ConnectionMemory(s.limits)), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(s.limits.idleSeconds), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::Connected), &s},
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(pollers), nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::Begin), &s},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), &s},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::Log), &s},
        {MHD_OPTION_END, 0, nullptr},
    };
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return {};
        s.serving = true;
    }
    s.daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_TURBO, 0,
                                nullptr, nullptr, &Impl::Access, &s, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!s.daemon) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.serving = false;
        s.stopCv.notify_all();
        return "serve " + s.addr + ": " + (s.lastLibraryError.empty() ? "the server could not start" : s.lastLibraryError);
    }
    if (started) started();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopCv.wait(lock, [&] { return s.stopping; });
    lock.unlock();
    // Stop taking connections, let the requests on workers finish (they resume their
    // connections), then end the rest.
    MHD_quiesce_daemon(s.daemon);
    s.workers->WaitIdle();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    close(s.fd);
    s.fd = -1;
    lock.lock();
    s.serving = false;
    s.stopCv.notify_all();
    return {};
}

void Server::Stop() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->stopCv.notify_all();
}

std::string ListenAndServe(const std::string &addr, const Router *router) {
    std::string prefix = "listen tcp " + addr + ": ";
    std::size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return prefix + "missing port in address";
    std::string host = addr.substr(0, colon);
    std::string portText = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(portText) > 65535)
        return prefix + "invalid port \"" + portText + "\"";
    Server server(router);
    std::string err = server.Listen(host, std::stoi(portText));
    if (!err.empty()) return err;
    err = server.Serve();
    return err.empty() ? "serve " + addr + ": the server stopped" : err;
}

}  // namespace http
