// The still picture of a large cave with fewer segments: software WebGL pays for setting up each
// line on the screen, so where legs are a few pixels long or less, fewer and longer segments
// draw nearly the same pixels in less time. Two steps, which together move no drawn point by more
// than a pixel, in any rotation:
// - a run of legs of one flags and one colour through stations of two legs of those flags each
//   (a passage's traverse, whatever splays leave its stations) becomes the fewest segments
//   between its stations that pass within RUN_SHARE of a pixel of every station of the run;
// - the ends of those segments are gathered in the cells of a 3D grid whose cell's diagonal is
//   the rest of the pixel, and a segment between two neighbouring cells (or inside one) becomes one
//   between the cells' means, shared with every other of the same two cells, flags and colours;
//   a segment inside one cell is kept only where nothing else of its flags and colour is drawn
//   from that cell. Longer segments keep their ends.
// Every vertex takes its flags and colour from a leg end it stands for, and every leg end it
// stands for has that flags and colour.

import { chunkSegments } from './chunks.js';

// The grid's levels: a zoom within a step of √2 keeps its picture. level's pixel, in metres, is
// at most the view's, so the picture stays within a pixel of the legs.
export function pixelLevel(px) {
  return Math.floor(2 * Math.log2(px));
}

export function levelPixel(level) {
  return Math.pow(2, level / 2);
}

// The most legs a run is simplified over before it is cut: the check is quadratic in it.
const RUN = 64;
// The share of a pixel a simplified run may pass from its stations; its ends move by at most the
// rest when they are gathered in cells. Runs save the most segments (on the demo caves, 0.44 of
// the legs against 0.56 with half a pixel each), so they take the larger share.
export const RUN_SHARE = 0.8;

// A table of keys (four 32-bit integers, the first ≥ 0) to the numbers 0, 1, ... in the order they
// were first met, open-addressed, doubling as it fills.
class KeyTable {
  constructor(bits = 12) {
    this.count = 0;
    this.resize(bits);
  }

  resize(bits) {
    const old = this.k, oldIds = this.ids;
    this.bits = bits;
    this.mask = (1 << bits) - 1;
    this.k = new Int32Array(4 << bits).fill(-1);
    this.ids = new Int32Array(1 << bits);
    if (!old) return;
    for (let i = 0; i < old.length >> 2; i++) {
      if (old[4 * i] < 0) continue;
      const h = this.slot(old[4 * i], old[4 * i + 1], old[4 * i + 2], old[4 * i + 3]);
      this.k.set(old.subarray(4 * i, 4 * i + 4), 4 * h);
      this.ids[h] = oldIds[i];
    }
  }

  slot(a, b, c, d) {
    let h = Math.imul(a, 0x9e3779b1) ^ Math.imul(b + 0x7f4a7c15, 0x85ebca77);
    h = Math.imul(h ^ (h >>> 13) ^ c, 0xc2b2ae35) ^ Math.imul(d, 0x27d4eb2f);
    h = (h ^ (h >>> 15)) & this.mask;
    const k = this.k, mask = this.mask;
    while (k[4 * h] >= 0 && !(k[4 * h] === a && k[4 * h + 1] === b && k[4 * h + 2] === c && k[4 * h + 3] === d)) {
      h = (h + 1) & mask;
    }
    return h;
  }

  // The number of a key, given the next number when it is new.
  id(a, b, c = 0, d = 0) {
    let h = this.slot(a, b, c, d);
    if (this.k[4 * h] >= 0) return this.ids[h];
    if (2 * (this.count + 1) > this.ids.length) {
      this.resize(this.bits + 1);
      h = this.slot(a, b, c, d);
    }
    const k = this.k;
    k[4 * h] = a; k[4 * h + 1] = b; k[4 * h + 2] = c; k[4 * h + 3] = d;
    this.ids[h] = this.count;
    return this.count++;
  }
}

// A growable array of 32-bit integers.
class Ints {
  constructor(Type = Int32Array) {
    this.n = 0;
    this.a = new Type(1 << 12);
  }

  push(v) {
    if (this.n === this.a.length) {
      const g = new this.a.constructor(2 * this.a.length);
      g.set(this.a);
      this.a = g;
    }
    this.a[this.n++] = v;
  }

  get array() {
    return this.a.subarray(0, this.n);
  }
}

