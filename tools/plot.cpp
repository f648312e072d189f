#include "plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace survey {

namespace {

struct P2 {
    double x, y;
};

struct Segment {
    P2 a, b;
    double z;  // mean height, for the colour
    int flags;
};

struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    void add(P2 p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    bool empty() const { return x0 > x1; }
};

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Cairo refuses text that is not UTF-8; survey names need not be.
std::string printable_utf8(const std::string &s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size() && !(n == 1 && c < 0x20);
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// Blue for the deepest legs through green to red for the highest: always saturated, so the
// legs stand apart from the black and grey of stations, walls and the page furniture.
void depth_colour(double t, double &r, double &g, double &b) {
    t = std::clamp(t, 0.0, 1.0);
    double h = (1.0 - t) * 240.0 / 60.0;  // hue in sixths
    double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double c = 0.85;
    double rr = 0, gg = 0, bb = 0;
    if (h < 1) rr = c, gg = c * x;
    else if (h < 2) rr = c * x, gg = c;
    else if (h < 3) gg = c, bb = c * x;
    else bb = c, gg = c * x;
    r = rr, g = gg, b = bb;
}

double nice_length(double raw) {
    if (!(raw > 0)) return 1;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= raw) return m * p;
    return p;
}

}  // namespace

bool plot_format_known(const std::string &out) {
    return ends_with(out, ".png") || ends_with(out, ".svg") || ends_with(out, ".pdf");
}

