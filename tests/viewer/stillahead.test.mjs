// still.js with a worker that answers only when told to (reducer.js's own handler behind it): a
// picture made ahead while the view rests, or for a view left since, gives way to the one a new
// view wants, one the view wants is never ended, and requests for coarse legs the ended worker
// had not answered are made by the next one; until a picture is made, only one of a closer step
// that fits the view is drawn; a new survey ends the last one's work at once; panning keeps
// little of what it asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const workers = [];
let current = null;
globalThis.self = { postMessage: (m, transfer) => current.onmessage({ data: structuredClone(m, { transfer }) }) };
globalThis.Worker = class {
  constructor() { this.queue = []; this.ended = false; workers.push(this); }
  terminate() { this.ended = true; }
  postMessage(m, transfer = []) { this.queue.push(structuredClone(m, { transfer })); }
};
// Answers the next k requests of the live worker (all of them, those it is sent meanwhile too).
function answer(k = Infinity) {
  for (let w = workers.at(-1); !w.ended && w.queue.length && k-- > 0;) {
    current = w;
    globalThis.self.onmessage({ data: w.queue.shift() });
  }
}
const kinds = (w) => w.queue.map((m) => m.type);

await import('../../static/viewer/js/reducer.js');
const { Still, REDUCE_LEGS } = await import('../../static/viewer/js/still.js');
const { View } = await import('../../static/viewer/js/view.js');

// A traverse of n 0.1 m legs along x, wiggling so that each zoom step has a picture of its own.
function wiggle(n = REDUCE_LEGS) {
  const pts = Float32Array.from({ length: 3 * (n + 1) }, (_, i) => (i % 3 === 0 ? i / 30 : i % 3 === 1 ? 0.5 * Math.sin(i / 7) : 0));
  return { stations: n + 1, legs: n, positions: pts, legFlags: new Uint8Array(n),
    legEnds: Uint32Array.from({ length: 2 * n }, (_, i) => (i >> 1) + (i & 1)) };
}
// A scene that holds the pictures put in it, of the colours colour.key.
function fakeScene(colour = { key: 'c' }) {
  const put = new Map();
  return { put, colourKey: () => colour.key, colourArray: () => null, hasReduced: (k) => put.has(k),
    putReduced: (k, r) => put.set(k, r), dropReduced: (k) => put.delete(k) };
}
// A view of 800 by 600 pixels of the whole traverse of n legs.
function viewOf(n = REDUCE_LEGS) {
  const view = new View();
  Object.assign(view, { width: 800, height: 600, scale: 0.02, center: [n / 20, 0, 0], radius: n / 20, middle: [n / 20, 0, 0] });
  return view;
}

test('a picture made ahead gives way to the one the view wants; one it wants is kept', async () => {
  const model = wiggle(), scene = fakeScene(), put = scene.put;
  let invalidated = 0;
  const still = new Still(() => invalidated++, () => 2000);
  still.reset(model);
  const view = viewOf();
  const at = (scale) => { view.scale = scale; view.update(); return still.use(view, 1, scene); };

  // The view's picture, then, once it is in, the one a step closer made ahead.
  assert.equal(at(0.02), null);
  const wanted = still.pictures().wanted;
  assert.deepEqual(still.pictures(), { drawn: null, wanted, making: wanted, ahead: false, abandoned: 0 });
  answer(2); // the model, the picture
  assert.ok(at(0.02));
  assert.deepEqual(still.pictures(), { drawn: wanted, wanted, making: wanted - 1, ahead: true, abandoned: 0 });

  // Moving frames asked for coarse legs meanwhile; then a zoom two steps further in: the job made
  // ahead and its worker are ended, and a new worker makes the view's picture first, then the
  // coarse legs.
  const coarse = still.coarse(model, 500);
  const before = invalidated;
  assert.equal(at(0.04), null);
  assert.ok(workers[0].ended && workers.length === 2);
  assert.deepEqual(kinds(workers[1]), ['model', 'coarse', 'reduce']);
  assert.equal(workers[1].queue[2].px, 2 ** ((wanted - 2) / 2));
  assert.deepEqual(still.pictures(), { drawn: null, wanted: wanted - 2, making: wanted - 2, ahead: false, abandoned: 1 });
  assert.ok(still.waits(view, 1, scene), 'a slow still frame waits for it');
  // Asked again and again, nothing more is sent.
  at(0.04);
  assert.equal(workers[1].queue.length, 3);
  answer(3);
  assert.ok((await coarse).segments > 0, 'the coarse legs asked of the ended worker');
  assert.ok(invalidated > before);
  assert.ok(put.has(at(0.04)));
  assert.deepEqual(still.pictures(), { drawn: wanted - 2, wanted: wanted - 2, making: wanted - 3, ahead: true, abandoned: 1 });

  // A zoom one step in: the picture made ahead is the one the view now wants, and it is kept.
  const closer = at(0.04 * Math.SQRT2);
  assert.equal(still.pictures().wanted, wanted - 3);
  assert.equal(closer, null);
  assert.deepEqual([workers.length, workers[1].ended], [2, false]);
  assert.equal(still.pictures().ahead, false);
  // Zoomed back out to a picture it holds, and in again: the job goes on, nothing else is asked.
  at(0.04);
  at(0.04 * Math.SQRT2);
  assert.deepEqual([workers.length, kinds(workers[1])], [2, ['reduce']]);
  answer(1);
  assert.ok(put.has(at(0.04 * Math.SQRT2)));
  assert.deepEqual(still.pictures(), { drawn: wanted - 3, wanted: wanted - 3, making: wanted - 4, ahead: true, abandoned: 1 });
  // Once that is made too, nothing is left and the worker ends.
  answer();
  assert.deepEqual([still.pictures().making, workers.length, workers[1].ended], [null, 2, true]);

  // The picture of a view left before it was made gives way too, where nothing stands in for
  // the view's; where a closer picture kept does, the job goes on.
  at(0.01);
  assert.equal(still.pictures().making, wanted + 2);
  assert.ok(put.has(at(0.005)));
  assert.deepEqual(still.pictures(), { drawn: wanted - 3, wanted: wanted + 4, making: wanted + 2, ahead: false, abandoned: 1 });
  put.clear();
  at(0.005);
  assert.deepEqual([workers.length, workers[2].ended], [4, true]);
  assert.deepEqual(still.pictures(), { drawn: null, wanted: wanted + 4, making: wanted + 4, ahead: false, abandoned: 2 });
});

