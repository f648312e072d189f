#include "shell.h"

#include <thread>

#include "home.h"
#include "http.h"
#include "log.h"
#include "static_files.h"
#include "window_slot.h"

int RunShell() {
    // First, before any thread starts: every later thread inherits the blocked signals.
    WindowSlot *slot = InstallWindowSlot();
    logging::SetFlags(logging::kShortFile);

    http::HandleInline("/static/", http::FileServer(staticFiles));
    http::HandleInline("/favicon.ico", http::RedirectHandler("/static/favicon.ico", 301));
    http::Handle("/", web::GetHome);

    std::thread([] { LOG_FATAL(http::ListenAndServe(":3000", nullptr)); }).detach();

    return ShowWindow(slot, "http://127.0.0.1:3000/");
}
