#include "plot_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "plot_labels.h"
#include "utf8.h"

namespace survey::plot {

namespace {

constexpr double kKeyWidth = 64;   // room on the right for the depth key
constexpr double kMaxPage = 20000; // the largest page side, in pixels or points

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

// Blue for the deepest legs through green to red for the highest: always saturated, so the
// legs stand apart from the black and grey of stations, walls and the page furniture.
void depthColour(double t, double &r, double &g, double &b) {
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

double niceLength(double raw) {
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

}  // namespace

std::string PrintableUtf8(std::string_view s) {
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

bool BuildScene(const model::Model &m, const PlotOptions &opt, bool png, Scene &sc, std::string &err) {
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
                const std::array<double, 4> lrud = m.lrud(run[i]);
                double l = std::max(0.0, lrud[0]), r = std::max(0.0, lrud[1]);
                double u = std::max(0.0, lrud[2]), d = std::max(0.0, lrud[3]);
                P2 pl, pr;
                if (opt.elevation) {
                    pl = project({p.x, p.y, p.z + u});
                    pr = project({p.x, p.y, p.z - d});
                } else {
                    double dx = b.x - a.x, dy = b.y - a.y, n = std::sqrt(dx * dx + dy * dy);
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
    const double M = kPlotMargin;
    const double topRoom = M + 28, bottomRoom = M + 44;  // the title above, the scale bar below
    double scale = 1;
    double bw = box.empty() ? 0 : box.x1 - box.x0, bh = box.empty() ? 0 : box.y1 - box.y0;
    if (opt.scale > 0) {
        // Page units per metre at 1:N: pixels at kPngDpi, or points.
        double perInch = png ? kPngDpi : 72.0;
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
            depthColour((band + 0.5) / bands, r, g, b);
            legStrokes.push_back({"legs", r, g, b, kind == 0 ? 0.6 : 1.6, false, {}});
        }
    legStrokes.push_back({"legs", 0.1, 0.65, 0.1, 1.2, true, {}});
    // Each leg's style first, so that every style's segments are reserved at once: a million
    // legs grown piece by piece were copied over and over.
    constexpr uint8_t kNotDrawn = 0xff;
    std::vector<uint8_t> style(m.legCount(), kNotDrawn);
    std::vector<size_t> count(legStrokes.size());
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
        style[l] = static_cast<uint8_t>(k);
        ++count[k];
    }
    for (size_t k = 0; k < legStrokes.size(); ++k) legStrokes[k].seg.reserve(4 * count[k]);
    for (size_t l = 0; l < m.legCount(); ++l) {
        if (style[l] == kNotDrawn) continue;
        const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
        push(legStrokes[style[l]], page(project(a)), page(project(b)));
        ++sc.segments;
    }
    for (Stroke &s : legStrokes)
        if (!s.seg.empty()) sc.strokes.push_back(std::move(s));

    // Stations as dots.
    size_t named = 0;
    sc.dots.reserve(2 * m.stationCount());
    for (uint32_t s = 0; s < m.stationCount(); ++s)
        if (m.stationName[s] != model::kNone) {
            P2 p = page(project(m.positions[s]));
            sc.dots.push_back(static_cast<float>(p.x));
            sc.dots.push_back(static_cast<float>(p.y));
            ++named;
        }
    sc.dotRadius = named > 5000 ? 0.7 : 1.4;

    if (opt.labels) PlaceLabels(m, [&](const img_point &p) { return page(project(p)); }, sc);

    // Title and view.
    std::string caption = PrintableUtf8(opt.title);
    caption += opt.elevation ? (m.extendedElevation ? "  -  extended elevation" : "  -  elevation looking north")
                             : "  -  plan";
    sc.texts.push_back({M, M + 6, 18, caption, 0, 0, 0, false});

    // Scale bar of a round length, about a fifth of the drawing's width.
    double metres = niceLength((right - left) / 5 / scale);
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
            depthColour((band + 0.5) / bands, r, g, b);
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

}  // namespace survey::plot
