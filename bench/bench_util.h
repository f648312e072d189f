// What the benchmark programs share: the plain read of a survey file, the time each benchmark
// took, and a temporary folder for the files they make.
#ifndef VORDA_BENCH_UTIL_H
#define VORDA_BENCH_UTIL_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "img.h"

namespace bench {

// Reads every item of the file through the library, once per iteration; the items read.
inline int64_t ReadAll(benchmark::State &state, const std::string &path) {
    int64_t items = 0;
    for (auto _ : state) {
        img *pimg = img_open_survey(path.c_str(), nullptr);
        if (!pimg) {
            state.SkipWithError("cannot open");
            return 0;
        }
        img_point p;
        int code;
        int64_t n = 0;
        while ((code = img_read_item(pimg, &p)) >= 0) ++n;
        if (code != IMG_ITEM_STOP) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
        img_close(pimg);
        items = n;
    }
    state.SetItemsProcessed(state.iterations() * items);
    return items;
}

// Keeps each benchmark's real time, in its display unit, for the lines after the table: the
// median when it was repeated, else its one run.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            bool one = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (one || median) times[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// A new folder under the system's temporary folder, named from the prefix; "" when it cannot
// be made.
inline std::string TempFolder(const std::string &prefix) {
    std::string dir = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    return mkdtemp(dir.data()) ? dir : std::string();
}

// The memory a fresh process makes resident beyond what it held at the start, at its peak: this
// program run again with the arguments, in a child, which prints the figure as its one line
// (see PeakOfChild). -1 when it cannot be measured.
inline long long PeakBytesOf(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        std::vector<char *> argv;
        std::string self = "/proc/self/exe";
        argv.push_back(self.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[64];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atoll(out.c_str());
}

// The child's side of PeakBytesOf: does the work and prints the bytes it made resident at its
// peak. The process must not have done much else before.
inline void PeakOfChild(const std::function<void()> &work) {
    auto kib = [](const char *field) {
        long long v = -1;
        if (FILE *f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            const size_t n = std::strlen(field);
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, field, n) == 0) v = std::atoll(line + n);
            std::fclose(f);
        }
        return v;
    };
    const long long before = kib("VmRSS:");
    work();
    const long long peak = kib("VmHWM:");
    std::printf("%lld\n", before < 0 || peak < 0 ? -1 : (peak - before) * 1024);
}

}  // namespace bench

#endif
