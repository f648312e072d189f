/*
 * Routes requests to handlers and fills in their responses. A path is first brought to its clean
 * form, and a request that used another form is redirected; then an exact pattern is tried before
 * the longest prefix, and the chosen route writes the status, headers and content. Content comes
 * from one of three sources, an owned string, static bytes or shared pieces, and setting one drops
 * the others. The file server is an ordinary handler on top of this: it looks the path up in a
 * file tree and sends stored compressed bytes when the client accepts them.
 */
#include "http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace http {

namespace {

bool EndsWith(const std::string &s, char c) { return !s.empty() && s.back() == c; }

// Takes an unescaped path: "%" is itself encoded, so an already escaped one would be escaped
// twice. "?" and "#" are encoded too, or they would start a query or a fragment in the URL.
std::string EscapePath(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char is not a valid argument to isalnum and would give a
    // negative index into hex. A space, 32, becomes "%20": 32 >> 4 is 2 and 32 & 15 is 0.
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

// Quotes are replaced as well as the tag characters, since the result is also put inside a quoted
// attribute.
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

// The "?" is part of the result, so it can be appended to a path as it is; without a query the
// result is empty.
std::string QueryOf(const Request &r) {
    std::size_t q = r.target.find('?');
    return q == std::string::npos ? std::string() : r.target.substr(q);
}

// Escapes the path, but passes the query on just as it was received.
void Redirect(ResponseWriter &w, const Request &r, const std::string &path) {
    w.status = 301;
    w.SetHeader("Location", EscapePath(path) + QueryOf(r));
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
    // The dot has to come after the last slash: in "v1.2/readme" it belongs to the folder, and the
    // name has no extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string ext = name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto &[e, type] : types)
            if (ext == e) return type;
    }
    return "application/octet-stream";
}

// The sizes are compared first because std::equal is given no end for b and would read past it if
// b were shorter.
bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Gives the first header of that name in any letter case, as a pointer into the list that is good
// only while the list is unchanged.
template <class List>
const std::string *FindHeader(const List &headers, std::string_view name) {
    for (const auto &[n, v] : headers)
        if (EqualFold(n, name)) return &v;
    return nullptr;
}

// The stored bytes the client takes best: brotli, then gzip, then the file as it is.
void SendFile(ResponseWriter &w, const Request &r, const files::File &f, const std::string &type) {
    w.status = 200;
    const files::Encoded *enc = nullptr;
    const char *coding = nullptr;
    if (f.br.data || f.gzip.data) {
        // Sent even if the plain bytes are chosen below, because the choice depends on the request
        // header and a cache must not reuse one client's answer for another with different
        // encodings.
        w.SetHeader("Vary", "Accept-Encoding");
        Accepted ok = AcceptedEncodings(r.HeaderValue("Accept-Encoding"));
        if (ok.br && f.br.data) {
            enc = &f.br;
            coding = "br";
        } else if (ok.gzip && f.gzip.data) {
            enc = &f.gzip;
            coding = "gzip";
        }
    }
    if (enc) {
        w.SetHeader("Content-Encoding", coding);
        w.SetStaticContent(enc->data, enc->size, type);
    } else {
        w.SetStaticContent(f.data, f.size, type);
    }
}

}  // namespace

void SendFile(ResponseWriter &w, const Request &r, const files::File &f) { SendFile(w, r, f, ContentType(f.name)); }

bool Request::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

std::string Request::HeaderValue(std::string_view name) const {
    const std::string *v = FindHeader(headers, name);
    return v ? *v : std::string();
}

bool ResponseWriter::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

std::string ResponseWriter::HeaderValue(std::string_view name) const {
    const std::string *v = FindHeader(headers, name);
    return v ? *v : std::string();
}