bool plot_items(const std::vector<Item> &items, const PlotOptions &opt, const std::string &out,
                std::string &err) {
    auto project = [&](const img_point &p) -> P2 {
        // Plan: north up. Elevation: up is up, east (or the extended distance) to the right.
        return opt.elevation ? P2{p.x, -p.z} : P2{p.x, -p.y};
    };

    std::vector<Segment> legs;
    std::vector<std::pair<P2, const std::string *>> stations;
    std::unordered_map<std::string, img_point> where;
    Box box, station_box;  // the picture fits the legs and walls; stations only if alone
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    img_point cur{0, 0, 0};
    bool have_cur = false;
    for (const Item &it : items) {
        if (it.code == IMG_ITEM_MOVE) {
            cur = it.p;
            have_cur = true;
        } else if (it.code == IMG_ITEM_LINE) {
            if (have_cur) {
                Segment s{project(cur), project(it.p), (cur.z + it.p.z) / 2, it.flags};
                legs.push_back(s);
                box.add(s.a);
                box.add(s.b);
                zmin = std::min(zmin, s.z);
                zmax = std::max(zmax, s.z);
            }
            cur = it.p;
            have_cur = true;
        } else if (it.code == IMG_ITEM_LABEL) {
            stations.push_back({project(it.p), &it.label});
            where[it.label] = it.p;
            station_box.add(project(it.p));
        }
    }

    // Passage walls: at each cross-section a line across the passage (plan: left to right,
    // square to the run; elevation: up to down), and the ends joined along the run.
    std::vector<std::pair<P2, P2>> walls;
    std::vector<img_point> run_pts;
    std::vector<const Item *> run;
    auto flush_run = [&]() {
        P2 prev_l{}, prev_r{};
        for (size_t i = 0; i < run.size(); ++i) {
            const img_point &p = run_pts[i];
            const img_point &a = run_pts[i > 0 ? i - 1 : i];
            const img_point &b = run_pts[i + 1 < run.size() ? i + 1 : i];
            double l = std::max(0.0, run[i]->l), r = std::max(0.0, run[i]->r);
            double u = std::max(0.0, run[i]->u), d = std::max(0.0, run[i]->d);
            P2 pl, pr;
            if (opt.elevation) {
                pl = project({p.x, p.y, p.z + u});
                pr = project({p.x, p.y, p.z - d});
            } else {
                double dx = b.x - a.x, dy = b.y - a.y, n = std::hypot(dx, dy);
                if (n == 0) dx = 0, dy = 1, n = 1;
                double lx = -dy / n, ly = dx / n;  // to the left of the direction of travel
                pl = project({p.x + lx * l, p.y + ly * l, p.z});
                pr = project({p.x - lx * r, p.y - ly * r, p.z});
            }
            walls.push_back({pl, pr});
            if (i > 0) {
                walls.push_back({prev_l, pl});
                walls.push_back({prev_r, pr});
            }
            box.add(pl);
            box.add(pr);
            prev_l = pl, prev_r = pr;
        }
        run.clear();
        run_pts.clear();
    };
    for (const Item &it : items) {
        if (it.code == IMG_ITEM_XSECT) {
            auto f = where.find(it.label);
            if (f != where.end()) {
                run.push_back(&it);
                run_pts.push_back(f->second);
            }
        } else if (it.code == IMG_ITEM_XSECT_END) {
            flush_run();
        }
    }
    flush_run();

    if (box.empty()) box = station_box;
    const double W = plot_width, H = plot_height, M = plot_margin;
    const double top = M + 28, bottom = H - M - 44;  // room for the title and the scale bar
    double scale = 1, ox = W / 2, oy = (top + bottom) / 2;
    if (!box.empty()) {
        double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
        double aw = W - 2 * M, ah = bottom - top;
        if (bw <= 0 && bh <= 0) scale = 1;
        else if (bw <= 0) scale = ah / bh;
        else if (bh <= 0) scale = aw / bw;
        else scale = std::min(aw / bw, ah / bh);
        ox = W / 2 - scale * (box.x0 + box.x1) / 2;
        oy = (top + bottom) / 2 - scale * (box.y0 + box.y1) / 2;
    }
    auto to_page = [&](P2 p) { return P2{ox + scale * p.x, oy + scale * p.y}; };

    AtomicOutput file(out);
    if (!file.create(err)) return false;
    cairo_surface_t *surface;
    bool png = ends_with(out, ".png");
    if (png)
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, plot_width, plot_height);
    else if (ends_with(out, ".svg"))
        surface = cairo_svg_surface_create(file.temp_path().c_str(), W, H);
    else
        surface = cairo_pdf_surface_create(file.temp_path().c_str(), W, H);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // Stations far from the legs fall outside the fit; keep them off the title and scale bar.
    cairo_save(cr);
    cairo_rectangle(cr, M / 2, top - 16, W - M, bottom - top + 32);
    cairo_clip(cr);

    // Cairo's cost for one path grows faster than its length: draw in bounded pieces.
    constexpr size_t chunk = 2000;

    // Walls under the legs.
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 0.8);
    size_t in_path = 0;
    for (const auto &[a, b] : walls) {
        P2 pa = to_page(a), pb = to_page(b);
        cairo_move_to(cr, pa.x, pa.y);
        cairo_line_to(cr, pb.x, pb.y);
        if (++in_path == chunk) cairo_stroke(cr), in_path = 0;
    }
    cairo_stroke(cr);

    // Stations as dots, under the legs so that a dense grid of fixed points hides nothing.
    cairo_set_source_rgb(cr, 0, 0, 0);
    double dot = stations.size() > 5000 ? 0.7 : 1.4;
    in_path = 0;
    for (const auto &st : stations) {
        P2 p = to_page(st.first);
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.x, p.y, dot, 0, 2 * M_PI);
        if (++in_path == chunk) cairo_fill(cr), in_path = 0;
    }
    cairo_fill(cr);
    // Legs, in colour bands by height so that a large survey is a few strokes, not millions.
    constexpr int bands = 24;
    const double zspan = zmax > zmin ? zmax - zmin : 1;
    std::vector<std::vector<const Segment *>> bucket(3 * bands);
    for (const Segment &s : legs) {
        int kind = (s.flags & 0x01) ? 2 : (s.flags & 0x04) ? 0 : 1;  // surface, splay, other
        int band = kind == 2 ? 0 : std::min(bands - 1, static_cast<int>((s.z - zmin) / zspan * bands));
        bucket[kind * bands + band].push_back(&s);
    }
    for (int kind = 0; kind < 3; ++kind) {
        for (int band = 0; band < bands; ++band) {
            const auto &segs = bucket[kind * bands + band];
            if (segs.empty()) continue;
            if (kind == 2) {
                cairo_set_source_rgb(cr, 0.1, 0.65, 0.1);
                const double dash[] = {6, 4};
                cairo_set_dash(cr, dash, 2, 0);
                cairo_set_line_width(cr, 1.2);
            } else {
                double r, g, b;
                depth_colour((band + 0.5) / bands, r, g, b);
                cairo_set_source_rgb(cr, r, g, b);
                cairo_set_dash(cr, nullptr, 0, 0);
                cairo_set_line_width(cr, kind == 0 ? 0.6 : 1.6);
            }
            size_t in_path = 0;
            for (const Segment *s : segs) {
                P2 a = to_page(s->a), b = to_page(s->b);
                cairo_move_to(cr, a.x, a.y);
                cairo_line_to(cr, b.x, b.y);
                if (++in_path == chunk) cairo_stroke(cr), in_path = 0;
            }
            cairo_stroke(cr);
        }
    }
    cairo_set_dash(cr, nullptr, 0, 0);

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    if (opt.labels) {
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_set_font_size(cr, 8);
        for (const auto &st : stations) {
            if (st.second->empty()) continue;
            P2 p = to_page(st.first);
            cairo_move_to(cr, p.x + 3, p.y - 3);
            cairo_show_text(cr, printable_utf8(*st.second).c_str());
        }
    }

    cairo_restore(cr);

    // Title and view.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 18);
    std::string caption = printable_utf8(opt.title);
    caption += opt.elevation ? (opt.extended ? "  -  extended elevation" : "  -  elevation looking north")
                             : "  -  plan";
    cairo_move_to(cr, M, M + 6);
    cairo_show_text(cr, caption.c_str());

    // Scale bar of a round length, about a fifth of the drawing's width.
    double metres = nice_length((W - 2 * M) / 5 / scale);
    double bar = metres * scale;
    double bx = M, by = H - M - 10;
    cairo_set_line_width(cr, 1);
    for (int i = 0; i < 4; ++i) {
        cairo_rectangle(cr, bx + i * bar / 4, by - 6, bar / 4, 6);
        if (i % 2 == 0) {
            cairo_fill_preserve(cr);
        }
        cairo_stroke(cr);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%g m", metres);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, bx + bar + 8, by);
    cairo_show_text(cr, text);

    if (!opt.elevation) {
        // North arrow in the top right corner.
        double ax = W - M - 12, ay = M + 14;
        cairo_move_to(cr, ax, ay - 14);
        cairo_line_to(cr, ax + 7, ay + 12);
        cairo_line_to(cr, ax, ay + 6);
        cairo_line_to(cr, ax - 7, ay + 12);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_set_font_size(cr, 12);
        cairo_move_to(cr, ax - 4, ay - 18);
        cairo_show_text(cr, "N");
    }
    if (legs.empty() && stations.empty()) {
        cairo_set_font_size(cr, 14);
        cairo_move_to(cr, W / 2 - 40, H / 2);
        cairo_show_text(cr, "no survey data");
    }

    cairo_destroy(cr);
    cairo_status_t st = CAIRO_STATUS_SUCCESS;
    if (png) {
        cairo_surface_flush(surface);
        st = cairo_surface_write_to_png(surface, file.temp_path().c_str());
    }
    cairo_surface_finish(surface);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Hand back the font caches that cairo and fontconfig keep for the life of the process,
    // so that leak checkers see only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
    if (st != CAIRO_STATUS_SUCCESS) {
        err = out + ": cannot draw: " + cairo_status_to_string(st);
        return false;
    }
    return file.commit(err);
}

}  // namespace survey
