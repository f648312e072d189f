// vorda: a cave-survey viewer. Serves the compiled-in files and the survey dump on port
// 3000 and shows the page in a browser window until the user closes it.
#include <thread>

#include "home.h"
#include "http.h"
#include "log.h"
#include "static_files.h"
#include "window.h"

int main() {
    logging::SetFlags(logging::kShortFile);

    http::Handle("/static/", http::FileServer(staticFiles));
    http::Handle("/favicon.ico", http::RedirectHandler("/static/favicon.ico", 301));
    http::Handle("/", web::GetHome);

    std::thread([] { LOG_FATAL(http::ListenAndServe(":3000", nullptr)); }).detach();

    std::string error;
    auto win = window::Open("http://127.0.0.1:3000/", "", 1000, 800, {"--class=Vorda"}, &error);
    if (!win) LOG_FATAL(error);
    win->WaitDone();
    win->Close();
    return 0;
}
