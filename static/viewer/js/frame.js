// What the first view frames and which stations carry a marker: pure functions of the model, so
// that every renderer and the fit agree on them.
import { LEG_SURFACE, LEG_SPLAY, STN_ENTRANCE, STN_FIXED, STN_UNDERGROUND, STYLE_NOSURVEY } from './flags.js';

// How far outside the box of the cave's legs a surface entrance still belongs to the first view:
// this share of the box's size, plus a few metres (for a cave of one shaft).
const ENTRANCE_REACH = 0.25, ENTRANCE_METRES = 50;

// Marker kinds: 1 an entrance (a triangle), 2 a fixed point (a square); 3 both.
export const MARK_ENTRANCE = 1, MARK_FIXED = 2;

// Whether each station is a terrain or grid point: fixed, no entrance, with legs that all join it
// to other fixed points and are surface legs or no survey shots. A terrain model brought into a
// survey is thousands of such points; a caver's fixes (GPS points, benchmarks) are not.
export function gridPoints(model) {
  const S = model.stations, L = model.legs, F = model.stationFlags, E = model.legEnds;
  const LF = model.legFlags, LS = model.legStyle;
  // Per station: 1 has a leg, 2 has a leg that is a shot or joins a point not fixed. One pass over
  // the legs and one over the stations: the first frame waits for this on a large cave.
  const seen = new Uint8Array(S);
  for (let l = 0; l < L; l++) {
    const a = E[2 * l], b = E[2 * l + 1];
    const shot = (LF[l] & LEG_SURFACE) === 0 && LS[l] !== STYLE_NOSURVEY;
    const mark = shot || (F[a] & F[b] & STN_FIXED) === 0 ? 3 : 1;
    seen[a] |= mark;
    seen[b] |= mark;
  }
  const grid = new Uint8Array(S);
  for (let i = 0; i < S; i++) grid[i] = seen[i] === 1 && (F[i] & (STN_FIXED | STN_ENTRANCE)) === STN_FIXED ? 1 : 0;
  return grid;
}

// The stations that carry a marker and the kind of each: entrances, and fixed points that are
// not terrain or grid points unless withGrid.
export function markers(model, grid, withGrid) {
  const F = model.stationFlags, stations = [], kinds = [];
  for (let i = 0; i < model.stations; i++) {
    const f = F[i];
    let k = (f & STN_ENTRANCE ? MARK_ENTRANCE : 0) | (f & STN_FIXED ? MARK_FIXED : 0);
    if (k === MARK_FIXED && grid[i] && !withGrid) k = 0;
    if (k) { stations.push(i); kinds.push(k); }
  }
  return { stations: Uint32Array.from(stations), kinds: Uint32Array.from(kinds) };
}

// The stations the first view frames (their indices, in order): the ends of the legs that are
// survey shots underground (neither surface legs nor those of a terrain grid), and the entrances,
// except those only on the surface that lie well outside the box of those legs (GPS points of
// caves far off, a summit flagged as an entrance). Null when that is every station or none, and
// then the view frames every station. Indices rather than a copy of their positions: a large
// cave's would be as large as its positions again.
export function cavePoints(model, grid) {
  const S = model.stations, L = model.legs, F = model.stationFlags, E = model.legEnds, P = model.positions;
  const LF = model.legFlags, keep = new Uint8Array(S);
  for (let l = 0; l < L; l++) {
    if (LF[l] & LEG_SURFACE) continue;
    const a = E[2 * l], b = E[2 * l + 1];
    if (grid[a] & grid[b]) continue;
    keep[a] = 1;
    keep[b] = 1;
  }
  let x0 = Infinity, y0 = Infinity, z0 = Infinity, x1 = -Infinity, y1 = -Infinity, z1 = -Infinity;
  for (let i = 0; i < S; i++) {
    if (keep[i] === 0) continue;
    const x = P[3 * i], y = P[3 * i + 1], z = P[3 * i + 2];
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
    if (z < z0) z0 = z;
    if (z > z1) z1 = z;
  }
  const reach = (lo, hi) => (hi >= lo ? ENTRANCE_REACH * (hi - lo) + ENTRANCE_METRES : Infinity);
  const mx = reach(x0, x1), my = reach(y0, y1), mz = reach(z0, z1);
  let n = 0;
  for (let i = 0; i < S; i++) {
    const f = F[i];
    if (keep[i] === 0 && (f & STN_ENTRANCE) !== 0) {
      const x = P[3 * i], y = P[3 * i + 1], z = P[3 * i + 2];
      const near = x >= x0 - mx && x <= x1 + mx && y >= y0 - my && y <= y1 + my && z >= z0 - mz && z <= z1 + mz;
      if (near || (f & STN_UNDERGROUND) !== 0) keep[i] = 1;
    }
    n += keep[i];
  }
  if (n === 0 || n === S) return null;
  const out = new Uint32Array(n);
  for (let i = 0, j = 0; i < S; i++) if (keep[i] !== 0) out[j++] = i;
  return out;
}

// The box of the points of a Float32 x y z array (or of the stations of index, when given):
// [lo, hi], each [x, y, z]; with no points, lo lies above hi (Infinity and -Infinity).
export function boxOf(P, index = null) {
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  const n = index ? index.length : P.length / 3;
  for (let k = 0; k < n; k++) {
    const i = 3 * (index ? index[k] : k);
    for (let a = 0; a < 3; a++) {
      const v = P[i + a];
      if (v < lo[a]) lo[a] = v;
      if (v > hi[a]) hi[a] = v;
    }
  }
  return [lo, hi];
}

// Sizes in CSS pixels of station dots and markers for a view: full size where they lie apart on
// the screen, smaller where they crowd, so that many read as dots and not as one blot. spacing:
// how far apart neighbouring stations (legLength) and neighbouring markers (meanSpacing) lie, metres.
export function markSizes(scale, spacing) {
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  return { dot: clamp(scale * spacing.dots * 0.5, 1.5, 3), marker: clamp(scale * spacing.markers * 0.4, 5, 11) };
}

// The mean distance between neighbouring points of a Float32 x y z array (or the stations of
// index, when given), metres: the side of the square each would have, on the largest face of
// their box; Infinity for fewer than two.
export function meanSpacing(P, index = null) {
  const n = index ? index.length : P.length / 3;
  if (n < 2) return Infinity;
  const [lo, hi] = boxOf(P, index);
  const dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  const area = Math.max(dx * dy, dx * dz, dy * dz);
  // Points along a line (or at one point) are spread along its length.
  return area > 0 ? Math.sqrt(area / n) : Math.max(dx, dy, dz, 1e-3) / (n - 1);
}

// The median length of the survey shots underground (of a sample of the legs, on a large survey),
// metres: how far apart neighbouring stations lie along the passages, where dots crowd first.
export function legLength(model, sample = 4096) {
  const L = model.legs, P = model.positions, E = model.legEnds;
  if (L === 0) return Infinity;
  const step = Math.max(1, Math.floor(L / sample)), lengths = [];
  for (let l = 0; l < L; l += step) {
    if (model.legFlags[l] & (LEG_SURFACE | LEG_SPLAY) || model.legStyle[l] === STYLE_NOSURVEY) continue;
    const a = 3 * E[2 * l], b = 3 * E[2 * l + 1];
    const d = Math.hypot(P[b] - P[a], P[b + 1] - P[a + 1], P[b + 2] - P[a + 2]);
    if (d > 0) lengths.push(d);
  }
  lengths.sort((x, y) => x - y);
  return lengths.length ? lengths[lengths.length >> 1] : Infinity;
}
