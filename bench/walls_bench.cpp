// Building the passage walls, beside the model load they start from: the tubes of the demo cave
// of a million stations, and of the real files with cross-sections and with splays when they
// are there. Each case is repeated, the cases interleaved at random, and the medians compared,
// so that a machine loaded by others slows walls and reference alike. The closing lines give the
// ratios, the mesh sizes and the memory the walls hold beside the model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "demo_bench.h"
#include "demo.h"
#include "model.h"
#include "walls.h"

namespace {

struct Case {
    std::string name, path;
    model::WallSource source;
};

std::vector<Case> &cases() {
    static std::vector<Case> c;
    return c;
}

const model::Model &loaded(const std::string &path) {
    static std::map<std::string, std::unique_ptr<model::Model>> models;
    auto &m = models[path];
    if (!m) m = model::Load(path, nullptr).model;
    return *m;
}

void BM_load(benchmark::State &state, const Case *c) {
    for (auto _ : state) {
        model::LoadResult r = model::Load(c->path, nullptr);
        if (!r) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(r.model.get());
    }
}

void BM_walls(benchmark::State &state, const Case *c) {
    const model::Model &m = loaded(c->path);
    for (auto _ : state) {
        model::Walls w = model::BuildWalls(m, c->source, model::LocalOrigin(m));
        benchmark::DoNotOptimize(w.positions.data());
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = bench::MakeDemo("walls-bench");
    if (dir.empty()) return 1;
    const std::string demo = bench::DemoPath();
    cases().push_back({"demo", demo, model::WallSource::CrossSections});
    const char *env = std::getenv("VORDA_REALDATA");
    std::filesystem::path real = env ? env : VORDA_REALDATA_DEFAULT;
    for (auto [file, source] : {std::pair{"leckmasongill_v8.3d", model::WallSource::CrossSections},
                                {"gamswandkar_v8.3d", model::WallSource::Splays}}) {
        if (std::filesystem::exists(real / "3d" / file))
            cases().push_back({file, (real / "3d" / file).string(), source});
    }

    for (const Case &c : cases()) {
        benchmark::RegisterBenchmark(("load/" + c.name).c_str(), BM_load, &c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("walls/" + c.name).c_str(), BM_walls, &c)->Unit(benchmark::kMillisecond);
    }
    // Repeated and interleaved unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5", mix = "--benchmark_enable_random_interleaving=true",
                only = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {reps.data(), mix.data(), only.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const Case &c : cases()) {
        auto load = reporter.times.find("load/" + c.name), walls = reporter.times.find("walls/" + c.name);
        const model::Model &m = loaded(c.path);
        model::Walls w = model::BuildWalls(m, c.source, model::LocalOrigin(m));
        std::printf("%s (%s): %zu stations, %zu cross-sections; %zu tubes, %zu vertices, %zu triangles, %.1f MB "
                    "beside the model's %.1f MB",
                    c.name.c_str(), c.source == model::WallSource::Splays ? "splays" : "cross-sections",
                    m.stationCount(), m.xsectCount(), w.tubes.size(), w.vertexCount(), w.triangleCount(),
                    w.memoryBytes() / 1e6, m.memoryBytes() / 1e6);
        if (load != reporter.times.end() && walls != reporter.times.end() && load->second > 0)
            std::printf("; walls %.1f ms, %.2fx the load's %.1f ms (medians)", walls->second, walls->second / load->second,
                        load->second);
        std::printf("\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    benchmark::Shutdown();
    return 0;
}
