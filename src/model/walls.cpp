// Passage tubes from cross-sections and from splays. Each station of a run or traverse gets a
// ring of kWallSides points in its own frame (across the passage and up); neighbouring rings are
// joined by quads and the ends are closed by fans.
#include "walls.h"

#include <algorithm>
#include <cmath>

namespace model {

namespace {

constexpr int N = kWallSides;
constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }
// a of unit length, or false when it has (almost) none.
bool Unit(Vec &a) {
    double n = Length(a);
    if (!(n > 1e-9)) return false;
    a = a * (1 / n);
    return true;
}
Vec At(const Model &m, uint32_t s) { return {m.positions[s].x, m.positions[s].y, m.positions[s].z}; }

// One station's outline: offsets along a (across the passage, to the right of travel) and v (up).
struct Ring {
    Vec p, a, v;
    double off[N][2];
    uint32_t leg = kNone;
};

// The legs at each station, in compressed rows, for the legs that pass the filter.
struct Adjacency {
    std::vector<uint32_t> start, legs;
    template <class Keep>
    Adjacency(const Model &m, Keep keep) : start(m.stationCount() + 1, 0) {
        size_t L = m.legCount();
        for (uint32_t l = 0; l < L; ++l)
            if (keep(l)) ++start[m.legEnds[2 * l] + 1], ++start[m.legEnds[2 * l + 1] + 1];
        for (size_t s = 0; s + 1 < start.size(); ++s) start[s + 1] += start[s];
        legs.resize(start.back());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t l = 0; l < L; ++l)
            if (keep(l)) legs[fill[m.legEnds[2 * l]]++] = l, legs[fill[m.legEnds[2 * l + 1]]++] = l;
    }
    uint32_t degree(uint32_t s) const { return start[s + 1] - start[s]; }
};

uint32_t OtherEnd(const Model &m, uint32_t leg, uint32_t s) {
    return m.legEnds[2 * leg] == s ? m.legEnds[2 * leg + 1] : m.legEnds[2 * leg];
}

// A leg between a and b, or else any leg at a: the one whose colours a ring takes.
uint32_t LegBetween(const Model &m, const Adjacency &adj, uint32_t a, uint32_t b) {
    for (uint32_t i = adj.start[a]; i < adj.start[a + 1]; ++i)
        if (OtherEnd(m, adj.legs[i], a) == b) return adj.legs[i];
    return adj.degree(a) ? adj.legs[adj.start[a]] : kNone;
}

// Directions of travel at each of the points, the bisector of the way in and the way out; one
// that has none (a reversal, or in the horizontal plane a vertical shaft) takes its neighbour's.
std::vector<Vec> Directions(const std::vector<Vec> &pts, bool horizontal) {
    size_t n = pts.size();
    std::vector<Vec> t(n);
    std::vector<bool> ok(n, false);
    auto step = [&](size_t i) {
        Vec d = pts[i + 1] - pts[i];
        if (horizontal) d.z = 0;
        return d;
    };
    for (size_t i = 0; i < n; ++i) {
        Vec in, out;
        bool hasIn = i > 0 && Unit(in = step(i - 1));
        bool hasOut = i + 1 < n && Unit(out = step(i));
        Vec d = (hasIn ? in : Vec{}) + (hasOut ? out : Vec{});
        if (Unit(d)) t[i] = d, ok[i] = true;
        else if (hasIn) t[i] = in, ok[i] = true;
    }
    for (size_t i = 1; i < n; ++i)
        if (!ok[i] && ok[i - 1]) t[i] = t[i - 1], ok[i] = true;
    for (size_t i = n - 1; i-- > 0;)
        if (!ok[i] && ok[i + 1]) t[i] = t[i + 1], ok[i] = true;
    for (size_t i = 0; i < n; ++i)
        if (!ok[i]) t[i] = {0, 1, 0};
    return t;
}

// Distance along the points from the first.
std::vector<double> Along(const std::vector<Vec> &pts) {
    std::vector<double> s(pts.size(), 0);
    for (size_t i = 1; i < pts.size(); ++i) s[i] = s[i - 1] + Length(pts[i] - pts[i - 1]);
    return s;
}

