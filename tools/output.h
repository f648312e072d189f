// Output files of the survey tool, written so that a failure, a signal or a power cut leaves
// either the old file or the whole new one.
//
//   survey::output::File out(name);          // "-" is standard output
//   if (!out.open(err)) ...                  // err names the output and says why
//   fwrite(..., out.stream());
//   if (!out.commit(err)) ...                // flushed, synced, renamed into place
//
// A regular file (or a new name) is written to a temporary file beside it, synced to disk and
// renamed over it, keeping an existing file's permissions. A symbolic link is written through
// to its target and stays a link. Anything that is not a regular file (a FIFO, a device,
// standard output, /dev/stdout) is written straight, as it cannot be replaced by a rename.
// A temporary file still open when SIGINT, SIGTERM or SIGHUP arrives is removed before the
// process ends.
#ifndef SURVEY_OUTPUT_H
#define SURVEY_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

namespace survey::output {

// True when the library would read a file of this name as one of the text formats (its name
// decides, whatever the bytes): a binary image written under such a name never reads back.
bool ReadAsTextFormat(const std::string &name);

// The reason a 3D image may not be written under this name, or "" when it may: the text-format
// endings above, and the endings of the formats `survey export` writes.
std::string ImageNameProblem(const std::string &name);

// A description of an errno value in words, e.g. "No space left on device".
std::string Words(int errnum);

// The folder for temporary files: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// The one maker of the tool's temporary files: a new file named the prefix followed by six
// random characters, mode 0600, that goes when the Temporary is removed or destroyed, or when
// SIGINT, SIGTERM or SIGHUP ends the process.
class Temporary {
public:
    Temporary() = default;
    ~Temporary() { remove(); }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // Makes the file (the one before goes); its descriptor, open for writing, or -1 with errno set.
    int make(const std::string &prefix);
    // "" when none is made.
    const std::string &path() const { return path_; }
    // The file was renamed into place: it is no longer one to remove.
    void keep();
    void remove();

private:
    std::string path_;
    int slot_ = -1;  // its place in the signal-cleanup table
};

class File {
public:
    explicit File(std::string name);
    ~File();  // an output not committed is discarded
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Prepares the output. False with a message naming the output when that is impossible.
    bool open(std::string &err);
    // The buffered stream to write to; valid from a successful open() to commit() or discard().
    FILE *stream() const { return stream_; }
    // Writing to a regular file through a temporary file beside it (rather than straight).
    bool replaced() const { return !temp_.path().empty(); }
    // Where the data goes while it is written: the temporary file, or the output itself.
    const std::string &path() const { return replaced() ? temp_.path() : target_; }
    // The name as the user gave it, for messages.
    const std::string &name() const { return name_; }

    // Flushes the stream and puts the output in place. False with a message naming the output
    // (never its temporary file) and saying why in words.
    bool commit(std::string &err);
    // The errno of the first failed write to the stream, or 0.
    int writeError() const;
    // Drops what was written: the temporary file goes, the old file stays.
    void discard();

    struct Sink;

private:
    bool fail(std::string &err, const char *what, int errnum);
    std::string name_, target_;
    Temporary temp_;
    FILE *stream_ = nullptr;
    std::unique_ptr<Sink> sink_;
    bool done_ = false;
};

}  // namespace survey::output

#endif
