// The viewer's site: one survey file, loaded through the model, served with the page under a
// base path that holds a secret token.
#ifndef VORDA_WEB_VIEWER_H
#define VORDA_WEB_VIEWER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files.h"
#include "http.h"
#include "model.h"

namespace web {

// A 128-bit token from the system's random source, as 32 hexadecimal digits; "" when the
// source cannot be read.
std::string RandomToken();

class Viewer {
public:
    // surveyPrefix: keep only that survey of the file (the library's filter); empty for all.
    Viewer(std::string path, std::string surveyPrefix, const files::Tree &page);

    // Loads the file. False, with the reason in words, when it cannot be opened at all; a file
    // damaged part-way loads what comes before the damage and succeeds.
    bool Load(std::string *error);

    // Reloads when the file has changed on disk and has stayed unchanged since the last poll,
    // so that a file being written is not read half-way. A reload that cannot open the file
    // keeps the survey shown, and so does one that yields no items. True when a new survey
    // was loaded.
    bool Poll();

    // Serves the page and its API under base ("/v/TOKEN/"); every other path stays unrouted.
    void Register(http::Router &router, const std::string &base);

    // True when the loaded survey holds no items (a survey prefix that matches nothing).
    bool Empty() const;

    // Counts the loads, so that the page can tell when to fetch the survey again.
    uint64_t Generation() const;

private:
    struct Loaded {
        std::unique_ptr<const model::Model> model;
        std::string surveyJson;
        uint64_t generation = 0;
    };
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    bool Reload(bool keepShown, std::string *error);
    static std::optional<Stamp> StampOf(const std::string &path);
    std::shared_ptr<const Loaded> Current() const;
    void Serve(http::ResponseWriter &w, const http::Request &r, const std::string &rest) const;

    std::string path_;
    std::string prefix_;
    const files::Tree &page_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> current_;
    std::optional<Stamp> loadedStamp_, seenStamp_;
};

}  // namespace web

#endif
