// The window of either form of vorda, closed once by whichever comes first: the user, a
// termination signal or the fatal log.
#ifndef VORDA_MAIN_WINDOW_SLOT_H
#define VORDA_MAIN_WINDOW_SLOT_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "window.h"

class WindowSlot {
public:
    // Opens the window on the address unless the process is already ending, with the browser
    // switches given beside the window's own.
    window::Window *Open(const std::string &url, const std::vector<std::string> &switches, std::string *error);

    // Closes the window (removing its temporary profile) and runs the clean-up given to
    // AtEnd; false when another path had already begun to end the process, which then ends it.
    bool End();

    // Work for End, such as removing temporary files; one, set before threads that end.
    void AtEnd(std::function<void()> cleanUp);

private:
    std::mutex mutex_;
    std::unique_ptr<window::Window> win_;
    std::function<void()> cleanUp_;
    bool ending_ = false;
};

// The signal and fatal-log hooks that close the window. Call first in main, before any thread
// starts. Never destroyed: those paths may run while main returns.
WindowSlot *InstallWindowSlot();

// Opens the window, waits until it has gone and closes it. False, with the reason, when the
// browser cannot start or ends at once with a failure (no display, for instance): the caller
// logs it through the fatal log, so that the message carries the caller's place.
bool ShowWindow(WindowSlot *slot, const std::string &url, std::string *error,
                const std::vector<std::string> &switches = {});

#endif
