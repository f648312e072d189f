#include "plot_png.h"

#include <cairo.h>

#include <cstdio>
#include <string>

#include "raster.h"

namespace survey::plot {

namespace {

void DrawPng(const Scene &sc, cairo_t *cr, cairo_surface_t *image, const DrawProgress &progress) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    {
        cairo_surface_flush(image);
        Raster raster(cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image),
                      cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), sc.clip.x,
                      sc.clip.y, sc.clip.w, sc.clip.h);
        uint64_t done = 0;
        for (const Stroke &s : sc.strokes) {
            if (s.dashed) continue;
            raster.colour(s.r, s.g, s.b);
            for (size_t i = 0; i + 3 < s.seg.size(); i += 4) {
                raster.segment(s.seg[i], s.seg[i + 1], s.seg[i + 2], s.seg[i + 3], s.width);
                if ((++done & 0xffff) == 0 && progress) progress(done, sc.segments);
            }
        }
        raster.colour(0, 0, 0);
        for (size_t i = 0; i + 1 < sc.dots.size(); i += 2)
            raster.segment(sc.dots[i], sc.dots[i + 1], sc.dots[i], sc.dots[i + 1], 2 * sc.dotRadius);
        cairo_surface_mark_dirty(image);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_save(cr);
    cairo_rectangle(cr, sc.clip.x, sc.clip.y, sc.clip.w, sc.clip.h);
    cairo_clip(cr);
    // Cairo's cost for one path grows faster than its length: each style goes in pieces.
    constexpr size_t chunk = 4096;
    uint64_t done = 0;
    for (const Stroke &s : sc.strokes) {
        if (!s.dashed) continue;
        cairo_set_source_rgb(cr, s.r, s.g, s.b);
        cairo_set_line_width(cr, s.width);
        const double dash[] = {6, 4};
        cairo_set_dash(cr, s.dashed ? dash : nullptr, s.dashed ? 2 : 0, 0);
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

cairo_status_t ToStream(void *closure, const unsigned char *data, unsigned int length) {
    FILE *f = static_cast<FILE *>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool WritePng(const Scene &sc, FILE *out, std::string &err, const DrawProgress &progress) {
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(sc.width), static_cast<int>(sc.height));
    cairo_t *cr = cairo_create(surface);
    DrawPng(sc, cr, surface, progress);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_status_t st = cairo_surface_write_to_png_stream(surface, ToStream, out);
    cairo_surface_finish(surface);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        err = std::string("cannot draw: ") + cairo_status_to_string(st);
        return false;
    }
    return true;
}

}  // namespace survey::plot
