#include "temp_folders.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace temp_folders {

namespace {

constexpr const char *kKinds[] = {"profile", "drop"};

std::string Root() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The process id in a name that Make gave, or 0 when the name is not one of its.
pid_t OwnerOf(const std::string &name) {
    for (const char *kind : kKinds) {
        std::string prefix = std::string("vorda-") + kind + "-";
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t dash = name.find('-', prefix.size());
        // mkdtemp's six characters follow the process id.
        if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7) return 0;
        long pid = 0;
        for (std::size_t i = prefix.size(); i < dash; ++i) {
            if (name[i] < '0' || name[i] > '9' || pid > 1 << 22) return 0;
            pid = pid * 10 + (name[i] - '0');
        }
        return static_cast<pid_t>(pid);
    }
    return 0;
}

}  // namespace

std::string Make(const std::string &kind, std::string *error) {
    std::string templ = Root() + "/vorda-" + kind + "-" + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp makes the folder 0700.
    if (!mkdtemp(templ.data())) {
        *error = "cannot make a temporary folder in " + Root() + ": " + std::strerror(errno);
        return {};
    }
    return templ;
}

void RemoveStale() {
    std::string root = Root();
    DIR *dir = opendir(root.c_str());
    if (!dir) return;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        pid_t pid = OwnerOf(name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string path = root + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        // A process id taken again by another program keeps the folder: never a live one's.
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    closedir(dir);
}

}  // namespace temp_folders
