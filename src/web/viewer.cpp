#include "viewer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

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

Viewer::Viewer(std::string path, std::string surveyPrefix, const files::Tree &page)
    : path_(std::move(path)), prefix_(std::move(surveyPrefix)), page_(page) {}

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
    std::lock_guard<std::mutex> lock(mutex_);
    // A file emptied on its way to being written again is not worth replacing a survey for.
    if (keepShown && result.model->items.total() == 0 && current_ && current_->model->items.total() != 0) {
        loadedStamp_ = stamp;
        return false;
    }
    auto loaded = std::make_shared<Loaded>();
    loaded->surveyJson = SurveyJson(*result.model);
    loaded->model = std::move(result.model);
    loaded->generation = current_ ? current_->generation + 1 : 1;
    current_ = std::move(loaded);
    loadedStamp_ = seenStamp_ = stamp;
    return true;
}

bool Viewer::Poll() {
    std::optional<Stamp> now = StampOf(path_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool stable = now == seenStamp_;
        seenStamp_ = now;
        if (!now || !stable || now == loadedStamp_) return false;
    }
    return Reload(true, nullptr);
}

uint64_t Viewer::Generation() const { return Current()->generation; }

bool Viewer::Empty() const {
    const model::Model &m = *Current()->model;
    return m.stationCount() == 0 && m.legCount() == 0;
}

std::shared_ptr<const Viewer::Loaded> Viewer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void Viewer::Register(http::Router &router, const std::string &base) {
    router.Handle(base, [this, base](http::ResponseWriter &w, const http::Request &r) {
        Serve(w, r, r.path.substr(base.size()));
    });
}

void Viewer::Serve(http::ResponseWriter &w, const http::Request &r, const std::string &rest) const {
    if (rest.rfind("api/", 0) == 0) {
        // A survey reloaded between two requests must not be mixed with the old one in a cache.
        w.set_header("Cache-Control", "no-store");
        std::shared_ptr<const Loaded> loaded = Current();
        const model::Model &m = *loaded->model;
        if (rest == "api/survey") {
            w.set_content(loaded->surveyJson, "application/json");
        } else if (rest == "api/model.bin") {
            try {
                w.set_content(ModelBin(m), "application/octet-stream");
            } catch (const std::length_error &) {
                w.status = 500;
                w.set_content("the survey is too large for the viewer's payload\n", "text/plain; charset=utf-8");
            }
        } else if (rest == "api/names") {
            w.set_content(NamesJson(m), "application/json");
        } else if (rest == "api/version") {
            w.set_content("{\"generation\":" + std::to_string(loaded->generation) + "}", "application/json");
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
