// survey convert: any survey file to a 3D image of a chosen version; and survey demo.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "command.h"
#include "demo.h"
#include "formats.h"
#include "output.h"
#include "progress.h"
#include "writer.h"

namespace survey {

namespace {

// Joins the counts into one phrase, so a single lost coordinate system reads "1 coordinate
// system". An empty result means nothing was lost, which RunConvert tests for.
std::string LossReport(const LossCounts &losses) {
    std::string s;
    for (const auto &[what, n] : losses) {
        if (!s.empty()) s += ", ";
        s += std::to_string(n) + " " + what;
    }
    return s;
}

// The check returns the problem with the name as text, which CLI11 prints as the refusal; an empty
// string accepts the name.
void AddOutput(CLI::App *sub, std::string &out) {
    sub->add_option("OUT", out, "3D image to write; - is standard output")
        ->required()
        ->check([](const std::string &name) { return output::ImageNameProblem(name); });
}

void AddVersionOption(CLI::App *sub, unsigned &version) {
    const std::string range = std::to_string(formats::kOldestVersion) + " to " + std::to_string(formats::kNewestVersion);
    sub->add_option("--version", version, "Version to write, " + range)
        ->check(CLI::Range(formats::kOldestVersion, formats::kNewestVersion));
}

// CLI11 writes into these fields while parsing, so an option that is not given keeps the default
// set here.
struct ConvertOptions {
    Input in;
    std::string out;
    unsigned version = formats::kNewestVersion;
    bool verbose = false;
};

// Copies items from the reader to an image writer, then judges the result in a fixed order:
// reading, content, output. The input is opened first, so an unreadable one never touches the
// output. Commit comes only after the reading and content checks, and each of those returns
// without it. The header h belongs to the reader, which must outlive its use here.
int RunConvert(const ConvertOptions &o) {
    std::unique_ptr<model::ItemReader> reader = ReadInput(o.in);
    if (!reader) return 1;
    const model::Header &h = reader->header();
    output::File file(o.out);
    if (!OpenOutput(file, o.in)) return 1;
    std::string err;
    // Keep the date of the survey data rather than stamping the time of conversion.
    FILE *stream = h.date != -1 ? DatedHeaderStream(file.stream(), h.date) : file.stream();
    if (!stream) return Fail(ShownOutput(o.out) + ": cannot write: " + output::Words(errno)), 1;
    // The version to write is a global of the library, so it is changed for this one call and put
    // back before any return, also when opening fails.
    unsigned saved = img_output_version;
    img_output_version = o.version;
    // The null second argument is the close function: img_close then leaves the stream open, and
    // it is dealt with below.
    img *w = img_write_stream(stream, nullptr, h.title.data(), h.cs ? h.cs->data() : nullptr,
                              h.extendedElevation ? IMG_FLAG_EXTENDED_ELEVATION : 0);
    img_output_version = saved;
    if (!w) return Fail(ShownOutput(o.out) + ": cannot write: " + model::ErrorWords(img_error(), model::Stage::Open)), 1;
    ItemWriter writer(w);
    uint64_t items = 0;
    bool anySurvey = false;
    {
        struct stat st {};
        // Standard input, or a file that stat cannot read, gives size 0, meaning the total is
        // unknown.
        uint64_t size = o.in.file != "-" && ::stat(o.in.file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        Progress progress("converting " + o.in.shown(), size, Progress::Unit::Bytes);
        model::Item it;
        while (reader->next(it)) {
            writer.add(it);
            ++items;
            // Moves do not count, so a survey prefix that brings only moves is still reported as
            // not found.
            if (it.code == IMG_ITEM_LINE || it.code == IMG_ITEM_LABEL || it.code == IMG_ITEM_XSECT) anySurvey = true;
            // True once every 4096 items, which keeps the cost of progress out of most turns of
            // the loop.
            if ((items & 0xfff) == 0) progress.update(reader->offset());
        }
    }
    writer.finish();
    // The results of closing are kept, not acted on yet, so that a reading error or the reason
    // from commit is reported first.
    bool closed = img_close(w) != 0;
    // Only a separate dated stream is closed here, and before the commit, because fclose writes
    // out what it still buffers; the output's own stream stays with file.
    bool streamOk = stream == file.stream() || std::fclose(stream) == 0;
    // Comes before the test for no data: a text file that stops at its first line also has zero
    // items, and the reason for stopping says more.
    if (!reader->status().complete) return Fail(StoppedAt(o.in.shown(), reader->status())), 1;
    if (NoSurveyData(h.version, items)) return Fail(o.in.shown() + ": holds no survey data: nothing written"), 1;
    if (!o.in.survey.empty() && !anySurvey)
        return Fail(o.in.shown() + ": no survey \"" + o.in.survey + "\" in the file: nothing written"), 1;
    // A failed write shows in the output's own error, which names the reason.
    if (!file.commit(err)) return Fail(err), 1;
    if (!closed || !streamOk) return Fail(ShownOutput(o.out) + ": cannot write"), 1;
    LossCounts losses = writer.losses();
    // The coordinate system is in the header and is not an item passed to the writer, so its loss
    // is added here: version 7 reports it, version 8 does not.
    if (o.version < 8 && h.cs && !h.cs->empty()) losses["coordinate system"] = 1;
    std::string lost = LossReport(losses);
    const std::string shown = ShownOutput(o.out);
    // Quiet when all went across, unless asked.
    if (lost.empty() && o.verbose)
        std::fprintf(stderr, "survey: %s: version %u carries all %llu items\n", shown.c_str(), o.version,
                     static_cast<unsigned long long>(items));
    else if (!lost.empty())
        std::fprintf(stderr, "survey: %s: version %u could not carry: %s\n", shown.c_str(), o.version, lost.c_str());
    return 0;
}

struct DemoCommandOptions {
    std::string out;
    unsigned stations = 500, version = formats::kNewestVersion;
};

// Copies a finished file to a stream.
bool CopyTo(const std::string &from, FILE *to) {
    FILE *f = std::fopen(from.c_str(), "rb");
    if (!f) return false;
    static char buf[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = std::fwrite(buf, 1, n, to) == n;
    // Tells a read error from the end of the file, and must come before fclose, after which f
    // cannot be asked. The target stream is left open for its owner.
    ok = !std::ferror(f) && ok;
    std::fclose(f);
    return ok;
}

// Makes the demo under a name the library can open, either the output's own path or a scratch file
// copied to the output afterwards. The scratch file is removed before the results are judged, so
// success and failure share one cleanup.
int RunDemo(const DemoCommandOptions &o) {
    output::File file(o.out);
    std::string err;
    if (!file.open(err)) return Fail(err), 1;
    DemoOptions opt;
    opt.stations = o.stations;
    opt.version = o.version;
    LossCounts losses;
    // The demo's header date is known only at its end: an output that cannot be rewritten is
    // made in a temporary file first.
    std::string path = file.path();
    output::Temporary scratch;
    if (!file.replaced()) {
        int fd = scratch.make(output::TemporaryFolder() + "/survey-demo.");
        if (fd < 0) return Fail(ShownOutput(o.out) + ": cannot make a temporary file: " + output::Words(errno)), 1;
        ::close(fd);
        // A copy of the name, still needed for the error message after scratch has been removed.
        path = scratch.path();
    } else {
        // The library opens the file by name; the stream of our own is not used.
        std::fflush(file.stream());
    }
    bool ok = WriteDemoFile(path, opt, err, &losses);
    bool copied = true;
    // scratch has a path only when it was made above, so this copies just for outputs written
    // through a stream.
    if (ok && !scratch.path().empty()) copied = CopyTo(scratch.path(), file.stream());
    scratch.remove();
    if (!ok) {
        // The message names the file the user gave, not the one it was made in.
        if (err.rfind(path, 0) == 0) err = ShownOutput(o.out) + err.substr(path.size());
        // A failure without words of its own still gets a message naming the output.
        if (err.empty()) err = ShownOutput(o.out) + ": cannot write";
        return Fail(err), 1;
    }
    // A copy that failed on the output shows in the output's own error, which says why.
    if (!file.commit(err)) return Fail(err), 1;
    // Reached when the output itself committed without error, for example when the temporary file
    // could not be read back.
    if (!copied) return Fail(ShownOutput(o.out) + ": cannot copy the demo from its temporary file"), 1;
    if (!losses.empty())
        std::fprintf(stderr, "survey: %s: version %u could not carry: %s\n", ShownOutput(o.out).c_str(), o.version,
                     LossReport(losses).c_str());
    return 0;
}

}  // namespace

Command AddConvert(CLI::App &app) {
    // The options are bound by reference to fields of this object and filled after this function
    // returns. The shared pointer held by the returned run function keeps them alive, so the
    // Command must be kept until parsing and running are done.
    auto o = std::make_shared<ConvertOptions>();
    CLI::App *sub = app.add_subcommand("convert", "Convert any survey file to a 3D image of a chosen version");
    AddInput(sub, o->in, "Survey file to read");
    AddOutput(sub, o->out);
    AddVersionOption(sub, o->version);
    sub->add_flag("-v,--verbose", o->verbose, "Also say so when the version carries every item");
    return {sub, [o] { return RunConvert(*o); }};
}

Command AddDemo(CLI::App &app) {
    // Shared for the same reason as in AddConvert: both the parser and run use it later.
    auto o = std::make_shared<DemoCommandOptions>();
    CLI::App *sub = app.add_subcommand("demo", "Write a synthetic demo cave; the same arguments give the same bytes");
    AddOutput(sub, o->out);
    sub->add_option("--stations", o->stations, "About how many stations")->check(CLI::Range(1u, 50000000u));
    AddVersionOption(sub, o->version);
    return {sub, [o] { return RunDemo(*o); }};
}

}  // namespace survey
