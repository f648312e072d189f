#include "viewer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "payloads.h"
#include "temp_folders.h"
#include "viewer_api.h"

namespace web {

std::string RandomToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

struct Viewer::Loaded {
    explicit Loaded(std::unique_ptr<const model::Model> m) : payloads(std::move(m)) {}
    const model::Model &model() const { return payloads.model(); }
    SurveyPayloads payloads;
    uint64_t generation = 0;
};

Viewer::Viewer(std::string path, std::string surveyPrefix, const files::Tree &page)
    : path_(std::move(path)), prefix_(std::move(surveyPrefix)), page_(page) {
    RegisterApi();
}

Viewer::~Viewer() { RemoveTemporaryFiles(); }

namespace {

std::string ErrorJson(const std::string &text) {
    std::string out = "{\"error\":";
    AppendJsonString(out, text);
    out += "}";
    return out;
}

void Refuse(http::ResponseWriter &w, int status, const std::string &text) {
    w.status = status;
    w.SetHeader("Cache-Control", "no-store");
    w.SetContent(ErrorJson(text), "application/json");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file's name as the page sends it (percent-encoded UTF-8), reduced to its last path
// segment without control bytes: only a name to show and whose extension picks the format.
std::string DroppedName(const std::string &encoded) {
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size() && HexDigit(encoded[i + 1]) >= 0 && HexDigit(encoded[i + 2]) >= 0) {
            c = static_cast<char>(HexDigit(encoded[i + 1]) * 16 + HexDigit(encoded[i + 2]));
            i += 2;
        }
        if (c == '/' || c == '\\') {
            name.clear();
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            name += c;
        }
    }
    if (name.size() > 255) name.erase(0, name.size() - 255);
    return name.empty() ? "dropped file" : name;
}

}  // namespace

// Takes a dropped file's bytes into a private temporary file, which goes when the request does.
class DropReader : public http::BodyReader {
public:
    DropReader(Viewer &viewer, int fd, std::string path, std::string name, std::atomic<int> &inFlight)
        : BodyReader(Viewer::kDropLimit),
          viewer_(viewer), fd_(fd), path_(std::move(path)), name_(std::move(name)), inFlight_(inFlight) {}
    ~DropReader() override { Release(); }
    bool Write(const char *data, std::size_t size) override {
        // After a failure the rest is only drained, so that the page is told why.
        while (size > 0 && writeError_ == 0) {
            ssize_t n = write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                writeError_ = errno;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void Finish(http::ResponseWriter &w, const http::Request &) override {
        // Closed whatever happened: an unlinked file that stays open keeps its space.
        if (close(fd_) != 0 && writeError_ == 0) writeError_ = errno;
        fd_ = -1;
        if (writeError_ != 0)
            Refuse(w, 500, name_ + ": the viewer could not store the file: " + std::strerror(writeError_));
        else
            viewer_.OpenDropped(path_, name_, w);
        // The file and its place are given back before the page hears the answer, not when the
        // request ends after it, so that the page's next drop finds them free.
        Release();
    }

private:
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (released_) return;
        released_ = true;
        unlink(path_.c_str());
        inFlight_.fetch_sub(1);
    }

    Viewer &viewer_;
    int fd_;
    std::string path_, name_;
    std::atomic<int> &inFlight_;
    bool released_ = false;
    int writeError_ = 0;
};

std::optional<Viewer::Stamp> Viewer::StampOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    Stamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool Viewer::Load(std::string *error) { return Reload(false, error); }

bool Viewer::Reload(bool keepShown, std::string *error) {
    // Taken before the read, so that a change made while reading is seen by the next poll.
    std::optional<Stamp> stamp = StampOf(path_);
    model::LoadResult result = model::Load(path_, prefix_.empty() ? nullptr : prefix_.c_str());
    if (!result) {
        if (error) *error = result.error.reason;
        return false;
    }
    bool empty = result.model->items.total() == 0;
    // Started before the lock is taken: requests for the survey shown go on meanwhile.
    std::shared_ptr<Loaded> loaded = Prepare(std::move(result.model));
    std::shared_ptr<const Loaded> replaced, unshown;  // let go of after the lock, below
    std::lock_guard<std::mutex> lock(mutex_);
    loadedStamp_ = stamp;
    // A dropped file took the file's place while it was read.
    if (keepShown && dropped_) return false;
    // A file emptied on its way to being written again is not worth replacing a survey for.
    if (keepShown && empty && current_ && current_->model().items.total() != 0) return false;
    // Nor is one read part-way, which may be a write that paused: it replaces a survey that
    // read whole only once the file has stayed as it is for a while (Poll).
    if (keepShown && !loaded->model().status.complete && current_ && current_->model().status.complete) {
        unshown = TakePending();
        pending_ = Pending{std::move(loaded), stamp, std::chrono::steady_clock::now()};
        return false;
    }
    unshown = TakePending();
    replaced = Install(std::move(loaded));
    seenStamp_ = stamp;
    return true;
}

std::shared_ptr<Viewer::Loaded> Viewer::Prepare(std::unique_ptr<const model::Model> m) {
    return std::make_shared<Loaded>(std::move(m));
}

std::shared_ptr<const Viewer::Loaded> Viewer::Install(std::shared_ptr<Loaded> loaded) {
    loaded->generation = current_ ? current_->generation + 1 : 1;
    std::shared_ptr<const Loaded> replaced = std::move(current_);
    current_ = std::move(loaded);
    return replaced;
}

std::shared_ptr<Viewer::Loaded> Viewer::TakePending() {
    std::shared_ptr<Loaded> taken = pending_ ? std::move(pending_->loaded) : nullptr;
    pending_.reset();
    return taken;
}

bool Viewer::Poll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropped_) return false;
    }
    std::optional<Stamp> now = StampOf(path_);
    {
        std::shared_ptr<const Loaded> replaced, unshown;  // let go of after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropped_) return false;
        bool stable = now == seenStamp_;
        seenStamp_ = now;
        if (pending_) {
            if (now != pending_->stamp) {
                unshown = TakePending();  // written on: read again once it rests
            } else if (std::chrono::steady_clock::now() - pending_->since >= settle_) {
                replaced = Install(TakePending());
                return true;
            } else {
                return false;
            }
        }
        if (!now || !stable || now == loadedStamp_) return false;
    }
    return Reload(true, nullptr);
}

