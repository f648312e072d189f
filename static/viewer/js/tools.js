// Tools over the loaded survey that need no DOM: picking a station on the screen through a grid of
// its cells, a station's facts, the figures between two stations, and the survey tree's subsets.
import { LEG_SURFACE, LEG_SPLAY, STN_ENTRANCE, STATION_FLAG_WORDS, LEG_FLAG_WORDS, flagWords } from './flags.js';
import { surveyNamesOf } from './surveys.js';

const DEG = 180 / Math.PI;
// A day number (days since 1900-01-01) as an ISO date.
export function isoDay(day) {
  return new Date(Date.UTC(1900, 0, 1) + day * 86400000).toISOString().slice(0, 10);
}

const round = (v, step) => Math.round(v / step) * step;
const mm = (v) => +round(v, 0.001).toFixed(3);

// Bearing clockwise from north and gradient above the horizontal, degrees, of the step d.
export function direction(dx, dy, dz) {
  const h = Math.hypot(dx, dy);
  let bearing = Math.atan2(dx, dy) * DEG;
  if (bearing < 0) bearing += 360;
  return { horizontal: h, bearing: h > 0 ? bearing : null, gradient: h > 0 || dz ? Math.atan2(dz, h) * DEG : 0 };
}

// Stations nearer to each other than this along the line of sight, metres, are told apart by
// their distance to the pointer rather than by which is nearer to the eye.
export const PICK_DEPTH = 0.5;

// Stations by their screen position, in cells of a few pixels, for one view; rebuilt when the
// view changes. Only stations on the screen and not hidden are held.
export class PickGrid {
  constructor() {
    this.key = null;
  }

  static keyOf(view, model, hidden) {
    return [view.azimuth, view.tilt, view.scale, ...view.center, view.perspective, view.exaggeration, view.width, view.height, hidden,
      model.stations].join(' ');
  }

  build(view, model, hidden, cell = 8) {
    const key = PickGrid.keyOf(view, model, hidden);
    if (this.model === model && this.key === key) return;
    const t0 = performance.now();
    const S = model.stations, P = model.positions, F = model.stationFlags;
    const W = view.width, H = view.height;
    const cols = Math.ceil(W / cell), rows = Math.ceil(H / cell), cells = cols * rows;
    const sx = new Float32Array(S), sy = new Float32Array(S), sd = new Float32Array(S), at = new Int32Array(S);
    const count = new Uint32Array(cells + 1);
    const { r, u, d } = view.ax, c = view.center, k0 = view.scale;
    const persp = view.perspective, D = view.distance, kp = H / (2 * view.tanHalf);
    for (let i = 0; i < S; i++) {
      at[i] = -1;
      if (F[i] & hidden) continue;
      const px = P[3 * i] - c[0], py = P[3 * i + 1] - c[1], pz = P[3 * i + 2] - c[2];
      let k = k0;
      if (persp) {
        const ze = px * d[0] + py * d[1] + pz * d[2] + D;
        if (ze <= 1e-6) continue;
        k = kp / ze;
      }
      const x = W / 2 + k * (px * r[0] + py * r[1] + pz * r[2]);
      const y = H / 2 - k * (px * u[0] + py * u[1] + pz * u[2]);
      if (!(x >= 0 && y >= 0 && x < W && y < H)) continue;
      const q = Math.floor(y / cell) * cols + Math.floor(x / cell);
      sx[i] = x; sy[i] = y; sd[i] = px * d[0] + py * d[1] + pz * d[2]; at[i] = q;
      count[q + 1]++;
    }
    for (let q = 0; q < cells; q++) count[q + 1] += count[q];
    const fill = count.slice(0, cells), items = new Uint32Array(count[cells]);
    for (let i = 0; i < S; i++) if (at[i] >= 0) items[fill[at[i]]++] = i;
    Object.assign(this, { model, key, cell, cols, rows, start: count, items, sx, sy, sd, flags: F });
    this.buildMs = performance.now() - t0;
  }

