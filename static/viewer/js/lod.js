// The legs drawn while the view moves, when the whole cave takes too long a frame: software
// WebGL spends its time on every leg's vertices, whatever the size of the drawing buffer, so the
// moving picture draws fewer legs. Stations are gathered in cells of a grid over the cave, each
// cell drawn at the mean of its stations, and the legs between two cells become one segment of
// those means (legs inside one cell vanish): the cave at the grid's resolution, as fine a grid as
// the budget of segments allows. Legs of different flags stay apart, so that the layers still hide
// splays, surface and duplicate legs; each segment takes its colour and flags from the first leg
// that made it.

import { boxOf } from './frame.js';

// The most cells a grid may have: its cell table is 4 bytes each.
const MAX_CELLS = 1 << 21;
const GROWTH = 2.5;

// Coarse legs of at most budget segments, or null when the model has no more legs than that:
// { positions: Float32Array [6·C], x y z of both ends of each segment; source: Uint32Array [2·C],
// the leg end (2 · leg + end) whose colour and flags each segment end takes; segments: C;
// cell: the grid's cell size in metres }.
export function coarseLegs(model, budget) {
  const S = model.stations, L = model.legs, P = model.positions, E = model.legEnds, F = model.legFlags;
  if (L <= budget || S === 0) return null;
  const [lo, hi] = boxOf(P);
  const extent = [0, 1, 2].map((k) => Math.max(hi[k] - lo[k], 0));
  // The finest cell whose grid fits MAX_CELLS, then coarser ones until the segments fit the budget.
  let cell = Math.max(Math.cbrt((extent[0] + 1e-3) * (extent[1] + 1e-3) * (extent[2] + 1e-3) / MAX_CELLS), 1e-3);
  while (dims(extent, cell).reduce((a, b) => a * b, 1) > MAX_CELLS) cell *= 1.25;
  // The segments grow about as the cell shrinks to the power GROWTH (legs inside a cell vanish):
  // a try that fails after a share of the legs, or that makes far fewer segments than the budget,
  // tells the next try's size. A few tries; the finest that fits is kept.
  const stationCell = new Int32Array(S);
  let best = null, failed = 0;
  for (let tries = 0; tries < 6; tries++) {
    const made = cluster(lo, extent, cell, budget);
    if (made.segments === undefined) {
      failed = Math.max(failed, cell);
      cell *= Math.max(1.1, 1.1 * Math.pow(L / Math.max(1, made.reached), 1 / GROWTH));
      continue;
    }
    if (!best || made.segments > best.segments) best = { ...made, cell };
    if (made.segments >= budget / 2) break;
    const finer = cell / Math.pow(budget / Math.max(1, made.segments), 1 / GROWTH);
    if (finer <= failed * 1.05) break;
    cell = Math.max(finer, failed * 1.1);
  }
  // Six failures in a row cannot follow from the step above; coarser still, should it happen.
  while (!best) {
    const made = cluster(lo, extent, cell, budget);
    if (made.segments !== undefined) best = { ...made, cell };
    cell *= 2;
  }
  return best;

  function cluster(origin, ext, size, most) {
    const [nx, ny, nz] = dims(ext, size), inv = 1 / size;
    const grid = new Int32Array(nx * ny * nz).fill(-1);
    // Each station's cell, numbered as first met; each cell at the mean of its stations.
    let cells = 0;
    for (let s = 0; s < S; s++) {
      const x = Math.min(nx - 1, ((P[3 * s] - origin[0]) * inv) | 0);
      const y = Math.min(ny - 1, ((P[3 * s + 1] - origin[1]) * inv) | 0);
      const z = Math.min(nz - 1, ((P[3 * s + 2] - origin[2]) * inv) | 0);
      const key = (x * ny + y) * nz + z;
      let c = grid[key];
      if (c < 0) c = grid[key] = cells++;
      stationCell[s] = c;
    }
    // Edges between cells, deduplicated in an open-addressed table of twice the budget or more.
    const bits = Math.max(4, Math.ceil(Math.log2(2 * most + 1)));
    const size2 = 1 << bits, mask = size2 - 1;
    const ka = new Int32Array(size2).fill(-1), kb = new Int32Array(size2);
    const edgeA = new Int32Array(most), edgeB = new Int32Array(most), edgeSource = new Uint32Array(2 * most);
    let edges = 0;
    for (let l = 0; l < L; l++) {
      const a = E[2 * l], b = E[2 * l + 1];
      if (a >= S || b >= S) continue;
      const ca = stationCell[a], cb = stationCell[b];
      if (ca === cb) continue;
      const swap = ca > cb, x = swap ? cb : ca, y = ((swap ? ca : cb) << 3) | (F[l] & 7);
      let h = (Math.imul(x, 0x9e3779b1) ^ Math.imul(y, 0x85ebca77)) & mask;
      while (ka[h] >= 0 && !(ka[h] === x && kb[h] === y)) h = (h + 1) & mask;
      if (ka[h] >= 0) continue;
      if (edges === most) return { reached: l };
      ka[h] = x; kb[h] = y;
      edgeA[edges] = swap ? cb : ca;
      edgeB[edges] = swap ? ca : cb;
      edgeSource[2 * edges] = 2 * l + (swap ? 1 : 0);
      edgeSource[2 * edges + 1] = 2 * l + (swap ? 0 : 1);
      edges++;
    }
    const sum = new Float64Array(3 * cells), count = new Uint32Array(cells);
    for (let s = 0; s < S; s++) {
      const c = stationCell[s];
      sum[3 * c] += P[3 * s]; sum[3 * c + 1] += P[3 * s + 1]; sum[3 * c + 2] += P[3 * s + 2];
      count[c]++;
    }
    const positions = new Float32Array(6 * edges);
    for (let e = 0; e < edges; e++) {
      for (const [end, c] of [[0, edgeA[e]], [1, edgeB[e]]]) {
        for (let k = 0; k < 3; k++) positions[6 * e + 3 * end + k] = sum[3 * c + k] / count[c];
      }
    }
    return { positions, source: edgeSource.slice(0, 2 * edges), segments: edges };
  }
}

function dims(extent, cell) {
  return extent.map((e) => Math.max(1, Math.floor(e / cell) + 1));
}
