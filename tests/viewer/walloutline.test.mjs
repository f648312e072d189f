// The passage outlines of the plan from the cross-sections, on hand-made models, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wallSegments } from '../../static/viewer/js/scene.js';
import { XSECT_LAST } from '../../static/viewer/js/flags.js';

// Stations 0 (0, 0), 1 (10, 0) and 2 (10, 10); runs of cross-sections of 1 m each side.
function model(run) {
  const X = run.length;
  return {
    positions: new Float32Array([0, 0, 0, 10, 0, 0, 10, 10, 0]),
    crossSections: X,
    xsectStation: new Uint32Array(run.map(([s]) => s)),
    xsectFlags: new Uint8Array(run.map(([, last]) => (last ? XSECT_LAST : 0))),
    xsectLrud: new Float32Array(X * 4).fill(1),
  };
}

// Each plan segment as [x1, y1, x2, y2].
const segments = (out) => Array.from({ length: out.plan.length / 6 }, (_, i) => [0, 1, 3, 4].map((k) => out.plan[6 * i + k]));

test('walls: a station given many cross-sections keeps the way of its run, before and after the bend', () => {
  // Three hundred at the first station, then fifty at the bend.
  const many = segments(wallSegments(model([...Array(300).fill([0]), ...Array(50).fill([1]), [2, true]])));
  assert.ok(many.some(([x1, y1, x2]) => x1 === 0 && Math.abs(y1) === 1 && x2 > 9), 'a wall along the first leg');
  for (const [x1, y1, x2, y2] of many) {
    // Along the first leg the walls stay 1 m to each side, never across the passage.
    if (x1 < 9 && x2 < 9) assert.ok(Math.abs(Math.abs(y1) - 1) < 1e-6 && Math.abs(Math.abs(y2) - 1) < 1e-6, `${[x1, y1, x2, y2]}`);
  }
  // A run all at one point makes nothing but segments of no length, and no number that is not one.
  const one = wallSegments(model([...Array(1000).fill([0]), [0, true]]));
  assert.ok(one.plan.every(Number.isFinite));
});
