// End-to-end tests of the real vorda executable: port 3000, the survey dump on standard
// output, the window under a virtual X display, and the fatal exits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "testutil.h"
#include "window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

// Starts argv[0] with the extra environment ("NAME=value", or "NAME" to remove it) in the
// folder, standard output and error going to the files.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const fs::path &cwd,
            const fs::path &out, const fs::path &err) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &e : env) {
            auto eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or nothing when the process still runs after the timeout.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;  // not our child, or reaped already
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

bool PortOpen(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string Shell(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A survey file whose only items are the stations a and b.
std::string StationsAB() {
    using testutil::bytes;
    using testutil::coord;
    return testutil::header(8) + bytes({0x80, 0x01}) + "a" + coord(0, 0, 0) + bytes({0x80, 0x11}) + "b" +
           coord(100, 0, 0) + bytes({0x00, 0x00});
}

// A picture of a window as ImageMagick's import takes it, in RGB bytes.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    const unsigned char *At(int x, int y) const {
        return reinterpret_cast<const unsigned char *>(rgb.data()) + 3 * (static_cast<size_t>(y) * width + x);
    }
    // The colour most pixels have.
    std::array<int, 3> Commonest() const {
        std::map<int, int> count;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            ++count[(static_cast<unsigned char>(rgb[i]) << 16) | (static_cast<unsigned char>(rgb[i + 1]) << 8) |
                    static_cast<unsigned char>(rgb[i + 2])];
        auto best = std::max_element(count.begin(), count.end(), [](auto &a, auto &b) { return a.second < b.second; });
        int c = best == count.end() ? 0 : best->first;
        return {c >> 16, (c >> 8) & 255, c & 255};
    }
    // Pixels of the box [x0, x1) × [y0, y1) that differ from the colour by more than a rounding.
    int Differing(int x0, int y0, int x1, int y1, std::array<int, 3> c) const {
        int n = 0;
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) {
                const unsigned char *p = At(x, y);
                if (std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]) > 6) ++n;
            }
        return n;
    }
};

// Reads a binary PPM ("P6 W H 255" and the bytes); an empty picture when it is not one.
Picture ReadPpm(const std::string &data) {
    Picture p;
    std::istringstream in(data);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255) return {};
    in.get();
    p.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (p.rgb.size() != 3 * static_cast<size_t>(p.width) * p.height) return {};
    return p;
}

class EndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Other build trees on this machine run the same tests on the same port.
        lockFd_ = open((fs::temp_directory_path() / "vorda-port3000.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            // -noreset: by default the server resets when its last client goes, and a browser
            // that connects while the previous test's one is leaving then finds no display.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        ASSERT_FALSE(num.empty()) << "Xvfb did not start";
        display_ = ":" + num;
    }
    static void TearDownTestSuite() {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            WaitExit(xvfb_, 10s);
        }
        if (lockFd_ >= 0) close(lockFd_);
    }

    void SetUp() override {
        ASSERT_FALSE(display_.empty());
        ASSERT_FALSE(PortOpen(3000)) << "port 3000 is in use before the test";
        char templ[] = "/tmp/vorda-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        fs::create_directory(dir_ / "run");
        fs::create_directory(dir_ / "tmp");
        // Stands in for the browser where a test is about the server: it loads no page,
        // so the labels on standard output are the test's requests' alone.
        stub_ = dir_ / "stub-browser";
        WriteFile(stub_, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n");
        fs::permissions(stub_, fs::perms::owner_all);
    }
    void TearDown() override {
        if (pid_ > 0 && !status_ && !Exit(0ms)) {
            kill(pid_, SIGKILL);
            Exit(10s);
        }
        fs::remove_all(dir_);
    }

    void Start(std::vector<std::string> env, std::vector<std::string> args = {}) {
        env.insert(env.begin(), "DISPLAY=" + display_);  // first, so that a test can remove it
        env.push_back("TMPDIR=" + (dir_ / "tmp").string());
        args.insert(args.begin(), VORDA_EXE);
        pid_ = Spawn(args, env, dir_ / "run", dir_ / "out", dir_ / "err");
        ASSERT_GT(pid_, 0);
    }
    void StartWithStub() { Start({"VORDA_BROWSER=" + stub_.string()}); }
    void WaitListening() { ASSERT_TRUE(WaitFor([] { return PortOpen(3000); }, 20s)) << Err(); }
    std::string Out() const { return ReadFile(dir_ / "out"); }
    std::string Err() const { return ReadFile(dir_ / "err"); }
    bool Running() { return !Exit(0ms).has_value(); }
    // The exit status of vorda, once it has ended.
    std::optional<int> Exit(std::chrono::milliseconds timeout) {
        if (!status_) status_ = WaitExit(pid_, timeout);
        return status_;
    }

    // The id of vorda's window, 1000 pixels wide, once it shows; "" when none comes.
    std::string WaitForWindow() const {
        std::string env = "DISPLAY=" + display_ + " ";
        std::string id;
        WaitFor(
            [&] {
                std::istringstream ids(Shell(env + "xdotool search --onlyvisible --class Vorda 2>/dev/null"));
                std::string w;
                while (ids >> w) {
                    if (Shell(env + "xwininfo -id " + w + " 2>/dev/null").find("Width: 1000") != std::string::npos) {
                        id = w;
                        return true;
                    }
                }
                return false;
            },
            120s);
        return id;
    }

    static httplib::Client Client() {
        httplib::Client c("127.0.0.1", 3000);
        c.set_read_timeout(30, 0);
        return c;
    }

    static inline int lockFd_ = -1;
    static inline pid_t xvfb_ = -1;
    static inline std::string display_;
    fs::path dir_, stub_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST_F(EndToEnd, DumpsTheLabelsOfEveryRequestToStandardOutput) {
    WriteFile(dir_ / "run" / "Skydusky.3d", StationsAB());
    StartWithStub();
    WaitListening();
    auto c = Client();
    for (const char *path : {"/", "/abc"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_TRUE(res->body.empty()) << path;
    }
    // Flushed at the end of each dump, so the labels are there as soon as the reply is.
    EXPECT_EQ(Out(), "abab");

    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&] {
            auto res = Client().Get("/");
            if (res && res->status == 200 && res->body.empty()) ++ok;
        });
    for (auto &t : clients) t.join();
    EXPECT_EQ(ok.load(), 10);
    std::string out = Out();
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), 12);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), 12);

    // Static files come from the executable itself, whatever the working folder holds.
    auto js = c.Get("/static/js/konva.7.2.5.min.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->body.size(), 172024u);
    EXPECT_EQ(Out().size(), 24u);
    EXPECT_TRUE(Running());
    EXPECT_EQ(Err(), "");
}

TEST_F(EndToEnd, WithoutTheFileNothingIsWrittenAndItKeepsRunning) {
    StartWithStub();
    WaitListening();
    auto res = Client().Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body.empty());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(Running());
}

TEST_F(EndToEnd, EndsWithStatus0WhenTheBrowserEnds) {
    StartWithStub();
    WaitListening();
    fs::path pidFile = stub_.string() + ".pid";
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, 10s));
    kill(std::stoi(ReadFile(pidFile)), SIGTERM);
    EXPECT_EQ(Exit(20s), 0) << Err();
}

TEST_F(EndToEnd, PortTakenIsFatal) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3000);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    StartWithStub();
    auto status = Exit(20s);
    close(s);
    EXPECT_EQ(status, 1);
    std::string err = Err();
    EXPECT_TRUE(std::regex_match(err, std::regex("main\\.cpp:[0-9]+: listen tcp :3000: bind: [^\n]+\n"))) << err;
    EXPECT_EQ(Out(), "");    // The window, had it been opened, was closed with its temporary profile.
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A termination signal closes the window through the window shell, so its temporary profile
// goes, and then ends vorda as that signal does.
TEST_F(EndToEnd, TerminationSignalsRemoveTheProfileAndEndWithTheSignal) {
    fs::path pidFile = stub_.string() + ".pid";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        fs::remove(pidFile);
        status_.reset();
        StartWithStub();
        WaitListening();
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, 10s));
        EXPECT_FALSE(fs::is_empty(dir_ / "tmp")) << sig;
        kill(pid_, sig);
        EXPECT_EQ(Exit(20s), 128 + sig) << sig << Err();
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << sig;
        EXPECT_EQ(Err(), "") << sig;
        ASSERT_TRUE(WaitFor([] { return !PortOpen(3000); }, 10s));
    }
}

TEST_F(EndToEnd, NoBrowserIsFatal) {
    fs::create_directory(dir_ / "empty-bin");
    Start({"VORDA_BROWSER", "PATH=" + (dir_ / "empty-bin").string()});
    EXPECT_EQ(Exit(20s), 1);
    std::string err = Err();
    EXPECT_TRUE(std::regex_match(err, std::regex("main\\.cpp:[0-9]+: no browser found[^\n]*\n"))) << err;
}

