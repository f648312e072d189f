#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace logging {

namespace {
std::atomic<unsigned> flags{kDate | kTime};
std::mutex hookMutex;
std::function<void()> *fatalHook = nullptr;  // never destroyed: other threads may be ending
std::mutex fatalMutex;                       // held from the first fatal call to the exit
}  // namespace

void SetFatalHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    if (!fatalHook) fatalHook = new std::function<void()>;
    *fatalHook = std::move(hook);
}

void SetFlags(unsigned f) { flags.store(f); }

std::string Prefix(const char *file, int line) {
    unsigned f = flags.load();
    std::string p;
    if (f & (kDate | kTime)) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[32];
        if (f & kDate) {
            std::strftime(buf, sizeof buf, "%Y/%m/%d ", &tm);
            p += buf;
        }
        if (f & kTime) {
            std::strftime(buf, sizeof buf, "%H:%M:%S ", &tm);
            p += buf;
        }
    }
    if (f & kShortFile) {
        const char *slash = std::strrchr(file, '/');
        p += slash ? slash + 1 : file;
        p += ':';
        p += std::to_string(line);
        p += ": ";
    }
    return p;
}

void Print(const char *file, int line, const std::string &message) {
    std::string out = Prefix(file, line) + message;
    if (out.empty() || out.back() != '\n') out += '\n';
    // One write, so that lines of concurrent threads do not mix.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void Fatal(const char *file, int line, const std::string &message) {
    fatalMutex.lock();  // never unlocked: the process ends
    Print(file, line, message);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        if (fatalHook) hook = *fatalHook;
    }
    if (hook) hook();
    std::fflush(stdout);
    // _exit, not exit: other threads may still be serving requests, and running static
    // destructors under them would be a race.
    _exit(1);
}

}  // namespace logging
