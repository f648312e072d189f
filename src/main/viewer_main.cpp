#include "viewer_main.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http.h"
#include "log.h"
#include "temp_folders.h"
#include "release.h"
#include "viewer.h"
#include "viewer_files.h"
#include "window_slot.h"

namespace {

void Fail(const std::string &message) { std::fprintf(stderr, "vorda: %s\n", message.c_str()); }

// The exit status once help, the version or the notices are written: a failed write (a full
// disk, a closed pipe) is one line on standard error and status 1, not a silent success.
int Written() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    Fail(std::string("standard output: ") + std::strerror(errno));
    return 1;
}

// Chromium gives WebGL only on GL drivers it trusts, so a desktop without a GPU (Xvfb, a virtual
// machine, a remote desktop), whose GL is Mesa's software one, gets none. The viewer takes the
// system's GL as it is: the GPU where there is one, Mesa's software GL where there is not, and
// Chromium's own software renderer (SwiftShader) when no GL works at all. Run as root, the window
// turns the sandbox off (window.cpp), and Chromium then keeps a bar across the page saying so;
// --test-type keeps it away, so that the viewer alone fills the window.
std::vector<std::string> WindowSwitches() {
    std::vector<std::string> s = {"--ignore-gpu-blocklist", "--enable-unsafe-swiftshader"};
    if (geteuid() == 0) s.emplace_back("--test-type");
    return s;
}

}  // namespace

int RunViewer(int argc, char **argv) {
    const std::string_view licenses = files::Contents(*files::Find(viewerFiles, "licenses.txt").file);
    CLI::App app{"vorda: a cave-survey viewer. Shows the survey FILE (any 3D image version, a station\n"
                 "position list, a Compass plot file or a CMAP file) in a window: plan, elevation\n"
                 "and 3D, coloured by depth, survey, date or leg style.",
                 "vorda"};
    std::string file, survey;
    bool noWindow = false;
    int port = 0;
    app.add_option("FILE", file, "the survey file")->required();
    app.add_option("--survey", survey, "show only this survey of the file, e.g. cave.north");
    app.add_flag("--no-window", noWindow, "serve only, until SIGINT or SIGTERM (open the address in any browser)");
    app.add_option("--port", port, "the loopback port to listen on (default: one the system picks)")
        ->check(CLI::Range(0, 65535));
    app.set_version_flag("--version", VORDA_VERSION_TEXT("vorda", VORDA_COMPONENTS_VORDA),
                         "Print the version, the license and the third-party components, and exit");
    app.add_flag_callback(
        "--licenses",
        [licenses] {
            // The copy compiled in, the one the viewer serves: it matches this executable.
            std::fwrite(licenses.data(), 1, licenses.size(), stdout);
            throw CLI::Success();
        },
        "Print the notices and licenses of the third-party components, and exit");
    app.footer("With no arguments, vorda is the fixed shell: port 3000 and the label dump of Skydusky.3d.\n"
               "Mouse: wheel zooms at the cursor, left-drag turns, right-, middle- or shift-drag pans.\n"
               "Keys: P plan, L elevation, arrows turn and tilt, + and - zoom, R turns on and off,\n"
               "O perspective, Home or Space fits the survey, Ctrl+F or / finds a station, M measures\n"
               "between two stations, ? opens the menu. A click on a station shows its details; a file\n"
               "dropped on the window opens it.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        return Written();
    } catch (const CLI::CallForVersion &) {
        std::printf("%s\n", app.version().c_str());
        return Written();
    } catch (const CLI::Success &) {
        return Written();
    } catch (const CLI::ParseError &e) {
        Fail(e.what());
        std::fprintf(stderr, "Run 'vorda --help' for the options.\n");
        return 2;
    }

    // Before any thread starts: every later thread inherits the blocked signals.
    WindowSlot *slot = InstallWindowSlot();
    // What earlier runs that were killed or crashed left behind.
    temp_folders::RemoveStale();

    auto viewerOwned = std::make_unique<web::Viewer>(file, survey, viewerFiles);
    web::Viewer &viewer = *viewerOwned;
    std::string error;
    if (!viewer.Load(&error)) {
        Fail(file + ": " + error);
        return 1;
    }
    if (!survey.empty() && viewer.Empty()) {
        Fail(file + ": no survey \"" + survey + "\" in the file");
        return 1;
    }

    std::string token = web::RandomToken();
    if (token.empty()) {
        Fail("cannot read the system's random source");
        return 1;
    }
    std::string base = "/v/" + token + "/";
    auto router = std::make_unique<http::Router>();
    viewer.Register(*router, base);
    auto serverOwned = std::make_unique<http::Server>(router.get());
    if (std::string e = serverOwned->Listen("127.0.0.1", port); !e.empty()) {
        Fail(e);
        return 1;
    }
    viewer.SetPort(serverOwned->Port());
    // Never destroyed from here: the reload thread and requests may still use them while the
    // process exits.
    viewerOwned.release();
    slot->AtEnd([&viewer] { viewer.RemoveTemporaryFiles(); });
    router.release();
    http::Server *server = serverOwned.release();
    std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + base;
    Fail(file + " at " + url);

    logging::SetFlags(logging::kShortFile);
    std::thread([server] { LOG_FATAL(server->Serve()); }).detach();
    std::thread([&viewer] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            viewer.Poll();
        }
    }).detach();

    if (noWindow) {
        for (;;) pause();
    }

    if (!ShowWindow(slot, url, &error, WindowSwitches())) LOG_FATAL(error);
    return 0;
}