// The real browser: a window of 1000 by 800 that loads the root page (so it runs the dump),
// and that a close request, as from the window manager's close button, ends with status 0.
TEST_F(EndToEnd, WindowOpensLoadsTheRootAndClosesWithStatus0) {
    if (window::FindBrowser().empty()) GTEST_SKIP() << "no Chromium on PATH";
    WriteFile(dir_ / "run" / "Skydusky.3d", StationsAB());
    Start({});
    WaitListening();
    std::string env = "DISPLAY=" + display_ + " ";
    std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty()) << "no window of class Vorda, 1000 wide; " << Err();

    fs::path shot = dir_ / "window.png";
    Shell(env + "import -window " + id + " " + shot.string() + " 2>/dev/null");
    EXPECT_EQ(Shell("identify -format %wx%h " + shot.string() + " 2>/dev/null"), "1000x800");

    // The page the window shows is the dump's empty reply.
    ASSERT_TRUE(WaitFor([&] { return !Out().empty(); }, 30s));
    std::string out = Out();
    EXPECT_TRUE(std::regex_match(out, std::regex("(ab)+"))) << out;
    EXPECT_FALSE(fs::is_empty(dir_ / "tmp"));  // the browser's temporary profile
    // The browser keeps its own temporary files inside the profile.
    for (const auto &e : fs::directory_iterator(dir_ / "tmp"))
        EXPECT_EQ(e.path().filename().string().rfind("vorda-profile-", 0), 0u) << e.path();

    Shell(env + VORDA_WM_DELETE " " + id);
    EXPECT_EQ(Exit(30s), 0) << Err();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the temporary profile was not removed";
}

// A browser that cannot show a window ends at once with a failure; both forms of vorda
// report it through the fatal log instead of ending as if the user had closed the window.
TEST_F(EndToEnd, ABrowserThatEndsAtOnceWithAFailureIsFatal) {
    WriteFile(dir_ / "run" / "cave.pos", "(1,2,3) a\n");
    fs::path failing = dir_ / "failing-browser";
    WriteFile(failing, "#!/bin/sh\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> args;
    } cases[] = {
        {{"VORDA_BROWSER=" + failing.string()}, {}},
        {{"VORDA_BROWSER=" + failing.string()}, {"cave.pos"}},
        // The real browser without a display.
        {{"DISPLAY"}, {}},
        {{"DISPLAY"}, {"cave.pos"}},
    };
    for (const auto &c : cases) {
        if (c.env[0] == "DISPLAY" && window::FindBrowser().empty()) continue;
        status_.reset();
        Start(c.env, c.args);
        EXPECT_EQ(Exit(60s), 1) << c.env[0] << " " << c.args.size();
        std::string err = Err();
        EXPECT_TRUE(std::regex_search(err, std::regex(std::string(c.args.empty() ? "^main" : "viewer_main") +
                                                      "\\.cpp:[0-9]+: the browser [^\n]* ended at once with status [0-9]+")))
            << err;
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << err;
        ASSERT_TRUE(WaitFor([] { return !PortOpen(3000); }, 10s));
    }
}

// Errors of the command line come before any window, as one line each.
TEST_F(EndToEnd, ViewerRefusesBadInputBeforeAnyWindow) {
    WriteFile(dir_ / "run" / "junk.3d", "this is not a survey\n");
    WriteFile(dir_ / "run" / "cave.pos", "(1,2,3) north.a\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a regular expression
    } cases[] = {
        {{"nosuch.3d"}, 1, "vorda: nosuch\\.3d: no such file\n"},
        {{"junk.3d"}, 1, "vorda: junk\\.3d: [^\n]+\n"},
        {{"cave.pos", "--survey", "south"}, 1, "vorda: cave\\.pos: no survey \"south\" in the file\n"},
        {{"cave.pos", "--port", "70000"}, 2, "vorda: [^\n]*70000[^\n]*\nRun 'vorda --help' for the options\\.\n"},
        {{"a", "b"}, 2, "vorda: [^\n]+\nRun 'vorda --help' for the options\\.\n"},
    };
    for (const auto &c : cases) {
        status_.reset();
        Start({"VORDA_BROWSER=" + stub_.string()}, c.args);
        EXPECT_EQ(Exit(20s), c.status) << c.args[0];
        EXPECT_TRUE(std::regex_match(Err(), std::regex(c.err))) << Err();
        EXPECT_FALSE(fs::exists(stub_.string() + ".pid")) << "a window was opened";
    }
}

