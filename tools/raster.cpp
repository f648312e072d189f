#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace survey {

namespace {

// Four pixels of a row at a time, in the compilers' vector types (SSE registers on x86-64; plain
// code elsewhere).
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

inline F4 sqrt4(F4 v) {
#if defined(__SSE__)
    return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    for (int i = 0; i < 4; ++i) v[i] = std::sqrt(v[i]);
    return v;
#endif
}

inline F4 min4(F4 a, F4 b) { return a < b ? a : b; }
inline F4 max4(F4 a, F4 b) { return a > b ? a : b; }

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

// Cuts the segment to the rectangle; false when nothing of it is inside (Liang and Barsky).
bool clipTo(double &ax, double &ay, double &bx, double &by, double x0, double y0, double x1, double y1) {
    const double dx = bx - ax, dy = by - ay;
    double t0 = 0, t1 = 1;
    auto edge = [&](double p, double q) {
        // p·t ≤ q keeps the part of the segment on the inner side of one edge.
        if (p == 0) return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!edge(-dx, ax - x0) || !edge(dx, x1 - ax) || !edge(-dy, ay - y0) || !edge(dy, y1 - ay)) return false;
    const double sx = ax, sy = ay;
    ax = sx + t0 * dx, ay = sy + t0 * dy;
    bx = sx + t1 * dx, by = sy + t1 * dy;
    return true;
}

// Moves each of four pixels (x8r8g8b8) toward the colour by its weight k out of 256:
// p + ((c - p)·k >> 8) per channel, the spare byte kept.
#if defined(__SSE2__)
inline void blend4(uint32_t *p, I4 k, __m128i colour16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Each pixel's weight, doubled, on its three colour channels (16 bits each); 0 on the spare.
    const __m128i k16 = _mm_packs_epi32(_mm_slli_epi32(reinterpret_cast<__m128i>(k), 1), zero);
    const __m128i kk = _mm_unpacklo_epi16(k16, k16);
    const __m128i channels = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i klo = _mm_and_si128(_mm_unpacklo_epi32(kk, kk), channels);
    const __m128i khi = _mm_and_si128(_mm_unpackhi_epi32(kk, kk), channels);
    __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
    // (c - p)·128 fits 16 bits, and its product with 2k, high half, is (c - p)·k >> 8 exactly.
    lo = _mm_add_epi16(lo, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(colour16, lo), 7), klo));
    hi = _mm_add_epi16(hi, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(colour16, hi), 7), khi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(lo, hi));
}
#else
inline void blend4(uint32_t *p, I4 k, const int colour[3]) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = p[i];
        int pr = (v >> 16) & 255, pg = (v >> 8) & 255, pb = v & 255;
        pr += ((colour[0] - pr) * k[i]) >> 8, pg += ((colour[1] - pg) * k[i]) >> 8, pb += ((colour[2] - pb) * k[i]) >> 8;
        p[i] = (v & 0xff000000u) | static_cast<uint32_t>(pr << 16 | pg << 8 | pb);
    }
}
#endif

