// Building the model of a large survey, beside the library's plain read of the same file.
//
// The file is the demo cave of one million stations (as `survey demo --stations 1000000`
// writes it), in a temporary folder; where memory allows, also one of five million, whose time
// per station should stay near the smaller one's. The model is built both ways the loader can
// read: on one thread, and with the items read ahead on a thread of their own (which a load
// takes only while the machine has a processor to spare), side by side. The closing lines give
// each ratio beside its aim for each way, the memory the model holds per station and per leg,
// and the peak of each way while loading.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "demo_bench.h"
#include "demo.h"
#include "img.h"
#include "load_settings.h"
#include "model.h"
#include "payloads.h"
#include "viewer_api.h"

namespace {

std::string &demoPath() { return bench::DemoPath(); }

void BM_read(benchmark::State &state) { bench::ReadAll(state, demoPath()); }

std::string &bigPath() {
    static std::string path;
    return path;
}

// The two ways the loader reads, by the names the output gives them.
struct Way {
    const char *name;
    bool readAhead;
};
constexpr Way kWays[] = {{"one_thread", false}, {"read_ahead", true}};

// Loads take this way until the end of the scope: reading ahead whatever the machine's load, so
// that a busy machine measures it too.
class TakeWay {
public:
    explicit TakeWay(const Way &way) : saved_(model::detail::LoadThreading()) {
        model::detail::LoadThreading().readAhead = way.readAhead;
        model::detail::LoadThreading().onlyWithSpareProcessor = false;
    }
    ~TakeWay() { model::detail::LoadThreading() = saved_; }

private:
    model::detail::LoadSettings saved_;
};

void BM_model(benchmark::State &state, const std::string *path, Way way) {
    TakeWay take(way);
    for (auto _ : state) {
        model::LoadResult r = model::Load(*path, nullptr);
        if (!r || !r.model->status.complete) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(r.model.get());
    }
}

// Bytes of memory the system could still give, from /proc/meminfo; 0 when unknown.
unsigned long long availableBytes() {
    unsigned long long kib = 0;
    if (FILE *f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
        std::fclose(f);
    }
    return kib * 1024;
}

// The argument that makes this program a child measuring the peak of one load (the file and the
// way follow it).
constexpr const char *kPeakOf = "--peak-of";

// The model's peak memory while loading the file each way, beside the file's size: the median
// of a few fresh processes, taken in turn.
void printPeaks(const char *what, const std::string &path) {
    constexpr int kRounds = 3;
    std::vector<long long> peaks[std::size(kWays)];
    for (int round = 0; round < kRounds; ++round)
        for (size_t w = 0; w < std::size(kWays); ++w) {
            const long long peak = bench::PeakBytesOf({kPeakOf, path, kWays[w].name});
            if (peak >= 0) peaks[w].push_back(peak);
        }
    const double size = static_cast<double>(std::filesystem::file_size(path));
    for (size_t w = 0; w < std::size(kWays); ++w) {
        if (peaks[w].empty()) continue;
        std::sort(peaks[w].begin(), peaks[w].end());
        const double peak = static_cast<double>(peaks[w][peaks[w].size() / 2]);
        std::printf("%s, %s: model peak memory %.1f MB, / file %.2fx (aim: at most 2.5x)\n", what, kWays[w].name,
                    peak / 1e6, peak / size);
    }
}


// The payloads the viewer sends, from a model loaded once.
const model::Model &loaded() {
    static model::LoadResult r = model::Load(demoPath(), nullptr);
    return *r.model;
}

// Each as the viewer makes it, in pieces: for model.bin only the bytes that differ from the
// model's arrays, which it sends as they are.
void BM_model_bin(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::ModelBinPieces(m)->size());
}

void BM_names_json(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::NamesJsonPieces(m)->size());
}

void BM_survey_json(benchmark::State &state) {
    const model::Model &m = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(web::SurveyJsonPieces(m)->size());
}

// The payloads the viewer makes as it loads a survey (api/survey, api/model.bin, the names), as
// it makes them: from the loaded model, at once, each on a thread of its own.
// The copy of the model each run takes, and the last run's payloads going, are not timed.
void BM_payloads(benchmark::State &state) {
    std::unique_ptr<web::SurveyPayloads> last;
    for (auto _ : state) {
        state.PauseTiming();
        last.reset();
        auto m = std::make_unique<model::Model>(loaded());
        state.ResumeTiming();
        last = std::make_unique<web::SurveyPayloads>(std::move(m));
        last->Wait();
    }
}

