#include "plot_png.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "parallel.h"
#include "png_encode.h"
#include "raster.h"

namespace survey::plot {

namespace {

// The solid strokes, then the stations' dots, on the rows first to last; progress, when given,
// as the segments go by. A segment whose ends both lie beyond the rows by more than its reach
// (and a pixel) is passed over here, in floats, rather than by the rasteriser's own tests: each
// thread of a large picture looks at every segment.
void rasterRows(const Scene &sc, unsigned char *data, int stride, int w, int h, int first, int last,
                const DrawProgress *progress) {
    Raster raster(data, stride, w, h, sc.clip.x, sc.clip.y, sc.clip.w, sc.clip.h);
    raster.keepRows(first, last);
    auto rows = [&](double width, float &lo, float &hi) {
        const double margin = std::max(width / 2, 0.5) + 2.5;
        lo = static_cast<float>(first - margin), hi = static_cast<float>(last + margin);
    };
    uint64_t done = 0;
    for (const Stroke &s : sc.strokes) {
        if (s.dashed) continue;
        raster.colour(s.r, s.g, s.b);
        float lo, hi;
        rows(s.width, lo, hi);
        const float *seg = s.seg.data();
        for (size_t i = 0; i + 3 < s.seg.size(); i += 4) {
            const float y0 = seg[i + 1], y1 = seg[i + 3];
            if (!((y0 < lo && y1 < lo) || (y0 > hi && y1 > hi)))
                raster.segment(seg[i], y0, seg[i + 2], y1, s.width);
            if ((++done & 0xffff) == 0 && progress && *progress) (*progress)(done, sc.segments);
        }
    }
    raster.colour(0, 0, 0);
    const double width = 2 * sc.dotRadius;
    float lo, hi;
    rows(width, lo, hi);
    for (size_t i = 0; i + 1 < sc.dots.size(); i += 2) {
        const float y = sc.dots[i + 1];
        if (!(y < lo || y > hi)) raster.segment(sc.dots[i], y, sc.dots[i], y, width);
    }
}

}  // namespace

unsigned RasterThreads(const Scene &sc) {
    // Segments and dots below which a thread costs more than it saves.
    return ThreadsFor(sc.segments + sc.dots.size() / 2, 250000);
}

// Each thread draws a band of rows holding about as many segment ends as the others; each pixel
// still takes the segments in the page's order, so the picture is the one a single thread draws.
void RasterScene(const Scene &sc, unsigned char *data, int stride, int w, int h, unsigned threads,
                 const DrawProgress &progress) {
    if (threads <= 1 || h < 2 * static_cast<int>(threads)) {
        rasterRows(sc, data, stride, w, h, 0, h - 1, &progress);
        return;
    }
    // Where the segments' ends fall, row by row, to cut the bands.
    std::vector<uint64_t> perRow(static_cast<size_t>(h) + 1);
    auto count = [&](float y) {
        if (y >= 0 && y < static_cast<float>(h)) ++perRow[static_cast<size_t>(y)];
    };
    for (const Stroke &s : sc.strokes)
        if (!s.dashed)
            for (size_t i = 0; i + 3 < s.seg.size(); i += 4) count(s.seg[i + 1]), count(s.seg[i + 3]);
    for (size_t i = 0; i + 1 < sc.dots.size(); i += 2) count(sc.dots[i + 1]);
    uint64_t total = 0;
    for (uint64_t n : perRow) total += n;
    std::vector<int> firstRow{0};
    uint64_t sum = 0;
    for (int y = 0; y < h && firstRow.size() < threads; ++y) {
        sum += perRow[static_cast<size_t>(y)];
        if (sum * threads >= total * firstRow.size()) firstRow.push_back(y + 1);
    }
    firstRow.push_back(h);
    RunEach(firstRow.size() - 1, [&](size_t b) {
        rasterRows(sc, data, stride, w, h, firstRow[b], firstRow[b + 1] - 1, b == 0 ? &progress : nullptr);
    });
}

namespace {

void DrawPng(const Scene &sc, cairo_t *cr, cairo_surface_t *image, const DrawProgress &progress) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_surface_flush(image);
    RasterScene(sc, cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image),
                cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), RasterThreads(sc), progress);
    cairo_surface_mark_dirty(image);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_save(cr);
    cairo_rectangle(cr, sc.clip.x, sc.clip.y, sc.clip.w, sc.clip.h);
    cairo_clip(cr);
    // Cairo's cost for one path grows faster than its length: each style goes in pieces.
    constexpr size_t chunk = 4096;
    // The count goes on from the solid segments the raster pass drew.
    uint64_t done = 0;
    for (const Stroke &s : sc.strokes)
        if (!s.dashed) done += s.seg.size() / 4;
    for (const Stroke &s : sc.strokes) {
        if (!s.dashed) continue;
        cairo_set_source_rgb(cr, s.r, s.g, s.b);
        cairo_set_line_width(cr, s.width);
        const double dash[] = {6, 4};
        cairo_set_dash(cr, dash, 2, 0);
        size_t n = 0;
        for (size_t i = 0; i + 3 < s.seg.size(); i += 4) {
            cairo_move_to(cr, s.seg[i], s.seg[i + 1]);
            cairo_line_to(cr, s.seg[i + 2], s.seg[i + 3]);
            if (++n == chunk) {
                cairo_stroke(cr);
                n = 0;
                done += chunk;
                if (progress) progress(done, sc.segments);
            }
        }
        cairo_stroke(cr);
        done += n;
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const Text &t : sc.texts) {
        if (!t.label) continue;
        cairo_set_source_rgb(cr, t.r, t.g, t.b);
        cairo_set_font_size(cr, t.size);
        cairo_move_to(cr, t.x, t.y);
        cairo_show_text(cr, t.text.c_str());
    }
    cairo_restore(cr);
    cairo_set_line_width(cr, 1);
    for (const Rect &r : sc.rects) {
        cairo_set_source_rgb(cr, r.r, r.g, r.b);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        if (r.fill && r.stroke) {
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_stroke(cr);
        } else if (r.fill) {
            cairo_fill(cr);
        } else {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_stroke(cr);
        }
    }
    if (!sc.arrow.empty()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, sc.arrow[0].x, sc.arrow[0].y);
        for (size_t i = 1; i < sc.arrow.size(); ++i) cairo_line_to(cr, sc.arrow[i].x, sc.arrow[i].y);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    for (const Text &t : sc.texts) {
        if (t.label) continue;
        cairo_set_source_rgb(cr, t.r, t.g, t.b);
        cairo_set_font_size(cr, t.size);
        cairo_move_to(cr, t.x, t.y);
        cairo_show_text(cr, t.text.c_str());
    }
}

}  // namespace

bool WritePng(const Scene &sc, FILE *out, std::string &err, const DrawProgress &progress) {
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(sc.width), static_cast<int>(sc.height));
    cairo_t *cr = cairo_create(surface);
    DrawPng(sc, cr, surface, progress);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_status_t st = cairo_surface_status(surface);
    bool ok = st == CAIRO_STATUS_SUCCESS;
    if (!ok) {
        err = std::string("cannot draw: ") + cairo_status_to_string(st);
    } else {
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        ok = EncodePng(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), w, h,
                       PngThreads(h), out);
        if (!ok) err = "cannot write the picture";
    }
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace survey::plot
