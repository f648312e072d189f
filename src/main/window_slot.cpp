#include "window_slot.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "log.h"
#include "signals.h"

window::Window *WindowSlot::Open(const std::string &url, const std::vector<std::string> &switches,
                                 std::string *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return nullptr;
    std::vector<std::string> args = {"--class=Vorda"};
    args.insert(args.end(), switches.begin(), switches.end());
    win_ = window::Open(url, "", 1000, 800, args, error);
    return win_.get();
}

bool WindowSlot::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return false;
    ending_ = true;
    if (win_) win_->Close();
    if (cleanUp_) cleanUp_();
    return true;
}

void WindowSlot::AtEnd(std::function<void()> cleanUp) {
    std::lock_guard<std::mutex> lock(mutex_);
    cleanUp_ = std::move(cleanUp);
}

WindowSlot *InstallWindowSlot() {
    auto *slot = new WindowSlot;
    signals::OnTermination([slot] { slot->End(); });
    logging::SetFatalHook([slot] { slot->End(); });
    return slot;
}

bool ShowWindow(WindowSlot *slot, const std::string &url, std::string *error,
                const std::vector<std::string> &switches) {
    // A browser that fails at start (no display, a broken profile) exits within moments; a
    // user takes longer than this to close a window that came up.
    constexpr auto kAtOnce = std::chrono::seconds(5);
    auto started = std::chrono::steady_clock::now();
    window::Window *win = slot->Open(url, switches, error);
    if (!win) {
        if (!error->empty()) return false;
        for (;;) pause();  // a signal or the fatal log is ending the process
    }
    win->WaitDone();
    // Ended by a signal is somebody's request to end (the desktop, a shutdown), not a failure.
    int status = win->ExitStatus();
    bool failed = status > 0 && status < 128;
    if (failed && std::chrono::steady_clock::now() - started < kAtOnce) {
        *error = "the browser " + window::FindBrowser() + " ended at once with " + window::StatusText(status) +
                 (std::getenv("DISPLAY") ? "" : " (DISPLAY is not set)");
        return false;
    }
    if (!slot->End()) {
        for (;;) pause();
    }
    return true;
}