  // The station a pointer at (x, y) means, among those within radius pixels: an entrance over any
  // other, then the one nearest to the eye (the top of a shaft seen in plan), then the one nearest
  // to the pointer among those within PICK_DEPTH of each other; -1 when there is none.
  nearest(x, y, radius = 6) {
    const { cell, cols, rows, start, items, sx, sy, sd, flags } = this;
    const c0 = Math.max(0, Math.floor((x - radius) / cell)), c1 = Math.min(cols - 1, Math.floor((x + radius) / cell));
    const r0 = Math.max(0, Math.floor((y - radius) / cell)), r1 = Math.min(rows - 1, Math.floor((y + radius) / cell));
    const reach = radius * radius;
    let best = -1, bestD = Infinity;
    const better = (i, dd) => {
      if (best < 0) return true;
      const e = flags[i] & STN_ENTRANCE, eb = flags[best] & STN_ENTRANCE;
      if (e !== eb) return e !== 0;
      if (Math.abs(sd[i] - sd[best]) > PICK_DEPTH) return sd[i] < sd[best];
      return dd <= bestD;
    };
    for (let row = r0; row <= r1; row++) {
      for (let col = c0; col <= c1; col++) {
        const q = row * cols + col;
        for (let k = start[q]; k < start[q + 1]; k++) {
          const i = items[k], dx = sx[i] - x, dy = sy[i] - y, dd = dx * dx + dy * dy;
          if (dd <= reach && better(i, dd)) { bestD = dd; best = i; }
        }
      }
    }
    return best;
  }
}

// A station's position in the file's coordinates, to the millimetre the payload carries.
export function fileCoordinates(model, i) {
  const P = model.positions, o = model.origin;
  return [0, 1, 2].map((k) => mm(P[3 * i + k] + o[k]));
}

// What the details panel and vorda.station() say about station i, with its names from names
// (a StationNames); all its names, the first first.
export function stationFacts(model, survey, names, i) {
  const P = model.positions, E = model.legEnds;
  const legs = [], dates = new Set();
  for (let l = 0; l < model.legs; l++) {
    const a = E[2 * l], b = E[2 * l + 1];
    if (a !== i && b !== i) continue;
    const o = a === i ? b : a;
    const dx = P[3 * o] - P[3 * i], dy = P[3 * o + 1] - P[3 * i + 1], dz = P[3 * o + 2] - P[3 * i + 2];
    const dir = direction(dx, dy, dz);
    legs.push({
      to: names.name(o), length: mm(Math.hypot(dx, dy, dz)),
      bearing: dir.bearing === null ? null : +dir.bearing.toFixed(1), gradient: +dir.gradient.toFixed(1),
      flags: flagWords(model.legFlags[l], LEG_FLAG_WORDS),
    });
    const d0 = model.legDays[2 * l], d1 = model.legDays[2 * l + 1];
    if (d0 >= 0) dates.add(d1 > d0 ? `${isoDay(d0)} to ${isoDay(d1)}` : isoDay(d0));
  }
  return {
    name: names.name(i),
    names: names.of(i),
    survey: surveyNamesOf(survey).shown(model.stationSurvey[i]),
    coordinates: fileCoordinates(model, i),
    flags: flagWords(model.stationFlags[i], STATION_FLAG_WORDS),
    dates: [...dates].sort(),
    legs,
  };
}

// The straight figures from station a to station b.
export function straightFigures(model, a, b) {
  const P = model.positions;
  const dx = P[3 * b] - P[3 * a], dy = P[3 * b + 1] - P[3 * a + 1], dz = P[3 * b + 2] - P[3 * a + 2];
  const dir = direction(dx, dy, dz);
  return {
    distance: Math.hypot(dx, dy, dz), horizontal: dir.horizontal, vertical: dz,
    bearing: dir.bearing, gradient: dir.gradient,
  };
}

// Legs the shortest path leaves out: splay and surface legs, unless their layer is shown.
export function pathSkip(layers) {
  return (layers.splays ? 0 : LEG_SPLAY) | (layers.surface ? 0 : LEG_SURFACE);
}

// Which surveys lie in the subtree of survey s (itself included).
export function subtree(surveys, s) {
  const inside = new Uint8Array(surveys.length);
  if (s < 0 || s >= surveys.length) return inside;
  inside[s] = 1;
  // A parent's index is below its children's, so one pass in order finds every descendant.
  for (let i = s + 1; i < surveys.length; i++) if (surveys[i].parent >= 0 && inside[surveys[i].parent]) inside[i] = 1;
  return inside;
}

// Positions (local frame) of the stations of the subtree and the ends of its legs.
export function subtreePoints(model, inside) {
  const P = model.positions, E = model.legEnds, keep = new Uint8Array(model.stations);
  for (let i = 0; i < model.stations; i++) if (inside[model.stationSurvey[i]]) keep[i] = 1;
  for (let l = 0; l < model.legs; l++) {
    if (inside[model.legSurvey[l]]) { keep[E[2 * l]] = 1; keep[E[2 * l + 1]] = 1; }
  }
  let n = 0;
  for (let i = 0; i < keep.length; i++) n += keep[i];
  const out = new Float32Array(3 * n);
  for (let i = 0, j = 0; i < keep.length; i++) {
    if (keep[i]) { out[j++] = P[3 * i]; out[j++] = P[3 * i + 1]; out[j++] = P[3 * i + 2]; }
  }
  return out;
}
