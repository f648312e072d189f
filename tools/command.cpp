#include "command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace survey {

namespace {

// Standard input, seekable: the library looks at the first bytes and goes back, which a pipe
// cannot do, so a pipe is first copied to an unnamed temporary file.
FILE *SeekableStdin(std::string &err) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) return stdin;
    FILE *tmp = std::tmpfile();
    if (!tmp) {
        err = std::string("standard input: cannot make a temporary copy: ") + std::strerror(errno);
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
    if (std::ferror(stdin)) {
        err = std::string("standard input: read error: ") + std::strerror(errno);
        std::fclose(tmp);
        return nullptr;
    }
    std::rewind(tmp);
    return tmp;
}

// The name handed to the library for standard input: its ending is the format hint.
std::string StdinName(const Input &in) { return in.format.empty() ? "-" : "standard-input." + in.format; }

std::string OpenFailure(const Input &in, const model::LoadError &e) { return in.shown() + ": " + e.reason; }

}  // namespace

void Fail(const std::string &msg) { std::fprintf(stderr, "survey: %s\n", msg.c_str()); }

void AddInput(CLI::App *sub, Input &in, const char *fileHelp, bool withSurvey) {
    sub->add_option("FILE", in.file, std::string(fileHelp) + "; - reads standard input")->required();
    sub->add_option("--format", in.format,
                    "The format of standard input, by its usual ending: 3d, pos, plt, plf, sht, adj, una or xyz "
                    "(recognised from the content when not given)")
        ->check(CLI::IsMember({"3d", "pos", "plt", "plf", "sht", "adj", "una", "xyz"}, CLI::ignore_case));
    if (withSurvey) sub->add_option("--survey", in.survey, "Only the survey with this prefix");
}

std::unique_ptr<model::Model> LoadInput(const Input &in, bool filtered) {
    const char *prefix = filtered ? in.prefix() : nullptr;
    model::LoadResult r;
    if (in.file == "-") {
        std::string err;
        FILE *f = SeekableStdin(err);
        if (!f) return Fail(err), nullptr;
        r = model::LoadStream(f, StdinName(in), prefix);
        if (f != stdin) std::fclose(f);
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

bool NoSurveyData(int version, uint64_t items) { return version < 0 && items == 0; }

std::string StoppedAt(const std::string &file, const model::Status &status) {
    return file + ": item " + std::to_string(status.stoppedAt) + ": " + status.reason;
}

}  // namespace survey
