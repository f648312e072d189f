// A desktop window: a Chromium browser started in application mode on one address.
#ifndef VORDA_PLATFORM_WINDOW_H
#define VORDA_PLATFORM_WINDOW_H

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace window {

class Window {
public:
    ~Window();  // closes
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Blocks until the browser has gone (the user closed the window, or it ended).
    void WaitDone();

    // Ends the browser if it still runs, waits until it has ended and removes the
    // temporary profile. Safe to call more than once and from several threads: a call made
    // while another closes returns when that one has finished.
    void Close();

    // How the browser ended: its exit status, or 128 plus the signal that ended it; -1 while
    // it runs.
    int ExitStatus();

private:
    friend std::unique_ptr<Window> Open(const std::string &, const std::string &, int, int,
                                        const std::vector<std::string> &, std::string *);
    Window() = default;
    void Reap();

    pid_t pid_ = -1;
    std::string tempProfile_;  // removed on close; empty when the caller gave one
    std::thread reaper_;
    std::mutex closeMutex_;  // held for the whole of a close
    std::mutex mutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
    int status_ = -1;
    bool closed_ = false;
};

// An ExitStatus in words: "status 1", "signal SIGSEGV".
std::string StatusText(int status);

// Where the browser is: $VORDA_BROWSER when set, else the first of the usual Chromium
// names on $PATH. Empty when there is none.
std::string FindBrowser();

// Starts the browser on the address as an application window of the given size. An empty
// profile folder makes a fresh temporary one. On failure returns null and the reason.
std::unique_ptr<Window> Open(const std::string &url, const std::string &profileDir, int width, int height,
                             const std::vector<std::string> &extraArgs, std::string *error);

}  // namespace window

#endif
