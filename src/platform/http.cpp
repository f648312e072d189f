#include "http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace http {

namespace {

// Every connection gets a thread of its own, so that slow requests (a long survey dump)
// never queue behind each other as they would in a fixed pool.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++active_;
        }
        std::thread([this, fn = std::move(fn)]() mutable {
            fn();
            fn = nullptr;
            std::lock_guard<std::mutex> lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
    }

    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
};

bool EndsWith(const std::string &s, char c) { return !s.empty() && s.back() == c; }

std::string EscapePath(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string EscapeHtml(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string QueryOf(const Request &r) {
    std::size_t q = r.target.find('?');
    return q == std::string::npos ? std::string() : r.target.substr(q);
}

void Redirect(ResponseWriter &w, const Request &r, const std::string &path) {
    w.status = 301;
    w.set_header("Location", EscapePath(path) + QueryOf(r));
}

std::string ContentType(const std::string &name) {
    static const std::pair<const char *, const char *> types[] = {
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    };
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto &[e, type] : types)
            if (ext == e) return type;
    }
    return "application/octet-stream";
}

// A dual-stack socket takes IPv4 and IPv6 clients alike; where the kernel has no IPv6 the
// caller falls back to an IPv4 socket.
void SetSocketOptions(socket_t sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET6) {
        int off = 0;
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
}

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

// The request announces a body that the router's handlers will not read.
bool HasBody(const Request &r) {
    if (r.has_header("Transfer-Encoding")) return true;
    std::string len = r.get_header_value("Content-Length");
    return !len.empty() && len != "0";
}

}  // namespace

std::string CleanPath(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto &p : parts) out += "/" + p;
    if (out.empty()) return "/";
    // A trailing slash, or a last segment of "." or "..", names a folder.
    std::size_t last = path.rfind('/');
    std::string tail = last == std::string::npos ? path : path.substr(last + 1);
    if (EndsWith(path, '/') || tail == "." || tail == "..") out += '/';
    return out;
}

void Router::Handle(const std::string &pattern, Handler handler) {
    if (EndsWith(pattern, '/')) {
        auto it = std::find_if(prefixes_.begin(), prefixes_.end(),
                               [&](const auto &p) { return p.first == pattern; });
        if (it != prefixes_.end()) {
            it->second = std::move(handler);
            return;
        }
        prefixes_.emplace_back(pattern, std::move(handler));
        std::stable_sort(prefixes_.begin(), prefixes_.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    } else {
        exact_[pattern] = std::move(handler);
    }
}

const Handler *Router::Match(const std::string &path, std::string *pattern) const {
    if (auto it = exact_.find(path); it != exact_.end()) {
        if (pattern) *pattern = it->first;
        return &it->second;
    }
    for (const auto &[prefix, handler] : prefixes_) {
        if (path.compare(0, prefix.size(), prefix) == 0) {
            if (pattern) *pattern = prefix;
            return &handler;
        }
    }
    if (pattern) pattern->clear();
    return nullptr;
}

void Router::Serve(ResponseWriter &w, const Request &r) const {
    std::string path = r.path.empty() || r.path[0] != '/' ? "/" + r.path : r.path;
    std::string clean = CleanPath(path);
    if (clean != r.path) {
        Redirect(w, r, clean);
        return;
    }
    // "/static" goes to "/static/" when that prefix is registered and "/static" is not.
    if (!exact_.count(clean) && !EndsWith(clean, '/')) {
        std::string withSlash = clean + '/';
        if (std::any_of(prefixes_.begin(), prefixes_.end(), [&](const auto &p) { return p.first == withSlash; })) {
            Redirect(w, r, withSlash);
            return;
        }
    }
    const Handler *h = Match(clean);
    if (!h) {
        NotFound(w);
        return;
    }
    (*h)(w, r);
}

Router &DefaultRouter() {
    // Never destroyed: connection threads may still be using it while the process exits.
    static Router *router = new Router;
    return *router;
}

void Handle(const std::string &pattern, Handler handler) { DefaultRouter().Handle(pattern, std::move(handler)); }

void NotFound(ResponseWriter &w) {
    w.status = 404;
    w.set_header("X-Content-Type-Options", "nosniff");
    w.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

Handler FileServer(const files::Tree &tree) {
    return [&tree](ResponseWriter &w, const Request &r) {
        std::string path = CleanPath(r.path.empty() || r.path[0] != '/' ? "/" + r.path : r.path);
        std::string name = path.substr(1);
        while (EndsWith(name, '/')) name.pop_back();
        files::Lookup found = files::Find(tree, name);
        bool slash = EndsWith(path, '/');
        switch (found.kind) {
        case files::Kind::kNone:
            NotFound(w);
            return;
        case files::Kind::kFile:
            if (slash) {
                Redirect(w, r, "/" + name);
                return;
            }
            w.status = 200;
            w.set_content(reinterpret_cast<const char *>(found.file->data), found.file->size,
                          ContentType(name).c_str());
            return;
        case files::Kind::kFolder:
            break;
        }
        if (!slash) {
            Redirect(w, r, path + "/");
            return;
        }
        std::string index = name.empty() ? "index.html" : name + "/index.html";
        files::Lookup page = files::Find(tree, index);
        if (page.kind == files::Kind::kFile) {
            w.status = 200;
            w.set_content(reinterpret_cast<const char *>(page.file->data), page.file->size,
                          "text/html; charset=utf-8");
            return;
        }
        std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
        for (const auto &entry : files::List(tree, name))
            html += "<a href=\"" + EscapeHtml(EscapePath(entry)) + "\">" + EscapeHtml(entry) + "</a>\n";
        html += "</pre>\n";
        w.status = 200;
        w.set_content(html, "text/html; charset=utf-8");
    };
}

Handler RedirectHandler(const std::string &location, int status) {
    return [location, status](ResponseWriter &w, const Request &) {
        w.status = status;
        w.set_header("Location", location);
    };
}

std::unique_ptr<httplib::Server> NewServer(const Router *router) {
    const Router *rt = router ? router : &DefaultRouter();
    auto svr = std::make_unique<httplib::Server>();
    svr->new_task_queue = [] { return new ThreadPerConnection; };
    svr->set_socket_options(SetSocketOptions);
    // The router takes every request of every method before the library's own routing.
    svr->set_pre_routing_handler([rt](const Request &req, ResponseWriter &res) {
        rt->Serve(res, req);
        if (res.status == -1) res.status = 200;
        // The library reads a request body only for its own routes; an unread body must not
        // be taken for the next request on the connection.
        if (HasBody(req)) res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    return svr;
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
    int port = std::stoi(portText);
    if (host.empty()) host = HaveIpv6() ? "::" : "0.0.0.0";

    auto svr = NewServer(router);
    errno = 0;
    if (!svr->bind_to_port(host, port)) {
        int e = errno;
        return prefix + "bind: " + (e ? std::strerror(e) : "cannot listen on this address");
    }
    svr->listen_after_bind();
    return "serve " + addr + ": the server stopped accepting connections";
}

}  // namespace http
