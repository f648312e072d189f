// Segments in chunks of nearby ones, each with its box, so that a frame of a zoomed-in view draws
// only the chunks that reach into it: software WebGL pays for every vertex, even one that falls
// outside the view. Used for the reduced still picture only, whose drawing order is free; the
// legs themselves are drawn in their own order.

// Segments a chunk holds at most: fewer would mean more draw calls where many are seen.
export const CHUNK = 512;
// Cells of the finest ordering grid along x and y, as a power of 2.
const BITS = 8;

// Spreads the low BITS bits of v to every second bit.
function spread(v) {
  let r = 0;
  for (let b = 0; b < BITS; b++) r |= ((v >> b) & 1) << (2 * b);
  return r;
}

// The segments (positions: x y z of both ends, 6 a segment; source: 2 a segment) ordered so that
// each run of at most size segments lies close together: along a Morton curve through square
// cells in plan (heights left out, so that the order does not draw the higher legs over the
// lower ones), each segment at the cell of its midpoint in the finest grid whose cells hold it
// whole (a loose grid: a long segment comes before the short ones of its larger cell, in a chunk
// of such segments of its own, so that it stretches no chunk of short ones). A stable sort, so
// that nearby segments keep their order. { positions, source, chunks: { starts: Uint32Array
// [C + 1], the first segment of each chunk and the count; boxes: Float32Array [6·C], min x y z,
// max x y z } }.
export function chunkSegments(positions, source, n = source.length >> 1, size = CHUNK) {
  const lo = [Infinity, Infinity], hi = [-Infinity, -Infinity];
  for (let i = 0; i < 6 * n; i += 3) {
    for (let k = 0; k < 2; k++) {
      const v = positions[i + k];
      if (v < lo[k]) lo[k] = v;
      if (v > hi[k]) hi[k] = v;
    }
  }
  const cells = 1 << BITS, span = Math.max(0, hi[0] - lo[0], hi[1] - lo[1]), scale = span > 0 ? cells / span : 0;
  const table = new Int32Array(cells).map((_, v) => spread(v));
  const key = new Uint32Array(n), level = new Uint8Array(n), count = new Uint32Array((BITS + 1) * cells * cells + 1);
  const at = [0, 0];
  for (let s = 0; s < n; s++) {
    const i = 6 * s;
    let reach = 0;
    for (let k = 0; k < 2; k++) {
      const a = (positions[i + k] - lo[k]) * scale, b = (positions[i + 3 + k] - lo[k]) * scale;
      reach = Math.max(reach, Math.abs(b - a));
      at[k] = Math.min(cells - 1, Math.floor((a + b) / 2));
    }
    let g = 0;
    while (g < BITS && reach > 1 << g) g++;
    const c = g * cells * cells + (table[at[0] >> g] | (table[at[1] >> g] << 1));
    key[s] = c;
    level[s] = g;
    count[c + 1]++;
  }
  for (let c = 1; c < count.length; c++) count[c] += count[c - 1];
  const P = new Float32Array(6 * n), Q = new Uint32Array(2 * n), G = new Uint8Array(n);
  for (let s = 0; s < n; s++) {
    const t = count[key[s]]++;
    for (let k = 0; k < 6; k++) P[6 * t + k] = positions[6 * s + k];
    Q[2 * t] = source[2 * s];
    Q[2 * t + 1] = source[2 * s + 1];
    G[t] = level[s];
  }
  // Chunks of at most size segments of one level each.
  const cut = [0];
  for (let s = 1; s <= n; s++) if (s === n || s - cut[cut.length - 1] === size || G[s] !== G[s - 1]) cut.push(s);
  const C = cut.length - 1, starts = Uint32Array.from(cut), boxes = new Float32Array(6 * C);
  for (let c = 0; c < C; c++) {
    const a = starts[c], b = starts[c + 1];
    const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
    for (let i = 6 * a; i < 6 * b; i += 3) {
      for (let k = 0; k < 3; k++) {
        const v = P[i + k];
        if (v < box[k]) box[k] = v;
        if (v > box[3 + k]) box[3 + k] = v;
      }
    }
    boxes.set(box, 6 * c);
  }
  return { positions: P, source: Q, chunks: { starts, boxes } };
}

// The ranges of segments [first, count, first, count, ...] of the chunks that may draw in the
// view of an orthographic matrix (column-major, from the segments' positions to clip space): a
// chunk is left out only when its box lies wholly beyond an edge of the view, by more than the
// margin along x and y (clip units, for the lines' width). Neighbouring chunks make one range.
// Null for a perspective matrix, where every chunk is drawn.
export function visibleRanges({ starts, boxes }, m, marginX, marginY) {
  if (m[3] !== 0 || m[7] !== 0 || m[11] !== 0 || m[15] !== 1) return null;
  const out = [], lim = [1 + marginX, 1 + marginY, 1], C = starts.length - 1;
  let open = -1;
  for (let c = 0; c < C; c++) {
    const b = 6 * c;
    const cx = (boxes[b] + boxes[b + 3]) / 2, cy = (boxes[b + 1] + boxes[b + 4]) / 2, cz = (boxes[b + 2] + boxes[b + 5]) / 2;
    const hx = (boxes[b + 3] - boxes[b]) / 2, hy = (boxes[b + 4] - boxes[b + 1]) / 2, hz = (boxes[b + 5] - boxes[b + 2]) / 2;
    let inside = true;
    for (let r = 0; r < 3 && inside; r++) {
      // The box's centre in clip space, and how far its corners reach from it along this axis,
      // with a little slack for the GPU's own rounding of the same points.
      const at = m[r] * cx + m[4 + r] * cy + m[8 + r] * cz + m[12 + r];
      const reach = Math.abs(m[r]) * hx + Math.abs(m[4 + r]) * hy + Math.abs(m[8 + r]) * hz;
      const l = lim[r] + 1e-5 * (1 + Math.abs(at) + reach);
      inside = at - reach <= l && at + reach >= -l;
    }
    if (inside) {
      if (open < 0) open = starts[c];
    } else if (open >= 0) {
      out.push(open, starts[c] - open);
      open = -1;
    }
  }
  if (open >= 0) out.push(open, starts[C] - open);
  return out;
}