// The viewer: a window of 1000 by 800 on the survey's page under a secret base path, which a
// close request ends with status 0.
TEST_F(EndToEnd, ViewerWindowShowsTheSurveyAndClosesWithStatus0) {
    if (window::FindBrowser().empty()) GTEST_SKIP() << "no Chromium on PATH";
    WriteFile(dir_ / "run" / "cave.pos", "(0,0,0) cave.a\n(10,0,-5) cave.b\n");
    // What a run killed with SIGKILL left: removed at the start of the next.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    for (const char *kind : {"drop", "profile"}) {
        fs::path stale = dir_ / "tmp" / ("vorda-" + std::string(kind) + "-" + std::to_string(gone) + "-a1b2c3");
        fs::create_directories(stale / "inside");
    }
    Start({}, {"cave.pos"});
    std::smatch m;
    std::string err;  // m points into it
    ASSERT_TRUE(WaitFor(
        [&] {
            static const std::regex line("vorda: cave\\.pos at http://127\\.0\\.0\\.1:([0-9]+)/v/([0-9a-f]{32})/\n");
            err = Err();
            return std::regex_match(err, m, line);
        },
        20s))
        << Err();
    int port = std::stoi(m[1]);
    EXPECT_NE(port, 3000);
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get("/v/" + m[2].str() + "/api/names");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"surveys":[1,1],"levels":["a","b"]})");
    res = c.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);

    std::string env = "DISPLAY=" + display_ + " ";
    std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty()) << "no window of class Vorda, 1000 wide; " << Err();
    Shell(env + VORDA_WM_DELETE " " + id);
    EXPECT_EQ(Exit(30s), 0) << Err();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the temporary profile was not removed";
}

// Under a display with no GPU (Xvfb) the viewer's window draws the cave through software GL, and
// nothing but the viewer fills it: no browser bar across its top, run as root too.
TEST_F(EndToEnd, ViewerWindowDrawsTheLegsWithoutAGpuAndNoBrowserBar) {
    if (window::FindBrowser().empty()) GTEST_SKIP() << "no Chromium on PATH";
    // A square with its diagonals, fitted in the window: the diagonals cross its middle.
    WriteFile(dir_ / "run" / "square.plt",
              "Z 0 0 0 0 0 0\r\nSCAVE\r\nNA D 1 1 2000 C square\r\nM 0 0 0 S1 P 1 1 1 1\r\n"
              "D 100 0 0 S2 P 1 1 1 1\r\nD 100 100 0 S3 P 1 1 1 1\r\nD 0 100 0 S4 P 1 1 1 1\r\n"
              "D 0 0 0 S1 P 1 1 1 1\r\nD 100 100 0 S3 P 1 1 1 1\r\nM 100 0 0 S2 P 1 1 1 1\r\n"
              "D 0 100 0 S4 P 1 1 1 1\r\n");
    Start({}, {"square.plt"});
    std::string env = "DISPLAY=" + display_ + " ";
    std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty()) << "no window of class Vorda, 1000 wide; " << Err();

    fs::path shot = dir_ / "window.ppm";
    Picture pic;
    std::array<int, 3> background{};
    int legs = 0;
    // The page draws once it has loaded: wait until the legs are in the window's pixels.
    WaitFor(
        [&] {
            std::this_thread::sleep_for(200ms);
            Shell(env + "import -window " + id + " -depth 8 ppm:" + shot.string() + " 2>/dev/null");
            pic = ReadPpm(ReadFile(shot));
            if (pic.width != 1000 || pic.height != 800) return false;
            background = pic.Commonest();
            legs = pic.Differing(350, 250, 650, 550, background);
            return legs > 300;
        },
        120s);
    EXPECT_GT(legs, 300) << "the legs are not drawn; " << Err();
    // The top strip between the legend and the menu is the viewer's background, with no bar.
    EXPECT_EQ(pic.Differing(150, 0, 700, 50, background), 0) << "something lies across the top of the window";

    Shell(env + VORDA_WM_DELETE " " + id);
    EXPECT_EQ(Exit(30s), 0) << Err();
}

}  // namespace
