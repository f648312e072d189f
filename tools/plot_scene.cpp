#include "plot_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "parallel.h"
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
    void add(const Box &o) {
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
    bool empty() const { return x0 > x1; }
};

// Whether a point has a place on the page: a station of a text file may have coordinates that
// are not numbers, and its legs and walls then leave nothing a reader of any format would take.
// The page holds every leg end and wall the bounds hold, so the scene alone leaves these out.
bool Placed(P2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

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

bool BuildScene(const model::Model &m, const PlotOptions &opt, bool png, Scene &sc, std::string &err,
                unsigned parts) {
    auto project = [&](const img_point &p) -> P2 { return opt.elevation ? P2{p.x, -p.z} : P2{p.x, -p.y}; };
    auto drawn = [&](uint8_t flags) {
        if (!opt.surface && (flags & model::kLegSurface)) return false;
        if (!opt.splays && (flags & model::kLegSplay)) return false;
        return true;
    };

    // Passage walls: at each cross-section a line across the passage (plan: left to right,
    // square to the run; elevation: up to down), and the ends joined along the run. Made twice,
    // for the bounds and then on the page, rather than held: a big survey has millions. The
    // runs from `from` to `to`, which begin runs.
    auto walls = [&](size_t from, size_t to, std::vector<size_t> &run, auto &&wall) {
        size_t x = from;
        while (x < to) {
            size_t end = x;
            while (end < to && !(m.xsectFlags[end] & model::kXsectLast)) ++end;
            if (end < to) ++end;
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

    // The legs, cross-sections and stations go in parts, each on a thread of its own, and each
    // part's segments at their place in the page's order: the same page for any number of parts.
    // A part of the cross-sections begins a run.
    if (parts == 0) parts = ThreadsFor(m.legCount() + m.xsectCount() + m.stationCount(), 200000);
    std::vector<size_t> runFrom(parts + 1);
    for (size_t i = 0; i <= parts; ++i) {
        size_t x = std::max(PartStart(m.xsectCount(), parts, i), i > 0 ? runFrom[i - 1] : 0);
        while (x > 0 && x < m.xsectCount() && !(m.xsectFlags[x - 1] & model::kXsectLast)) ++x;
        runFrom[i] = x;
    }
    auto legsOf = [&](size_t i) { return std::pair{PartStart(m.legCount(), parts, i), PartStart(m.legCount(), parts, i + 1)}; };
    auto stationsOf = [&](size_t i) {
        return std::pair{PartStart(m.stationCount(), parts, i), PartStart(m.stationCount(), parts, i + 1)};
    };
    struct Part {
        Box box;
        double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
        std::vector<size_t> run;           // the cross-sections of a run that have a station
        size_t walls = 0, wallAt = 0;      // wall segments, and where the part's go
        std::vector<size_t> legs, legAt;   // the same of each leg style
        size_t named = 0, dots = 0, dotAt = 0;
    };
    std::vector<Part> part(parts);

    // The bounds, of the legs and the walls, and the range of height of the legs underground.
    RunEach(parts, [&](size_t i) {
        Part &p = part[i];
        for (auto [l, end] = legsOf(i); l < end; ++l) {
            if (!drawn(m.legFlags[l])) continue;
            const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
            p.box.add(project(a));
            p.box.add(project(b));
            if (!(m.legFlags[l] & model::kLegSurface)) {
                double z = (a.z + b.z) / 2;
                if (std::isfinite(z)) p.zmin = std::min(p.zmin, z), p.zmax = std::max(p.zmax, z);
            }
        }
        walls(runFrom[i], runFrom[i + 1], p.run, [&](P2 a, P2 b) {
            p.box.add(a);
            p.box.add(b);
            p.walls += Placed(a) && Placed(b);
        });
    });
    Box box;
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    size_t wallCount = 0;
    for (Part &p : part) {
        box.add(p.box);
        zmin = std::min(zmin, p.zmin), zmax = std::max(zmax, p.zmax);
        p.wallAt = wallCount;
        wallCount += p.walls;
    }
    // A survey of stations alone is fitted to them.
    if (box.empty())
        for (uint32_t s = 0; s < m.stationCount(); ++s)
            if (m.stationName[s] != model::kNone) box.add(project(m.positions[s]));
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

    auto put = [](std::vector<float> &seg, size_t at, P2 a, P2 b) {
        float *q = &seg[4 * at];
        q[0] = static_cast<float>(a.x), q[1] = static_cast<float>(a.y);
        q[2] = static_cast<float>(b.x), q[3] = static_cast<float>(b.y);
    };
    Stroke wallStroke{"walls", 0.55, 0.55, 0.55, 0.8, false, {}};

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
    // Each leg's style first, and each style's segments counted, so that every style's
    // segments are made at once in their place: a million legs grown piece by piece were
    // copied over and over. Stations as dots, likewise.
    constexpr uint8_t kNotDrawn = 0xff;
    std::vector<uint8_t> style(m.legCount(), kNotDrawn);
    auto dotOf = [&](uint32_t s, float &x, float &y) {
        const P2 q = page(project(m.positions[s]));
        x = static_cast<float>(q.x), y = static_cast<float>(q.y);
        return std::isfinite(x) && std::isfinite(y);
    };
    RunEach(parts, [&](size_t i) {
        Part &p = part[i];
        p.legs.assign(legStrokes.size(), 0);
        for (auto [l, end] = legsOf(i); l < end; ++l) {
            uint8_t f = m.legFlags[l];
            if (!drawn(f)) continue;
            const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
            if (!Placed(project(a)) || !Placed(project(b))) continue;
            size_t k;
            if (f & model::kLegSurface) {
                k = legStrokes.size() - 1;
            } else {
                // Clamped before the cast: a height that is not a number (a text file's "inf")
                // falls in an end band rather than overflowing int.
                const double t = ((a.z + b.z) / 2 - zmin) / zspan * bands;
                const int band = t >= bands - 1 ? bands - 1 : t > 0 ? static_cast<int>(t) : 0;
                k = static_cast<size_t>(((f & model::kLegSplay) ? 0 : bands) + band);
            }
            style[l] = static_cast<uint8_t>(k);
            ++p.legs[k];
        }
        float x, y;
        for (auto [s, end] = stationsOf(i); s < end; ++s)
            if (m.stationName[s] != model::kNone) {
                ++p.named;
                p.dots += dotOf(static_cast<uint32_t>(s), x, y);
            }
    });
    size_t named = 0, dotCount = 0;
    std::vector<size_t> legCount(legStrokes.size());
    for (Part &p : part) {
        p.legAt = legCount;
        for (size_t k = 0; k < legStrokes.size(); ++k) legCount[k] += p.legs[k];
        p.dotAt = dotCount;
        dotCount += p.dots;
        named += p.named;
    }
    for (size_t k = 0; k < legStrokes.size(); ++k) {
        legStrokes[k].seg.resize(4 * legCount[k]);
        sc.segments += legCount[k];
    }
    wallStroke.seg.resize(4 * wallCount);
    sc.segments += wallCount;
    sc.dots.resize(2 * dotCount);
    RunEach(parts, [&](size_t i) {
        Part &p = part[i];
        size_t w = p.wallAt;
        walls(runFrom[i], runFrom[i + 1], p.run, [&](P2 a, P2 b) {
            if (Placed(a) && Placed(b)) put(wallStroke.seg, w++, page(a), page(b));
        });
        for (auto [l, end] = legsOf(i); l < end; ++l) {
            if (style[l] == kNotDrawn) continue;
            const img_point &a = m.positions[m.legEnds[2 * l]], &b = m.positions[m.legEnds[2 * l + 1]];
            put(legStrokes[style[l]].seg, p.legAt[style[l]]++, page(project(a)), page(project(b)));
        }
        float *dot = sc.dots.data() + 2 * p.dotAt, x, y;
        for (auto [s, end] = stationsOf(i); s < end; ++s)
            if (m.stationName[s] != model::kNone && dotOf(static_cast<uint32_t>(s), x, y)) *dot++ = x, *dot++ = y;
    });
    sc.strokes.push_back(std::move(wallStroke));
    for (Stroke &s : legStrokes)
        if (!s.seg.empty()) sc.strokes.push_back(std::move(s));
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
