/*
 * Places labels greedily: stations are sorted by importance, and each tries four spots around its
 * dot and takes the first that lies inside the clip and clear of the labels placed before it. A
 * placed label is not moved again, so the sort decides who wins a crowded spot. Measure gives a
 * text's size, Taken remembers the accepted boxes, and the scene receives each text at its
 * baseline.
 */
#include "plot_labels.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "names.h"

namespace survey::plot {

namespace {


// Measures text in the font the pictures use.
class Measure {
public:
    // Nothing is drawn on the one-pixel surface; cairo needs a context to measure in. The font
    // face must stay the one the PNG is drawn with, or the boxes would not fit the names.
    Measure() {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cr_ = cairo_create(surface_);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~Measure() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    Measure(const Measure &) = delete;
    Measure &operator=(const Measure &) = delete;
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
    // Boxes that overlap share a cell, as take lists a box in every cell it touches. Boxes that
    // only share an edge count as free.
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
    // floor, not a plain cast, which would put -1 and 1 in the same cell 0. A box from x = 30 to
    // 70 covers cells 0 to 2.
    static int64_t cell(double v) { return static_cast<int64_t>(std::floor(v / 32)); }
    // The cast to 32 bits keeps the sign bits of a negative y out of the half that holds x.
    static uint64_t key(int64_t x, int64_t y) { return (static_cast<uint64_t>(x) << 32) ^ static_cast<uint32_t>(y); }
    std::vector<Rect> boxes_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

}  // namespace

void PlaceLabels(const model::Model &m, const std::function<P2(const img_point &)> &toPage, Scene &sc) {
    Taken taken;
    Measure measure;
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < m.stationCount(); ++s)
        if (m.stationName[s] != model::kNone && !m.nameEmpty(m.stationName[s])) order.push_back(s);
    auto rank = [&](uint32_t s) {
        bool key = (m.stationFlags[s] & (model::kStationEntrance | model::kStationFixed)) != 0;
        // Pairs compare by their first member first: an entrance at depth 5, (0, 5), goes before a
        // plain station at depth 1, (1, 1).
        return std::make_pair(key ? 0u : 1u, m.surveys[m.stationSurvey[s]].depth);
    };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    const Rect &c = sc.clip;
    // A name too long for any page is measured as its last levels.
    model::NameText names(m, model::kShownNameMax);
    for (uint32_t s : order) {
        P2 p = toPage(m.positions[s]);
        // Put as a negation so that a NaN position is skipped too.
        if (!(p.x >= c.x && p.x <= c.x + c.w && p.y >= c.y && p.y <= c.y + c.h)) continue;
        std::string text = PrintableUtf8(names.station(s));
        double w, asc, desc;
        measure.extents(text, kLabelSize, w, asc, desc);
        // Right above, left above, right below, left below the dot.
        const P2 at[] = {{p.x + 3, p.y - 3}, {p.x - 3 - w, p.y - 3}, {p.x + 3, p.y + 3 + asc}, {p.x - 3 - w, p.y + 3 + asc}};
        for (const P2 &q : at) {
            // q is the left end of the baseline, so the box starts an ascent higher: for a dot at
            // (100, 100), ascent 9 and descent 2, the first try has its baseline at 97 and covers
            // 88 to 99.
            Rect b{q.x, q.y - asc, w, asc + desc, 0, 0, 0, false, false};
            if (b.x < c.x || b.y < c.y || b.x + b.w > c.x + c.w || b.y + b.h > c.y + c.h) continue;
            if (!taken.free(b)) continue;
            taken.take(b);
            // text can be moved from inside the loop only because the break follows.
            sc.texts.push_back({q.x, q.y, kLabelSize, std::move(text), 0.2, 0.2, 0.2, true});
            break;
        }
    }
}

}  // namespace survey::plot