// Replaces the value when the name is already there in any letter case, keeping the earlier
// spelling and position; otherwise appends.
void ResponseWriter::SetHeader(const std::string &name, const std::string &value) {
    for (auto &[n, v] : headers)
        if (EqualFold(n, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

// Copies the bytes, so data is needed only during the call.
void ResponseWriter::SetContent(const char *data, std::size_t size, const std::string &type) {
    SetContent(std::string(data, size), type);
}

// Each of the setters must reset the two other sources, as content() looks at the pieces first,
// then the static bytes, then body.
void ResponseWriter::SetContent(std::string content, const std::string &type) {
    body = std::move(content);
    static_ = nullptr;
    staticSize_ = 0;
    pieces_.reset();
    SetHeader("Content-Type", type);
}

// Keeps only the pointer: the bytes must stay valid and unchanged for as long as the response is
// used.
void ResponseWriter::SetStaticContent(const void *data, std::size_t size, const std::string &type) {
    body.clear();
    static_ = static_cast<const char *>(data);
    staticSize_ = size;
    pieces_.reset();
    SetHeader("Content-Type", type);
}

// Shares ownership of the pieces, so they live at least as long as the response refers to them.
void ResponseWriter::SetPiecesContent(std::shared_ptr<const Pieces> pieces, const std::string &type) {
    body.clear();
    static_ = nullptr;
    staticSize_ = 0;
    pieces_ = std::move(pieces);
    SetHeader("Content-Type", type);
}

std::string_view ResponseWriter::content() const {
    // Several pieces do not form one contiguous view, so the result is then empty; an empty view
    // does not prove that the response has no content.
    if (pieces_) return pieces_->size() == 1 ? pieces_->front() : std::string_view();
    return static_ ? std::string_view(static_, staticSize_) : std::string_view(body);
}

Accepted AcceptedEncodings(std::string_view header) {
    // Each element is "coding" or "coding;q=value"; an explicit coding outranks "*".
    int br = -1, gzip = -1, star = -1;  // -1: not named, 0: refused, 1: accepted
    while (!header.empty()) {
        std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        std::size_t semi = item.find(';');
        std::string_view coding = trim(item.substr(0, semi));
        bool accepted = true;
        // Goes through the parameters after the coding; ones other than q are passed over, and the
        // last q counts.
        while (semi != std::string_view::npos) {
            item = item.substr(semi + 1);
            semi = item.find(';');
            std::string_view param = trim(item.substr(0, semi));
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                // "0", "0.0" and the like refuse; a value is read by hand, as strtod would
                // follow the process's numeric locale.
                std::string_view q = trim(param.substr(2));
                // Any digit other than zero accepts: "0.001" does, "0.000" and an empty value do
                // not. The size of q is not used to rank the codings.
                accepted = q.find_first_of("123456789") != std::string_view::npos;
            }
        }
        if (EqualFold(coding, "br"))
            br = accepted;
        else if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip"))
            gzip = accepted;
        else if (coding == "*")
            star = accepted;
    }
    // With "gzip;q=0, *", gzip is 0 and star is 1 while br stays -1, so brotli is accepted and
    // gzip is not. An empty header accepts neither.
    Accepted a;
    a.br = br == 1 || (br == -1 && star == 1);
    a.gzip = gzip == 1 || (gzip == -1 && star == 1);
    return a;
}

// Resolves "." and "..", drops empty segments and returns a path that starts with "/".
// "/a//b/../c/" collects a and b, drops b, adds c and gives "/a/c/". A ".." at the root has
// nothing to remove and is ignored, so the result cannot climb above it.
std::string CleanPath(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes size() so that an empty path or one ending in "/" takes a last empty
    // segment; i then becomes size() + 1, which ends the loop.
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

// A pattern ending in "/" covers everything below it, any other just that one path. Adding the
// same pattern again replaces its route.
void Router::Add(const std::string &pattern, Route route) {
    if (EndsWith(pattern, '/')) {
        auto it = std::find_if(prefixes_.begin(), prefixes_.end(),
                               [&](const auto &p) { return p.first == pattern; });
        if (it != prefixes_.end()) {
            it->second = std::move(route);
            return;
        }
        prefixes_.emplace_back(pattern, std::move(route));
        // Longest first, so that Match can take the first prefix that fits: "/static/js/" is tried
        // before "/static/".
        std::stable_sort(prefixes_.begin(), prefixes_.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    } else {
        exact_[pattern] = std::move(route);
    }
}

void Router::Handle(const std::string &pattern, Handler handler, std::size_t discardLimit) {
    Add(pattern, Route{std::move(handler), {}, discardLimit, false});
}

void Router::HandleInline(const std::string &pattern, Handler handler) {
    Add(pattern, Route{std::move(handler), {}, kDiscardedBodyLimit, true});
}

// Leaves the plain handler empty, which is how Serve tells a body route from the others.
void Router::HandleBody(const std::string &pattern, BodyStart start) {
    Add(pattern, Route{{}, std::move(start), kDiscardedBodyLimit, false});
}

namespace {

// Ignores the body's bytes and runs an ordinary handler at the end, so that a body route can still
// hand a request to one.
class Discard : public BodyReader {
public:
    explicit Discard(Handler handler) : BodyReader(kDiscardedBodyLimit), handler_(std::move(handler)) {}
    bool Write(const char *, std::size_t) override { return true; }
    void Finish(ResponseWriter &w, const Request &r) override { handler_(w, r); }

private:
    Handler handler_;
};

}  // namespace

std::unique_ptr<BodyReader> DiscardBody(Handler handler) { return std::make_unique<Discard>(std::move(handler)); }

// Returns null when nothing matches, and clears pattern if one was passed. The route stays owned
// by the router, and a later Add may move or replace it.
const Router::Route *Router::Match(const std::string &path, std::string *pattern) const {
    if (auto it = exact_.find(path); it != exact_.end()) {
        if (pattern) *pattern = it->first;
        return &it->second;
    }
    for (const auto &[prefix, route] : prefixes_) {
        if (path.compare(0, prefix.size(), prefix) == 0) {
            if (pattern) *pattern = prefix;
            return &route;
        }
    }
    if (pattern) pattern->clear();
    return nullptr;
}

// Null means that the response has already been written, as a redirect or a 404, and the caller
// has nothing more to do.
const Router::Route *Router::Resolve(ResponseWriter &w, const Request &r) const {
    std::string path = r.path.empty() || r.path[0] != '/' ? "/" + r.path : r.path;
    std::string clean = CleanPath(path);
    // Compared with the path as received, not with the local one, so a missing leading "/" also
    // leads to a redirect.
    if (clean != r.path) {
        Redirect(w, r, clean);
        return nullptr;
    }
    // "/static" goes to "/static/" when that prefix is registered and "/static" is not.
    if (!exact_.count(clean) && !EndsWith(clean, '/')) {
        std::string withSlash = clean + '/';
        if (std::any_of(prefixes_.begin(), prefixes_.end(), [&](const auto &p) { return p.first == withSlash; })) {
            Redirect(w, r, withSlash);
            return nullptr;
        }
    }
    // Matching uses the clean path, so handlers are not reached by a path such as "/a/../b"; that
    // one was redirected to "/b" above.
    const Route *route = Match(clean);
    if (!route) NotFound(w);
    return route;
}

void Router::Serve(ResponseWriter &w, const Request &r) const {
    const Route *route = Resolve(w, r);
    if (!route) return;
    if (route->handler) {
        route->handler(w, r);
    } else if (std::unique_ptr<BodyReader> reader = route->body(w, r)) {
        // The reader is finished without any Write, so on this way it sees no body bytes.
        reader->Finish(w, r);
    } else if (w.status == -1) {
        // The start function gave neither a reader nor a status; a status it did set is left as
        // its answer.
        w.status = 400;
    }
}

// Created on first use, so routes can be registered from static initialisers in whatever order
// those run.
Router &DefaultRouter() {
    // Never destroyed: connection threads may still be using it while the process exits.
    static Router *router = new Router;
    return *router;
}

void Handle(const std::string &pattern, Handler handler, std::size_t discardLimit) {
    DefaultRouter().Handle(pattern, std::move(handler), discardLimit);
}

void HandleInline(const std::string &pattern, Handler handler) {
    DefaultRouter().HandleInline(pattern, std::move(handler));
}

void NotFound(ResponseWriter &w) {
    w.status = 404;
    // Tells browsers to keep to the declared type and not guess one from the content.
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetContent("404 page not found\n", "text/plain; charset=utf-8");
}

// The handler holds a reference to the tree, which must outlive it.
Handler FileServer(const files::Tree &tree) {
    return [&tree](ResponseWriter &w, const Request &r) {
        // Cleaned here too, so the handler does not depend on having been called through a router.
        std::string path = CleanPath(r.path.empty() || r.path[0] != '/' ? "/" + r.path : r.path);
        std::string name = path.substr(1);
        while (EndsWith(name, '/')) name.pop_back();
        // The name has lost its slashes, so "/a.js/" still finds the file; whether the slash was
        // right is judged separately below.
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
            SendFile(w, r, *found.file, ContentType(name));
            return;
        case files::Kind::kFolder:
            break;
        }
        // Relative links need the slash: from "/static" a link to "js/" would lead to "/js/", from
        // "/static/" it leads to "/static/js/".
        if (!slash) {
            Redirect(w, r, path + "/");
            return;
        }
        // For the root, name is empty and a leading "/" would match no file in the tree.
        std::string index = name.empty() ? "index.html" : name + "/index.html";
        files::Lookup page = files::Find(tree, index);
        if (page.kind == files::Kind::kFile) {
            SendFile(w, r, *page.file, "text/html; charset=utf-8");
            return;
        }
        std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
        // The link target is escaped first as a path and then as HTML, the visible text only as
        // HTML.
        for (const auto &entry : files::List(tree, name))
            html += "<a href=\"" + EscapeHtml(EscapePath(entry)) + "\">" + EscapeHtml(entry) + "</a>\n";
        html += "</pre>\n";
        w.status = 200;
        w.SetContent(html, "text/html; charset=utf-8");
    };
}

// The location is sent exactly as given, without the escaping and the query that Redirect adds.
Handler RedirectHandler(const std::string &location, int status) {
    return [location, status](ResponseWriter &w, const Request &) {
        w.status = status;
        w.SetHeader("Location", location);
    };
}

}  // namespace http
