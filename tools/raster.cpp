#include "raster.h"

#include <algorithm>
#include <cmath>

namespace survey {

namespace {

// Page coordinates are bounded, but a segment may reach far beyond the image: clamped first,
// so that the conversions to int are defined. floor and ceil without a call into libm.
inline double bounded(double v) { return std::clamp(v, -1e9, 1e9); }
inline int floorInt(double v) {
    int i = static_cast<int>(v);
    return i - (v < i);
}
inline int ceilInt(double v) {
    int i = static_cast<int>(v);
    return i + (v > i);
}

}  // namespace

Raster::Raster(unsigned char *data, int stride, int width, int height, double clipX, double clipY, double clipW,
               double clipH)
    : data_(data), stride_(stride), w_(width), h_(height) {
    cx0_ = std::max(0, floorInt(bounded(clipX)));
    cy0_ = std::max(0, floorInt(bounded(clipY)));
    cx1_ = std::min(w_ - 1, ceilInt(bounded(clipX + clipW)));
    cy1_ = std::min(h_ - 1, ceilInt(bounded(clipY + clipH)));
}

void Raster::colour(double r, double g, double b) {
    r_ = static_cast<int>(std::lround(r * 255));
    g_ = static_cast<int>(std::lround(g * 255));
    b_ = static_cast<int>(std::lround(b * 255));
}

// Branch-free forms (minsd, maxsd): a compare-and-jump per pixel was most of the cost.
inline double lesser(double a, double b) { return a < b ? a : b; }
inline double greater(double a, double b) { return a > b ? a : b; }

// A pixel takes colour when its centre is nearer than r + 0.5 to the segment, by how much
// nearer (at most fully). The walk goes along the segment's longer axis; at each step it looks
// only at the pixels across it that can be within reach of the line.
void Raster::segment(double ax, double ay, double bx, double by, double width) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    const double reach = std::max(width / 2, 0.5) + 0.5;
    if (reach != weightsFor_) weigh(reach);
    if (std::fabs(bx - ax) >= std::fabs(by - ay)) {
        walk<true>(ax, ay, bx, by, reach);
    } else {
        walk<false>(ax, ay, bx, by, reach);
    }
}

template <bool alongX>
void Raster::walk(double ax, double ay, double bx, double by, double reach) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    const double inv = len2 > 0 ? 1 / len2 : 0;
    // Major axis m, minor axis n.
    const double am = alongX ? ax : ay, an = alongX ? ay : ax;
    const double dm = alongX ? dx : dy, dn = alongX ? dy : dx;
    const double lo = std::min(am, am + dm), hi = std::max(am, am + dm);
    const double slope = dm != 0 ? dn / dm : 0;
    // Across the line, the pixels within reach lie within reach·√(1+slope²) of it.
    const double across = reach * std::sqrt(1 + slope * slope);
    int m0 = ceilInt(bounded(lo - reach - 0.5)), m1 = floorInt(bounded(hi + reach - 0.5));
    m0 = std::max(m0, alongX ? cx0_ : cy0_);
    m1 = std::min(m1, alongX ? cx1_ : cy1_);
    const int nmin = alongX ? cy0_ : cx0_, nmax = alongX ? cy1_ : cx1_;
    const double toSlot = toSlot_, lastSlot = kSlots;
    // Locals: a store to a pixel could otherwise change any int member, as far as the compiler
    // knows, and every one would be loaded again for the next pixel.
    unsigned char *const data = data_;
    const long stride = stride_;
    const int cr = r_, cg = g_, cb = b_;
    const uint16_t *const weight = weight_;
    for (int m = m0; m <= m1; ++m) {
        const double qm = m + 0.5 - am;
        const double c = an + (greater(lo, lesser(m + 0.5, hi)) - am) * slope;
        const int n0 = std::max(nmin, ceilInt(bounded(c - across - 0.5)));
        const int n1 = std::min(nmax, floorInt(bounded(c + across - 0.5)));
        for (int n = n0; n <= n1; ++n) {
            const double qn = n + 0.5 - an;
            const double qx = alongX ? qm : qn, qy = alongX ? qn : qm;
            const double t = greater(0.0, lesser((qx * dx + qy * dy) * inv, 1.0));
            const double ex = qx - t * dx, ey = qy - t * dy, d2 = ex * ex + ey * ey;
            // Out of reach is weight 0: no branch that the pixels' order makes unpredictable.
            const int k = weight[static_cast<int>(lesser(d2 * toSlot, lastSlot))];
            const int x = alongX ? m : n, y = alongX ? n : m;
            uint32_t *p = reinterpret_cast<uint32_t *>(data + y * stride) + x;
            const uint32_t v = *p;
            int pr = (v >> 16) & 255, pg = (v >> 8) & 255, pb = v & 255;
            pr += ((cr - pr) * k) >> 8, pg += ((cg - pg) * k) >> 8, pb += ((cb - pb) * k) >> 8;
            *p = static_cast<uint32_t>(pr << 16 | pg << 8 | pb);
        }
    }
}

// The weight, out of 256, of a pixel whose centre is at a squared distance d2 from the segment
// is reach − √d2 (at most 1), looked up by d2 in steps of reach²/kSlots: a square root per
// pixel was most of the time of a picture. The last slot, and all beyond, weigh nothing.
void Raster::weigh(double reach) {
    const double reach2 = reach * reach;
    for (int i = 0; i < kSlots; ++i) {
        const double d = std::sqrt((i + 0.5) * reach2 / kSlots);
        weight_[i] = static_cast<uint16_t>(std::clamp(reach - d, 0.0, 1.0) * 256);
    }
    weight_[kSlots] = 0;
    toSlot_ = kSlots / reach2;
    weightsFor_ = reach;
}


}  // namespace survey
