#include "output.h"

#include "formats.h"
#include "img.h"
#include "text_out.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace survey::output {

namespace {

// ---- removing temporary files on a signal ----
//
// The handler may only make async-signal-safe calls: it walks a fixed table of paths and
// unlinks each one in use, then ends the process as the signal would have.

constexpr int kSlots = 8;
char tempPaths[kSlots][PATH_MAX];
volatile sig_atomic_t slotUsed[kSlots];
bool handlersSet = false;

void onSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i]) ::unlink(tempPaths[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void setHandlers() {
    if (handlersSet) return;
    handlersSet = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

int registerTemp(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    setHandlers();
    for (int i = 0; i < kSlots; ++i)
        if (!slotUsed[i]) {
            std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
            slotUsed[i] = 1;
            return i;
        }
    return -1;
}

void unregisterTemp(int slot) {
    if (slot >= 0) slotUsed[slot] = 0;
}

// ---- the stream ----
//
// Output goes through a cookie stream over the descriptor so that the first write error is
// kept with its errno: stdio's error flag alone would lose why.

}  // namespace

struct File::Sink {
    int fd = -1;
    int error = 0;
    // A file that is synced at the end has its pages sent to the disk as it grows, so that the
    // sync waits for little more than the last of them.
    bool writeback = false;
    off_t written = 0, sent = 0;
};

namespace {

using Sink = File::Sink;

constexpr off_t kWriteback = 8 << 20;

ssize_t sinkWrite(void *cookie, const char *buf, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    if (s->error) {
        errno = s->error;
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(s->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->error = n < 0 ? errno : EIO;
            errno = s->error;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    s->written += static_cast<off_t>(size);
    if (s->writeback && s->written - s->sent >= kWriteback) {
        // Only starts the writing; a failure shows in the final sync.
        ::sync_file_range(s->fd, s->sent, s->written - s->sent, SYNC_FILE_RANGE_WRITE);
        s->sent = s->written;
    }
    return static_cast<ssize_t>(size);
}

int sinkClose(void *cookie) {
    Sink *s = static_cast<Sink *>(cookie);
    int rc = 0;
    if (s->fd >= 0 && ::close(s->fd) != 0 && !s->error) s->error = errno, rc = -1;
    return rc;
}

constexpr size_t kBuffer = 1 << 20;

std::string dirOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string leafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FILE *openSink(Sink &s, int fd, bool writeback = false) {
    s.fd = fd;
    s.error = 0;
    s.writeback = writeback;
    s.written = s.sent = 0;
    cookie_io_functions_t io{};
    io.write = sinkWrite;
    io.close = sinkClose;
    FILE *f = ::fopencookie(&s, "w", io);
    if (!f) {
        ::close(fd);
        s.fd = -1;
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, kBuffer);
    return f;
}

// Closes the stream; 0 or the errno of the first failure.
int closeSink(FILE *f, Sink &s, bool sync) {
    int err = 0;
    if (std::fflush(f) != 0) err = s.error ? s.error : (errno ? errno : EIO);
    if (!err && sync && ::fsync(s.fd) != 0) err = errno;
    if (std::fclose(f) != 0 && !err) err = s.error ? s.error : (errno ? errno : EIO);
    if (!err && s.error) err = s.error;
    s.fd = -1;
    return err;
}

}  // namespace

bool ReadAsTextFormat(const std::string &name) { return img_name_is_text(name.c_str()) != 0; }

std::string ImageNameProblem(const std::string &name) {
    if (name == "-") return "";
    if (ReadAsTextFormat(name)) {
        std::string end = name.substr(name.size() - 4);
        return "a 3D image named \"" + end + "\" would be read back as a text format: choose a name ending in \".3d\"";
    }
    if (formats::ExportFormatOfFile(name)) {
        std::string end = name.substr(name.rfind('.'));
        return "convert writes 3D images only: use survey export for \"" + end + "\"";
    }
    return "";
}

std::string Words(int errnum) { return std::strerror(errnum); }

std::string TemporaryFolder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

int Temporary::make(const std::string &prefix) {
    remove();
    std::string pattern = prefix + "XXXXXX";
    // The termination signals wait while the file is made and entered in the table, so that
    // no signal finds a temporary file the handler does not know of.
    setHandlers();
    sigset_t term, old;
    sigemptyset(&term);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&term, sig);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    int made = errno;
    if (fd >= 0) {
        path_ = pattern;
        slot_ = registerTemp(path_);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = made;
    return fd;
}

void Temporary::keep() {
    unregisterTemp(slot_);
    slot_ = -1;
    path_.clear();
}

void Temporary::remove() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    keep();
}

File::File(std::string name) : name_(std::move(name)), sink_(std::make_unique<Sink>()) {}

File::~File() { discard(); }

bool File::fail(std::string &err, const char *what, int errnum) {
    err = (name_ == "-" ? std::string("standard output") : ShownName(name_)) + ": " + what + ": " + Words(errnum);
    return false;
}

bool File::open(std::string &err) {
    if (name_ == "-") {
        int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return fail(err, "cannot write", errno);
        target_ = name_;
        stream_ = openSink(*sink_, fd);
        return stream_ ? true : fail(err, "cannot write", errno);
    }
    // Follow symbolic links to the file they name, so that the link itself stays.
    target_ = name_;
    bool straight = false;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == 40) return fail(err, "cannot write", ELOOP);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target_.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return fail(err, "cannot write", errno);
        std::string to(buf.data(), static_cast<size_t>(n));
        // Links into the process's own descriptors (/dev/stdout) name an open file, whatever
        // it is: write to it as it stands.
        if (to.rfind("/proc/", 0) == 0 || to.rfind("/dev/fd/", 0) == 0) {
            straight = true;
            break;
        }
        target_ = to[0] == '/' ? to : dirOf(target_) + "/" + to;
    }
    struct stat st {};
    bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(err, "cannot write", EISDIR);
    if (straight || (exists && !S_ISREG(st.st_mode))) {
        int fd = ::open(straight ? name_.c_str() : target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail(err, "cannot write", errno);
        if (straight) target_ = name_;
        stream_ = openSink(*sink_, fd);
        return stream_ ? true : fail(err, "cannot write", errno);
    }

    int fd = temp_.make(dirOf(target_) + "/." + leafOf(target_) + ".");
    if (fd < 0) return fail(err, "cannot create", errno);
    if (exists) {
        // The new file takes the old one's place with its permissions and, where allowed, its owner.
        ::fchmod(fd, st.st_mode & 07777);
        if (::geteuid() == 0) [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    stream_ = openSink(*sink_, fd, true);
    if (!stream_) {
        int e = errno;
        discard();
        return fail(err, "cannot create", e);
    }
    return true;
}

bool File::commit(std::string &err) {
    if (!stream_) return fail(err, "cannot write", EBADF);
    FILE *f = stream_;
    stream_ = nullptr;
    int e = closeSink(f, *sink_, replaced());
    if (e != 0) {
        discard();
        return fail(err, "cannot write", e);
    }
    if (replaced()) {
        if (::rename(temp_.path().c_str(), target_.c_str()) != 0) {
            e = errno;
            discard();
            return fail(err, "cannot replace", e);
        }
        temp_.keep();
        // The rename itself is on disk only once the directory is.
        int dfd = ::open(dirOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    done_ = true;
    return true;
}

int File::writeError() const {
    if (stream_) std::fflush(stream_);
    return sink_->error;
}

void File::discard() {
    if (stream_) {
        closeSink(stream_, *sink_, false);
        stream_ = nullptr;
    }
    temp_.remove();
}

}  // namespace survey::output
