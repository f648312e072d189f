// Reading and writing a large survey image, each beside its floor: a plain getc_unlocked scan
// of the same file for reading, and fwrite of the same number of bytes for writing.
//
// The survey has about one million legs and one million stations, written once as version 8
// and once as version 5 into a temporary folder. The closing lines give each ratio; the fwrite
// floor writes the file's bytes in 64 KiB blocks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "img.h"

namespace {

// The count fixes the size of everything made below: 1,000,000 legs fall into 5,000 passages of
// 200 and give 2,001,000 items, namely a line and a label per leg and a move per 1,000 legs.
constexpr size_t kLegs = 1000000;

// One img_write_item call, together with the dates and style that write_survey sets on the image
// before making it.
struct Item {
    int code;
    int flags;
    size_t label;  // offset into the label pool
    double x, y, z;
    time_t date1, date2;
    int style;
};

// Items refer to the pool by offset rather than by pointer, because the pool may move in memory as
// it grows.
struct Survey {
    std::vector<char> pool;
    std::vector<Item> items;
};

// Appends the label with its closing NUL, so that pool.data() plus the returned offset is a C
// string. A pointer taken into the pool earlier may dangle afterwards.
size_t add_label(Survey &s, const std::string &label) {
    size_t at = s.pool.size();
    s.pool.insert(s.pool.end(), label.begin(), label.end());
    s.pool.push_back('\0');
    return at;
}

// Passages of 200 legs; each leg carries its survey's name and ends at a named station.
Survey make_survey() {
    Survey s;
    s.items.reserve(2 * kLegs + kLegs / 1000 + 1);
    // The fixed seed gives the same survey on every run, so times from different runs are for the
    // same data.
    std::mt19937 rng(42);
    double x = 0, y = 0, z = 0;
    size_t survey = 0;
    time_t d1 = 0, d2 = 0;
    int style = 0;
    for (size_t i = 0; i < kLegs; ++i) {
        if (i % 200 == 0) {
            // For i = 20200 this gives cave.area1.passage1: 20200 / 20000 is 1, and 20200 / 200 is
            // 101, which leaves 1 modulo 100.
            std::string name = "cave.area" + std::to_string(i / 20000) + ".passage" + std::to_string(i / 200 % 100);
            survey = add_label(s, name);
            time_t day = 10000 + static_cast<time_t>(rng() % 15000);
            d1 = day * 86400;
            d2 = d1 + static_cast<time_t>(rng() % 3) * 86400;
            style = static_cast<int>(rng() % 3);
        }
        // Every fifth passage starts with a move to the point reached so far, so it must come
        // before the step below. Its label offset 0 is the first passage's name, already in the
        // pool by then.
        if (i % 1000 == 0) s.items.push_back({IMG_ITEM_MOVE, 0, 0, x, y, z, d1, d2, style});
        // The subtraction is unsigned and wraps below zero; the cast to int brings the sign back.
        // A remainder of 0 becomes -1000, a step of -10.00, so x and y change by at most 10 and z
        // by at most 2.
        x += static_cast<int>(rng() % 2001 - 1000) / 100.0;
        y += static_cast<int>(rng() % 2001 - 1000) / 100.0;
        z += static_cast<int>(rng() % 401 - 200) / 100.0;
        s.items.push_back({IMG_ITEM_LINE, static_cast<int>(rng() % 4 == 0), survey, x, y, z, d1, d2, style});
        const char *base = s.pool.data() + survey;
        // The argument copies the passage name out of the pool before add_label can move it; base
        // must not be used after this call. Leg 20205 ends at cave.area1.passage1.5.
        size_t st = add_label(s, std::string(base) + "." + std::to_string(i % 200));
        s.items.push_back({IMG_ITEM_LABEL, static_cast<int>(rng() % 8), st, x, y, z, d1, d2, style});
    }
    return s;
}

// Built on the first call and shared from then on. The benchmarks call file_for ahead of their
// timed loops, so the building is not timed.
const Survey &survey() {
    static const Survey s = make_survey();
    return s;
}

std::filesystem::path &work_dir() {
    static std::filesystem::path dir;
    return dir;
}

// Writes the survey to path; with a stream buffer given, through a stream using it.
void write_survey(const char *path, int version, std::vector<char> *buffer = nullptr) {
    // The version is a global of the library, so it has to be set before the image is opened.
    img_output_version = static_cast<unsigned>(version);
    img *pimg;
    if (buffer) {
        FILE *f = fopen(path, "wb");
        // setvbuf must come before any other use of the stream, and the buffer must outlive it;
        // the caller owns the buffer and keeps it until after img_close.
        if (f) setvbuf(f, buffer->data(), _IOFBF, buffer->size());
        pimg = img_write_stream(f, fclose, "benchmark", nullptr, 0);
    } else {
        pimg = img_open_write_cs(path, "benchmark", nullptr, 0);
    }
    if (!pimg) {
        fprintf(stderr, "img_bench: cannot write %s\n", path);
        exit(1);
    }
    const Survey &s = survey();
    for (const Item &it : s.items) {
        pimg->date1 = it.date1;
        pimg->date2 = it.date2;
        pimg->style = it.style;
        img_write_item(pimg, it.code, it.flags, s.pool.data() + it.label, it.x, it.y, it.z);
    }
    // Bytes still buffered are written out at closing, so a failed write may show only here.
    if (!img_close(pimg)) {
        fprintf(stderr, "img_bench: writing %s failed\n", path);
        exit(1);
    }
}

// The first benchmark to need a version pays for writing its file, and later ones reuse it.
std::string file_for(int version) {
    std::string path = (work_dir() / ("survey-v" + std::to_string(version) + ".3d")).string();
    if (!std::filesystem::exists(path)) write_survey(path.c_str(), version);
    return path;
}

int64_t file_size(const std::string &path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

void BM_read(benchmark::State &state, int version) {
    std::string path = file_for(version);
    bench::ReadAll(state, path);
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_scan(benchmark::State &state, int version) {
    std::string path = file_for(version);
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        unsigned sum = 0;
        int c;
        while ((c = getc_unlocked(f)) != EOF) sum += static_cast<unsigned>(c);
        // Without a use of the sum the compiler could drop the additions.
        benchmark::DoNotOptimize(sum);
        fclose(f);
    }
    // The scan knows nothing of items; the survey's count is set so that its items per second
    // compare with those of BM_read.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(survey().items.size()));
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_write(benchmark::State &state, int version) {
    std::string reference = file_for(version);
    std::string path = (work_dir() / "out.3d").string();
    for (auto _ : state) write_survey(path.c_str(), version);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(survey().items.size()));
    // The reference holds the same items in the same version as the output, so its size stands for
    // the bytes written per iteration.
    state.SetBytesProcessed(state.iterations() * file_size(reference));
}

// The same with a 1 MiB stream buffer: the default buffer of a few KiB costs a system call per
// few hundred items, which the block-wise fwrite below does not pay.
void BM_write_buffered(benchmark::State &state, int version) {
    std::string reference = file_for(version);
    std::string path = (work_dir() / "out.3d").string();
    // Allocated once outside the loop, so the iterations share it and its allocation is not timed.
    std::vector<char> buffer(size_t{1} << 20);
    for (auto _ : state) write_survey(path.c_str(), version, &buffer);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(survey().items.size()));
    state.SetBytesProcessed(state.iterations() * file_size(reference));
}

void BM_fwrite(benchmark::State &state, int version) {
    std::string reference = file_for(version);
    // Only the size is taken from the reference; the content is zeros.
    std::vector<char> data(static_cast<size_t>(file_size(reference)));
    std::string path = (work_dir() / "out.bin").string();
    constexpr size_t kBlock = 65536;
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "wb");
        // The last block is cut to what remains: 150,000 bytes would go out as 65,536, 65,536 and
        // 18,928.
        for (size_t at = 0; at < data.size(); at += kBlock)
            fwrite(data.data() + at, 1, std::min(kBlock, data.size() - at), f);
        fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(survey().items.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}


}  // namespace