void Viewer::OpenDropped(const std::string &path, const std::string &name, http::ResponseWriter &w) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        Refuse(w, 500, name + ": the viewer could not read the stored file: " + std::strerror(errno));
        return;
    }
    model::LoadResult result = model::LoadStream(f, name, nullptr);
    std::fclose(f);
    if (!result) {
        Refuse(w, 422, name + ": " + result.error.reason);
        return;
    }
    const model::Model &m = *result.model;
    if (m.items.total() == 0) {
        Refuse(w, 422, name + ": " +
                           (m.status.complete ? std::string("no survey data in the file")
                                              : "reading stopped at " + model::StopWords(m.status)));
        return;
    }
    std::shared_ptr<Loaded> loaded = Prepare(std::move(result.model));
    std::string error;
    PayloadBytes json = loaded->payloads.Get(Payload::kSurvey, &error);
    if (!json) {
        Refuse(w, 422, name + ": " + error);
        return;
    }
    {
        std::shared_ptr<const Loaded> replaced, unshown;  // let go of after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        replaced = Install(std::move(loaded));
        dropped_ = true;
        unshown = TakePending();
    }
    w.SetHeader("Cache-Control", "no-store");
    w.SetPiecesContent(std::move(json), "application/json");
}

int Viewer::NewTemporaryFile(std::string *path, std::string *error) {
    std::lock_guard<std::mutex> lock(tempMutex_);
    if (tempClosed_) {
        *error = "the viewer is closing";
        return -1;
    }
    if (tempDir_.empty()) {
        // Only this user can list or reach its files.
        tempDir_ = temp_folders::Make("drop", error);
        if (tempDir_.empty()) return -1;
    }
    std::string templ = tempDir_ + "/drop-XXXXXX";
    int fd = mkostemp(templ.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return -1;
    }
    *path = templ;
    return fd;
}

void Viewer::RemoveTemporaryFiles() {
    std::lock_guard<std::mutex> lock(tempMutex_);
    tempClosed_ = true;
    if (tempDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
    tempDir_.clear();
}

std::string Viewer::TemporaryFolder() const {
    std::lock_guard<std::mutex> lock(tempMutex_);
    return tempDir_;
}

void Viewer::SetSettleTime(std::chrono::milliseconds settle) {
    std::lock_guard<std::mutex> lock(mutex_);
    settle_ = settle;
}

uint64_t Viewer::Generation() const { return Current()->generation; }

bool Viewer::Empty() const {
    const model::Model &m = Current()->model();
    return m.stationCount() == 0 && m.legCount() == 0;
}

std::shared_ptr<const Viewer::Loaded> Viewer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void Viewer::SetPort(int port) {
    const std::string p = std::to_string(port);
    std::string loopback = "127.0.0.1:", localhost = "localhost:";
    loopback += p;
    localhost += p;
    std::lock_guard<std::mutex> lock(mutex_);
    hosts_ = {std::move(loopback), std::move(localhost)};
}

bool Viewer::HostAllowed(const http::Request &r) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hosts_.empty()) return true;
    std::string host = r.HeaderValue("Host");
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

