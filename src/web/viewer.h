// The viewer's site: one survey file, loaded through the model, served with the page under a
// base path that holds a secret token. A file dropped on the page replaces it: its bytes come in
// a POST to api/open, go to a private temporary file and are loaded through the model as the
// file of the command line is.
#ifndef VORDA_WEB_VIEWER_H
#define VORDA_WEB_VIEWER_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    ~Viewer();  // removes the temporary files
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

    // Loads the file. False, with the reason in words, when it cannot be opened at all; a file
    // damaged part-way loads what comes before the damage and succeeds.
    bool Load(std::string *error);

    // Reloads when the file has changed on disk and has stayed unchanged since the last poll,
    // so that a file being written is not read half-way. A reload that cannot open the file
    // keeps the survey shown, and so does one that yields no items. One that reads the file
    // only part-way replaces a survey that read whole only when the file has stayed unchanged
    // for the settle time after it (the writer may have paused). True when a new survey
    // was loaded. Once a file has been dropped the original is no longer watched: the survey
    // on screen is the dropped copy, which nothing changes.
    bool Poll();

    // Loads a dropped file's bytes, stored at path, under the name it had in the browser (its
    // extension picks the text formats); the survey prefix of the command line does not apply.
    // Answers with api/survey's JSON once it is the survey shown, or with {"error": "..."} and
    // 422 when it cannot be read or holds no items, the survey shown staying.
    void OpenDropped(const std::string &path, const std::string &name, http::ResponseWriter &w);

    // Removes the private folder of dropped files and anything still in it, and refuses drops
    // from then on. For the process's end; safe from any thread, and to call more than once.
    void RemoveTemporaryFiles();

    // The private folder of dropped files, "" until the first drop. For tests.
    std::string TemporaryFolder() const;

    // Largest dropped file taken, and how many may come in at once.
    static constexpr std::size_t kDropLimit = std::size_t{2} << 30;
    static constexpr int kDropsInFlight = 2;

    // Serves the page and its API under base ("/v/TOKEN/"), and answers 404 to the rest of
    // its folder ("/v/"), the token compared in constant time; every other path stays unrouted.
    void Register(http::Router &router, const std::string &base);

    // Answers from then on only requests whose Host is this loopback port's own address
    // ("127.0.0.1:PORT" or "localhost:PORT"); others get 421. Until it is called, any Host.
    void SetPort(int port);

    // True when the loaded survey holds no items (a survey prefix that matches nothing).
    bool Empty() const;

    // Counts the loads, so that the page can tell when to fetch the survey again. For tests.
    uint64_t Generation() const;

    // How long a file read part-way must stay unchanged before it is shown (default 5 s). For
    // tests, which cannot wait that long.
    void SetSettleTime(std::chrono::milliseconds settle);

private:
    struct Loaded;  // a survey with its payloads
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    bool Reload(bool keepShown, std::string *error);
    // A loaded survey, its payloads started, ready to be shown.
    static std::shared_ptr<Loaded> Prepare(std::unique_ptr<const model::Model> m);
    // Shows it from the next request on; mutex_ held. The survey it replaces, and the one
    // TakePending takes, go back to the caller to be let go of after the lock: the last owner
    // of a survey waits for its payloads' threads, which must not hold up every request.
    [[nodiscard]] std::shared_ptr<const Loaded> Install(std::shared_ptr<Loaded> loaded);
    // The reload waiting to be shown, no longer waiting; mutex_ held.
    [[nodiscard]] std::shared_ptr<Loaded> TakePending();
    static std::optional<Stamp> StampOf(const std::string &path);
    std::shared_ptr<const Loaded> Current() const;
    void Serve(http::ResponseWriter &w, const http::Request &r, const std::string &rest) const;
    // The routes of api/, each by its path below the base.
    void RegisterApi();
    http::Router api_;
    std::unique_ptr<http::BodyReader> StartDrop(http::ResponseWriter &w, const http::Request &r);
    bool HostAllowed(const http::Request &r) const;

    std::string path_;
    std::string prefix_;
    const files::Tree &page_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> current_;
    std::optional<Stamp> loadedStamp_, seenStamp_;
    bool dropped_ = false;
    std::vector<std::string> hosts_;  // empty: any
    // A reload read part-way, waiting to be shown.
    struct Pending {
        std::shared_ptr<Loaded> loaded;
        std::optional<Stamp> stamp;
        std::chrono::steady_clock::time_point since;
    };
    std::optional<Pending> pending_;
    std::chrono::milliseconds settle_{5000};

    // A new private file in the private folder (made on first use), open for writing; -1 with
    // the reason when it cannot be made or the process is ending.
    int NewTemporaryFile(std::string *path, std::string *error);
    mutable std::mutex tempMutex_;
    std::atomic<int> dropsInFlight_{0};
    std::string tempDir_;
    bool tempClosed_ = false;
};

}  // namespace web

#endif