int main(int argc, char **argv) {
    std::string dir = bench::TempFolder("img-bench");
    if (dir.empty()) {
        fprintf(stderr, "img_bench: cannot make a temporary folder\n");
        return 1;
    }
    // Must be set before the benchmarks run, since they build their paths from it.
    work_dir() = dir;

    for (int v : {8, 5}) {
        std::string n = "v" + std::to_string(v);
        benchmark::RegisterBenchmark(("read/" + n).c_str(), BM_read, v)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("scan/" + n).c_str(), BM_scan, v)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("write/" + n).c_str(), BM_write, v)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("write_buffered/" + n).c_str(), BM_write_buffered, v)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fwrite/" + n).c_str(), BM_fwrite, v)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (int v : {8, 5}) {
        std::string n = "v" + std::to_string(v);
        auto ratio = [&](const char *a, const char *b, double aim) {
            auto x = reporter.times.find(std::string(a) + "/" + n);
            auto y = reporter.times.find(std::string(b) + "/" + n);
            // A benchmark left out by a command-line filter has no time, and then its ratio is not
            // printed.
            if (x == reporter.times.end() || y == reporter.times.end() || y->second <= 0) return;
            double r = x->second / y->second;
            printf("%-3s %14s / %-6s %.2fx (aim: at most %.1fx)\n", n.c_str(), a, b, r, aim);
        };
        ratio("read", "scan", 1);
        ratio("write", "fwrite", 2);
        ratio("write_buffered", "fwrite", 2);
    }
    for (int v : {8, 5}) {
        std::string path = (work_dir() / ("survey-v" + std::to_string(v) + ".3d")).string();
        // A filtered run may never have written this version, and file_size throws for a missing
        // file.
        if (std::filesystem::exists(path))
            printf("v%d file: %lld bytes, %zu items\n", v, static_cast<long long>(file_size(path)), survey().items.size());
    }
    std::error_code ec;
    // With the error code given, a failed removal does not throw and leaves the exit status at 0.
    std::filesystem::remove_all(work_dir(), ec);
    benchmark::Shutdown();
    return 0;
}