// Fills the entries of have that are false from the nearest true ones: interpolated by the
// distance along between two, copied from the one side that has one (beyond the last of a side
// only as far as reach allows). Returns which entries now have a value.
template <class Mix, class Copy>
std::vector<bool> FillGaps(const std::vector<bool> &have, const std::vector<double> &along, size_t reach, Mix mix,
                           Copy copy) {
    size_t n = have.size();
    std::vector<bool> out = have;
    size_t prev = n;
    for (size_t i = 0; i < n; ++i) {
        if (!have[i]) continue;
        if (prev == n) {
            for (size_t k = i > reach ? i - reach : 0; k < i; ++k) copy(k, i), out[k] = true;
        } else {
            double span = along[i] - along[prev];
            for (size_t k = prev + 1; k < i; ++k) {
                double f = span > 0 ? (along[k] - along[prev]) / span : 0.5;
                mix(k, prev, i, f), out[k] = true;
            }
        }
        prev = i;
    }
    if (prev != n)
        for (size_t k = prev + 1; k < n && k <= prev + reach; ++k) copy(k, prev), out[k] = true;
    return out;
}

class Builder {
public:
    explicit Builder(Walls &w) : w_(w) {}

    // Appends the closed tube through the rings.
    void Tube(const std::vector<Ring> &rings, size_t from, size_t to, uint32_t survey) {
        size_t R = to - from;
        if (R < 2) return;
        WallTube t{survey, static_cast<uint32_t>(w_.vertexCount()), 0, static_cast<uint32_t>(w_.indices.size()), 0};
        for (size_t i = from; i < to; ++i)
            for (int j = 0; j < N; ++j) Vertex(rings[i], j);
        // Sides: with the outline counter-clockwise seen from behind, (A, C, B) faces out.
        for (size_t i = 0; i + 1 < R; ++i)
            for (int j = 0; j < N; ++j) {
                uint32_t A = t.firstVertex + static_cast<uint32_t>(i * N + j);
                uint32_t B = t.firstVertex + static_cast<uint32_t>(i * N + (j + 1) % N);
                uint32_t C = B + N, D = A + N;
                Triangle(A, C, B);
                Triangle(A, D, C);
            }
        Cap(rings[from], false);
        Cap(rings[to - 1], true);
        t.vertexCount = static_cast<uint32_t>(w_.vertexCount()) - t.firstVertex;
        t.indexCount = static_cast<uint32_t>(w_.indices.size()) - t.firstIndex;
        Normals(t);
        w_.tubes.push_back(t);
    }

private:
    Vec Point(const Ring &r, int j) const { return r.p + r.a * r.off[j][0] + r.v * r.off[j][1]; }

    uint32_t Vertex(Vec p, uint32_t leg) {
        w_.positions.push_back(static_cast<float>(p.x - w_.origin.x));
        w_.positions.push_back(static_cast<float>(p.y - w_.origin.y));
        w_.positions.push_back(static_cast<float>(p.z - w_.origin.z));
        w_.vertexLeg.push_back(leg);
        return static_cast<uint32_t>(w_.vertexLeg.size() - 1);
    }
    uint32_t Vertex(const Ring &r, int j) { return Vertex(Point(r, j), r.leg); }
    void Triangle(uint32_t a, uint32_t b, uint32_t c) {
        w_.indices.push_back(a);
        w_.indices.push_back(b);
        w_.indices.push_back(c);
    }

    // A fan from the outline's centre, with vertices of its own so that it is shaded flat.
    void Cap(const Ring &r, bool end) {
        Vec c;
        for (int j = 0; j < N; ++j) c = c + Point(r, j) * (1.0 / N);
        uint32_t centre = Vertex(c, r.leg);
        for (int j = 0; j < N; ++j) Vertex(r, j);
        for (int j = 0; j < N; ++j) {
            uint32_t a = centre + 1 + static_cast<uint32_t>(j), b = centre + 1 + static_cast<uint32_t>((j + 1) % N);
            if (end) Triangle(centre, b, a);
            else Triangle(centre, a, b);
        }
    }

