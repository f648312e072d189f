// The shortest way along the legs (the worker's LegGraph) and which legs it leaves out: without a
// browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LegGraph } from '../../static/viewer/js/worker.js';
import { pathSkip } from '../../static/viewer/js/tools.js';
import { LEG_SURFACE, LEG_DUPLICATE, LEG_SPLAY } from '../../static/viewer/js/flags.js';

// A graph of stations at points and legs [a, b, flags].
function graph(points, legs) {
  return new LegGraph(Float32Array.from(points.flat()), Uint32Array.from(legs.flatMap(([a, b]) => [a, b])),
    Uint8Array.from(legs.map(([, , f = 0]) => f)), points.length);
}
const plain = (p) => p && { length: +p.length.toFixed(6), stations: Array.from(p.stations), legs: Array.from(p.legs) };

// A square of side 10 (0 1 2 3) with a surface leg across it (0-2), a splay off 1 (to 4), a leg
// to itself at 2, a leg to a station the graph does not have, and a station of no leg (5).
const SQUARE = graph([[0, 0, 0], [10, 0, 0], [10, 10, 0], [0, 10, 0], [10, -2, 0], [50, 50, 0]],
  [[0, 1], [1, 2], [2, 3], [3, 0], [0, 2, LEG_SURFACE], [1, 4, LEG_SPLAY], [2, 2], [3, 9]]);

test('the shortest way along the legs that are not left out, or none', () => {
  const d = Math.hypot(10, 10);
  const cases = [
    ['across, surface legs taken', 0, 2, 0, { length: +d.toFixed(6), stations: [0, 2], legs: [4] }],
    ['across, surface legs left out', 0, 2, LEG_SURFACE, { length: 20, stations: [0, 1, 2], legs: [0, 1] }],
    ['the other way round', 2, 0, LEG_SURFACE | LEG_SPLAY, { length: 20, stations: [2, 1, 0], legs: [1, 0] }],
    ['to a splay end', 3, 4, 0, { length: 22, stations: [3, 0, 1, 4], legs: [3, 0, 5] }],
    ['to a splay end, splays left out', 3, 4, LEG_SPLAY, null],
    ['to a station of no leg', 0, 5, 0, null],
    ['to itself', 2, 2, 0, { length: 0, stations: [2], legs: [] }],
  ];
  // Twice over, on one graph: each search leaves nothing behind for the next.
  for (let round = 0; round < 2; round++) {
    for (const [what, a, b, skip, want] of cases) assert.deepEqual(plain(SQUARE.path(a, b, skip)), want, `${what} (${round})`);
  }
});

test('a long passage and a station of many legs: the search outgrows its first heap, and leaves out duplicates', () => {
  // A passage of N stations with a duplicate leg every two, and at its start a hub of 3000 splays.
  const N = 5000, H = 3000, points = [], legs = [];
  for (let i = 0; i < N; i++) points.push([i, (i % 2) * 0.5, 0]);
  for (let i = 0; i + 1 < N; i++) legs.push([i, i + 1]);
  for (let i = 0; i + 2 < N; i += 2) legs.push([i, i + 2, LEG_DUPLICATE]);
  for (let k = 0; k < H; k++) {
    const t = (2 * Math.PI * k) / H;
    points.push([Math.cos(t), Math.sin(t), 1]);
    legs.push([0, N + k, LEG_SPLAY]);
  }
  const g = graph(points, legs);
  const full = g.path(0, N - 1, LEG_DUPLICATE);
  assert.equal(full.stations.length, N);
  assert.ok(Math.abs(full.length - (N - 1) * Math.hypot(1, 0.5)) < 1e-6 * N);
  const short = g.path(0, N - 2, 0);
  assert.equal(short.legs.length, (N - 2) / 2);
  assert.ok(Math.abs(short.length - (N - 2)) < 1e-6 * N);
  // From a splay end on the far side of the hub to another: every splay end waits in the heap.
  const across = g.path(N + H / 2, N, 0);
  assert.deepEqual(Array.from(across.stations), [N + H / 2, 0, N]);
  assert.ok(g.heapKey.length > 1024, 'the heap grew');
});

test('the legs a measurement leaves out follow the layers shown', () => {
  const cases = [
    [{ splays: true, surface: true }, 0],
    [{ splays: false, surface: true }, LEG_SPLAY],
    [{ splays: true, surface: false }, LEG_SURFACE],
    [{ splays: false, surface: false }, LEG_SPLAY | LEG_SURFACE],
  ];
  for (const [layers, skip] of cases) assert.equal(pathSkip(layers), skip, JSON.stringify(layers));
});
