// Building the model of a large survey, beside the library's plain read of the same file.
//
// The file is the demo cave of one million stations (as `survey demo --stations 1000000`
// writes it), in a temporary folder. The closing lines give the ratio of the two and the
// memory the model holds per station and per leg.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_util.h"
#include "demo_bench.h"
#include "demo.h"
#include "img.h"
#include "model.h"
#include "viewer_api.h"

namespace {

std::string &demoPath() { return bench::DemoPath(); }

void BM_read(benchmark::State &state) { bench::ReadAll(state, demoPath()); }


// The payloads the viewer sends, from a model loaded once.
const model::Model &loaded() {
    static model::LoadResult r = model::Load(demoPath(), nullptr);
    return *r.model;
}

void BM_model_bin(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::ModelBin(m).size());
}

void BM_names_json(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::NamesJson(m).size());
}

void BM_survey_json(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::SurveyJson(m).size());
}


}  // namespace

int main(int argc, char **argv) {
    std::string dir = bench::MakeDemo("model-bench");
    if (dir.empty()) return 1;

    benchmark::RegisterBenchmark("read", BM_read)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("model", bench::BM_model)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("model_bin", BM_model_bin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("names_json", BM_names_json)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("survey_json", BM_survey_json)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto time = [&](const char *name) {
        auto t = reporter.times.find(name);
        return t == reporter.times.end() ? -1.0 : t->second;
    };
    const double read = time("read"), built = time("model");
    if (read > 0 && built >= 0) std::printf("model / read %.2fx (aim: at most 3.0x)\n", built / read);
    // The viewer's load: the model and the payloads, each made once per survey.
    const double bin = time("model_bin"), names = time("names_json"), tree = time("survey_json");
    if (read > 0 && built >= 0 && bin >= 0 && names >= 0 && tree >= 0)
        std::printf("model and payloads / read %.2fx (aim: at most 4.0x)\n", (built + bin + names + tree) / read);
    model::LoadResult r = model::Load(demoPath(), nullptr);
    if (r) {
        const model::Model &m = *r.model;
        std::printf("demo file: %lld bytes, %zu stations, %zu legs, %zu cross-sections, %zu surveys\n",
                    static_cast<long long>(std::filesystem::file_size(demoPath())), m.stationCount(), m.legCount(),
                    m.xsectCount(), m.surveys.size());
        std::printf("model memory: %zu bytes, %.1f bytes per station and leg\n", m.memoryBytes(),
                    static_cast<double>(m.memoryBytes()) / static_cast<double>(m.stationCount() + m.legCount()));
        std::printf("model memory / file %.2fx (the memory the model holds; aim for the peak: at most 2.5x)\n",
                    static_cast<double>(m.memoryBytes()) / static_cast<double>(std::filesystem::file_size(demoPath())));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    benchmark::Shutdown();
    return 0;
}