    // Area-weighted vertex normals; a vertex of degenerate triangles only points nowhere in
    // particular, and gets up.
    void Normals(const WallTube &t) {
        size_t v0 = t.firstVertex, nv = t.vertexCount;
        std::vector<double> acc(3 * nv, 0);
        const float *P = w_.positions.data();
        for (size_t i = t.firstIndex; i < t.firstIndex + t.indexCount; i += 3) {
            uint32_t a = w_.indices[i], b = w_.indices[i + 1], c = w_.indices[i + 2];
            Vec pa{P[3 * a], P[3 * a + 1], P[3 * a + 2]}, pb{P[3 * b], P[3 * b + 1], P[3 * b + 2]},
                pc{P[3 * c], P[3 * c + 1], P[3 * c + 2]};
            Vec n = Cross(pb - pa, pc - pa);
            for (uint32_t k : {a, b, c}) {
                acc[3 * (k - v0)] += n.x, acc[3 * (k - v0) + 1] += n.y, acc[3 * (k - v0) + 2] += n.z;
            }
        }
        for (size_t k = 0; k < nv; ++k) {
            Vec n{acc[3 * k], acc[3 * k + 1], acc[3 * k + 2]};
            if (!Unit(n)) n = {0, 0, 1};
            w_.normals.push_back(static_cast<float>(n.x));
            w_.normals.push_back(static_cast<float>(n.y));
            w_.normals.push_back(static_cast<float>(n.z));
        }
    }

    Walls &w_;
};

// The directions of an outline's points, from across the passage (0) towards up.
struct Angles {
    double c[N], s[N];
    Angles() {
        for (int j = 0; j < N; ++j) c[j] = std::cos(2 * kPi * j / N), s[j] = std::sin(2 * kPi * j / N);
    }
};
const Angles kAngles;
double Cos(int j) { return kAngles.c[j]; }
double Sin(int j) { return kAngles.s[j]; }

uint32_t TubeSurvey(const Model &m, const std::vector<Ring> &rings, size_t from, uint32_t firstStation) {
    uint32_t leg = rings[from + 1].leg;
    return leg != kNone ? m.legSurvey[leg] : m.stationSurvey[firstStation];
}

void CrossSectionWalls(const Model &m, Walls &w) {
    Adjacency adj(m, [&](uint32_t l) { return !(m.legFlags[l] & kLegSplay); });
    Builder b(w);
    size_t X = m.xsectCount();
    // Room for every cross-section's ring and two ends per run, so that the arrays of a large
    // cave are not grown (and for a moment held twice) on the way.
    size_t runs = 1;
    for (size_t k = 0; k < X; ++k) runs += (m.xsectFlags[k] & kXsectLast) != 0;
    size_t vertices = X * N + runs * 2 * (N + 1), triangles = X * 2 * N;
    w.positions.reserve(3 * vertices);
    w.normals.reserve(3 * vertices);
    w.vertexLeg.reserve(vertices);
    w.indices.reserve(3 * triangles);
    std::vector<uint32_t> st;
    std::vector<double> lrud;
    std::vector<Vec> pts;
    std::vector<Ring> rings;
    for (size_t k = 0; k < X;) {
        // One run: up to its last cross-section; those of no known station are passed over, and
        // so is a repeat of the one before (same station, same sizes), which would join two equal
        // rings by a segment of no length (a file may hold thousands of them at one station). A
        // station given again with other sizes is where the passage changes shape: it stays.
        st.clear(), lrud.clear(), pts.clear();
        for (; k < X; ++k) {
            const auto sizes = m.lrud(k);
            const bool repeat = !st.empty() && st.back() == m.xsectStation[k] &&
                                std::equal(sizes.begin(), sizes.end(), lrud.end() - 4);
            if (m.xsectStation[k] != kNone && !repeat) {
                st.push_back(m.xsectStation[k]);
                pts.push_back(At(m, m.xsectStation[k]));
                for (double v : sizes) lrud.push_back(v);
            }
            if (m.xsectFlags[k] & kXsectLast) {
                ++k;
                break;
            }
        }
        size_t R = st.size();
        if (R < 2) continue;
        std::vector<double> along = Along(pts);
        for (int dim = 0; dim < 4; ++dim) {
            std::vector<bool> have(R);
            for (size_t i = 0; i < R; ++i) have[i] = lrud[4 * i + dim] >= 0;
            auto got = FillGaps(
                have, along, R, [&](size_t at, size_t p, size_t q, double f) {
                    lrud[4 * at + dim] = lrud[4 * p + dim] + (lrud[4 * q + dim] - lrud[4 * p + dim]) * f;
                },
                [&](size_t at, size_t from) { lrud[4 * at + dim] = lrud[4 * from + dim]; });
            for (size_t i = 0; i < R; ++i)
                if (!got[i]) lrud[4 * i + dim] = 0;
        }
        std::vector<Vec> t = Directions(pts, true);
        rings.resize(R);
        for (size_t i = 0; i < R; ++i) {
            Ring &r = rings[i];
            r.p = pts[i];
            r.a = {t[i].y, -t[i].x, 0};
            r.v = {0, 0, 1};
            double l = lrud[4 * i], rt = lrud[4 * i + 1], u = lrud[4 * i + 2], d = lrud[4 * i + 3];
            for (int j = 0; j < N; ++j) {
                double c = Cos(j), s = Sin(j);
                r.off[j][0] = c * (c >= 0 ? rt : l);
                r.off[j][1] = s * (s >= 0 ? u : d);
            }
            r.leg = LegBetween(m, adj, st[i], i ? st[i - 1] : st[1]);
        }
        b.Tube(rings, 0, R, TubeSurvey(m, rings, 0, st[0]));
    }
}

