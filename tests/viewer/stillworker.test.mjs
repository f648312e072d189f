// still.js and its worker (reducer.js) run in this process, the worker's messages cloned as a
// browser would: the worker is ended once nothing is left to make (its heap goes with it, and
// the model's arrays), a new model's picture starts another, and the colours of a request are handed
// over, not copied twice.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The worker: reducer.js's own handler, behind a clone with the transfer list of each message.
const posted = [];
let worker = null, started = 0, ended = 0;
globalThis.self = { postMessage: (m, transfer) => worker.onmessage({ data: structuredClone(m, { transfer }) }) };
globalThis.Worker = class {
  constructor() { worker = this; started++; }
  terminate() { ended++; }
  postMessage(m, transfer = []) {
    posted.push({ m, transfer });
    globalThis.self.onmessage({ data: structuredClone(m, { transfer }) });
  }
};
await import('../../static/viewer/js/reducer.js');
const { Still } = await import('../../static/viewer/js/still.js');

// A traverse of n legs of 0.1 m along x.
function traverse(n) {
  return { stations: n + 1, legs: n, positions: Float32Array.from({ length: 3 * (n + 1) }, (_, i) => (i % 3 ? 0 : i / 30)),
    legEnds: Uint32Array.from({ length: 2 * n }, (_, i) => (i >> 1) + (i & 1)), legFlags: new Uint8Array(n) };
}

test('the reducer worker: ended when idle, started afresh for a new model, colours handed over', () => {
  const put = new Map(), colours = new Uint8Array(6 * 1000).fill(9);
  const scene = { colourKey: () => 'c1', colourArray: () => colours, hasReduced: (k) => put.has(k),
    putReduced: (k, r) => put.set(k, r), dropReduced: (k) => put.delete(k) };
  const still = new Still(() => {});
  const first = traverse(1000);
  still.reset(first);
  still.make({ key: '0 1 c1', level: 0, exaggeration: 1, scene });
  const reduce = posted.find((p) => p.m.type === 'reduce');
  assert.ok(put.get('0 1 c1').segments < 100, 'the picture is made');
  // The colours go as a copy of their own, transferred (so detached here), the scene's untouched.
  assert.notEqual(reduce.m.colours, colours);
  assert.deepEqual(reduce.transfer, [reduce.m.colours.buffer]);
  assert.equal(reduce.m.colours.byteLength, 0);
  assert.equal(colours[0], 9);

  // Nothing more to make: the worker is ended.
  assert.deepEqual([started, ended], [1, 1]);

  // A reload: the next picture starts a worker afresh and sends it the new model first.
  still.reset(traverse(10));
  const before = posted.length;
  still.make({ key: '0 1 c1', level: 0, exaggeration: 1, scene });
  assert.equal(started, 2);
  assert.deepEqual(posted.slice(before).map((p) => [p.m.type, p.m.serial ?? p.m.model.serial]),
    [['model', still.serial], ['reduce', still.serial]]);
  assert.equal(ended, 2);
});

