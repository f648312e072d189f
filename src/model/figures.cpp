#include "figures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

namespace model::detail {

namespace {

using Pt = std::pair<double, double>;

// A station's point in the plane with the station it came from, so that a survey can pass its
// hull up to its parent as station indices: a quarter of the memory of the points. Two are in
// order, and equal, by their points alone.
struct StationPt {
    Pt p;
    uint32_t s;
    bool operator<(const StationPt &o) const { return p < o.p; }
    bool operator==(const StationPt &o) const { return p == o.p; }
};

const Pt &pt(const Pt &p) { return p; }
const Pt &pt(const StationPt &p) { return p.p; }

double cross(const Pt &o, const Pt &a, const Pt &b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

double dist2(const Pt &a, const Pt &b) {
    double dx = a.first - b.first, dy = a.second - b.second;
    return dx * dx + dy * dy;
}

// A point's score in each outward direction, in counter-clockwise order: -x, -(x+y), -y, x-y, x,
// x+y, y, y-x.
void scores(const Pt &p, double (&v)[8]) {
    const double x = p.first, y = p.second;
    v[0] = -x;
    v[1] = -(x + y);
    v[2] = -y;
    v[3] = x - y;
    v[4] = x;
    v[5] = x + y;
    v[6] = y;
    v[7] = y - x;
}

// The extreme point in each direction of the points added in order, the first of equals kept.
// The first of the greatest score over a run of points is the first of the greatest over its
// parts' extremes taken in order, so a run can be added as the extremes of its parts; their
// scores are never NaN, as the points are finite.
template <class P>
struct Extremes {
    P ext[8];
    double best[8];  // ext's scores
    bool none = true;
    void add(const P &p) {
        double v[8];
        scores(pt(p), v);
        if (none) {
            std::fill(ext, ext + 8, p);
            std::copy(v, v + 8, best);
            none = false;
            return;
        }
        for (int k = 0; k < 8; ++k)
            if (v[k] > best[k]) ext[k] = p, best[k] = v[k];
    }
    // Adds the points of a run by its extremes.
    void addExtremes(const std::array<P, 8> &x) {
        for (int k = 0; k < 8; ++k) {
            double v[8];
            scores(pt(x[k]), v);
            if (none || v[k] > best[k]) ext[k] = x[k], best[k] = v[k];
        }
        none = false;
    }
    // The points' octagon without repeated corners: the points strictly inside it cannot be on
    // the hull.
    std::vector<Pt> octagon() const {
        std::vector<Pt> poly;
        if (none) return poly;
        for (const P &e : ext)
            if (poly.empty() || pt(e) != poly.back()) poly.push_back(pt(e));
        while (poly.size() > 1 && poly.front() == poly.back()) poly.pop_back();
        return poly;
    }
};

// The octagon of the extreme points of the points that each(fn) gives fn in order.
template <class Each>
std::vector<Pt> extremeOctagon(Each each) {
    Extremes<Pt> e;
    each([&](const Pt &p) { e.add(p); });
    return e.octagon();
}

bool strictlyInside(const std::vector<Pt> &poly, const Pt &p) {
    for (size_t i = 0, n = poly.size(); i < n; ++i)
        if (cross(poly[i], poly[i + 1 == n ? 0 : i + 1], p) <= 0) return false;
    return true;
}

// Whether every point of the box [x0, x1] by [y0, y1] is strictlyInside the polygon, as that
// test works it out, from the box's corners alone. An edge's cross product is least over the box
// at the corner its direction picks; there it must clear the rounding of the test at any point
// of the box (a few units in the last place of the products' magnitudes) many times over, so
// that a point near an edge is always left to the test itself. Anything not finite on the way
// fails it.
bool boxInside(const std::vector<Pt> &poly, double x0, double x1, double y0, double y1) {
    for (size_t i = 0, n = poly.size(); i < n; ++i) {
        const Pt &o = poly[i], &a = poly[i + 1 == n ? 0 : i + 1];
        const double u = a.first - o.first, v = a.second - o.second;
        const double far = std::fabs(u) * std::max(std::fabs(y0 - o.second), std::fabs(y1 - o.second)) +
                           std::fabs(v) * std::max(std::fabs(x0 - o.first), std::fabs(x1 - o.first));
        const double margin = 1e-13 * far + 1e-290;
        // u (c.y - o.y) - v (c.x - o.x) is least at the lower y where u > 0, at the higher x
        // where v > 0.
        if (!(cross(o, a, {v > 0 ? x1 : x0, u > 0 ? y0 : y1}) > margin)) return false;
    }
    return true;
}

// Fewer points than this are sorted as they are, without the octagon.
constexpr size_t kOctagonFrom = 64;

// Drops the points strictly inside the octagon of the extreme points, which cannot be on the
// hull: for the stations of a cave that is most of them, and the sort below gets cheaper.
template <class P>
void dropInterior(std::vector<P> &pts) {
    if (pts.size() < kOctagonFrom) return;
    std::vector<Pt> poly = extremeOctagon([&](auto fn) {
        for (const P &q : pts) fn(pt(q));
    });
    if (poly.size() < 3) return;
    pts.erase(std::remove_if(pts.begin(), pts.end(), [&](const P &q) { return strictlyInside(poly, pt(q)); }),
              pts.end());
}

// The convex hull in counter-clockwise order without collinear points (monotone chain), in
// h[0] up to the count returned.
template <class P>
size_t hullInto(std::vector<P> &pts, std::vector<P> &h) {
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) {
        h.assign(pts.begin(), pts.end());
        return pts.size();
    }
    h.resize(2 * pts.size());
    size_t k = 0;
    for (const P &p : pts) {
        while (k >= 2 && cross(pt(h[k - 2]), pt(h[k - 1]), pt(p)) <= 0) --k;
        h[k++] = p;
    }
    for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(pt(h[k - 2]), pt(h[k - 1]), pt(pts[i])) <= 0) --k;
        h[k++] = pts[i];
    }
    return k - 1;
}

