// The private temporary folders: named for their process, and removed by a later run only when
// that process is gone, only this user's, never through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "temp_folders.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder, makes one real folder there through temp_folders::Make, plants
// others by hand beside it and checks which of them outlast RemoveStale. The planted ones differ
// from a removable folder in the process they name, the form of the name, the owner, or in being a
// link. TMPDIR belongs to the whole process, so it is set before Make and put back at the end.
TEST(TempFolders, RemovesOnlyThoseOfProcessesThatAreGone) {
    char templ[] = "/tmp/vorda-folders-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fs::path root = templ;
    const char *before = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned; later that pointer
    // only tells whether the variable was set at all.
    std::string saved = before ? before : "";
    setenv("TMPDIR", root.c_str(), 1);

    std::string error;
    fs::path mine = temp_folders::Make("drop", &error);
    ASSERT_FALSE(mine.empty()) << error;
    EXPECT_EQ(mine.parent_path(), root);
    EXPECT_EQ(mine.filename().string().rfind("vorda-drop-" + std::to_string(getpid()) + "-", 0), 0u);
    EXPECT_EQ(fs::status(mine).permissions() & fs::perms::all, fs::perms::owner_all);

    // The child exits at once and waitpid reaps it; unreaped it would remain a zombie, whose
    // number is still in use.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    auto named = [&](const std::string &kind, pid_t pid) {
        return root / ("vorda-" + kind + "-" + std::to_string(pid) + "-Ab12Cd");
    };
    fs::path staleDrop = named("drop", gone), staleProfile = named("profile", gone);
    fs::create_directories(staleDrop / "deep");
    fs::create_directories(staleProfile);
    fs::path live = named("profile", getppid());                  // a live process
    fs::path other = root / ("vorda-viewer-" + std::to_string(gone));  // not a name of ours
    fs::path target = root / "target";
    fs::create_directories(live);
    fs::create_directories(other);
    fs::create_directories(target / "kept");
    // The link shares staleDrop's kind and suffix, so it needs another number. Should gone + 1 be
    // this test's own process, gone + 2 is taken, or the name alone would spare the link.
    fs::path link = named("drop", gone + 1 == getpid() ? gone + 2 : gone + 1);
    fs::create_directory_symlink(target, link);
    fs::path foreign = root / ("vorda-drop-" + std::to_string(gone) + "-Zz9Yy8");
    fs::create_directories(foreign);
    bool canChown = chown(foreign.c_str(), 65534, 65534) == 0;  // as root only

    temp_folders::RemoveStale();
    EXPECT_FALSE(fs::exists(staleDrop));
    EXPECT_FALSE(fs::exists(staleProfile));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(target / "kept"));
    // Where chown failed the folder is still this user's own and stale, so its survival cannot be
    // expected.
    if (canChown) {
        EXPECT_TRUE(fs::exists(foreign));
    }

    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(root);
}

}  // namespace