// The viewer's load, as it makes it: from the start of reading the file until every payload of
// the page's start is ready. The survey going afterwards is not timed.
void BM_model_and_payloads(benchmark::State &state) {
    for (auto _ : state) {
        model::LoadResult r = model::Load(demoPath(), nullptr);
        if (!r || !r.model->status.complete) {
            state.SkipWithError("load failed");
            return;
        }
        auto p = std::make_unique<web::SurveyPayloads>(std::move(r.model));
        p->Wait();
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}


}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == kPeakOf) {
        const Way *way = nullptr;
        for (const Way &w : kWays)
            if (std::string(argv[3]) == w.name) way = &w;
        if (!way) return 1;
        TakeWay take(*way);
        bench::PeakOfChild([&] {
            model::LoadResult r = model::Load(argv[2], nullptr);
            benchmark::DoNotOptimize(r.model.get());
        });
        return 0;
    }
    std::string dir = bench::MakeDemo("model-bench");
    if (dir.empty()) return 1;
    // The larger cave needs some 2 GB while it loads, beside the benchmark's own.
    constexpr unsigned long long kBigNeeds = 4ull << 30;
    if (availableBytes() >= kBigNeeds) {
        bigPath() = dir + "/demo5m.3d";
        if (!bench::WriteDemo("model-bench", bigPath(), 5000000)) bigPath().clear();
    }

    benchmark::RegisterBenchmark("read", BM_read)->Unit(benchmark::kMillisecond);
    // Each way is timed by the clock: reading ahead, part of the work is on another thread.
    for (const Way &way : kWays) {
        benchmark::RegisterBenchmark((std::string("model/") + way.name).c_str(), BM_model, &demoPath(), way)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (!bigPath().empty())
            benchmark::RegisterBenchmark((std::string("model_5m/") + way.name).c_str(), BM_model, &bigPath(), way)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::RegisterBenchmark("model_bin", BM_model_bin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("names_json", BM_names_json)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("survey_json", BM_survey_json)->Unit(benchmark::kMillisecond);
    // Their work is on other threads: timed by the clock, not by this thread's processor time.
    benchmark::RegisterBenchmark("payloads", BM_payloads)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("model_and_payloads", BM_model_and_payloads)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto time = [&](const char *name) {
        auto t = reporter.times.find(name);
        return t == reporter.times.end() ? -1.0 : t->second;
    };
    const double read = time("read");
    auto built = [&](const char *model, const Way &way) {
        return time((std::string(model) + "/" + way.name + "/real_time").c_str());
    };
    if (double load = 0; getloadavg(&load, 1) == 1)
        std::printf("load average %.1f on %ld processors (a load reads ahead only with one to spare)\n", load,
                    sysconf(_SC_NPROCESSORS_ONLN));
    for (const Way &way : kWays)
        if (const double t = built("model", way); read > 0 && t >= 0)
            std::printf("model, %s / read %.2fx (aim: at most 3.0x)\n", way.name, t / read);
    // The viewer's load: the model and the payloads, each made once per survey.
    const double bin = time("model_bin"), names = time("names_json"), tree = time("survey_json");
    if (read > 0 && bin >= 0 && names >= 0 && tree >= 0)
        std::printf("payloads one after another / read %.2fx (model.bin %.2fx, names %.2fx, survey %.2fx)\n",
                    (bin + names + tree) / read, bin / read, names / read, tree / read);
    if (const double all = time("payloads/real_time"); read > 0 && all >= 0)
        std::printf("payloads as the viewer makes them / read %.2fx (aim: well under 1.0x)\n", all / read);
    if (const double both = time("model_and_payloads/real_time"); read > 0 && both >= 0)
        std::printf("model and payloads / read %.2fx (aim: at most 4.0x)\n", both / read);
    model::LoadResult r = model::Load(demoPath(), nullptr);
    if (r) {
        const model::Model &m = *r.model;
        std::printf("demo file: %lld bytes, %zu stations, %zu legs, %zu cross-sections, %zu surveys\n",
                    static_cast<long long>(std::filesystem::file_size(demoPath())), m.stationCount(), m.legCount(),
                    m.xsectCount(), m.surveys.size());
        std::printf("model memory: %zu bytes, %.1f bytes per station and leg\n", m.memoryBytes(),
                    static_cast<double>(m.memoryBytes()) / static_cast<double>(m.stationCount() + m.legCount()));
        std::printf("model memory / file %.2fx (the memory the model holds)\n",
                    static_cast<double>(m.memoryBytes()) / static_cast<double>(std::filesystem::file_size(demoPath())));
        printPeaks("1 M", demoPath());
        if (!bigPath().empty()) {
            model::LoadResult b = model::Load(bigPath(), nullptr);
            for (const Way &way : kWays)
                if (const double small = built("model", way), big = built("model_5m", way); b && small > 0 && big > 0) {
                    const double perSmall = small / static_cast<double>(m.stationCount());
                    const double perBig = big / static_cast<double>(b.model->stationCount());
                    std::printf("5 M, %s: %zu stations; time per station %.3f us, at 1 M %.3f us: %.2fx (aim: at most 1.2x)\n",
                                way.name, b.model->stationCount(), perBig * 1e3, perSmall * 1e3, perBig / perSmall);
                }
            b = {};
            printPeaks("5 M", bigPath());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    benchmark::Shutdown();
    return 0;
}