// Rotating calipers over a convex polygon in counter-clockwise order.
template <class P>
double diameterOfHull(const P *h, size_t n) {
    if (n < 2) return 0;
    if (n == 2) return std::sqrt(dist2(pt(h[0]), pt(h[1])));
    double best = 0;
    size_t j = 1;
    auto next = [n](size_t i) { return i + 1 == n ? 0 : i + 1; };
    for (size_t i = 0; i < n; ++i) {
        size_t ni = next(i);
        while (std::fabs(cross(pt(h[i]), pt(h[ni]), pt(h[next(j)]))) > std::fabs(cross(pt(h[i]), pt(h[ni]), pt(h[j]))))
            j = next(j);
        best = std::max({best, dist2(pt(h[i]), pt(h[j])), dist2(pt(h[ni]), pt(h[j]))});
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

// The heights of the stations that figures keep (highest, lowest, highestEntrance), each worked
// out once; meaningful where the station is not kNone.
struct KeptHeights {
    double high = 0, low = 0, entrance = 0;
};

// Keeps the higher (or, with low, the lower) of two stations.
void pick(const Model &m, uint32_t &keep, double &keepZ, uint32_t other, bool low) {
    if (other == kNone) return;
    const double z = m.positions[other].z;
    if (keep == kNone || (low ? z < keepZ : z > keepZ)) keep = other, keepZ = z;
}

// Adds stations first up to last (station(k) gives each) to figures that have none yet, as pick
// would, with each station's point and the kept stations' heights worked out once; gives how
// many of the stations have a place in the plane (a text file can spell out an infinite
// coordinate), and appends those to plane, in order, when it is given.
template <class Station>
size_t addStations(const Model &m, Figures &f, uint32_t first, uint32_t last, Station station,
                   std::vector<StationPt> *plane) {
    size_t inPlane = 0;
    double high = 0, low = 0, entrance = 0;
    for (uint32_t k = first; k < last; ++k) {
        const uint32_t s = station(k);
        const img_point p = m.positions[s];
        addStation(f, k == first, p);
        if (f.highest == kNone || p.z > high) f.highest = s, high = p.z;
        if (f.lowest == kNone || p.z < low) f.lowest = s, low = p.z;
        if ((m.stationFlags[s] & kStationEntrance) && (f.highestEntrance == kNone || p.z > entrance))
            f.highestEntrance = s, entrance = p.z;
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            if (plane) plane->push_back({{p.x, p.y}, s});
            ++inPlane;
        }
    }
    return inPlane;
}

// Adds one set of figures to another; has tells whether each side has stations.
void merge(const Model &m, Figures &to, bool &toHas, KeptHeights &kept, const Figures &from, bool fromHas) {
    to.length += from.length;
    to.splayLength += from.splayLength;
    to.surfaceLength += from.surfaceLength;
    to.duplicateLength += from.duplicateLength;
    if (!fromHas) return;
    addStation(to, !toHas, from.min);
    addStation(to, false, from.max);
    pick(m, to.highest, kept.high, from.highest, false);
    pick(m, to.lowest, kept.low, from.lowest, true);
    pick(m, to.highestEntrance, kept.entrance, from.highestEntrance, false);
    toHas = true;
}

constexpr size_t kFewPoints = 24;

// The greatest squared distance between two of a few points, every pair. The points are finite,
// so no square is NaN and the greatest comes out the same in any order: four at a time.
double greatestDist2(const std::vector<StationPt> &pts) {
    double best[4] = {0, 0, 0, 0};
    const size_t n = pts.size();
    for (size_t a = 0; a < n; ++a) {
        const Pt &p = pts[a].p;
        size_t b = a + 1;
        for (; b + 4 <= n; b += 4)
            for (int j = 0; j < 4; ++j) best[j] = std::max(best[j], dist2(p, pts[b + j].p));
        for (; b < n; ++b) best[0] = std::max(best[0], dist2(p, pts[b].p));
    }
    return std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
}
// Threads for the survey figures, and the least work that is worth one more.
constexpr unsigned kMaxThreads = 8;
constexpr size_t kWorkPerThread = 20000;

}  // namespace