// The outline of projected splay ends, as rays from the centre of their convex hull: false when
// fewer than three ends are usable or they enclose (almost) nothing.
bool HullOutline(std::vector<std::pair<double, double>> &q, double off[N][2]) {
    if (q.size() < 3) return false;
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    if (q.size() < 3) return false;
    auto cross = [](std::pair<double, double> o, std::pair<double, double> a, std::pair<double, double> b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    // Andrew's monotone chain, counter-clockwise.
    std::vector<std::pair<double, double>> h(2 * q.size());
    size_t k = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], q[i]) <= 0) --k;
        h[k++] = q[i];
    }
    for (size_t i = q.size() - 1, lo = k + 1; i-- > 0;) {
        while (k >= lo && cross(h[k - 2], h[k - 1], q[i]) <= 0) --k;
        h[k++] = q[i];
    }
    h.resize(k - 1);
    if (h.size() < 3) return false;
    double area = 0, cx = 0, cy = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        auto [x0, y0] = h[i];
        auto [x1, y1] = h[(i + 1) % h.size()];
        double c = x0 * y1 - x1 * y0;
        area += c, cx += (x0 + x1) * c, cy += (y0 + y1) * c;
    }
    area /= 2;
    if (!(area > 1e-4)) return false;
    cx /= 6 * area, cy /= 6 * area;
    // Rays from the station where it lies inside, so that shots straight to the sides are the
    // outline's own points; else from the centre of the hull.
    bool inside = true;
    for (size_t i = 0; i < h.size() && inside; ++i) inside = cross(h[i], h[(i + 1) % h.size()], {0, 0}) > 1e-9;
    if (inside) cx = cy = 0;
    for (int j = 0; j < N; ++j) {
        double dx = Cos(j), dy = Sin(j), best = 0;
        for (size_t i = 0; i < h.size(); ++i) {
            auto [x0, y0] = h[i];
            auto [x1, y1] = h[(i + 1) % h.size()];
            double ex = x1 - x0, ey = y1 - y0, den = dx * ey - dy * ex;
            if (std::fabs(den) < 1e-12) continue;
            double wx = x0 - cx, wy = y0 - cy;
            double t = (wx * ey - wy * ex) / den, s = (wx * dy - wy * dx) / den;
            if (t > 0 && s >= -1e-9 && s <= 1 + 1e-9 && (best == 0 || t < best)) best = t;
        }
        off[j][0] = cx + dx * best;
        off[j][1] = cy + dy * best;
    }
    return true;
}