namespace {

// Compares in a time that does not depend on where the texts differ, so that the token cannot
// be guessed a character at a time.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

void Viewer::Register(http::Router &router, const std::string &base) {
    // One route for everything under the folder of the base ("/v/"): the router's lookup would
    // compare the token as any text, stopping at the first byte that differs.
    std::size_t cut = base.size() >= 2 ? base.rfind('/', base.size() - 2) : std::string::npos;
    std::string folder = cut == std::string::npos ? "/" : base.substr(0, cut + 1);
    std::string token = base.substr(folder.size(), base.size() - folder.size() - 1);
    router.HandleBody(folder,
                      [this, folder, token, base](http::ResponseWriter &w,
                                                  const http::Request &r) -> std::unique_ptr<http::BodyReader> {
                          // A page of another site whose name has been pointed at this machine
                          // sends its own name.
                          if (!HostAllowed(r)) {
                              w.status = 421;
                              w.SetContent("this viewer answers only on its own address\n", "text/plain; charset=utf-8");
                              return nullptr;
                          }
                          std::string_view rest = std::string_view(r.path).substr(folder.size());
                          std::size_t slash = rest.find('/');
                          if (!SameSecret(rest.substr(0, slash), token)) {
                              http::NotFound(w);
                              return nullptr;
                          }
                          if (slash == std::string_view::npos) {
                              w.status = 301;
                              w.SetHeader("Location", base);
                              return nullptr;
                          }
                          std::string within(rest.substr(slash + 1));
                          if (within == "api/open") return StartDrop(w, r);
                          return http::DiscardBody([this, within](http::ResponseWriter &w2, const http::Request &r2) {
                              Serve(w2, r2, within);
                          });
                      });
}

std::unique_ptr<http::BodyReader> Viewer::StartDrop(http::ResponseWriter &w, const http::Request &r) {
    if (r.method != "POST") {
        w.SetHeader("Allow", "POST");
        Refuse(w, 405, "api/open takes a file in a POST");
        return nullptr;
    }
    std::string name = DroppedName(r.HeaderValue("X-Vorda-Name"));
    // Each drop in flight may hold up to kDropLimit on disk.
    if (dropsInFlight_.fetch_add(1) >= kDropsInFlight) {
        dropsInFlight_.fetch_sub(1);
        Refuse(w, 503, name + ": another file is being opened");
        return nullptr;
    }
    std::string path, error;
    int fd = NewTemporaryFile(&path, &error);
    if (fd < 0) {
        dropsInFlight_.fetch_sub(1);
        Refuse(w, 503, name + ": " + error);
        return nullptr;
    }
    try {
        return std::make_unique<DropReader>(*this, fd, path, name, dropsInFlight_);
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        dropsInFlight_.fetch_sub(1);
        throw;
    }
}

void Viewer::RegisterApi() {
    auto payload = [this](Payload which, std::string type) {
        return [this, which, type](http::ResponseWriter &w, const http::Request &) {
            std::shared_ptr<const Loaded> loaded = Current();
            std::string error;
            if (PayloadBytes bytes = loaded->payloads.Get(which, &error)) {
                w.SetPiecesContent(std::move(bytes), type);
            } else {
                w.status = 500;
                w.SetContent(error + "\n", "text/plain; charset=utf-8");
            }
        };
    };
    const std::string binary = "application/octet-stream", json = "application/json";
    api_.Handle("api/survey", payload(Payload::kSurvey, json));
    api_.Handle("api/model.bin", payload(Payload::kModelBin, binary));
    api_.Handle("api/walls.bin", payload(Payload::kWalls, binary));
    api_.Handle("api/splay-walls.bin", payload(Payload::kSplayWalls, binary));
    api_.Handle("api/names", payload(Payload::kNames, json));
    api_.Handle("api/other-names", payload(Payload::kOtherNames, json));
    api_.Handle("api/version", [this](http::ResponseWriter &w, const http::Request &) {
        w.SetContent("{\"generation\":" + std::to_string(Current()->generation) + "}", "application/json");
    });
}

void Viewer::Serve(http::ResponseWriter &w, const http::Request &r, const std::string &rest) const {
    // Cross-origin isolation, so that the page and its worker may share the model's memory
    // instead of holding a copy each; every file of the page is of this origin.
    w.SetHeader("Cross-Origin-Opener-Policy", "same-origin");
    w.SetHeader("Cross-Origin-Embedder-Policy", "require-corp");
    if (rest.rfind("api/", 0) == 0) {
        // A survey reloaded between two requests must not be mixed with the old one in a cache.
        w.SetHeader("Cache-Control", "no-store");
        if (const http::Router::Route *route = api_.Match(rest)) {
            route->handler(w, r);
        } else {
            http::NotFound(w);
        }
        return;
    }
    std::string name = rest.empty() ? "index.html" : rest;
    files::Lookup found = files::Find(page_, name);
    if (found.kind != files::Kind::kFile) {
        http::NotFound(w);
        return;
    }
    http::SendFile(w, r, *found.file);
}

}  // namespace web
