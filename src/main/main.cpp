// vorda: a cave-survey viewer. Serves the compiled-in files and the survey dump on port
// 3000 and shows the page in a browser window until the user closes it.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

#include "home.h"
#include "http.h"
#include "log.h"
#include "signals.h"
#include "static_files.h"
#include "window.h"

namespace {

// The window, closed once by whichever comes first: the user, a termination signal or the
// fatal log. Never destroyed: the signal and fatal paths may run while main returns.
struct WindowSlot {
    std::mutex mutex;
    std::unique_ptr<window::Window> win;
    bool ending = false;

    // Opens the window unless the process is already ending.
    window::Window *Open(std::string *error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ending) return nullptr;
        win = window::Open("http://127.0.0.1:3000/", "", 1000, 800, {"--class=Vorda"}, error);
        return win.get();
    }

    // Closes the window (removing its temporary profile); false when another path had
    // already begun to end the process, which then ends it.
    bool End() {
        std::lock_guard<std::mutex> lock(mutex);
        if (ending) return false;
        ending = true;
        if (win) win->Close();
        return true;
    }
};

}  // namespace

int main() {
    auto *slot = new WindowSlot;
    // First, before any thread starts: every later thread inherits the blocked signals.
    signals::OnTermination([slot] { slot->End(); });
    logging::SetFatalHook([slot] { slot->End(); });
    logging::SetFlags(logging::kShortFile);

    http::HandleInline("/static/", http::FileServer(staticFiles));
    http::HandleInline("/favicon.ico", http::RedirectHandler("/static/favicon.ico", 301));
    http::Handle("/", web::GetHome);

    std::thread([] { LOG_FATAL(http::ListenAndServe(":3000", nullptr)); }).detach();

    std::string error;
    window::Window *win = slot->Open(&error);
    if (win) win->WaitDone();
    if (!win && !error.empty()) LOG_FATAL(error);
    if (!slot->End()) {
        for (;;) pause();  // a signal or the fatal log is ending the process
    }
    return 0;
}
