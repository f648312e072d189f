// What the first view frames and which stations carry a marker: pure functions of the model, so
// that every renderer and the fit agree on them.
import { LEG_SURFACE, STN_ENTRANCE, STN_FIXED, STN_UNDERGROUND } from './payload.js';

// The leg style of legs that are not survey shots (a terrain grid's lines, for one).
export const STYLE_NOSURVEY = 4;

// How far outside the box of the cave's legs a surface entrance still belongs to the first view:
// this share of the box's size, plus a few metres (for a cave of one shaft).
const ENTRANCE_REACH = 0.25, ENTRANCE_METRES = 50;

// Marker kinds: 1 an entrance (a triangle), 2 a fixed point (a square); 3 both.
export const MARK_ENTRANCE = 1, MARK_FIXED = 2;

// Whether each station is a terrain or grid point: fixed, no entrance, with legs that all join it
// to other fixed points and are surface legs or no survey shots. A terrain model brought into a
// survey is thousands of such points; a caver's fixes (GPS points, benchmarks) are not.
export function gridPoints(model) {
  const S = model.stations, F = model.stationFlags, E = model.legEnds;
  const grid = new Uint8Array(S);
  const legs = new Uint8Array(S);
  for (let i = 0; i < S; i++) grid[i] = (F[i] & (STN_FIXED | STN_ENTRANCE)) === STN_FIXED ? 1 : 0;
  for (let l = 0; l < model.legs; l++) {
    const a = E[2 * l], b = E[2 * l + 1];
    const shot = !(model.legFlags[l] & LEG_SURFACE) && model.legStyle[l] !== STYLE_NOSURVEY;
    const both = (F[a] & STN_FIXED) && (F[b] & STN_FIXED);
    legs[a] = legs[b] = 1;
    if (shot || !both) grid[a] = grid[b] = 0;
  }
  for (let i = 0; i < S; i++) grid[i] &= legs[i];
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

// The positions (local frame) the first view frames: the ends of the legs that are survey shots
// underground (neither surface legs nor those of a terrain grid), and the entrances, except those
// only on the surface that lie well outside the box of those legs (GPS points of caves far off,
// a summit flagged as an entrance). Null when that is every station or none, and then the view
// frames every station.
export function cavePoints(model, grid) {
  const S = model.stations, F = model.stationFlags, E = model.legEnds, P = model.positions;
  const keep = new Uint8Array(S);
  for (let l = 0; l < model.legs; l++) {
    if (model.legFlags[l] & LEG_SURFACE) continue;
    const a = E[2 * l], b = E[2 * l + 1];
    if (grid[a] && grid[b]) continue;
    keep[a] = keep[b] = 1;
  }
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < S; i++) {
    if (!keep[i]) continue;
    for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k], P[3 * i + k]);
      hi[k] = Math.max(hi[k], P[3 * i + k]);
    }
  }
  const margin = [0, 1, 2].map((k) => (hi[k] >= lo[k] ? ENTRANCE_REACH * (hi[k] - lo[k]) + ENTRANCE_METRES : Infinity));
  for (let i = 0; i < S; i++) {
    if (!(F[i] & STN_ENTRANCE) || keep[i]) continue;
    const near = [0, 1, 2].every((k) => P[3 * i + k] >= lo[k] - margin[k] && P[3 * i + k] <= hi[k] + margin[k]);
    if (near || F[i] & STN_UNDERGROUND) keep[i] = 1;
  }
  let n = 0;
  for (let i = 0; i < S; i++) n += keep[i];
  if (n === 0 || n === S) return null;
  const out = new Float32Array(3 * n);
  for (let i = 0, j = 0; i < S; i++) {
    if (keep[i]) { out[j++] = P[3 * i]; out[j++] = P[3 * i + 1]; out[j++] = P[3 * i + 2]; }
  }
  return out;
}

// Sizes in CSS pixels of station dots and markers for a view: full size where the stations lie
// apart on the screen, smaller where they crowd, so that many stations read as dots and not as
// one blot. spacing: the mean distance between neighbouring stations, metres.
export function markSizes(scale, spacing) {
  const px = scale * spacing;
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  return { dot: clamp(px * 0.5, 1.5, 3), marker: clamp(px * 0.8, 5, 11) };
}

// The mean distance between neighbouring points of a set of n points over a box, metres: the side
// of the square each would have, on the box's largest face.
export function meanSpacing(min, max, n) {
  if (!min || !max || n < 2) return Infinity;
  const dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
  const area = Math.max(dx * dy, dx * dz, dy * dz, 1e-6);
  return Math.sqrt(area / n);
}