test('until the view\'s picture is made, one of a closer step is drawn: only of its exaggeration, colours and region', () => {
  const colour = { key: 'c' }, scene = fakeScene(colour), still = new Still(() => {}, () => 2000), view = viewOf();
  still.reset(wiggle());
  const at = (change) => { Object.assign(view, change); view.update(); return still.use(view, 1, scene); };
  // The pictures of the view and of a step closer, made; then the view a step further out.
  at({ scale: 0.04 });
  answer();
  assert.ok(scene.put.has(at({})) && scene.put.size === 2);
  const { drawn } = still.pictures();
  const shown = at({ scale: 0.04 / Math.SQRT2 });
  assert.ok(scene.put.has(shown));
  assert.deepEqual(still.pictures(), { drawn, wanted: drawn + 1, making: drawn + 1, ahead: false, abandoned: 0 });
  assert.equal(still.waits(view, 1, scene), false, 'a still frame does not wait');
  // Not with another exaggeration or other colours; again once they are back.
  for (const [change, colours, expected] of [[{ exaggeration: 2 }, 'c', null], [{ exaggeration: 1 }, 'd', null],
    [{}, 'c', shown]]) {
    colour.key = colours;
    assert.equal(at(change), expected, JSON.stringify({ change, colours }));
    assert.equal(still.pictures().drawn, expected === null ? null : drawn);
  }
  answer();
  assert.ok(scene.put.has(at({})), 'the view\'s own picture, once made');

  // Zoomed in (a picture of a region around the view): a step further out, the picture of the
  // region is drawn; panned out of the region, it is not.
  at({ scale: 0.4 });
  answer();
  assert.ok(scene.put.has(at({})) && still.wanted(view, 1, scene).region);
  const region = still.pictures().drawn;
  const inside = at({ scale: 0.4 / Math.SQRT2 });
  assert.ok(scene.put.has(inside) && still.pictures().drawn === region, JSON.stringify(still.pictures()));
  assert.equal(at({ center: [view.center[0] + 3000, 0, 0] }), null);
  assert.equal(still.pictures().wanted, region + 1);
  answer();
});

test('a new survey ends the work of the last one at once', async () => {
  const scene = fakeScene(), still = new Still(() => {}, () => 2000), view = viewOf();
  view.scale = 0.04;
  view.update();
  const first = wiggle();
  still.reset(first);
  still.use(view, 1, scene);
  const coarse = still.coarse(first, 500), old = workers.at(-1);
  assert.ok(still.making() && !old.ended);
  // A small survey, which asks for no picture: the worker ends, and the coarse legs asked of it
  // are not coming.
  still.reset(wiggle(1000));
  assert.ok(old.ended && !still.making());
  assert.equal(await coarse, undefined);
  // A large one: its picture is the first job of a new worker, with its own model.
  still.reset(wiggle());
  assert.equal(still.use(view, 1, scene), null);
  const fresh = workers.at(-1);
  assert.notEqual(fresh, old);
  assert.deepEqual(fresh.queue.map((m) => [m.type, m.serial ?? m.model.serial]), [['model', still.serial], ['reduce', still.serial]]);
  answer();
  assert.ok(scene.put.has(still.use(view, 1, scene)));
});

test('panning zoomed in while a picture is made: what is kept of the pictures asked for stays bounded', () => {
  const scene = fakeScene(), still = new Still(() => {}, () => 2000), view = viewOf();
  still.reset(wiggle());
  Object.assign(view, { scale: 0.4 });
  view.update();
  still.use(view, 1, scene);
  const making = still.pictures().making;
  // Each pause out of the regions asked for so far asks for a new one.
  for (let k = 1; k <= 50; k++) {
    view.center = [view.center[0] + 3000, 0, 0];
    view.update();
    still.waits(view, 1, scene);
    assert.equal(still.use(view, 1, scene), null);
  }
  assert.ok(still.meta.size <= 4, `${still.meta.size} pictures described`);
  assert.equal(still.pictures().making, making, 'the one being made is still known');
  answer();
  assert.ok(scene.put.has(still.use(view, 1, scene)), 'the picture of the view the pans ended at');
});