test('zoomed in, a picture of the legs around the view: every leg that shows there, its ends the model\'s', async () => {
  const { View } = await import('../../static/viewer/js/view.js');
  const { legsWithin } = await import('../../static/viewer/js/reduce.js');
  const { REDUCE_LEGS } = await import('../../static/viewer/js/still.js');
  // Rows of 1 m legs across 600 m, 1 m apart, wiggling so that runs do not merge them all, and a
  // few long legs across the whole cave.
  const per = 600, rows = Math.ceil(REDUCE_LEGS / per), pts = [], ends = [];
  for (let r = 0; r < rows; r++) {
    for (let i = 0; i <= per; i++) {
      pts.push(i, r + 0.3 * Math.sin(i), 0);
      if (i > 0) ends.push(pts.length / 3 - 2, pts.length / 3 - 1);
    }
  }
  for (let k = 0; k < 5; k++) ends.push(k * (per + 1), (rows - 1 - k) * (per + 1) + per);
  const model = { stations: pts.length / 3, legs: ends.length / 2, positions: Float32Array.from(pts),
    legEnds: Uint32Array.from(ends), legFlags: new Uint8Array(ends.length / 2) };
  const put = new Map();
  const scene = { colourKey: () => 'height', colourArray: () => null, hasReduced: (k) => put.has(k),
    putReduced: (k, r) => put.set(k, r), dropReduced: (k) => put.delete(k) };
  const still = new Still(() => {}, () => 2000);
  still.reset(model);
  const view = new View();
  Object.assign(view, { width: 800, height: 600, scale: 16, center: [200, 150, 0], radius: 400, middle: [300, rows / 2, 0] });
  view.update();
  const sent = posted.length;
  still.use(view, 1, scene);
  const ask = posted.slice(sent).find((p) => p.m.type === 'reduce').m;
  assert.ok(ask.region, 'zoomed in: a region');
  const key = still.use(view, 1, scene);
  const r = put.get(key);
  assert.ok(r, 'the picture of the region is drawn');
  // The legs kept: exactly those whose ends' box on the screen meets the region.
  const m = view.matrix(), on = (s, o) => m[o] * pts[3 * s] + m[4 + o] * pts[3 * s + 1] + m[8 + o] * pts[3 * s + 2] + m[12 + o];
  const within = legsWithin(model, ask.region.rows, ask.region.reach);
  const expected = [];
  for (let l = 0; l < model.legs; l++) {
    const a = ends[2 * l], b = ends[2 * l + 1], reach = ask.region.reach;
    if ([0, 1].every((o) => Math.min(on(a, o), on(b, o)) <= reach && Math.max(on(a, o), on(b, o)) >= -reach)) expected.push(l);
  }
  assert.deepEqual([...within.legs], expected);
  assert.ok(expected.length < model.legs / 10 && expected.includes(model.legs - 1), 'few legs, and a long one across');
  // Each vertex stands for a leg end of the model, and lies within a pixel of it.
  const px = 1 / 16;
  for (let v = 0; v < 2 * r.segments; v++) {
    const s = ends[r.source[v]];
    const d = Math.hypot(r.positions[3 * v] - pts[3 * s], r.positions[3 * v + 1] - pts[3 * s + 1], r.positions[3 * v + 2] - pts[3 * s + 2]);
    assert.ok(d <= px, `vertex ${v}: ${d} m from its leg end`);
  }
  // A small pan keeps the picture; one past the region asks for another; the whole cave, none.
  view.center = [205, 152, 0];
  view.update();
  assert.equal(still.use(view, 1, scene), key);
  view.center = [400, 150, 0];
  view.update();
  assert.notEqual(still.wanted(view, 1, scene).key, key);
  assert.ok(still.wanted(view, 1, scene).region);
  view.scale = 1;
  view.update();
  assert.equal(still.wanted(view, 1, scene).region, null);
});

test('coarse legs made again in the worker: those of lod.js, and Motion.refine takes them from there', async () => {
  const { coarseLegs } = await import('../../static/viewer/js/lod.js');
  const { Motion, MOVING_MS } = await import('../../static/viewer/js/motion.js');
  const m = traverse(200000), still = new Still(() => {});
  still.reset(m);
  const there = await still.coarse(m, 500), here = coarseLegs(m, 500);
  assert.equal(there.segments, here.segments);
  assert.deepEqual(there.positions, here.positions);
  assert.deepEqual(there.source, here.source);
  assert.equal(still.coarse(traverse(10), 500), null, 'not for another model');

  const set = [], scene = { setCoarse: (lod) => set.push(lod && lod.segments) };
  const asked = [];
  const motion = new Motion(() => {}, (model, budget) => { asked.push(budget); return still.coarse(model, budget); });
  motion.record(false, 10 * MOVING_MS, false);
  assert.equal(motion.coarse(m, scene), true);
  for (let i = 0; i < 6; i++) motion.record(true, 3 * MOVING_MS, true);
  const before = motion.segments;
  motion.refine(m, scene);
  assert.equal(asked.length, 1, 'asked of the worker');
  assert.ok(motion.making(m, scene), 'being made meanwhile');
  await new Promise((r) => setTimeout(r, 0));
  assert.ok(!motion.making(m, scene) && motion.segments < before && set.length === 2, `${before} to ${motion.segments}`);
});
