// survey plot: the command line, its checks, and the picture written through a safe output file.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "output.h"
#include "plot.h"
#include "progress.h"

namespace survey {

namespace {

struct PlotCommandOptions {
    Input in;
    std::string out;
    bool elevation = false, plan = false, labels = false, noSurface = false, noSplays = false;
    std::string scale;
};

// Returns 2 for a bad scale, 1 for any other failure and 0 once the picture is committed. The
// output is opened only after the input has loaded and passed its checks, so a survey that is
// refused does not get that far.
int RunPlot(const PlotCommandOptions &o) {
    PictureFormat format = PictureFormatOf(o.out);
    PlotOptions opt;
    if (!o.scale.empty()) {
        // 1:N, or N alone.
        std::string n = o.scale.rfind("1:", 0) == 0 ? o.scale.substr(2) : o.scale;
        char *end = nullptr;
        opt.scale = std::strtod(n.c_str(), &end);
        // "1:500" and "500" both give 500. The empty test catches "1:", where strtod stops at the
        // terminator as if all were read; the negated comparison also refuses NaN, and isfinite
        // refuses "inf".
        if (n.empty() || *end != '\0' || !(opt.scale >= 1) || !std::isfinite(opt.scale)) {
            Fail("plot: --scale: not a scale such as 1:500: " + o.scale);
            return 2;
        }
    }
    if (!NotTheInput(o.out, o.in)) return 1;
    std::unique_ptr<model::Model> m = LoadInput(o.in, true);
    if (!m) return 1;
    if (!m->status.complete) return Fail(StoppedAt(o.in.shown(), m->status)), 1;
    if (NoSurveyData(m->version, m->items.total())) return Fail(o.in.shown() + ": holds no survey data"), 1;
    // Legs and labels both at zero under a survey filter mean that the filter matched nothing, so
    // the message names it.
    if (!o.in.survey.empty() && m->legCount() == 0 && m->items.labels == 0)
        return Fail(o.in.shown() + ": no survey \"" + o.in.survey + "\" in the file"), 1;
    // An extended elevation is drawn as one unless a plan is asked for.
    opt.elevation = o.elevation || (m->extendedElevation && !o.plan);
    opt.labels = o.labels;
    opt.surface = !o.noSurface;
    opt.splays = !o.noSplays;
    // Title and leg count are read before PlotModel takes the model: after the move m is null.
    opt.title = m->title;
    output::File file(o.out);
    if (!OpenOutput(file, o.in)) return 1;
    std::string err;
    Progress progress("drawing " + o.in.shown(), m->legCount(), Progress::Unit::Items);
    if (!PlotModel(std::move(m), opt, format, file.stream(), err,
                   [&](uint64_t done, uint64_t total) { progress.update(done, total); })) {
        // A failed write says why in the system's words.
        if (int e = file.writeError()) err = "cannot write: " + output::Words(e);
        return Fail(ShownOutput(o.out) + ": " + err), 1;
    }
    progress.done();
    // Each failure above returns before this point, so a half-drawn picture is not committed.
    if (!file.commit(err)) return Fail(err), 1;
    return 0;
}

}  // namespace

// The options are shared with the returned callable because CLI11 fills them by reference when it
// parses, after this function has returned.
Command AddPlot(CLI::App &app) {
    auto o = std::make_shared<PlotCommandOptions>();
    CLI::App *sub = app.add_subcommand("plot", "Draw a survey as a picture (.svg, .png or .pdf)");
    AddInput(sub, o->in, "Survey file");
    sub->add_option("OUT", o->out, "Picture to write; its ending (.svg, .png, .pdf) picks the format")
        ->required()
        ->check([](const std::string &name) {
            // An empty string tells CLI11 that the value passes, so RunPlot does not meet an
            // Unknown format.
            return PictureFormatOf(name) == PictureFormat::Unknown ? "unknown picture format: use .svg, .png or .pdf"
                                                                   : "";
        });
    auto *elev = sub->add_flag("--elevation", o->elevation, "Side view looking north instead of plan");
    sub->add_flag("--plan", o->plan, "Plan, also of an extended elevation")->excludes(elev);
    sub->add_flag("--labels", o->labels, "Write station names where they fit: entrances and fixed points first");
    sub->add_flag("--no-surface", o->noSurface, "Leave out surface legs");
    sub->add_flag("--no-splays", o->noSplays, "Leave out splay legs");
    sub->add_option("--scale", o->scale,
                    "Draw at this scale, e.g. 1:500, on a page of the size it needs (PNG at 96 pixels an inch)");
    return {sub, [o] { return RunPlot(*o); }};
}

}  // namespace survey
