// What the tool's test programs share: running a program with its output caught, and a
// folder of each test's own.
#ifndef VORDA_TESTS_TOOL_TOOL_TEST_H
#define VORDA_TESTS_TOOL_TOOL_TEST_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace tooltest {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
    size_t outSize = 0;  // the bytes written to standard output
    // The child's peak resident memory. A spawned child starts in this process's memory, so its
    // figure is at least this process's own peak: a test of a child's memory keeps its own small.
    long maxrssKiB = 0;
};

inline std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const fs::path &p, const std::string &data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

// Runs args[0] (looked up on PATH when it has no "/"), its standard output and error caught
// through files in dir; with stdinFile, standard input reads that file, else it is inherited.
// With keepOut false only the size of standard output is kept.
inline Result Run(std::vector<std::string> args, const fs::path &dir, const std::string &stdinFile = "",
                  bool keepOut = true) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stdinFile.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    Result r;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        struct rusage u {};
        wait4(pid, &st, 0, &u);
        r.maxrssKiB = u.ru_maxrss;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.outSize = fs::file_size(out);
    if (keepOut) r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// A fresh folder for each test, named for it; kept when the test fails, to look into.
class TempDirTest : public ::testing::Test {
protected:
    explicit TempDirTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        // A parameterised test's name holds a '/', which would make a folder inside one left behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / (prefix_ + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path path(const std::string &name) const { return dir_ / name; }

    std::string prefix_;
    fs::path dir_;
};

}  // namespace tooltest

#endif
