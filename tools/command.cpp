/*
 * Connects the subcommands to their files: it declares the input options, opens inputs for loading
 * whole or reading item by item, and guards outputs. Both ways of reading send "-" through a step
 * that makes standard input seekable, then hand the library a stream and a name carrying the
 * format hint. Output opening first compares the two files by device and inode. Failures are
 * printed here as one line and returned as null or false, so a caller only has to return its exit
 * status.
 */
#include "command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "formats.h"
#include "text_out.h"

namespace survey {

namespace {

// Standard input, seekable: the library looks at the first bytes and goes back, which a pipe
// cannot do, so a pipe is first copied to an unnamed temporary file.
FILE *SeekableStdin(std::string &err) {
    struct stat st {};
    // A shell's "< file" gives a regular file and is used directly; a pipe or terminal fails this
    // test and is copied below.
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) return stdin;
    // Named only until it is open: no one else can reach it, and it goes with the process.
    output::Temporary copy;
    int fd = copy.make(output::TemporaryFolder() + "/survey-stdin.");
    FILE *tmp = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    // Saved at once, because the close and the removal below may change errno before the message
    // is made.
    const int why = errno;
    if (fd >= 0 && !tmp) ::close(fd);
    copy.remove();
    if (!tmp) {
        err = std::string("standard input: cannot make a temporary copy: ") + std::strerror(why);
        return nullptr;
    }
    static char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        if (std::fwrite(buf, 1, n, tmp) != n) {
            err = std::string("standard input: cannot make a temporary copy: ") + std::strerror(errno);
            std::fclose(tmp);
            return nullptr;
        }
    // fread returns 0 both at the end and on an error; only this check keeps a partly read input
    // from passing as a whole one.
    if (std::ferror(stdin)) {
        err = std::string("standard input: read error: ") + std::strerror(errno);
        std::fclose(tmp);
        return nullptr;
    }
    // Besides going back to the start, this is the repositioning that C requires between writing a
    // stream and reading it.
    std::rewind(tmp);
    return tmp;
}

// The name handed to the library for standard input: its ending is the format hint.
std::string StdinName(const Input &in) { return in.format.empty() ? "-" : "standard-input." + in.format; }

std::string OpenFailure(const Input &in, const model::LoadError &e) { return in.shown() + ": " + e.reason; }

}  // namespace

std::string Input::shown() const { return file == "-" ? "standard input" : ShownName(file); }

std::string ShownOutput(const std::string &file) { return file == "-" ? "standard output" : ShownName(file); }

void Fail(const std::string &msg) { std::fprintf(stderr, "survey: %s\n", msg.c_str()); }

void AddInput(CLI::App *sub, Input &in, const char *fileHelp, bool withSurvey, const char *outputHint) {
    sub->add_option("FILE", in.file, std::string(fileHelp) + "; - reads standard input")->required();
    // The validator runs at parse time, after this function has returned, so it captures copies of
    // endings and hint.
    const std::string endings = formats::Listed(formats::InputEndings());
    std::string hint = outputHint ? outputHint : "";
    sub->add_option("--format", in.format,
                    "The format of standard input, by its usual ending: " + endings +
                        " (recognised from the content when not given)")
        ->transform(CLI::Validator(
            [endings, hint](std::string &value) -> std::string {
                for (const std::string &e : formats::InputEndings())
                    if (value.size() == e.size() && std::equal(value.begin(), value.end(), e.begin(), [](char a, char b) {
                            // Only the typed value is lowered, so the listed endings must be in
                            // lower case themselves.
                            return std::tolower(static_cast<unsigned char>(a)) == b;
                        })) {
                        // Stores the listed spelling: "PLT" becomes "plt", which StdinName then
                        // appends to its made-up name. An empty return means accepted.
                        value = e;
                        return "";
                    }
                // Tried only after the input endings, so a format that can be both read and
                // exported is accepted as input.
                if (!hint.empty() && formats::ExportFormatNamed(value)) return hint;
                return "not an input format: use " + endings;
            },
            "FORMAT"));
    if (withSurvey) sub->add_option("--survey", in.survey, "Only the survey with this prefix");
}

bool NotTheInput(const std::string &out, const Input &in) {
    // stat follows links, so another path to the same file still matches. An output that does not
    // exist yet has no stat result and passes.
    struct stat o {}, i {};
    bool inputKnown = in.file == "-" ? ::fstat(STDIN_FILENO, &i) == 0 : ::stat(in.file.c_str(), &i) == 0;
    bool outputKnown = out == "-" ? ::fstat(STDOUT_FILENO, &o) == 0 : ::stat(out.c_str(), &o) == 0;
    // Only a regular file can be both: a terminal or a pipe on both sides is no harm.
    if (inputKnown && outputKnown && S_ISREG(i.st_mode) && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
        Fail(ShownOutput(out) + ": is the input " + in.shown() + " itself: nothing written");
        return false;
    }
    return true;
}

bool OpenOutput(output::File &out, const Input &in) {
    if (!NotTheInput(out.name(), in)) return false;
    std::string err;
    // Fail returns nothing, so the comma makes false the value returned; the null and 1 returns
    // elsewhere work the same way.
    if (!out.open(err)) return Fail(err), false;
    return true;
}

std::unique_ptr<model::Model> LoadInput(const Input &in, bool filtered) {
    const char *prefix = filtered ? in.prefix() : nullptr;
    model::LoadResult r;
    if (in.file == "-") {
        std::string err;
        FILE *f = SeekableStdin(err);
        if (!f) return Fail(err), nullptr;
        r = model::LoadStream(f, StdinName(in), prefix);
        // The stream can go now because the model is fully loaded; stdin itself is left open.
        if (f != stdin) std::fclose(f);
        // Replaces the made-up name given to the library, such as "standard-input.plt", with the
        // name the user typed.
        if (r) r.model->file = "-";
    } else {
        r = model::Load(in.file, prefix);
    }
    if (!r) return Fail(OpenFailure(in, r.error)), nullptr;
    return std::move(r.model);
}

std::unique_ptr<model::ItemReader> ReadInput(const Input &in) {
    model::LoadError error;
    std::unique_ptr<model::ItemReader> reader;
    if (in.file == "-") {
        std::string err;
        FILE *f = SeekableStdin(err);
        if (!f) return Fail(err), nullptr;
        // A temporary copy stays open for the process's life, which is the reader's.
        reader = model::ItemReader::OpenStream(f, StdinName(in), in.prefix(), error);
    } else {
        reader = model::ItemReader::Open(in.file, in.prefix(), error);
    }
    if (!reader) Fail(OpenFailure(in, error));
    return reader;
}

// A 3D image without items is accepted; for the other formats zero items means that nothing in the
// text was recognised.
bool NoSurveyData(int version, uint64_t items) { return img_format_of(version) != IMG_FORMAT_3D && items == 0; }

std::string StoppedAt(const std::string &file, const model::Status &status) {
    return file + ": " + model::StopWords(status);
}

}  // namespace survey
