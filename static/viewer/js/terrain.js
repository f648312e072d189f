// The ground above the cave: a Delaunay triangulation of the stations that are only on the
// surface (surface survey stations, a terrain grid flagged so) and of the terrain and grid
// points (frame.js), without the triangles that would span empty ground, and the height of that
// ground at any point under it.
import Delaunator from 'delaunator';
import { STN_SURFACE, STN_UNDERGROUND, STN_UNNAMED, STN_WALL } from './flags.js';

// Triangles whose longest edge is this many times that of the median triangle are left out: across a
// gap between two patches of ground or round the concave edge of a survey's hull.
export const EDGE_LIMIT = 3;

function isGround(flags) {
  return (flags & STN_SURFACE) !== 0 && (flags & (STN_UNDERGROUND | STN_UNNAMED | STN_WALL)) === 0;
}

export class Terrain {
  // triangles: station indices, 3 per triangle.
  constructor(model, triangles) {
    this.model = model;
    this.triangles = triangles;
    this.shades = shadesOf(model, triangles);
    this.buildGrid();
  }

  // Each triangle in every cell of a uniform grid that its box touches.
  buildGrid() {
    const P = this.model.positions, T = this.triangles, n = T.length / 3;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const s of T) {
      x0 = Math.min(x0, P[3 * s]); x1 = Math.max(x1, P[3 * s]);
      y0 = Math.min(y0, P[3 * s + 1]); y1 = Math.max(y1, P[3 * s + 1]);
    }
    const side = Math.max(1, Math.ceil(Math.sqrt(n)));
    const cell = Math.max((x1 - x0) / side, (y1 - y0) / side, 1e-3);
    const cols = Math.floor((x1 - x0) / cell) + 1, rows = Math.floor((y1 - y0) / cell) + 1;
    const lists = new Map();
    for (let t = 0; t < n; t++) {
      let a0 = Infinity, a1 = -Infinity, b0 = Infinity, b1 = -Infinity;
      for (let k = 0; k < 3; k++) {
        const s = T[3 * t + k];
        a0 = Math.min(a0, P[3 * s]); a1 = Math.max(a1, P[3 * s]);
        b0 = Math.min(b0, P[3 * s + 1]); b1 = Math.max(b1, P[3 * s + 1]);
      }
      for (let r = Math.floor((b0 - y0) / cell); r <= Math.floor((b1 - y0) / cell); r++) {
        for (let c = Math.floor((a0 - x0) / cell); c <= Math.floor((a1 - x0) / cell); c++) {
          const key = r * cols + c;
          let list = lists.get(key);
          if (!list) lists.set(key, (list = []));
          list.push(t);
        }
      }
    }
    Object.assign(this, { x0, y0, cell, cols, rows, lists });
  }

  // The height of the ground at (x, y) in the local frame, or null where there is none.
  heightAt(x, y) {
    const c = Math.floor((x - this.x0) / this.cell), r = Math.floor((y - this.y0) / this.cell);
    if (c < 0 || r < 0 || c >= this.cols || r >= this.rows) return null;
    const list = this.lists.get(r * this.cols + c);
    if (!list) return null;
    const P = this.model.positions, T = this.triangles;
    for (const t of list) {
      const a = 3 * T[3 * t], b = 3 * T[3 * t + 1], d = 3 * T[3 * t + 2];
      const ax = P[a], ay = P[a + 1], bx = P[b] - ax, by = P[b + 1] - ay, dx = P[d] - ax, dy = P[d + 1] - ay;
      const det = bx * dy - by * dx;
      if (det === 0) continue;
      const px = x - ax, py = y - ay;
      const u = (px * dy - py * dx) / det, v = (bx * py - by * px) / det;
      const eps = 1e-9;
      if (u < -eps || v < -eps || u + v > 1 + eps) continue;
      return P[a + 2] + u * (P[b + 2] - P[a + 2]) + v * (P[d + 2] - P[a + 2]);
    }
    return null;
  }

  // How far (x, y, z) lies below the ground above it; null where there is no ground above.
  depthBelow(x, y, z) {
    const h = this.heightAt(x, y);
    return h === null ? null : h - z;
  }
}

// The light on each triangle, 0.55 (in shadow) to 1 (facing the light): flat shading by its
// slope, lit from the north-west and above, the same in every renderer.
export function shadesOf(model, triangles) {
  const P = model.positions, n = triangles.length / 3, out = new Float32Array(n);
  const L = [-1, 1, 2].map((v) => v / Math.sqrt(6));
  for (let t = 0; t < n; t++) {
    const a = 3 * triangles[3 * t], b = 3 * triangles[3 * t + 1], c = 3 * triangles[3 * t + 2];
    const u = [P[b] - P[a], P[b + 1] - P[a + 1], P[b + 2] - P[a + 2]];
    const v = [P[c] - P[a], P[c + 1] - P[a + 1], P[c + 2] - P[a + 2]];
    const nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
    const len = Math.hypot(nx, ny, nz);
    out[t] = 0.55 + 0.45 * (len > 0 ? Math.abs(nx * L[0] + ny * L[1] + nz * L[2]) / len : 1);
  }
  return out;
}

// The terrain of a model, or null when it has no ground to triangulate; grid: per station 1 for
// the terrain and grid points.
export function buildTerrain(model, grid) {
  const F = model.stationFlags, P = model.positions, ground = [];
  for (let i = 0; i < model.stations; i++) if (isGround(F[i]) || (grid && grid[i])) ground.push(i);
  if (ground.length < 3) return null;
  const coords = new Float64Array(2 * ground.length);
  ground.forEach((s, k) => { coords[2 * k] = P[3 * s]; coords[2 * k + 1] = P[3 * s + 1]; });
  let tri;
  try {
    tri = new Delaunator(coords).triangles;
  } catch {
    return null;  // all points on one line
  }
  const n = tri.length / 3, longest = new Float64Array(n);
  const edge = (i, j) => Math.hypot(coords[2 * i] - coords[2 * j], coords[2 * i + 1] - coords[2 * j + 1]);
  for (let t = 0; t < n; t++) {
    const a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
    longest[t] = Math.max(edge(a, b), edge(b, c), edge(c, a));
  }
  if (!n) return null;
  const sorted = Float64Array.from(longest).sort();
  const limit = EDGE_LIMIT * sorted[Math.floor(n / 2)];
  const kept = [];
  for (let t = 0; t < n; t++) {
    if (longest[t] <= limit) kept.push(ground[tri[3 * t]], ground[tri[3 * t + 1]], ground[tri[3 * t + 2]]);
  }
  return kept.length ? new Terrain(model, Uint32Array.from(kept)) : null;
}
