// survey export of the demo cave of a million stations, in each format, beside the model
// load that every export starts with.
//
// Each run is the whole command: loading, reprojection for the map formats, and writing
// the output file in a temporary folder. The closing lines give the time, the output size
// and the memory held beside the model for each format.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "demo_bench.h"
#include "demo.h"
#include "export.h"
#include "formats.h"
#include "model.h"

namespace {

std::string &folder() {
    static std::string dir;
    return dir;
}

std::string demoPath() { return bench::DemoPath(); }

std::map<std::string, survey::ExportStats> &stats() {
    static std::map<std::string, survey::ExportStats> s;
    return s;
}


void BM_export(benchmark::State &state, const char *ext) {
    survey::ExportOptions opt;
    opt.in.file = demoPath();
    opt.out = folder() + "/out." + ext;
    survey::ExportStats st;
    for (auto _ : state) {
        if (survey::RunExport(opt, &st) != 0) {
            state.SkipWithError("export failed");
            return;
        }
    }
    stats()[ext] = st;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(st.outputBytes));
}


}  // namespace

int main(int argc, char **argv) {
    std::string dir = bench::MakeDemo("export-bench");
    if (dir.empty()) return 1;
    folder() = dir;

    std::vector<const char *> formats;
    for (const survey::formats::ExportFormat &f : survey::formats::ExportFormats()) formats.push_back(f.endings[0]);
    benchmark::RegisterBenchmark("model", bench::BM_model)->Unit(benchmark::kMillisecond);
    for (const char *f : formats)
        benchmark::RegisterBenchmark((std::string("export/") + f).c_str(), BM_export, f)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char *f : formats) {
        auto t = reporter.times.find(std::string("export/") + f + "/iterations:3");
        auto s = stats().find(f);
        if (t == reporter.times.end() || s == stats().end()) continue;
        std::printf("%-8s %.2f s%s, %.0f MB written, %.0f MB beside the model's %.0f MB\n", f, t->second / 1e3,
                    std::string(f) == "geojson" ? " (aim: within 3 s)" : "", s->second.outputBytes / 1e6,
                    s->second.extraBytes / 1e6, s->second.modelBytes / 1e6);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    benchmark::Shutdown();
    return 0;
}
