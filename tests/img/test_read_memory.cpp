// Peak memory of reading files with one huge line: the line is held once, so a read costs about
// the file's size, not twice it. Each file is read in a child process, whose peak resident size
// is compared with the one it had before the read.
#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "img.h"
#include "testutil.h"

#ifndef VORDA_ASAN
namespace {

constexpr size_t kBig = size_t{100} << 20;

long peak_kib() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct BigFile {
    const char *what;
    const char *name;
    std::string head;
    char fill;  // repeated between head and tail
    std::string tail;
};

// A temporary file holding head, fill_count copies of the fill and tail, positioned at its start.
FILE *write_file(const BigFile &b, size_t fill_count) {
    FILE *f = tmpfile();
    if (!f) return nullptr;
    fwrite(b.head.data(), 1, b.head.size(), f);
    // A small static block: a large allocation freed here would raise the C library's threshold
    // for mapping blocks of their own, and so change how the child's buffers grow.
    static char chunk[size_t{1} << 15];
    memset(chunk, b.fill, sizeof chunk);
    for (size_t done = 0; done < fill_count; done += sizeof chunk)
        fwrite(chunk, 1, std::min(sizeof chunk, fill_count - done), f);
    fwrite(b.tail.data(), 1, b.tail.size(), f);
    if (fflush(f) != 0) {
        fclose(f);
        return nullptr;
    }
    rewind(f);
    return f;
}

bool read_to_end(FILE *f, const char *name) {
    img *pimg = img_read_stream_survey(f, nullptr, name, nullptr);
    if (!pimg) return false;
    img_point p;
    int code;
    while ((code = img_read_item(pimg, &p)) >= 0) {
    }
    img_close(pimg);
    return code == IMG_ITEM_STOP;
}

// Reads the big file to its end in a child, after a small file of the same kind (so that the
// code and the buffers of the read path are in place); returns the growth of the child's peak
// resident size over the big read in KiB, or -1 if a read failed.
long read_growth_kib(FILE *small, FILE *big, const char *name) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
#if defined(__GLIBC__)
        // Tests before this one may have freed large blocks, which raises the C library's
        // threshold for mapping a block of its own; below it, a growing line is copied from
        // block to block. The default keeps the figure free of what earlier tests did.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
        long growth = -1;
        if (read_to_end(small, name)) {
            long before = peak_kib();
            if (read_to_end(big, name)) growth = peak_kib() - before;
        }
        ssize_t w = write(fds[1], &growth, sizeof growth);
        _exit(w == sizeof growth ? 0 : 1);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace
#endif

TEST(ReadMemory, OneHugeLineIsHeldOnce) {
#ifdef VORDA_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator and shadow memory change the resident size";
#else
    using testutil::bytes;
    const BigFile files[] = {
        {"Compass station name", "big.plt", "N A\r\nM 1 2 3 S", 's', " P 1 2 3 4\r\n"},
        {"Compass survey name", "big.plt", "N", 'n', " D 1 1 2000\r\nM 1 2 3 S1\r\n"},
        {"Compass number", "big.plt", "N A\r\nM ", '0', "1 2 3 S1\r\n"},
        {"version 8 coordinate system", "big.3d", std::string("Zolmet 3D Image File\nv8\ncave") + '\0' + "+proj=", 'c',
         "\n@0\n" + bytes({0, 0, 0})},
        {"CMAP first line", "big.sht", "  title" + std::string(38, ' ') + "92/05/17 15:30", 'x',
         "   Page\r\n STATION\r\n ----\r\n"},
    };
    for (const BigFile &b : files) {
        SCOPED_TRACE(b.what);
        FILE *small = write_file(b, 1000);
        FILE *big = write_file(b, kBig);
        ASSERT_NE(small, nullptr);
        ASSERT_NE(big, nullptr);
        const long file_kib = static_cast<long>((b.head.size() + kBig + b.tail.size()) >> 10);
        long growth = read_growth_kib(small, big, b.name);
        fclose(small);
        fclose(big);
        ASSERT_GE(growth, 0) << "the read failed";
        EXPECT_LE(growth, file_kib + 1024) << "peak grew by " << growth << " KiB for a file of " << file_kib << " KiB";
    }
#endif
}
