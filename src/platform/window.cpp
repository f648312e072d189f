#include "window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "temp_folders.h"

namespace window {

namespace {

bool IsExecutable(const std::string &path) {
    std::error_code ec;
    return !path.empty() && access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path, ec);
}

std::string SearchPath(const std::string &name) {
    if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t i = 0;
    while (i <= dirs.size()) {
        std::size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        std::string dir = dirs.substr(i, j - i);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (IsExecutable(candidate)) return candidate;
        i = j + 1;
    }
    return {};
}

std::string ErrnoText(int e) { return std::strerror(e); }

}  // namespace

std::string FindBrowser() {
    if (const char *env = std::getenv("VORDA_BROWSER"); env && *env) return SearchPath(env);
    for (const char *name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
        std::string found = SearchPath(name);
        if (!found.empty()) return found;
    }
    return {};
}

std::unique_ptr<Window> Open(const std::string &url, const std::string &profileDir, int width, int height,
                             const std::vector<std::string> &extraArgs, std::string *error) {
    auto fail = [error](const std::string &why) {
        if (error) *error = why;
        return nullptr;
    };
    std::string browser = FindBrowser();
    if (browser.empty()) {
        const char *env = std::getenv("VORDA_BROWSER");
        if (env && *env) return fail(std::string("browser \"") + env + "\" (VORDA_BROWSER) not found");
        return fail("no browser found: install chromium, or name one in VORDA_BROWSER");
    }

    std::unique_ptr<Window> w(new Window);
    std::string profile = profileDir;
    // The browser's own temporary files go inside a profile of ours, which Close removes: left
    // in the system's folder, they would outlive every run.
    std::vector<std::string> env;
    if (profile.empty()) {
        std::string why;
        profile = temp_folders::Make("profile", &why);
        if (profile.empty()) return fail("cannot make a browser profile: " + why);
        w->tempProfile_ = profile;
        std::string tmp = profile + "/tmp";
        if (mkdir(tmp.c_str(), 0700) != 0) {
            int e = errno;
            w->Close();
            return fail("cannot make a browser profile: " + tmp + ": " + ErrnoText(e));
        }
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
        env.push_back("TMPDIR=" + tmp);
    }

    std::vector<std::string> args = {
        browser,
        "--app=" + url,
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--user-data-dir=" + profile,
    };
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // A viewer of local files has no business on the network: no first-run pages, sign-in,
    // component or safe-browsing downloads, metrics, or QUIC probes.
    for (const char *a : {"--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--disable-quic",
                          "--disable-default-apps", "--disable-domain-reliability",
                          "--disable-client-side-phishing-detection", "--disable-breakpad",
                          "--password-store=basic"})
        args.emplace_back(a);
    // Chromium refuses to start as root unless its sandbox is off.
    if (geteuid() == 0) args.emplace_back("--no-sandbox");

    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (devnull < 0 || pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        if (devnull >= 0) close(devnull);
        w->Close();
        return fail("cannot start the browser: " + ErrnoText(e));
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: other threads may hold locks.
        // The browser goes when we go, even when we are killed or end through the fatal log.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        // Its chatter is not ours: standard output carries the survey labels.
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execve(argv[0], argv.data(), env.empty() ? environ : envp.data());
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    int forkErrno = errno;
    close(devnull);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        w->Close();
        return fail("cannot start the browser: " + ErrnoText(forkErrno));
    }
    w->pid_ = pid;
    int execErrno = 0;
    ssize_t n;
    do {
        n = read(report[0], &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    w->reaper_ = std::thread([win = w.get()] { win->Reap(); });
    if (n == static_cast<ssize_t>(sizeof execErrno)) {
        w->Close();
        return fail("cannot start the browser " + browser + ": " + ErrnoText(execErrno));
    }
    return w;
}

void Window::Reap() {
    // WNOWAIT leaves the browser a zombie until Close reaps it, so its process id (and
    // its group's) cannot be taken by another process while Close still signals it.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.si_code == CLD_EXITED)
        status_ = info.si_status;
    else
        status_ = 128 + info.si_status;
    done_ = true;
    doneCv_.notify_all();
}

int Window::ExitStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? status_ : -1;
}

std::string StatusText(int status) {
    if (status > 128) {
        const char *name = sigabbrev_np(status - 128);
        return std::string("signal ") + (name ? std::string("SIG") + name : std::to_string(status - 128));
    }
    return "status " + std::to_string(status);
}

void Window::WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    doneCv_.wait(lock, [this] { return done_; });
}

void Window::Close() {
    std::lock_guard<std::mutex> closing(closeMutex_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGTERM);
            if (!doneCv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
                kill(pid_, SIGKILL);
                doneCv_.wait(lock, [this] { return done_; });
            }
        }
    }
    if (reaper_.joinable()) reaper_.join();
    if (pid_ > 0) {
        // Helpers of the browser (its own process group) that outlive it would keep
        // writing into the profile.
        kill(-pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!tempProfile_.empty()) {
        std::error_code ec;
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::filesystem::remove_all(tempProfile_, ec);
            if (!std::filesystem::exists(tempProfile_, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

Window::~Window() { Close(); }

}  // namespace window