void AddOwnLeg(Survey &s, uint8_t flags, double length) {
    Figures &f = s.figures;
    if (flags & kLegSplay) f.splayLength += length;
    if (flags & kLegSurface) f.surfaceLength += length;
    if (flags & kLegDuplicate) f.duplicateLength += length;
    if (!(flags & (kLegSplay | kLegSurface | kLegDuplicate))) f.length += length;
    ++s.legs;
}

double Diameter(std::vector<std::pair<double, double>> &pts) {
    std::vector<Pt> h;
    dropInterior(pts);
    size_t k = hullInto(pts, h);
    return diameterOfHull(h.data(), k);
}

void ComputeFigures(Model &m, const FigureThreads &how) {
    const size_t T = m.surveys.size();
    const uint32_t N = static_cast<uint32_t>(m.stationCount());
    // Stations grouped by survey, each group in file order, so that a survey's figures are
    // summed in the same order whichever thread makes them: start[t] up to start[t + 1] in
    // order. Most files name their stations survey by survey, in the order the tree has them:
    // then the stations are their own order.
    std::vector<uint32_t> start(T + 1, 0), order;
    const bool grouped = std::is_sorted(m.stationSurvey.begin(), m.stationSurvey.end());
    if (grouped) {
        uint32_t t = 0;
        for (uint32_t i = 0; i < N; ++i)
            while (t <= m.stationSurvey[i]) start[t++] = i;
        while (t <= T) start[t++] = N;
    } else {
        for (uint32_t t : m.stationSurvey) ++start[t + 1];
        for (size_t t = 0; t < T; ++t) start[t + 1] += start[t];
        order.resize(N);
        std::vector<uint32_t> at(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < N; ++i) order[at[m.stationSurvey[i]]++] = i;
    }
    auto station = [&](uint32_t k) { return grouped ? k : order[k]; };
    auto plane = [&](uint32_t s) {
        const img_point p = m.positions[s];
        return Pt{p.x, p.y};
    };

    // Each survey needs only its own stations and legs and its children's results, so the
    // surveys of one depth are made side by side, the deepest first.
    // The points each survey passes up to its parent lie in one pool per thread and level:
    // a level writes its pools while reading only those of the level below. With them goes
    // the extreme point of each direction among them, in their order, so that a parent takes a
    // child's share of its octagon from those eight and leaves out at once a child whose
    // points all lie well inside it.
    struct Passed {
        uint32_t pool = 0, count = 0;
        size_t at = 0;
        uint32_t ext[8];
    };
    std::vector<Passed> passed(T);
    std::vector<std::vector<uint32_t>> below, pools;
    // Each thread's children's extremes, for the survey it is making.
    std::vector<std::vector<std::array<Pt, 8>>> childExts;
    auto make = [&](size_t t, unsigned w, std::vector<StationPt> &pts, std::vector<StationPt> &scratch) {
        std::vector<uint32_t> &out = pools[w];
        Survey &s = m.surveys[t];
        // The survey's own legs were summed as they were loaded (AddOwnLeg).
        Figures own;
        own.length = s.figures.length;
        own.splayLength = s.figures.splayLength;
        own.surfaceLength = s.figures.surfaceLength;
        own.duplicateLength = s.figures.duplicateLength;
        s.figures = Figures{};
        pts.clear();
        // A survey of a few stations of its own has their points in hand after one pass; one of
        // many goes over them again once it has its octagon, so as to keep only those outside.
        const bool few = start[t + 1] - start[t] < kOctagonFrom;
        size_t count = addStations(m, own, start[t], start[t + 1], station, few ? &pts : nullptr);
        auto eachOwn = [&](auto fn) {
            for (uint32_t k = start[t]; k < start[t + 1]; ++k) {
                const uint32_t st = station(k);
                const Pt p = plane(st);
                if (std::isfinite(p.first) && std::isfinite(p.second)) fn(p, st);
            }
        };
        bool has = false;
        KeptHeights kept;
        merge(m, s.figures, has, kept, own, start[t + 1] != start[t]);
        s.stations = start[t + 1] - start[t];
        const std::span<const uint32_t> children = m.children(static_cast<uint32_t>(t));
        for (uint32_t c : children) {
            Survey &cs = m.surveys[c];
            s.legs += cs.legs;
            merge(m, s.figures, has, kept, cs.figures, cs.stations != 0);
            s.stations += cs.stations;
            count += passed[c].count;
        }
        // The survey's points are its own stations' and those its children pass up, in that
        // order. Where there are many, only those outside the octagon of the extremes are
        // gathered, as the hull would keep them: the others would only be dropped again.
        std::vector<Pt> poly;
        std::vector<std::array<Pt, 8>> &childExt = childExts[w];
        childExt.clear();
        if (count >= kOctagonFrom) {
            Extremes<Pt> e;
            if (few)
                for (const StationPt &q : pts) e.add(q.p);
            else
                eachOwn([&](const Pt &p, uint32_t) { e.add(p); });
            for (uint32_t c : children) {
                if (passed[c].count == 0) continue;
                std::array<Pt, 8> &x = childExt.emplace_back();
                for (int k = 0; k < 8; ++k) x[k] = plane(passed[c].ext[k]);
                e.addExtremes(x);
            }
            poly = e.octagon();
        }
        const bool dropping = poly.size() >= 3;
        if (!few)
            eachOwn([&](const Pt &p, uint32_t st) {
                if (!dropping || !strictlyInside(poly, p)) pts.push_back({p, st});
            });
        else if (dropping)
            pts.erase(std::remove_if(pts.begin(), pts.end(), [&](const StationPt &q) { return strictlyInside(poly, q.p); }),
                      pts.end());
        size_t nth = 0;
        for (uint32_t c : children) {
            if (passed[c].count == 0) continue;
            if (dropping) {
                const std::array<Pt, 8> &x = childExt[nth++];
                if (boxInside(poly, x[0].first, x[4].first, x[2].second, x[6].second)) continue;
            }
            const uint32_t *from = below[passed[c].pool].data() + passed[c].at;
            for (const uint32_t *e = from + passed[c].count; from != e; ++from) {
                const Pt p = plane(*from);
                if (!dropping || !strictlyInside(poly, p)) pts.push_back({p, *from});
            }
        }
        passed[t].pool = w;
        passed[t].at = out.size();
        Extremes<StationPt> up;
        if (count <= kFewPoints) {
            // A handful of points: every pair is cheaper than a hull, and the points go up
            // to the parent as they are.
            s.figures.horizontalExtent = std::sqrt(greatestDist2(pts));
            for (const StationPt &p : pts) out.push_back(p.s), up.add(p);
        } else {
            // The points inside the octagon are already left out.
            size_t k = hullInto(pts, scratch);
            s.figures.horizontalExtent = diameterOfHull(scratch.data(), k);
            for (size_t i = 0; i < k; ++i) out.push_back(scratch[i].s), up.add(scratch[i]);
        }
        passed[t].count = static_cast<uint32_t>(out.size() - passed[t].at);
        if (!up.none)
            for (int k = 0; k < 8; ++k) passed[t].ext[k] = up.ext[k].s;
    };

    // Surveys by depth; a survey's index is above its parent's, so each level comes out in
    // index order.
    uint32_t maxDepth = 0;
    for (const Survey &s : m.surveys) maxDepth = std::max(maxDepth, s.depth);
    std::vector<uint32_t> levelStart(maxDepth + 2, 0), byLevel(T);
    for (const Survey &s : m.surveys) ++levelStart[s.depth + 1];
    for (uint32_t d = 0; d <= maxDepth; ++d) levelStart[d + 1] += levelStart[d];
    {
        std::vector<uint32_t> at(levelStart.begin(), levelStart.end() - 1);
        for (uint32_t t = 0; t < T; ++t) byLevel[at[m.surveys[t].depth]++] = t;
    }
    // The work of a survey is about its own stations and legs and the points its children
    // pass up; a level with little of it is not worth the threads.
    auto workOf = [&](uint32_t t) {
        return size_t{start[t + 1] - start[t]} + 8 * size_t{m.surveys[t].childCount};
    };
    const unsigned threads = how.most ? how.most : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    childExts.resize(threads);
    std::vector<StationPt> pts, scratch;
    for (uint32_t d = maxDepth + 1; d-- > 0;) {
        const uint32_t first = levelStart[d], last = levelStart[d + 1];
        size_t work = 0;
        for (uint32_t k = first; k < last; ++k) work += workOf(byLevel[k]);
        const unsigned n = static_cast<unsigned>(std::min<size_t>({threads, last - first, std::max<size_t>(1, work / kWorkPerThread)}));
        below.swap(pools);
        pools.assign(n, {});
        if (n == 1) {
            for (uint32_t k = first; k < last; ++k) make(byLevel[k], 0, pts, scratch);
            continue;
        }
        std::atomic<uint32_t> next{first};
        std::mutex failedLock;
        std::exception_ptr failed;
        // Chunks small enough that a level of a few large surveys still spreads over the threads.
        const uint32_t kChunk = std::clamp<uint32_t>((last - first) / (8 * n), 1, 32);
        auto worker = [&](unsigned w, std::vector<StationPt> &p, std::vector<StationPt> &sc) {
            try {
                for (;;) {
                    uint32_t k = next.fetch_add(kChunk, std::memory_order_relaxed);
                    if (k >= last) return;
                    for (uint32_t e = std::min(k + kChunk, last); k < e; ++k) make(byLevel[k], w, p, sc);
                }
            } catch (...) {
                // Out of memory on a worker: the others stop taking work and the caller sees it.
                next.store(last);
                std::lock_guard<std::mutex> g(failedLock);
                if (!failed) failed = std::current_exception();
            }
        };
        std::vector<std::thread> pool;
        std::vector<std::vector<StationPt>> bufs(2 * (n - 1));
        try {
            for (unsigned i = 0; i + 1 < n && !(how.refuseThread && how.refuseThread()); ++i)
                pool.emplace_back(worker, i + 1, std::ref(bufs[2 * i]), std::ref(bufs[2 * i + 1]));
        } catch (const std::system_error &) {
            // No more threads to be had: those started and this one share the level.
        }
        worker(0, pts, scratch);
        for (std::thread &th : pool) th.join();
        if (failed) std::rethrow_exception(failed);
    }
}

}  // namespace model::detail