// The weight out of 256 of four pixel centres at (qx, qy) from the segment's start, on a
// segment of direction (dx, dy) with inv = 1/len² (0 for a dot): reach less the distance, at
// most 1. qxdx is qx·dx·inv, made once for a column.
inline I4 weigh4(F4 qx, F4 qxdx, float qy, float qydy, float dx, float dy, float reach) {
    const F4 t = min4(max4(qxdx + qydy, F4{} + 0.0f), F4{} + 1.0f);
    const F4 ex = qx - t * dx, ey = qy - t * dy;
    const F4 cover = min4(max4(reach - sqrt4(ex * ex + ey * ey), F4{} + 0.0f), F4{} + 1.0f);
    return __builtin_convertvector(cover * 256.0f, I4);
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

void Raster::keepRows(int first, int last) {
    cy0_ = std::max(cy0_, first);
    cy1_ = std::min(cy1_, last);
}

void Raster::colour(double r, double g, double b) {
    r_ = static_cast<int>(std::lround(r * 255));
    g_ = static_cast<int>(std::lround(g * 255));
    b_ = static_cast<int>(std::lround(b * 255));
}

// A pixel takes colour when its centre is nearer than r + 0.5 to the segment, by how much
// nearer (at most fully); a pixel out of reach weighs 0 and keeps its colour. Pixels go four
// at a time along a row. The short segments of a large survey (a box of at most 8 pixels
// across) take their whole box, its columns' terms made once; longer ones, on each row, only
// the pixels that can be within reach of the line.
void Raster::segment(double ax, double ay, double bx, double by, double width) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    if (cx0_ > cx1_ || cy0_ > cy1_) return;
    const double reach = std::max(width / 2, 0.5) + 0.5;
    // Parts of the segment farther than reach from every pixel centre of the clip change
    // nothing: cut away, so that all that follows is on the page (and in float's precision).
    const double ex0 = cx0_ + 0.5 - reach - 1, ey0 = cy0_ + 0.5 - reach - 1;
    const double ex1 = cx1_ + 0.5 + reach + 1, ey1 = cy1_ + 0.5 + reach + 1;
    const double lx = std::min(ax, bx), hx = std::max(ax, bx), ly = std::min(ay, by), hy = std::max(ay, by);
    if (hx < ex0 || lx > ex1 || hy < ey0 || ly > ey1) return;
    if (lx < ex0 || hx > ex1 || ly < ey0 || hy > ey1) {
        if (!clipTo(ax, ay, bx, by, ex0, ey0, ex1, ey1)) return;
    }
    const int x0 = std::max(cx0_, ceilInt(std::min(ax, bx) - reach - 0.5));
    const int x1 = std::min(cx1_, floorInt(std::max(ax, bx) + reach - 0.5));
    const int y0 = std::max(cy0_, ceilInt(std::min(ay, by) - reach - 0.5));
    const int y1 = std::min(cy1_, floorInt(std::max(ay, by) + reach - 0.5));
    if (x0 > x1 || y0 > y1) return;

    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
    const float inv = len2 > 0 ? static_cast<float>(1 / len2) : 0.0f;
    const float freach = static_cast<float>(reach);
    const F4 lane = {0, 1, 2, 3};
    const I4 ilane = {0, 1, 2, 3};
    const int w = w_;
    const int last = w - 4;  // the last start of four pixels inside a row
#if defined(__SSE2__)
    const __m128i colour = _mm_set_epi16(0, static_cast<short>(r_), static_cast<short>(g_), static_cast<short>(b_), 0,
                                         static_cast<short>(r_), static_cast<short>(g_), static_cast<short>(b_));
#else
    const int colour[3] = {r_, g_, b_};
#endif
    unsigned char *const data = data_;
    const long stride = stride_;
    // Four pixels from x, or the row's last four when fewer remain; lanes outside xs..xe (and
    // outside a row narrower than four) weigh nothing.
    auto start = [&](int x) { return last >= 0 ? std::min(x, last) : 0; };
    auto lanes = [&](int at, int xs, int xe) {
        const I4 idx = ilane + at;
        return (idx >= xs) & (idx <= xe) & (idx < w);
    };
    auto put = [&](uint32_t *row, int at, I4 k) {
        if (at + 4 <= w) {
            blend4(row + at, k, colour);
        } else {
            uint32_t px[4] = {};
            std::memcpy(px, row + at, sizeof(uint32_t) * static_cast<size_t>(w - at));
            blend4(px, k, colour);
            std::memcpy(row + at, px, sizeof(uint32_t) * static_cast<size_t>(w - at));
        }
    };

    if (x1 - x0 < 8) {
        // One or two groups of four across the box, the same on every row.
        const int n = x1 - x0 < 4 ? 1 : 2;
        int at[2];
        I4 valid[2];
        F4 qx[2], qxdx[2];
        for (int c = 0; c < n; ++c) {
            at[c] = start(x0 + 4 * c);
            valid[c] = lanes(at[c], x0 + 4 * c, x1);
            qx[c] = lane + static_cast<float>(at[c] + 0.5 - ax);
            qxdx[c] = qx[c] * fdx * inv;
        }
        for (int y = y0; y <= y1; ++y) {
            const float qy = static_cast<float>(y + 0.5 - ay), qydy = qy * fdy * inv;
            uint32_t *const row = reinterpret_cast<uint32_t *>(data + y * stride);
            for (int c = 0; c < n; ++c)
                put(row, at[c], weigh4(qx[c], qxdx[c], qy, qydy, fdx, fdy, freach) & valid[c]);
        }
        return;
    }

    // Across a row, the pixels within reach of the line lie within reach·len/|dy| of where the
    // line crosses the row; a nearly level segment takes its whole box.
    const double len = std::sqrt(len2);
    const bool level = std::fabs(dy) * (x1 - x0 + 1) <= reach * len;
    const double dxdy = level ? 0 : dx / dy, half = level ? 0 : reach * len / std::fabs(dy);
    for (int y = y0; y <= y1; ++y) {
        const double py = y + 0.5 - ay;
        int xs = x0, xe = x1;
        if (!level) {
            const double xc = ax + py * dxdy;
            xs = std::max(x0, ceilInt(bounded(xc - half - 0.5)));
            xe = std::min(x1, floorInt(bounded(xc + half - 0.5)));
        }
        const float qy = static_cast<float>(py), qydy = qy * fdy * inv;
        uint32_t *const row = reinterpret_cast<uint32_t *>(data + y * stride);
        for (int x = xs; x <= xe; x += 4) {
            const int at = start(x);
            const F4 qx = lane + static_cast<float>(at + 0.5 - ax);
            put(row, at, weigh4(qx, qx * fdx * inv, qy, qydy, fdx, fdy, freach) & lanes(at, x, xe));
        }
    }
}

}  // namespace survey
