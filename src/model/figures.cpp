#include "figures.h"

#include <algorithm>
#include <cmath>

namespace model::detail {

namespace {

using Pt = std::pair<double, double>;

double cross(const Pt &o, const Pt &a, const Pt &b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

double dist2(const Pt &a, const Pt &b) {
    double dx = a.first - b.first, dy = a.second - b.second;
    return dx * dx + dy * dy;
}

// Drops the points strictly inside the octagon of the extreme points, which cannot be on the
// hull: for the stations of a cave that is most of them, and the sort below gets cheaper.
void dropInterior(std::vector<Pt> &pts) {
    if (pts.size() < 64) return;
    size_t ext[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Outward directions in counter-clockwise order: -x, -(x+y), -y, x-y, x, x+y, y, y-x.
    auto score = [](const Pt &p, int k) {
        switch (k) {
        case 0: return -p.first;
        case 1: return -(p.first + p.second);
        case 2: return -p.second;
        case 3: return p.first - p.second;
        case 4: return p.first;
        case 5: return p.first + p.second;
        case 6: return p.second;
        default: return p.second - p.first;
        }
    };
    for (size_t i = 1; i < pts.size(); ++i)
        for (int k = 0; k < 8; ++k)
            if (score(pts[i], k) > score(pts[ext[k]], k)) ext[k] = i;
    std::vector<Pt> poly;
    for (size_t k : ext)
        if (poly.empty() || pts[k] != poly.back()) poly.push_back(pts[k]);
    while (poly.size() > 1 && poly.front() == poly.back()) poly.pop_back();
    if (poly.size() < 3) return;
    auto inside = [&](const Pt &p) {
        for (size_t i = 0; i < poly.size(); ++i)
            if (cross(poly[i], poly[(i + 1) % poly.size()], p) <= 0) return false;
        return true;
    };
    pts.erase(std::remove_if(pts.begin(), pts.end(), inside), pts.end());
}

// The convex hull in counter-clockwise order without collinear points (monotone chain).
std::vector<Pt> hullOf(std::vector<Pt> &pts, std::vector<Pt> &h) {
    dropInterior(pts);
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    h.resize(2 * pts.size());
    size_t k = 0;
    for (const Pt &p : pts) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p) <= 0) --k;
        h[k++] = p;
    }
    for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    return std::vector<Pt>(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(k - 1));
}

// Rotating calipers over a convex polygon in counter-clockwise order.
double diameterOfHull(const std::vector<Pt> &h) {
    size_t n = h.size();
    if (n < 2) return 0;
    if (n == 2) return std::sqrt(dist2(h[0], h[1]));
    double best = 0;
    size_t j = 1;
    for (size_t i = 0; i < n; ++i) {
        size_t ni = (i + 1) % n;
        while (std::fabs(cross(h[i], h[ni], h[(j + 1) % n])) > std::fabs(cross(h[i], h[ni], h[j]))) j = (j + 1) % n;
        best = std::max({best, dist2(h[i], h[j]), dist2(h[ni], h[j])});
    }
    return std::sqrt(best);
}

void addStation(Figures &f, bool first, const img_point &p) {
    if (first) {
        f.min = f.max = p;
        f.zMin = f.zMax = p.z;
        return;
    }
    f.min = {std::min(f.min.x, p.x), std::min(f.min.y, p.y), std::min(f.min.z, p.z)};
    f.max = {std::max(f.max.x, p.x), std::max(f.max.y, p.y), std::max(f.max.z, p.z)};
    f.zMin = f.min.z;
    f.zMax = f.max.z;
}

// Adds one set of figures to another; has tells whether each side has stations.
void merge(Figures &to, bool &toHas, const Figures &from, bool fromHas) {
    to.length += from.length;
    to.splayLength += from.splayLength;
    to.surfaceLength += from.surfaceLength;
    to.duplicateLength += from.duplicateLength;
    if (!fromHas) return;
    addStation(to, !toHas, from.min);
    addStation(to, false, from.max);
    toHas = true;
}

constexpr size_t kFewPoints = 24;

}  // namespace

double Diameter(std::vector<std::pair<double, double>> &pts) {
    std::vector<Pt> scratch;
    return diameterOfHull(hullOf(pts, scratch));
}

void ComputeFigures(Model &m) {
    const size_t T = m.surveys.size();
    for (Survey &s : m.surveys) {
        s.stations = s.legs = 0;
        s.figures = Figures{};
    }
    // Each survey's own stations and legs.
    std::vector<Figures> own(T);
    std::vector<uint32_t> ownStations(T, 0);
    std::vector<uint32_t> start(T + 1, 0);
    for (size_t i = 0; i < m.stationCount(); ++i) {
        uint32_t t = m.stationSurvey[i];
        addStation(own[t], ownStations[t] == 0, m.positions[i]);
        ++ownStations[t];
        ++start[t + 1];
    }
    for (size_t t = 0; t < T; ++t) start[t + 1] += start[t];
    std::vector<uint32_t> order(m.stationCount());
    {
        std::vector<uint32_t> at(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < m.stationCount(); ++i) order[at[m.stationSurvey[i]]++] = i;
    }
    for (size_t l = 0; l < m.legCount(); ++l) {
        Survey &s = m.surveys[m.legSurvey[l]];
        ++s.legs;
        double len = m.legLength(static_cast<uint32_t>(l));
        uint8_t f = m.legFlags[l];
        Figures &o = own[m.legSurvey[l]];
        if (f & kLegSplay) o.splayLength += len;
        if (f & kLegSurface) o.surfaceLength += len;
        if (f & kLegDuplicate) o.duplicateLength += len;
        if (!(f & (kLegSplay | kLegSurface | kLegDuplicate))) o.length += len;
    }

    // Children have higher indices than their parents: going down the indices, each survey
    // takes in its children's totals and the hull points they pass up.
    std::vector<std::vector<Pt>> hulls(T);
    std::vector<Pt> pts, scratch;
    for (size_t t = T; t-- > 0;) {
        Survey &s = m.surveys[t];
        bool has = false;
        merge(s.figures, has, own[t], ownStations[t] != 0);
        s.stations += ownStations[t];
        pts.clear();
        for (uint32_t k = start[t]; k < start[t + 1]; ++k) {
            const img_point &p = m.positions[order[k]];
            // A text file can spell out an infinite coordinate, which has no place on a hull.
            if (std::isfinite(p.x) && std::isfinite(p.y)) pts.emplace_back(p.x, p.y);
        }
        for (uint32_t c : s.children) {
            Survey &cs = m.surveys[c];
            s.legs += cs.legs;
            merge(s.figures, has, cs.figures, cs.stations != 0);
            s.stations += cs.stations;
            pts.insert(pts.end(), hulls[c].begin(), hulls[c].end());
            std::vector<Pt>().swap(hulls[c]);
        }
        if (pts.size() <= kFewPoints) {
            // A handful of points: every pair is cheaper than a hull, and the points go up
            // to the parent as they are.
            double best = 0;
            for (size_t a = 0; a < pts.size(); ++a)
                for (size_t b = a + 1; b < pts.size(); ++b) best = std::max(best, dist2(pts[a], pts[b]));
            s.figures.horizontalExtent = std::sqrt(best);
            hulls[t] = pts;
        } else {
            hulls[t] = hullOf(pts, scratch);
            s.figures.horizontalExtent = diameterOfHull(hulls[t]);
        }
    }
}

}  // namespace model::detail