namespace model {

ItemCounts CountItems(const Model &m, uint32_t survey) {
    ItemCounts c;
    if (survey >= m.surveys.size()) return c;
    // A parent's index is below its children's, so one pass marks the whole subtree.
    std::vector<char> in(m.surveys.size(), 0);
    in[survey] = 1;
    for (size_t t = survey + 1; t < m.surveys.size(); ++t)
        in[t] = m.surveys[t].parent >= 0 && in[static_cast<size_t>(m.surveys[t].parent)];
    uint32_t pen = kNone;
    for (size_t l = 0; l < m.legCount(); ++l) {
        if (!in[m.legSurvey[l]]) continue;
        ++c.legs;
        if (m.legEnds[2 * l] != pen) ++c.moves;
        pen = m.legEnds[2 * l + 1];
    }
    // Labels and cross-sections belong to the survey their own name is in: a point can have
    // names in two surveys.
    auto named = [&](uint32_t nameIndex) { return nameIndex != kNone && m.nameIn(nameIndex, survey); };
    for (uint32_t n = 0; n < m.nameCount(); ++n)
        if (named(n)) ++c.labels;
    for (size_t x = 0; x < m.xsectCount(); ++x) {
        if (!named(m.xsectName[x])) continue;
        ++c.crossSections;
        // A run that goes on into another survey ends here for this one.
        if ((m.xsectFlags[x] & kXsectLast) || x + 1 == m.xsectCount() || !named(m.xsectName[x + 1]))
            ++c.crossSectionEnds;
    }
    return c;
}

img_point LocalOrigin(const Model &m) {
    if (m.stationCount() == 0) return {0, 0, 0};
    const Figures &f = m.figures();
    auto mid = [](double a, double b) {
        double v = std::round((a + b) / 2);
        return std::isfinite(v) ? v : 0.0;
    };
    return {mid(f.min.x, f.max.x), mid(f.min.y, f.max.y), mid(f.min.z, f.max.z)};
}

}  // namespace model
