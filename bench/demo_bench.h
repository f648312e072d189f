// What the benchmarks on the demo cave of a million stations share: the cave, written once into
// a temporary folder of the benchmark's own, and the model load most of them are measured beside.
#ifndef VORDA_BENCH_DEMO_BENCH_H
#define VORDA_BENCH_DEMO_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "demo.h"
#include "model.h"

namespace bench {

// The demo cave's path ("" until MakeDemo has written it).
inline std::string &DemoPath() {
    static std::string path;
    return path;
}

// Writes a demo cave of about that many stations (as `survey demo --stations N` does) to path;
// false after a message when it cannot.
inline bool WriteDemo(const std::string &program, const std::string &path, uint32_t stations) {
    survey::DemoOptions opt;
    opt.stations = stations;
    std::string err;
    if (survey::WriteDemoFile(path, opt, err)) return true;
    std::fprintf(stderr, "%s: %s\n", program.c_str(), err.c_str());
    return false;
}

// Writes the demo cave (as `survey demo --stations 1000000` does) into a new temporary folder
// named for the program, and gives the folder; "" after a message when it cannot.
inline std::string MakeDemo(const std::string &program) {
    std::string dir = TempFolder(program);
    if (dir.empty()) {
        std::fprintf(stderr, "%s: cannot make a temporary folder\n", program.c_str());
        return dir;
    }
    DemoPath() = dir + "/demo.3d";
    if (!WriteDemo(program, DemoPath(), 1000000)) return std::string();
    return dir;
}

// The model load of the demo cave, the reference of the other figures.
inline void BM_model(benchmark::State &state) {
    for (auto _ : state) {
        model::LoadResult r = model::Load(DemoPath(), nullptr);
        if (!r || !r.model->status.complete) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(r.model.get());
    }
}

}  // namespace bench

#endif
