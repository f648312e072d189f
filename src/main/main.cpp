// vorda: a cave-survey viewer. With no arguments it serves the compiled-in files and the
// survey dump on port 3000 and shows the page in a browser window until the user closes it;
// given a survey file, it shows that survey in the window.
#include <string>
#include <thread>

#include "home.h"
#include "http.h"
#include "log.h"
#include "static_files.h"
#include "viewer_main.h"
#include "window_slot.h"

namespace {

int RunShell() {
    // First, before any thread starts: every later thread inherits the blocked signals.
    WindowSlot *slot = InstallWindowSlot();
    logging::SetFlags(logging::kShortFile);

    http::HandleInline("/static/", http::FileServer(staticFiles));
    http::HandleInline("/favicon.ico", http::RedirectHandler("/static/favicon.ico", 301));
    // The dump reads nothing of the request: whatever body comes is dropped as it arrives.
    http::Handle("/", web::GetHome, http::kAnyBody);

    std::thread([] { LOG_FATAL(http::ListenAndServe(":3000", nullptr)); }).detach();

    std::string error;
    if (!ShowWindow(slot, "http://127.0.0.1:3000/", &error)) LOG_FATAL(error);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc <= 1) return RunShell();
    return RunViewer(argc, argv);
}
