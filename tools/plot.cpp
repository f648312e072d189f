#include "plot.h"

#include <sys/stat.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <vector>

#include "command.h"
#include "utf8.h"
#include "output.h"
#include "pdf.h"
#include "progress.h"
#include "raster.h"

namespace survey {

namespace {

constexpr uint8_t kEntrance = 0x04, kFixed = 0x10;
constexpr double kLabelSize = 8;
constexpr double kKeyWidth = 64;   // room on the right for the depth key
constexpr double kMaxPage = 20000; // the largest page side, in pixels or points

struct P2 {
    double x, y;
};

struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    void add(P2 p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    bool empty() const { return x0 > x1; }
};

// One stroke style and every segment drawn with it: a survey is a few dozen paths however
// many legs it has.
struct Stroke {
    const char *group;
    double r, g, b, width;
    bool dashed;
    std::vector<float> seg;  // x0 y0 x1 y1 per segment, on the page
};

struct Text {
    double x, y, size;
    std::string text;
    double r, g, b;
    bool label;  // a station's name, not page furniture
};

struct Rect {
    double x, y, w, h;
    double r, g, b;
    bool fill, stroke;
};

struct Scene {
    double width = plot_width, height = plot_height;
    Rect clip{};  // the drawing's area: legs, walls, stations and labels stay inside
    std::vector<Stroke> strokes;  // walls first, then legs
    std::vector<float> dots;      // x y per station
    double dotRadius = 1.4;
    std::vector<Text> texts;
    std::vector<Rect> rects;
    std::vector<P2> arrow;  // the north arrow's outline, when there is one
    uint64_t segments = 0;
};

// Cairo refuses text that is not UTF-8; survey names need not be.
std::string printable_utf8(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = model::Utf8SequenceAt(s, i);
        if (n > 1 || (n == 1 && static_cast<unsigned char>(s[i]) >= 0x20)) {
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

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Measures text in the font the pictures use.
class Measure {
public:
    Measure() {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cr_ = cairo_create(surface_);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~Measure() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // Width of the text and the font's ascent and descent at the size.
    void extents(const std::string &s, double size, double &w, double &ascent, double &descent) {
        cairo_set_font_size(cr_, size);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        cairo_text_extents_t te;
        cairo_text_extents(cr_, s.c_str(), &te);
        w = std::max(te.x_advance, te.x_bearing + te.width);
        ascent = fe.ascent;
        descent = fe.descent;
    }

private:
    cairo_surface_t *surface_;
    cairo_t *cr_;
};

// Boxes already taken on the page, in a grid of cells so that a test looks at its neighbours only.
class Taken {
public:
    bool free(const Rect &b) const {
        for (int64_t cy = cell(b.y); cy <= cell(b.y + b.h); ++cy)
            for (int64_t cx = cell(b.x); cx <= cell(b.x + b.w); ++cx) {
                auto it = cells_.find(key(cx, cy));
                if (it == cells_.end()) continue;
                for (uint32_t k : it->second) {
                    const Rect &o = boxes_[k];
                    if (b.x < o.x + o.w && o.x < b.x + b.w && b.y < o.y + o.h && o.y < b.y + b.h) return false;
                }
            }
        return true;
    }
    void take(const Rect &b) {
        uint32_t k = static_cast<uint32_t>(boxes_.size());
        boxes_.push_back(b);
        for (int64_t cy = cell(b.y); cy <= cell(b.y + b.h); ++cy)
            for (int64_t cx = cell(b.x); cx <= cell(b.x + b.w); ++cx) cells_[key(cx, cy)].push_back(k);
    }

private:
    static int64_t cell(double v) { return static_cast<int64_t>(std::floor(v / 32)); }
    static uint64_t key(int64_t x, int64_t y) { return (static_cast<uint64_t>(x) << 32) ^ static_cast<uint32_t>(y); }
    std::vector<Rect> boxes_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

bool Build(const model::Model &m, const PlotOptions &opt, bool png, Scene &sc, std::string &err) {
    auto project = [&](const img_point &p) -> P2 { return opt.elevation ? P2{p.x, -p.z} : P2{p.x, -p.y}; };
    auto drawn = [&](uint8_t flags) {
        if (!opt.surface && (flags & model::kLegSurface)) return false;
        if (!opt.splays && (flags & model::kLegSplay)) return false;
        return true;
    };

    Box box, stationBox;
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    for (size_t l = 0; l < m.legCount(); ++l) {
        if (!drawn(m.legFlags[l])) continue;
        const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
        box.add(project(a));
        box.add(project(b));
        if (!(m.legFlags[l] & model::kLegSurface)) {
            double z = (a.z + b.z) / 2;
            if (std::isfinite(z)) zmin = std::min(zmin, z), zmax = std::max(zmax, z);
        }
    }
    for (uint32_t s = 0; s < m.stationCount(); ++s)
        if (m.stationName[s] != model::kNone) stationBox.add(project(m.positions[s]));

    // Passage walls: at each cross-section a line across the passage (plan: left to right,
    // square to the run; elevation: up to down), and the ends joined along the run. Made twice,
    // for the bounds and then on the page, rather than held: a big survey has millions.
    std::vector<size_t> run;
    auto walls = [&](auto &&wall) {
        size_t x = 0;
        while (x < m.xsectCount()) {
            size_t end = x;
            while (end < m.xsectCount() && !(m.xsectFlags[end] & model::kXsectLast)) ++end;
            if (end < m.xsectCount()) ++end;
            run.clear();
            for (size_t k = x; k < end; ++k)
                if (m.xsectStation[k] != model::kNone) run.push_back(k);
            P2 prevL{}, prevR{};
            for (size_t i = 0; i < run.size(); ++i) {
                const img_point &p = m.positions[m.xsectStation[run[i]]];
                const img_point &a = m.positions[m.xsectStation[run[i > 0 ? i - 1 : i]]];
                const img_point &b = m.positions[m.xsectStation[run[i + 1 < run.size() ? i + 1 : i]]];
                const double *lrud = &m.xsectLrud[4 * run[i]];
                double l = std::max(0.0, lrud[0]), r = std::max(0.0, lrud[1]);
                double u = std::max(0.0, lrud[2]), d = std::max(0.0, lrud[3]);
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
                wall(pl, pr);
                if (i > 0) {
                    wall(prevL, pl);
                    wall(prevR, pr);
                }
                prevL = pl, prevR = pr;
            }
            x = end;
        }
    };
    size_t wallCount = 0;
    walls([&](P2 a, P2 b) {
        box.add(a);
        box.add(b);
        ++wallCount;
    });

    if (box.empty()) box = stationBox;
    const double M = plot_margin;
    const double topRoom = M + 28, bottomRoom = M + 44;  // the title above, the scale bar below
    double scale = 1;
    double bw = box.empty() ? 0 : box.x1 - box.x0, bh = box.empty() ? 0 : box.y1 - box.y0;
    if (opt.scale > 0) {
        // Page units per metre at 1:N: pixels at png_dpi, or points.
        double perInch = png ? png_dpi : 72.0;
        scale = perInch / 0.0254 / opt.scale;
        sc.width = std::max(480.0, std::ceil(bw * scale + 2 * M + kKeyWidth));
        sc.height = std::max(360.0, std::ceil(bh * scale + topRoom + bottomRoom));
        if (sc.width > kMaxPage || sc.height > kMaxPage) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "at 1:%g the page would be %.0f by %.0f %s; the largest is %.0f", opt.scale,
                          sc.width, sc.height, png ? "pixels" : "points", kMaxPage);
            err = buf;
            return false;
        }
    }
    const double W = sc.width, H = sc.height;
    const double top = topRoom, bottom = H - bottomRoom, left = M, right = W - M - kKeyWidth;
    if (opt.scale <= 0 && !box.empty()) {
        double aw = right - left, ah = bottom - top;
        if (bw <= 0 && bh <= 0) scale = 1;
        else if (bw <= 0) scale = ah / bh;
        else if (bh <= 0) scale = aw / bw;
        else scale = std::min(aw / bw, ah / bh);
    }
    double ox = (left + right) / 2, oy = (top + bottom) / 2;
    if (!box.empty()) {
        ox -= scale * (box.x0 + box.x1) / 2;
        oy -= scale * (box.y0 + box.y1) / 2;
    }
    auto page = [&](P2 p) { return P2{ox + scale * p.x, oy + scale * p.y}; };
    // Stations far from the legs fall outside the fit; keep them off the title and the key.
    sc.clip = {M / 2, top - 16, right - M / 2 + 8, bottom - top + 32, 0, 0, 0, false, false};

    auto push = [](Stroke &s, P2 a, P2 b) {
        s.seg.insert(s.seg.end(), {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                                   static_cast<float>(b.y)});
    };
    Stroke wallStroke{"walls", 0.55, 0.55, 0.55, 0.8, false, {}};
    wallStroke.seg.reserve(4 * wallCount);
    walls([&](P2 a, P2 b) { push(wallStroke, page(a), page(b)); });
    sc.segments += wallCount;
    sc.strokes.push_back(std::move(wallStroke));

    // Legs in colour bands by height; splays thin; surface legs dashed green.
    constexpr int bands = 24;
    const double zspan = zmax > zmin ? zmax - zmin : 1;
    std::vector<Stroke> legStrokes;
    for (int kind = 0; kind < 2; ++kind)
        for (int band = 0; band < bands; ++band) {
            double r, g, b;
            depth_colour((band + 0.5) / bands, r, g, b);
            legStrokes.push_back({"legs", r, g, b, kind == 0 ? 0.6 : 1.6, false, {}});
        }
    legStrokes.push_back({"legs", 0.1, 0.65, 0.1, 1.2, true, {}});
    for (size_t l = 0; l < m.legCount(); ++l) {
        uint8_t f = m.legFlags[l];
        if (!drawn(f)) continue;
        const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
        size_t k;
        if (f & model::kLegSurface) {
            k = legStrokes.size() - 1;
        } else {
            double t = ((a.z + b.z) / 2 - zmin) / zspan;
            int band = std::clamp(static_cast<int>(t * bands), 0, bands - 1);
            k = static_cast<size_t>(((f & model::kLegSplay) ? 0 : bands) + band);
        }
        push(legStrokes[k], page(project(a)), page(project(b)));
        ++sc.segments;
    }
    for (Stroke &s : legStrokes)
        if (!s.seg.empty()) sc.strokes.push_back(std::move(s));

    // Stations as dots.
    size_t named = 0;
    for (uint32_t s = 0; s < m.stationCount(); ++s)
        if (m.stationName[s] != model::kNone) {
            P2 p = page(project(m.positions[s]));
            sc.dots.push_back(static_cast<float>(p.x));
            sc.dots.push_back(static_cast<float>(p.y));
            ++named;
        }
    sc.dotRadius = named > 5000 ? 0.7 : 1.4;

    Taken taken;
    Measure measure;
    // Labels that fit without covering another: entrances and fixed points first, then the
    // stations of shallower surveys; the rest are left out.
    if (opt.labels) {
        std::vector<uint32_t> order;
        for (uint32_t s = 0; s < m.stationCount(); ++s)
            if (m.stationName[s] != model::kNone && !m.stationNameOf(s).empty()) order.push_back(s);
        auto rank = [&](uint32_t s) {
            bool key = (m.stationFlags[s] & (kEntrance | kFixed)) != 0;
            return std::make_pair(key ? 0u : 1u, m.surveys[m.stationSurvey[s]].depth);
        };
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
        const Rect &c = sc.clip;
        for (uint32_t s : order) {
            P2 p = page(project(m.positions[s]));
            if (!(p.x >= c.x && p.x <= c.x + c.w && p.y >= c.y && p.y <= c.y + c.h)) continue;
            std::string text = printable_utf8(m.stationNameOf(s));
            double w, asc, desc;
            measure.extents(text, kLabelSize, w, asc, desc);
            // Right above, left above, right below, left below the dot.
            const P2 at[] = {{p.x + 3, p.y - 3}, {p.x - 3 - w, p.y - 3}, {p.x + 3, p.y + 3 + asc}, {p.x - 3 - w, p.y + 3 + asc}};
            for (const P2 &q : at) {
                Rect b{q.x, q.y - asc, w, asc + desc, 0, 0, 0, false, false};
                if (b.x < c.x || b.y < c.y || b.x + b.w > c.x + c.w || b.y + b.h > c.y + c.h) continue;
                if (!taken.free(b)) continue;
                taken.take(b);
                sc.texts.push_back({q.x, q.y, kLabelSize, std::move(text), 0.2, 0.2, 0.2, true});
                break;
            }
        }
    }

    // Title and view.
    std::string caption = printable_utf8(opt.title);
    caption += opt.elevation ? (m.extendedElevation ? "  -  extended elevation" : "  -  elevation looking north")
                             : "  -  plan";
    sc.texts.push_back({M, M + 6, 18, caption, 0, 0, 0, false});

    // Scale bar of a round length, about a fifth of the drawing's width.
    double metres = nice_length((right - left) / 5 / scale);
    double bar = metres * scale;
    double bx = M, by = H - M - 10;
    for (int i = 0; i < 4; ++i) sc.rects.push_back({bx + i * bar / 4, by - 6, bar / 4, 6, 0, 0, 0, i % 2 == 0, true});
    std::string barText = number(metres) + " m";
    if (opt.scale > 0) barText += "   scale 1:" + number(opt.scale);
    sc.texts.push_back({bx + bar + 8, by, 12, barText, 0, 0, 0, false});

    // Depth key: the colour bands with the heights they stand for.
    if (zmin <= zmax) {
        double kx = W - M - kKeyWidth + 16, ky = top + 18, kh = std::min(240.0, bottom - top - 24), kw = 12;
        sc.texts.push_back({kx - 2, ky - 8, 10, "height", 0, 0, 0, false});
        for (int band = 0; band < bands; ++band) {
            double r, g, b;
            depth_colour((band + 0.5) / bands, r, g, b);
            double y = ky + kh - (band + 1) * kh / bands;
            sc.rects.push_back({kx, y, kw, kh / bands + 0.2, r, g, b, true, false});
        }
        sc.rects.push_back({kx, ky, kw, kh, 0, 0, 0, false, true});
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f m", zmax);
        sc.texts.push_back({kx + kw + 4, ky + 4, 9, buf, 0, 0, 0, false});
        std::snprintf(buf, sizeof buf, "%.0f m", (zmin + zmax) / 2);
        sc.texts.push_back({kx + kw + 4, ky + kh / 2 + 3, 9, buf, 0, 0, 0, false});
        std::snprintf(buf, sizeof buf, "%.0f m", zmin);
        sc.texts.push_back({kx + kw + 4, ky + kh + 3, 9, buf, 0, 0, 0, false});
    }

    if (!opt.elevation) {
        double ax = W - M - 12, ay = M + 14;
        sc.arrow = {{ax, ay - 14}, {ax + 7, ay + 12}, {ax, ay + 6}, {ax - 7, ay + 12}};
        sc.texts.push_back({ax - 4, ay - 18, 12, "N", 0, 0, 0, false});
    }
    if (sc.segments == 0 && sc.dots.empty()) sc.texts.push_back({W / 2 - 40, H / 2, 14, "no survey data", 0, 0, 0, false});
    return true;
}

// ---- PNG: our rasteriser for strokes and dots, cairo for dashes, text and the furniture ----

void DrawPng(const Scene &sc, cairo_t *cr, cairo_surface_t *image,
             const std::function<void(uint64_t, uint64_t)> &progress) {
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

// ---- SVG and PDF of our own: labels stay text, each stroke style is one path ----
//
// DrawVector walks the page in drawing order; each format says what it is told in its own words.

bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

template <class Out>
bool DrawVector(const Scene &sc, Out &o, const std::function<void(uint64_t, uint64_t)> &progress) {
    o.begin(sc);
    uint64_t done = 0;
    const char *open = nullptr;
    for (const Stroke &s : sc.strokes) {
        if (!open || std::string_view(open) != s.group) {
            o.group(open, s.group);
            open = s.group;
        }
        o.beginStroke(s);
        for (size_t i = 0; i + 3 < s.seg.size(); i += 4) {
            // A station with no position leaves nothing a reader would accept.
            if (Finite(s.seg[i], s.seg[i + 1]) && Finite(s.seg[i + 2], s.seg[i + 3]))
                o.segment(s.seg[i], s.seg[i + 1], s.seg[i + 2], s.seg[i + 3]);
            if ((++done & 0xffff) == 0 && progress) progress(done, sc.segments);
        }
        o.endStroke(s);
    }
    o.group(open, "stations");
    o.beginDots(sc.dotRadius);
    for (size_t i = 0; i + 1 < sc.dots.size(); i += 2)
        if (Finite(sc.dots[i], sc.dots[i + 1])) o.dot(sc.dots[i], sc.dots[i + 1]);
    o.endDots();
    o.beginLabels();
    for (const Text &t : sc.texts)
        if (t.label) o.label(t);
    o.furniture();
    for (const Rect &r : sc.rects) o.rect(r);
    if (!sc.arrow.empty()) o.arrow(sc.arrow);
    for (const Text &t : sc.texts)
        if (!t.label) o.caption(t);
    return o.end();
}

class SvgOut {
public:
    explicit SvgOut(FILE *f) : f_(f) { buf_.reserve(1 << 20); }
    ~SvgOut() { flush(); }

    void begin(const Scene &sc) {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
        num(sc.width);
        put("pt\" height=\"");
        num(sc.height);
        put("pt\" viewBox=\"0 0 ");
        num(sc.width);
        put(" ");
        num(sc.height);
        put("\">\n<defs><clipPath id=\"drawing\"><rect x=\"");
        num(sc.clip.x);
        put("\" y=\"");
        num(sc.clip.y);
        put("\" width=\"");
        num(sc.clip.w);
        put("\" height=\"");
        num(sc.clip.h);
        put("\"/></clipPath></defs>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
        put("<g clip-path=\"url(#drawing)\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n");
    }
    void group(const char *previous, const char *name) {
        if (previous) put("</g>\n");
        put("<g id=\"");
        put(name);
        put("\">");
        if (std::string_view(name) != "stations") put("\n");
    }
    void beginStroke(const Stroke &s) {
        put("<path stroke=\"");
        colour(s.r, s.g, s.b);
        put("\" stroke-width=\"");
        num(s.width);
        if (s.dashed) put("\" stroke-dasharray=\"6 4");
        put("\" d=\"");
    }
    void segment(float x0, float y0, float x1, float y1) {
        put("M");
        num(x0);
        put(" ");
        num(y0);
        put("L");
        num(x1);
        put(" ");
        num(y1);
    }
    void endStroke(const Stroke &) { put("\"/>\n"); }
    void beginDots(double radius) {
        put("<path stroke=\"#000000\" stroke-width=\"");
        num(2 * radius);
        put("\" d=\"");
    }
    void dot(float x, float y) {
        put("M");
        num(x);
        put(" ");
        num(y);
        put("h0");
    }
    void endDots() { put("\"/></g>\n"); }
    void beginLabels() {
        put("<g id=\"labels\" font-family=\"sans-serif\" font-size=\"");
        num(kLabelSize);
        put("\" fill=\"#333333\" stroke=\"none\">\n");
    }
    void label(const Text &t) {
        put("<text x=\"");
        num(t.x);
        put("\" y=\"");
        num(t.y);
        put("\">");
        text(t.text);
        put("</text>\n");
    }
    void furniture() { put("</g>\n</g>\n<g id=\"furniture\" font-family=\"sans-serif\">\n"); }
    void rect(const Rect &r) {
        put("<rect x=\"");
        num(r.x);
        put("\" y=\"");
        num(r.y);
        put("\" width=\"");
        num(r.w);
        put("\" height=\"");
        num(r.h);
        put("\" fill=\"");
        if (r.fill)
            colour(r.r, r.g, r.b);
        else
            put("none");
        put(r.stroke ? "\" stroke=\"#000000\"/>\n" : "\"/>\n");
    }
    void arrow(const std::vector<P2> &a) {
        put("<path fill=\"#000000\" d=\"M");
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) put("L");
            num(a[i].x);
            put(" ");
            num(a[i].y);
        }
        put("Z\"/>\n");
    }
    void caption(const Text &t) {
        put("<text x=\"");
        num(t.x);
        put("\" y=\"");
        num(t.y);
        put("\" font-size=\"");
        num(t.size);
        put("\">");
        text(t.text);
        put("</text>\n");
    }
    bool end() {
        put("</g>\n</svg>\n");
        flush();
        return ok_;
    }

private:
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() > (1 << 20)) flush();
    }
    void num(double v) { pdf::AppendNumber(buf_, v); }
    void text(std::string_view s) {
        for (char c : s) {
            switch (c) {
            case '&': buf_ += "&amp;"; break;
            case '<': buf_ += "&lt;"; break;
            case '>': buf_ += "&gt;"; break;
            case '"': buf_ += "&quot;"; break;
            default: buf_ += c;
            }
        }
    }
    void colour(double r, double g, double b) {
        char h[8];
        std::snprintf(h, sizeof h, "#%02x%02x%02x", static_cast<int>(std::lround(r * 255)),
                      static_cast<int>(std::lround(g * 255)), static_cast<int>(std::lround(b * 255)));
        buf_ += h;
    }
    void flush() {
        if (ok_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        buf_.clear();
    }
    FILE *f_;
    std::string buf_;
    bool ok_ = true;
};

// The same page as PDF operators: one path per stroke style ("m l ... S"), the clip as
// "re W n", text in Helvetica set upright again inside the page's flipped space.
class PdfOut {
public:
    PdfOut(FILE *f, const Scene &sc) : p_(f, sc.width, sc.height) {}

    void begin(const Scene &sc) {
        p_.put("1 1 1 rg 0 0 ");
        p_.num(sc.width);
        p_.put(" ");
        p_.num(sc.height);
        p_.put(" re f\n1 J 1 j\nq ");
        p_.num(sc.clip.x);
        p_.put(" ");
        p_.num(sc.clip.y);
        p_.put(" ");
        p_.num(sc.clip.w);
        p_.put(" ");
        p_.num(sc.clip.h);
        p_.put(" re W n\n");
    }
    void group(const char *, const char *) {}
    void beginStroke(const Stroke &s) {
        colour(s.r, s.g, s.b, "RG ");
        p_.num(s.width);
        p_.put(s.dashed ? " w [6 4] 0 d\n" : " w [] 0 d\n");
    }
    void segment(float x0, float y0, float x1, float y1) {
        p_.num(x0);
        p_.put(" ");
        p_.num(y0);
        p_.put(" m ");
        p_.num(x1);
        p_.put(" ");
        p_.num(y1);
        p_.put(" l\n");
    }
    void endStroke(const Stroke &) { p_.put("S\n"); }
    void beginDots(double radius) {
        p_.put("0 0 0 RG [] 0 d ");
        p_.num(2 * radius);
        p_.put(" w\n");
    }
    // A dot is a stroke of no length with round ends, which PDF paints as a disc.
    void dot(float x, float y) {
        p_.num(x);
        p_.put(" ");
        p_.num(y);
        p_.put(" m ");
        p_.num(x);
        p_.put(" ");
        p_.num(y);
        p_.put(" l\n");
    }
    void endDots() { p_.put("S\n"); }
    void beginLabels() {}
    void label(const Text &t) { text(t); }
    void furniture() { p_.put("Q\n1 w [] 0 d\n"); }
    void rect(const Rect &r) {
        if (r.fill) colour(r.r, r.g, r.b, "rg ");
        if (r.stroke) p_.put("0 0 0 RG ");
        p_.num(r.x);
        p_.put(" ");
        p_.num(r.y);
        p_.put(" ");
        p_.num(r.w);
        p_.put(" ");
        p_.num(r.h);
        p_.put(r.fill && r.stroke ? " re B\n" : r.fill ? " re f\n" : " re S\n");
    }
    void arrow(const std::vector<P2> &a) {
        p_.put("0 0 0 rg ");
        for (size_t i = 0; i < a.size(); ++i) {
            p_.num(a[i].x);
            p_.put(" ");
            p_.num(a[i].y);
            p_.put(i ? " l " : " m ");
        }
        p_.put("h f\n");
    }
    void caption(const Text &t) { text(t); }
    bool end() { return p_.finish(); }

private:
    void colour(double r, double g, double b, const char *op) {
        p_.num(r);
        p_.put(" ");
        p_.num(g);
        p_.put(" ");
        p_.num(b);
        p_.put(" ");
        p_.put(op);
    }
    void text(const Text &t) {
        p_.put("BT /F1 ");
        p_.num(t.size);
        p_.put(" Tf ");
        colour(t.r, t.g, t.b, "rg 1 0 0 -1 ");
        p_.num(t.x);
        p_.put(" ");
        p_.num(t.y);
        p_.put(" Tm ");
        p_.text(t.text);
        p_.put(" Tj ET\n");
    }
    pdf::Page p_;
};

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

PictureFormat PictureFormatOf(const std::string &name) {
    if (ends_with(name, ".png")) return PictureFormat::Png;
    if (ends_with(name, ".svg")) return PictureFormat::Svg;
    if (ends_with(name, ".pdf")) return PictureFormat::Pdf;
    return PictureFormat::Unknown;
}

bool PlotModel(std::unique_ptr<model::Model> m, const PlotOptions &opt, PictureFormat format, FILE *out,
               std::string &err, const std::function<void(uint64_t, uint64_t)> &progress) {
    Scene sc;
    if (!Build(*m, opt, format == PictureFormat::Png, sc, err)) return false;
    // The page holds all it needs: the model's memory goes back before drawing.
    m.reset();
    bool ok = true;
    if (format == PictureFormat::Svg) {
        SvgOut o(out);
        ok = DrawVector(sc, o, progress);
        if (!ok) err = "cannot write the picture";
    } else if (format == PictureFormat::Pdf) {
        PdfOut o(out, sc);
        ok = DrawVector(sc, o, progress);
        if (!ok) err = "cannot write the picture";
    } else {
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
            ok = false;
        }
    }
    // Hand back the font caches that cairo and fontconfig keep for the life of the process,
    // so that leak checkers see only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
    return ok;
}

namespace {

struct PlotCommandOptions {
    Input in;
    std::string out;
    bool elevation = false, plan = false, labels = false, noSurface = false, noSplays = false;
    std::string scale;
};

int RunPlot(const PlotCommandOptions &o) {
    PictureFormat format = PictureFormatOf(o.out);
    PlotOptions opt;
    if (!o.scale.empty()) {
        // 1:N, or N alone.
        std::string n = o.scale.rfind("1:", 0) == 0 ? o.scale.substr(2) : o.scale;
        char *end = nullptr;
        opt.scale = std::strtod(n.c_str(), &end);
        if (n.empty() || *end != '\0' || !(opt.scale >= 1) || !std::isfinite(opt.scale)) {
            Fail("plot: --scale: not a scale such as 1:500: " + o.scale);
            return 2;
        }
    }
    if (!NotTheInput(o.out, o.in)) return 1;
    std::unique_ptr<model::Model> m = LoadInput(o.in, true);
    if (!m) return 1;
    if (!m->status.complete) return Fail(StoppedAt(o.in.shown(), m->status)), 1;
    if (NoSurveyData(m->version, m->items.total())) return Fail(o.in.shown() + ": holds no survey data"), 1;
    if (!o.in.survey.empty() && m->legCount() == 0 && m->items.labels == 0)
        return Fail(o.in.shown() + ": no survey \"" + o.in.survey + "\" in the file"), 1;
    // An extended elevation is drawn as one unless a plan is asked for.
    opt.elevation = o.elevation || (m->extendedElevation && !o.plan);
    opt.labels = o.labels;
    opt.surface = !o.noSurface;
    opt.splays = !o.noSplays;
    opt.title = m->title;
    output::File file(o.out);
    if (!OpenOutput(file, o.in)) return 1;
    std::string err;
    Progress progress("drawing " + o.in.shown(), m->legCount(), Progress::Unit::Items);
    if (!PlotModel(std::move(m), opt, format, file.stream(), err,
                   [&](uint64_t done, uint64_t total) { progress.update(done, total); })) {
        // A failed write says why in the system's words.
        if (int e = file.writeError()) err = "cannot write: " + output::Words(e);
        return Fail(ShownOutput(o.out) + ": " + err), 1;
    }
    progress.done();
    if (!file.commit(err)) return Fail(err), 1;
    return 0;
}

}  // namespace

Command AddPlot(CLI::App &app) {
    auto o = std::make_shared<PlotCommandOptions>();
    CLI::App *sub = app.add_subcommand("plot", "Draw a survey as a picture (.svg, .png or .pdf)");
    AddInput(sub, o->in, "Survey file");
    sub->add_option("OUT", o->out, "Picture to write; its ending (.svg, .png, .pdf) picks the format")
        ->required()
        ->check([](const std::string &name) {
            return PictureFormatOf(name) == PictureFormat::Unknown ? "unknown picture format: use .svg, .png or .pdf"
                                                                   : "";
        });
    auto *elev = sub->add_flag("--elevation", o->elevation, "Side view looking north instead of plan");
    sub->add_flag("--plan", o->plan, "Plan, also of an extended elevation")->excludes(elev);
    sub->add_flag("--labels", o->labels, "Write station names where they fit: entrances and fixed points first");
    sub->add_flag("--no-surface", o->noSurface, "Leave out surface legs");
    sub->add_flag("--no-splays", o->noSplays, "Leave out splay legs");
    sub->add_option("--scale", o->scale,
                    "Draw at this scale, e.g. 1:500, on a page of the size it needs (PNG at 96 pixels an inch)");
    return {sub, [o] { return RunPlot(*o); }};
}

}  // namespace survey
