/*
 * Turns misclosure records into ranges of legs and ranks them. Traverses goes through the records
 * once, carrying forward the leg position of the one before, so the ranges cannot overlap.
 * LegTraverses and WorstFirst work on its result, and the indices they return are positions in
 * that vector.
 */
#include "traverses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace model {

namespace {

// The deepest survey that holds both; the root holds every survey.
uint32_t CommonSurvey(const Model &m, uint32_t a, uint32_t b) {
    while (a != b) {
        // At equal depth a climbs first, then b is the deeper and follows, until both meet, at the
        // root at the latest.
        if (m.surveys[a].depth >= m.surveys[b].depth)
            a = static_cast<uint32_t>(std::max(0, m.surveys[a].parent));
        else
            b = static_cast<uint32_t>(std::max(0, m.surveys[b].parent));
    }
    return a;
}

}  // namespace

double ErrorPerLeg(const ErrorInfo &e) {
    if (e.legs <= 0) return std::numeric_limits<double>::quiet_NaN();
    return e.E / std::sqrt(static_cast<double>(e.legs));
}

std::vector<Traverse> Traverses(const Model &m) {
    std::vector<Traverse> out;
    out.reserve(m.errors.size());
    uint32_t since = 0;  // legs read before the previous record
    for (size_t r = 0; r < m.errors.size(); ++r) {
        const ErrorInfo &e = m.errors[r];
        Traverse t;
        t.record = static_cast<uint32_t>(r);
        // Set before the legs are matched, so a record tied to none still has its rank.
        t.perLeg = ErrorPerLeg(e);
        const uint32_t before = std::min<uint32_t>(e.legsBefore, static_cast<uint32_t>(m.legCount()));
        const uint32_t available = before >= since ? before - since : 0;
        // With records at 5 and 9 legs, a count of 4 takes legs 5 to 8; a count of 6 exceeds the 4
        // available and ties none.
        if (e.legs > 0 && static_cast<uint32_t>(e.legs) <= available) {
            t.legCount = static_cast<uint32_t>(e.legs);
            t.firstLeg = before - t.legCount;
            uint32_t s = kNone;
            for (uint32_t l = t.firstLeg; l < before; ++l) {
                uint32_t ls = m.legSurvey[l] < m.surveys.size() ? m.legSurvey[l] : 0;
                s = s == kNone ? ls : CommonSurvey(m, s, ls);
            }
            t.survey = s == kNone ? 0 : s;
        }
        // Moves on for untied records too, and never back.
        since = std::max(since, before);
        out.push_back(t);
    }
    return out;
}

std::vector<uint32_t> LegTraverses(const Model &m, const std::vector<Traverse> &traverses) {
    std::vector<uint32_t> legs(m.legCount(), kNone);
    for (size_t t = 0; t < traverses.size(); ++t) {
        const Traverse &tr = traverses[t];
        if (tr.firstLeg == kNone) continue;
        // Needs traverses made from this same model, or the range may pass the end.
        std::fill(legs.begin() + tr.firstLeg, legs.begin() + tr.firstLeg + tr.legCount, static_cast<uint32_t>(t));
    }
    return legs;
}

std::vector<uint32_t> WorstFirst(const std::vector<Traverse> &traverses) {
    std::vector<uint32_t> order(traverses.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        double x = traverses[a].perLeg, y = traverses[b].perLeg;
        // NaN compares false with everything, which would break the strict ordering the sort
        // requires.
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return x > y;
    });
    return order;
}

}  // namespace model