void SplayWalls(const Model &m, Walls &w) {
    size_t S = m.stationCount(), L = m.legCount();
    auto traverse = [&](uint32_t l) {
        return !(m.legFlags[l] & (kLegSplay | kLegSurface | kLegDuplicate)) && m.legEnds[2 * l] != m.legEnds[2 * l + 1];
    };
    Adjacency adj(m, traverse);
    // The splay ends of each station: the end that is on a traverse is the station (the first
    // end when both are).
    std::vector<uint32_t> start(S + 1, 0), ends;
    auto stationOf = [&](uint32_t l) {
        uint32_t a = m.legEnds[2 * l], b = m.legEnds[2 * l + 1];
        if (adj.degree(a)) return a;
        return adj.degree(b) ? b : kNone;
    };
    for (uint32_t l = 0; l < L; ++l)
        if ((m.legFlags[l] & kLegSplay) && stationOf(l) != kNone) ++start[stationOf(l) + 1];
    for (size_t s = 0; s < S; ++s) start[s + 1] += start[s];
    if (start[S] == 0) return;
    ends.resize(start[S]);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t l = 0; l < L; ++l)
            if ((m.legFlags[l] & kLegSplay) && stationOf(l) != kNone) {
                uint32_t s = stationOf(l);
                ends[fill[s]++] = OtherEnd(m, l, s);
            }
    }
    std::vector<bool> hasXsect(S, false);
    for (uint32_t s : m.xsectStation)
        if (s != kNone) hasXsect[s] = true;

    Builder b(w);
    std::vector<bool> used(L, false);
    std::vector<uint32_t> chain, chainLegs;
    std::vector<Vec> pts;
    std::vector<Ring> rings;
    std::vector<std::pair<double, double>> q;

    auto build = [&]() {
        size_t R = chain.size();
        bool any = false;
        for (uint32_t s : chain) any |= start[s + 1] - start[s] >= 3 && !hasXsect[s];
        if (!any) return;
        pts.resize(R);
        for (size_t i = 0; i < R; ++i) pts[i] = At(m, chain[i]);
        std::vector<Vec> t = Directions(pts, false);
        rings.resize(R);
        std::vector<bool> have(R, false);
        Vec lastA{1, 0, 0};
        for (size_t i = 0; i < R; ++i) {
            Ring &r = rings[i];
            r.p = pts[i];
            r.a = Cross(t[i], {0, 0, 1});
            if (!Unit(r.a)) r.a = lastA;
            lastA = r.a;
            r.v = Cross(r.a, t[i]);
            r.leg = chainLegs[i ? i - 1 : 0];
            uint32_t s = chain[i];
            if (hasXsect[s]) continue;
            q.clear();
            for (uint32_t e = start[s]; e < start[s + 1]; ++e) {
                Vec d = At(m, ends[e]) - r.p;
                double x = Dot(d, r.a), y = Dot(d, r.v);
                if (std::hypot(x, y) > 0.01) q.emplace_back(x, y);
            }
            have[i] = HullOutline(q, r.off);
        }
        auto got = FillGaps(
            have, Along(pts), 1,
            [&](size_t at, size_t p, size_t n, double f) {
                for (int j = 0; j < N; ++j)
                    for (int c = 0; c < 2; ++c)
                        rings[at].off[j][c] = rings[p].off[j][c] + (rings[n].off[j][c] - rings[p].off[j][c]) * f;
            },
            [&](size_t at, size_t from) { std::copy(&rings[from].off[0][0], &rings[from].off[0][0] + 2 * N, &rings[at].off[0][0]); });
        // Each stretch of stations with an outline is a tube.
        for (size_t i = 0; i < R;) {
            if (!got[i]) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < R && got[j]) ++j;
            if (j - i >= 2) b.Tube(rings, i, j, TubeSurvey(m, rings, i, chain[i]));
            i = j;
        }
    };
    // From station s along leg l through stations that have two traverse legs.
    auto walk = [&](uint32_t s, uint32_t l) {
        chain.assign(1, s);
        chainLegs.clear();
        for (;;) {
            used[l] = true;
            uint32_t next = OtherEnd(m, l, s);
            chain.push_back(next);
            chainLegs.push_back(l);
            if (adj.degree(next) != 2) break;
            uint32_t nl = kNone;
            for (uint32_t i = adj.start[next]; i < adj.start[next + 1]; ++i)
                if (!used[adj.legs[i]]) nl = adj.legs[i];
            if (nl == kNone) break;
            s = next, l = nl;
        }
        build();
    };
    for (uint32_t s = 0; s < S; ++s) {
        if (adj.degree(s) == 2) continue;
        for (uint32_t i = adj.start[s]; i < adj.start[s + 1]; ++i)
            if (!used[adj.legs[i]]) walk(s, adj.legs[i]);
    }
    // What is left are loops of stations with two legs each.
    for (uint32_t l = 0; l < L; ++l)
        if (traverse(l) && !used[l]) walk(m.legEnds[2 * l], l);
}

}  // namespace

size_t Walls::memoryBytes() const {
    return positions.capacity() * sizeof(float) + normals.capacity() * sizeof(float) +
           vertexLeg.capacity() * sizeof(uint32_t) + indices.capacity() * sizeof(uint32_t) +
           tubes.capacity() * sizeof(WallTube);
}

Walls BuildWalls(const Model &m, WallSource source, img_point origin) {
    Walls w;
    w.origin = origin;
    if (source == WallSource::CrossSections) CrossSectionWalls(m, w);
    else SplayWalls(m, w);
    return w;
}

}  // namespace model