// The reduced legs of model (positions, legEnds, legFlags, stations, legs) for a pixel of px
// metres (heights drawn exaggeration times taller); colours, when given, the colour of each leg
// end as scene.js draws them (3 bytes each), which legs must share to be merged. Null when it
// would make more than most segments. Else { positions: Float32Array [6·N], x y z of both ends of
// each segment; source: Uint32Array [2·N], the leg end (2 · leg + end) whose flags and colour
// each vertex takes; segments: N; px; chunks: the segments' chunks and boxes (chunks.js), in whose
// order they come }.
export function reduceLegs(model, px, exaggeration = 1, colours = null, most = Infinity) {
  const S = model.stations, L = model.legs, P = model.positions, E = model.legEnds, F = model.legFlags;
  if (!(px > 0) || S === 0) return null;
  const ez = exaggeration;
  const colourOf = (end) => (colours ? (colours[3 * end] << 16) | (colours[3 * end + 1] << 8) | colours[3 * end + 2] : 0);
  // A leg that may be merged with others: valid ends, and one colour at both.
  const fits = (l) => E[2 * l] < S && E[2 * l + 1] < S && E[2 * l] !== E[2 * l + 1] &&
    colourOf(2 * l) === colourOf(2 * l + 1);

  // Runs, of the legs of one flags at a time, so that a splay or a surface leg from a station of
  // a traverse does not cut the traverse.
  const tol = RUN_SHARE * px, tol2 = tol * tol;
  const degree = new Uint8Array(S), first = new Int32Array(2 * S);
  const through = (s) => {
    if (degree[s] !== 2) return false;
    const l = first[2 * s], m = first[2 * s + 1];
    return fits(l) && fits(m) && colourOf(2 * l) === colourOf(2 * m);
  };
  const other = (l, s) => (E[2 * l] === s ? E[2 * l + 1] : E[2 * l]);
  const endAt = (l, s) => (E[2 * l] === s ? 2 * l : 2 * l + 1);

  // The segments of the runs: station ends and the leg ends they stand for.
  // At most one segment a leg.
  const A = new Int32Array(L), B = new Int32Array(L), SA = new Uint32Array(L), SB = new Uint32Array(L);
  let N = 0;
  const seen = new Uint8Array(L);
  const stations = new Ints(), legs = new Ints();
  const far = (i, j) => {
    // Whether a station between run positions i and j lies further than tol from i–j.
    const st = stations.a, a = 3 * st[i], c = 3 * st[j];
    const ax = P[a], ay = P[a + 1], az = P[a + 2] * ez;
    const dx = P[c] - ax, dy = P[c + 1] - ay, dz = P[c + 2] * ez - az, ll = dx * dx + dy * dy + dz * dz;
    for (let k = i + 1; k < j; k++) {
      const q = 3 * st[k], qx = P[q] - ax, qy = P[q + 1] - ay, qz = P[q + 2] * ez - az;
      const t = ll > 0 ? Math.max(0, Math.min(1, (qx * dx + qy * dy + qz * dz) / ll)) : 0;
      const ex = qx - t * dx, ey = qy - t * dy, ez2 = qz - t * dz;
      if (ex * ex + ey * ey + ez2 * ez2 > tol2) return true;
    }
    return false;
  };
  const emit = (a, b, sa, sb) => { A[N] = a; B[N] = b; SA[N] = sa; SB[N++] = sb; };
  let classes = 0;
  for (let l = 0; l < L; l++) classes |= 1 << (F[l] & 7);
  for (let f = 0; f < 8; f++) {
    if (!(classes & (1 << f))) continue;
    // Each station's count of legs of these flags, and its first two.
    degree.fill(0);
    for (let l = 0; l < L; l++) {
      const a = E[2 * l], b = E[2 * l + 1];
      if ((F[l] & 7) !== f || a >= S || b >= S) continue;
      if (degree[a] < 2) first[2 * a + degree[a]] = l;
      if (degree[a] < 255) degree[a]++;
      if (b === a) continue;
      if (degree[b] < 2) first[2 * b + degree[b]] = l;
      if (degree[b] < 255) degree[b]++;
    }
    for (let l0 = 0; l0 < L; l0++) {
      if (seen[l0] || (F[l0] & 7) !== f) continue;
      const a0 = E[2 * l0], b0 = E[2 * l0 + 1];
      if (a0 >= S || b0 >= S || !fits(l0)) {
        seen[l0] = 1;
        if (a0 < S && b0 < S) emit(a0, b0, 2 * l0, 2 * l0 + 1);
        continue;
      }
      // Back to the run's start (a station it does not pass through, or l0's own end in a loop).
      let s = a0, l = l0;
      while (through(s)) {
        const m = first[2 * s] === l ? first[2 * s + 1] : first[2 * s];
        if (m === l0) break;
        l = m;
        s = other(l, s);
      }
      stations.n = legs.n = 0;
      stations.push(s);
      for (;;) {
        seen[l] = 1;
        legs.push(l);
        const t = other(l, s);
        stations.push(t);
        if (!through(t)) break;
        const m = first[2 * t] === l ? first[2 * t + 1] : first[2 * t];
        if (seen[m]) break;
        s = t;
        l = m;
      }
      // Greedy: from each kept station, as far along the run as stays within tol.
      const st = stations.a, lg = legs.a, n = stations.n;
      for (let i = 0; i < n - 1;) {
        let j = i + 1;
        while (j + 1 < n && j - i < RUN && !far(i, j + 1)) j++;
        emit(st[i], st[j], endAt(lg[i], st[i]), endAt(lg[j - 1], st[j]));
        i = j;
      }
    }
  }

  // The segments in the order of their first legs, so that where legs cross (within a chunk of
  // chunks.js, which keeps this order among nearby segments), the one drawn over the others is
  // about the one the legs' own order draws last, whatever their kinds.
  const order = new Int32Array(N);
  {
    const at = new Int32Array(L).fill(-1);
    for (let i = 0; i < N; i++) at[SA[i] >> 1] = i;
    let k = 0;
    for (let l = 0; l < L; l++) if (at[l] >= 0) order[k++] = at[l];
  }

  // Cells of a diagonal of the rest of the pixel.
  const cell = ((1 - RUN_SHARE) * px) / Math.sqrt(3), inv = 1 / cell, invZ = ez / cell;
  // Tables sized for about what they will hold, rather than doubled all the way to it.
  const bitsFor = (n) => Math.max(12, Math.ceil(Math.log2(Math.max(1, n))) + 1);
  const cellOf = new Int32Array(S).fill(-1), cells = new KeyTable(bitsFor(Math.min(S, N) / 2));
  const coords = new Ints();
  const cellAt = (s) => {
    if (cellOf[s] >= 0) return cellOf[s];
    const x = Math.floor(P[3 * s] * inv), y = Math.floor(P[3 * s + 1] * inv), z = Math.floor(P[3 * s + 2] * invZ);
    const before = cells.count, c = cells.id(x & 0x7fffffff, y, z);
    if (c === before) { coords.push(x); coords.push(y); coords.push(z); }
    return (cellOf[s] = c);
  };
  const near = new Uint8Array(N);
  for (let i = 0; i < N; i++) {
    const ca = cellAt(A[i]), cb = cellAt(B[i]), g = coords.a;
    near[i] = Math.abs(g[3 * ca] - g[3 * cb]) <= 1 && Math.abs(g[3 * ca + 1] - g[3 * cb + 1]) <= 1 &&
      Math.abs(g[3 * ca + 2] - g[3 * cb + 2]) <= 1 && colourOf(SA[i]) === colourOf(SB[i]) ? 1 : 0;
  }
  const C = cells.count;
  const mean = new Float64Array(3 * C), count = new Uint32Array(C);
  for (let s = 0; s < S; s++) {
    const c = cellOf[s];
    if (c < 0) continue;
    mean[3 * c] += P[3 * s]; mean[3 * c + 1] += P[3 * s + 1]; mean[3 * c + 2] += P[3 * s + 2];
    count[c]++;
  }
  for (let c = 0; c < C; c++) for (let k = 0; k < 3; k++) mean[3 * c + k] /= count[c];

  let positions = new Float32Array(6 * 4096), source = new Uint32Array(2 * 4096), n = 0;
  const put = (ax, ay, az, bx, by, bz, sa, sb) => {
    if (2 * n === source.length) {
      const p = new Float32Array(2 * positions.length), q = new Uint32Array(2 * source.length);
      p.set(positions); q.set(source);
      positions = p; source = q;
    }
    const i = 6 * n;
    positions[i] = ax; positions[i + 1] = ay; positions[i + 2] = az;
    positions[i + 3] = bx; positions[i + 4] = by; positions[i + 5] = bz;
    source[2 * n] = sa; source[2 * n + 1] = sb;
    n++;
  };
  // What is drawn from each cell: its flags, and where colours are given and the cell holds a
  // segment inside it, each flags and colour drawn from it (a tiny leg of another colour is not
  // covered by those drawn).
  const drawn = new Uint8Array(C), shared = new KeyTable(bitsFor(N / 4));
  let drawnColour = null, inner = null;
  if (colours) {
    inner = new Uint8Array(C);
    let n = 0;
    for (let i = 0; i < N; i++) if (near[i] && cellOf[A[i]] === cellOf[B[i]]) { inner[cellOf[A[i]]] = 1; n++; }
    drawnColour = new KeyTable(bitsFor(n));
  }
  const drawFrom = (c, f, end) => {
    drawn[c] |= 1 << f;
    if (!drawnColour || !inner[c]) return true;
    const before = drawnColour.count;
    drawnColour.id(c, f, colourOf(end));
    return drawnColour.count !== before;
  };
  for (let k = 0; k < N; k++) {
    const i = order[k];
    const ca = cellOf[A[i]], cb = cellOf[B[i]], f = F[SA[i] >> 1] & 7;
    if (ca === cb && near[i]) continue;
    drawFrom(ca, f, SA[i]);
    drawFrom(cb, f, SB[i]);
    if (!near[i]) {
      const a = 3 * A[i], b = 3 * B[i];
      put(P[a], P[a + 1], P[a + 2], P[b], P[b + 1], P[b + 2], SA[i], SB[i]);
    } else {
      const swap = ca > cb, x = swap ? cb : ca, y = swap ? ca : cb;
      const before = shared.count;
      shared.id(x, y, f, colourOf(SA[i]));
      if (shared.count === before) continue;
      const p = 3 * x, q = 3 * y;
      put(mean[p], mean[p + 1], mean[p + 2], mean[q], mean[q + 1], mean[q + 2], swap ? SB[i] : SA[i], swap ? SA[i] : SB[i]);
    }
    if (n > most) return null;
  }
  // Segments inside one cell: one of its flags and colour where nothing of them is drawn from the
  // cell (near segments have one colour at both ends).
  for (let k = 0; k < N; k++) {
    const i = order[k];
    const c = cellOf[A[i]], f = F[SA[i] >> 1] & 7;
    if (c !== cellOf[B[i]] || !near[i]) continue;
    if (drawnColour ? !drawFrom(c, f, SA[i]) : drawn[c] & (1 << f)) continue;
    drawn[c] |= 1 << f;
    const a = 3 * A[i], b = 3 * B[i];
    put(P[a], P[a + 1], P[a + 2], P[b], P[b + 1], P[b + 2], SA[i], SB[i]);
    if (n > most) return null;
  }
  return { ...chunkSegments(positions, source, n), segments: n, px };
}

