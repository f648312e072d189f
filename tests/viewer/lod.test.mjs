// The coarse legs of moving frames (lod.js) on a hand-made model, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coarseLegs } from '../../static/viewer/js/lod.js';
import { Motion, MOVING_MS } from '../../static/viewer/js/motion.js';
import { LEG_SPLAY, LEG_SURFACE } from '../../static/viewer/js/flags.js';

// A traverse of n legs of 1 m east along y = 0, z falling 1 m in 100, with a splay 30 m north at
// every station and a surface leg every 10 m, 50 m north of it.
function model(n) {
  const pts = [], legs = [];
  for (let i = 0; i <= n; i++) pts.push([i, 0, -i / 100]);
  for (let i = 0; i < n; i++) legs.push([i, i + 1, 0]);
  for (let i = 0; i <= n; i++) { pts.push([i, 30, -i / 100]); legs.push([i, pts.length - 1, LEG_SPLAY]); }
  for (let x = 0; x + 10 <= n; x += 10) {
    pts.push([x, 50, 0], [x + 10, 50, 0]);
    legs.push([pts.length - 2, pts.length - 1, LEG_SURFACE]);
  }
  return { stations: pts.length, legs: legs.length, positions: Float32Array.from(pts.flat()),
    legEnds: Uint32Array.from(legs.flatMap((l) => [l[0], l[1]])), legFlags: Uint8Array.from(legs.map((l) => l[2])) };
}

test('coarse legs: within the budget, near the legs they stand for, spanning the cave, each kind apart', () => {
  const m = model(4000);
  assert.equal(coarseLegs(m, m.legs), null, 'no coarse legs when every leg fits the budget');
  for (const budget of [800, 2000]) {
    const c = coarseLegs(m, budget);
    assert.ok(c.segments > budget / 20 && c.segments <= budget, `${c.segments} segments for a budget of ${budget}`);
    assert.equal(c.positions.length, 6 * c.segments);
    assert.equal(c.source.length, 2 * c.segments);
    const kinds = new Set();
    let west = Infinity, east = -Infinity;
    for (let v = 0; v < 2 * c.segments; v++) {
      const leg = c.source[v] >> 1, end = m.legEnds[c.source[v]], flags = m.legFlags[leg];
      kinds.add(flags);
      const p = c.positions.subarray(3 * v, 3 * v + 3), q = m.positions.subarray(3 * end, 3 * end + 3);
      // A segment's end is the mean of a cell's stations: within a cell's diagonal of the leg end
      // whose colour it takes.
      assert.ok(Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]) <= c.cell * Math.sqrt(3) + 1e-3,
        `vertex ${v} lies ${Math.hypot(p[0] - q[0], p[1] - q[1])} m from its leg end, cell ${c.cell} m`);
      if (!flags) { west = Math.min(west, p[0]); east = Math.max(east, p[0]); }
    }
    assert.ok(west <= c.cell && east >= 4000 - c.cell, `the traverse spans ${west} to ${east} m, cell ${c.cell} m`);
    assert.deepEqual([...kinds].sort(), [0, LEG_SURFACE, LEG_SPLAY], 'legs, splays and surface legs each keep segments');
  }
});

test('moving frames: coarse legs only where the whole cave is slow, made again when their frames are too slow or fast', async () => {
  const m = model(200000), made = [];
  const scene = { setCoarse: (lod) => made.push(lod && lod.segments) };
  const motion = new Motion(() => {});
  const rest = () => new Promise((r) => setTimeout(r, 10));
  motion.record(false, MOVING_MS / 2, false);
  assert.equal(motion.coarse(m, scene), false, 'a fast cave moves whole');
  motion.record(false, 10 * MOVING_MS, false);
  assert.equal(motion.coarse(m, scene), true);
  const first = motion.segments;
  // A quick still frame of the reduced picture says nothing of how long every leg takes.
  motion.record(false, MOVING_MS / 10, false, true);
  assert.equal(motion.coarse(m, scene), true, 'a reduced still picture leaves moving frames coarse');
  assert.ok(first > 0 && first < m.legs && made.length === 1, `${first} of ${m.legs}`);
  // Moving frames three times too slow: fewer segments once the view rests; then too fast: more.
  for (const [ms, fewer] of [[3 * MOVING_MS, true], [MOVING_MS / 10, false]]) {
    const before = motion.segments;
    for (let i = 0; i < 6; i++) motion.record(true, ms, true);
    motion.record(false, 20 * MOVING_MS, false);
    motion.refine(m, scene);
    await rest();
    assert.ok(fewer ? motion.segments < before : motion.segments > before, `${ms} ms: ${before} to ${motion.segments}`);
  }
  // Frames near the aim leave them as they are.
  const kept = motion.segments, calls = made.length;
  for (let i = 0; i < 6; i++) motion.record(true, MOVING_MS, true);
  motion.refine(m, scene);
  await rest();
  assert.equal(motion.segments, kept);
  assert.equal(made.length, calls);
});
