// The reduced legs of still frames (reduce.js) on hand-made models, without a browser: every leg
// lies within a pixel of a segment of its own flags and colour, and short legs make far fewer
// segments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reduceLegs, pixelLevel, levelPixel, RUN_SHARE } from '../../static/viewer/js/reduce.js';
import { LEG_SPLAY, LEG_SURFACE } from '../../static/viewer/js/flags.js';

// Wiggling traverses of legs of about step metres (rows 3 m apart, each row's start joined to the
// row before), a splay of 0.4 m at every fifth station, a surface leg every 50 stations, and one
// closed ring of pass-through stations on its own.
function model(rows, per, step) {
  const pts = [], legs = [];
  let seed = 7;
  const rnd = () => ((seed = Math.imul(seed, 48271) % 2147483647) & 0xffff) / 0x10000 - 0.5;
  for (let r = 0; r < rows; r++) {
    for (let i = 0; i < per; i++) {
      pts.push([i * step, 3 * r + 0.3 * rnd(), -r / 10 + 0.2 * rnd()]);
      const s = pts.length - 1;
      if (i > 0) legs.push([s - 1, s, 0]);
      else if (r > 0) legs.push([s - per - Math.floor(per / 5), s, 0]);
      if (i % 5 === 2) { pts.push([i * step, 3 * r + 0.4, -r / 10]); legs.push([s, pts.length - 1, LEG_SPLAY]); }
      if (i % 50 === 10) { pts.push([i * step + 20, 3 * r + 1, 5]); legs.push([s, pts.length - 1, LEG_SURFACE]); }
    }
  }
  const ring = pts.length;
  for (let k = 0; k < 40; k++) pts.push([-50 + 5 * Math.cos(k / 40 * 2 * Math.PI), 5 * Math.sin(k / 40 * 2 * Math.PI), 0]);
  for (let k = 0; k < 40; k++) legs.push([ring + k, ring + (k + 1) % 40, 0]);
  return { stations: pts.length, legs: legs.length, positions: Float32Array.from(pts.flat()),
    legEnds: Uint32Array.from(legs.flatMap((l) => [l[0], l[1]])), legFlags: Uint8Array.from(legs.map((l) => l[2])) };
}

// The distance from p to the segment a–b (x y z arrays, heights times e).
function toSegment(p, a, b, e) {
  const d = [b[0] - a[0], b[1] - a[1], (b[2] - a[2]) * e], q = [p[0] - a[0], p[1] - a[1], (p[2] - a[2]) * e];
  const ll = d[0] ** 2 + d[1] ** 2 + d[2] ** 2;
  const t = ll > 0 ? Math.max(0, Math.min(1, (q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / ll)) : 0;
  return Math.hypot(q[0] - t * d[0], q[1] - t * d[1], q[2] - t * d[2]);
}

// Every station of every leg lies within px of a segment that carries the leg's flags and the
// colours of its ends (a leg's middle then lies within px too, the segment being straight); each
// vertex takes the flags of a leg end within px of it.
function assertWithinPixel(m, r, px, e, colours) {
  const P = m.positions, at = (s) => [P[3 * s], P[3 * s + 1], P[3 * s + 2]];
  const colour = (end) => (colours ? [...colours.subarray(3 * end, 3 * end + 3)].join() : '');
  const byKind = new Map();
  for (let i = 0; i < r.segments; i++) {
    const src = r.source[2 * i], f = m.legFlags[src >> 1] & 7, ca = colour(src), cb = colour(r.source[2 * i + 1]);
    for (const kind of new Set([`${f}/${ca}/${cb}`, `${f}/${cb}/${ca}`])) {
      if (!byKind.has(kind)) byKind.set(kind, []);
      byKind.get(kind).push([r.positions.subarray(6 * i, 6 * i + 3), r.positions.subarray(6 * i + 3, 6 * i + 6)]);
    }
    for (let end = 0; end < 2; end++) {
      const s = m.legEnds[r.source[2 * i + end]], v = r.positions.subarray(6 * i + 3 * end, 6 * i + 3 * end + 3);
      assert.ok(toSegment(v, at(s), at(s), e) <= px + 1e-4, `vertex ${2 * i + end} lies far from its leg end`);
    }
  }
  // Cells of 2 px over the segments' ends, for the nearest search.
  const key = (p) => [0, 1, 2].map((k) => Math.floor((k === 2 ? p[k] * e : p[k]) / (2 * px))).join();
  const grids = new Map([...byKind].map(([kind, segs]) => {
    const g = new Map();
    for (const seg of segs) {
      const cells = new Set();
      // A segment is listed in the cells along it.
      const len = Math.hypot(seg[1][0] - seg[0][0], seg[1][1] - seg[0][1], (seg[1][2] - seg[0][2]) * e);
      for (let t = 0, n = Math.ceil(len / px) + 1; t <= n; t++) {
        cells.add(key(seg[0].map((v, k) => v + (seg[1][k] - v) * (t / n))));
      }
      for (const c of cells) { if (!g.has(c)) g.set(c, []); g.get(c).push(seg); }
    }
    return [kind, g];
  }));
  for (let l = 0; l < m.legs; l++) {
    for (let end = 0; end < 2; end++) {
      const p = at(m.legEnds[2 * l + end]), g = grids.get(`${m.legFlags[l] & 7}/${colour(2 * l)}/${colour(2 * l + 1)}`);
      assert.ok(g, `leg ${l}: no segment of its kind`);
      const [cx, cy, cz] = key(p).split(',').map(Number);
      let best = Infinity;
      for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) for (let dz = -1; dz <= 1; dz++) {
        for (const [a, b] of g.get(`${cx + dx},${cy + dy},${cz + dz}`) || []) best = Math.min(best, toSegment(p, a, b, e));
      }
      assert.ok(best <= px + 1e-4, `leg ${l} end ${end}: ${best} m from a segment of its kind, pixel ${px} m`);
    }
  }
}