// The legs of model that may show in a region of the screen: rows, the clip x and y rows of an
// orthographic matrix (8 numbers, column-major columns 0-3 of each: x, y, z, 1 multipliers),
// and reach, how far the region goes along each (the view itself is ±1). A leg is kept where the
// box of its two ends on the screen meets the region. { model, legs: the index of each kept leg
// in model, colours: those of the kept legs' ends (null without) }.
export function legsWithin(model, rows, reach, colours = null) {
  const S = model.stations, L = model.legs, P = model.positions, E = model.legEnds, F = model.legFlags;
  const on = (s, o) => rows[o] * P[3 * s] + rows[o + 1] * P[3 * s + 1] + rows[o + 2] * P[3 * s + 2] + rows[o + 3];
  const keep = new Uint32Array(L);
  let n = 0;
  for (let l = 0; l < L; l++) {
    const a = E[2 * l], b = E[2 * l + 1];
    if (a >= S || b >= S) continue;
    const xa = on(a, 0), xb = on(b, 0);
    if (Math.min(xa, xb) > reach || Math.max(xa, xb) < -reach) continue;
    const ya = on(a, 4), yb = on(b, 4);
    if (Math.min(ya, yb) > reach || Math.max(ya, yb) < -reach) continue;
    keep[n++] = l;
  }
  const legs = keep.slice(0, n), legEnds = new Uint32Array(2 * n), legFlags = new Uint8Array(n);
  const picked = colours ? new Uint8Array(6 * n) : null;
  for (let k = 0; k < n; k++) {
    const l = legs[k];
    legEnds[2 * k] = E[2 * l];
    legEnds[2 * k + 1] = E[2 * l + 1];
    legFlags[k] = F[l];
    if (picked) picked.set(colours.subarray(6 * l, 6 * l + 6), 6 * k);
  }
  return { model: { stations: S, legs: n, positions: P, legEnds, legFlags }, legs, colours: picked };
}
