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