test('reduced legs: within a pixel of every leg, of its flags, fewer the shorter the legs are to a pixel', () => {
  const m = model(60, 400, 0.5);
  let before = Infinity;
  for (const [px, e] of [[0.2, 1], [0.6, 1], [1.5, 1], [1.5, 5], [4, 1]]) {
    const r = reduceLegs(m, px, e);
    assert.equal(r.positions.length, 6 * r.segments);
    assert.equal(r.source.length, 2 * r.segments);
    assertWithinPixel(m, r, px, e, null);
    if (e === 1) {
      assert.ok(r.segments < before, `${px} m: ${r.segments} segments, ${before} at the pixel before`);
      before = r.segments;
    }
  }
  assert.ok(before < m.legs / 2, `${before} segments of ${m.legs} legs at a pixel of 8 legs`);
  // Legs far longer than a pixel: nothing to save, and no picture where it would not save enough.
  assert.equal(reduceLegs(m, 0.01, 1, null, Math.floor(0.85 * m.legs)), null);
});

test('reduced legs: colours of leg ends stay apart, a leg of two colours is drawn as it is', () => {
  const m = model(20, 300, 0.5), colours = new Uint8Array(6 * m.legs);
  // Colours by row (a survey each), and on every seventh leg two colours, end to end.
  for (let l = 0; l < m.legs; l++) {
    const row = Math.round(m.positions[3 * m.legEnds[2 * l] + 1] / 3);
    colours.set([row * 10, 0, 0, row * 10, 0, l % 7 ? 0 : 200], 6 * l);
  }
  const px = 1.5, r = reduceLegs(m, px, 1, colours);
  assertWithinPixel(m, r, px, 1, colours);
  assert.ok(r.segments < 0.85 * m.legs, `${r.segments} segments of ${m.legs} legs`);
  // A leg far shorter than the pixel, in a colour of its own, inside the cell a red leg ends in.
  const tiny = { stations: 3, legs: 2, positions: Float32Array.from([0, 0, 0, 10.03, 0, 0, 10.04, 0, 0]),
    legEnds: Uint32Array.from([0, 1, 1, 2]), legFlags: new Uint8Array(2) };
  const redBlue = Uint8Array.from([255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255]);
  assertWithinPixel(tiny, reduceLegs(tiny, 1, 1, redBlue), 1, 1, redBlue);
});

test('pixel levels: a level\'s pixel is at most the view\'s, and within a step of it', () => {
  for (const px of [1e-3, 0.37, 1, 2.9, 1234]) {
    const p = levelPixel(pixelLevel(px));
    assert.ok(p <= px * (1 + 1e-12) && p > px / Math.SQRT2, `${px}: ${p}`);
  }
});

test('reduced legs: a run of legs longer than a pixel keeps its ends and passes within its share of a pixel of its stations', () => {
  // A traverse of legs of 1.2 pixels, every fourth station a little further aside than a run may
  // pass and every fourth after it less.
  const px = 2, n = 400, pts = [];
  for (let i = 0; i <= n; i++) pts.push([1.2 * px * i, i % 4 === 1 ? 1.1 * RUN_SHARE * px : i % 4 === 3 ? 0.3 * px : 0, 0]);
  const m = { stations: pts.length, legs: n, positions: Float32Array.from(pts.flat()),
    legEnds: Uint32Array.from(Array.from({ length: n }, (_, i) => [i, i + 1]).flat()), legFlags: new Uint8Array(n) };
  const r = reduceLegs(m, px);
  const segs = Array.from({ length: r.segments }, (_, i) => [r.positions.subarray(6 * i, 6 * i + 3), r.positions.subarray(6 * i + 3, 6 * i + 6)]);
  for (let s = 0; s <= n; s++) {
    const d = Math.min(...segs.map(([a, b]) => toSegment(pts[s], a, b, 1)));
    assert.ok(d <= RUN_SHARE * px + 1e-4, `station ${s} lies ${d / px} pixels from the picture`);
  }
  // The stations near enough are passed over, those further aside kept.
  assert.ok(r.segments < n && r.segments >= n / 2, `${r.segments} segments of ${n} legs`);
});
