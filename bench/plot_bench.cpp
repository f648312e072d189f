// survey plot to PNG of the demo cave of a million stations, beside the model load that it
// starts with; and the rasteriser that draws its legs and stations, beside cairo drawing the
// same segments, so that the choice of our own is on record.
//
// The segments for the rasteriser are a seeded walk of a million steps of one to three pixels
// over a 1200 x 900 image, one pixel wide, as the legs of a large survey fall on the page.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "demo_bench.h"
#include "demo.h"
#include "model.h"
#include "plot.h"
#include "raster.h"

namespace {

constexpr int kWidth = 1200, kHeight = 900;

std::string &folder() {
    static std::string dir;
    return dir;
}
std::string demoPath() { return bench::DemoPath(); }


// The whole of `survey plot demo.3d out.png`: the load, the page and the picture.
void BM_plot_png(benchmark::State &state) {
    std::string out = folder() + "/plot.png";
    for (auto _ : state) {
        model::LoadResult r = model::Load(demoPath(), nullptr);
        FILE *f = std::fopen(out.c_str(), "wb");
        std::string err;
        bool ok = r && f && survey::PlotModel(std::move(r.model), survey::PlotOptions{}, survey::PictureFormat::Png, f, err);
        if (f) std::fclose(f);
        if (!ok) {
            state.SkipWithError("plot failed");
            return;
        }
    }
}

const std::vector<float> &walk() {
    static const std::vector<float> seg = [] {
        std::vector<float> s;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> step(-2.0f, 2.0f);
        float x = kWidth / 2.0f, y = kHeight / 2.0f;
        for (int i = 0; i < 1000000; ++i) {
            float nx = std::clamp(x + step(rng), 10.0f, kWidth - 10.0f);
            float ny = std::clamp(y + step(rng), 10.0f, kHeight - 10.0f);
            s.insert(s.end(), {x, y, nx, ny});
            x = nx, y = ny;
        }
        return s;
    }();
    return seg;
}

struct Image {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    ~Image() { cairo_surface_destroy(s); }
};

void BM_raster(benchmark::State &state) {
    const std::vector<float> &seg = walk();
    Image img;
    for (auto _ : state) {
        cairo_surface_flush(img.s);
        survey::Raster raster(cairo_image_surface_get_data(img.s), cairo_image_surface_get_stride(img.s), kWidth,
                              kHeight, 0, 0, kWidth, kHeight);
        raster.colour(0.2, 0.4, 0.8);
        for (size_t i = 0; i + 3 < seg.size(); i += 4) raster.segment(seg[i], seg[i + 1], seg[i + 2], seg[i + 3], 1);
        cairo_surface_mark_dirty(img.s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seg.size() / 4));
}

// Cairo as the picture would use it: round caps and joins, a path per few thousand segments
// (its cost for one path grows faster than the path).
void BM_cairo(benchmark::State &state) {
    const std::vector<float> &seg = walk();
    Image img;
    for (auto _ : state) {
        cairo_t *cr = cairo_create(img.s);
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        size_t n = 0;
        for (size_t i = 0; i + 3 < seg.size(); i += 4) {
            cairo_move_to(cr, seg[i], seg[i + 1]);
            cairo_line_to(cr, seg[i + 2], seg[i + 3]);
            if (++n == 4096) {
                cairo_stroke(cr);
                n = 0;
            }
        }
        cairo_stroke(cr);
        cairo_destroy(cr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seg.size() / 4));
}

}  // namespace

int main(int argc, char **argv) {
    folder() = bench::MakeDemo("plot-bench");
    if (folder().empty()) return 1;
    benchmark::RegisterBenchmark("model", bench::BM_model)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("plot_png", BM_plot_png)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("raster", BM_raster)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cairo", BM_cairo)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const char *a, const char *b, const char *aim) {
        auto x = reporter.times.find(a), y = reporter.times.find(b);
        if (x == reporter.times.end() || y == reporter.times.end() || y->second <= 0) return;
        std::printf("%-8s / %-6s %.2fx (%s)\n", a, b, x->second / y->second, aim);
    };
    ratio("plot_png", "model", "aim: at most 2.0x");
    ratio("raster", "cairo", "the same segments; our own is kept while it is the faster");
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    benchmark::Shutdown();
    return 0;
}
