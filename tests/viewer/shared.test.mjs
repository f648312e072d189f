// The model's arrays in memory the page and its worker share: the page is cross-origin isolated,
// and shortest paths, which the worker finds over the page's own arrays, still come out right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, writeFixture, open } from './harness.mjs';

// A loop of four legs, 10 m a side, and a spur.
const CAVE = `title Loop
move 0 0 0
line 10 0 0 0 cave
line 10 10 0 0 cave
line 0 10 0 0 cave
line 0 0 0 0 cave
move 10 10 0
line 10 25 0 0 cave
label cave.a 0 0 0 2
label cave.b 10 0 0 2
label cave.c 10 10 0 2
label cave.d 0 10 0 2
label cave.e 10 25 0 2
`;

test('the page is cross-origin isolated and the worker finds paths over the shared model', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('loop.3d', CAVE));
  try {
    assert.equal(await page.evaluate(() => crossOriginIsolated), true);
    const m = await page.evaluate(() => window.vorda.measure('cave.a', 'cave.e'));
    assert.equal(m.path.legs, 3);
    assert.ok(Math.abs(m.path.length - 35) < 1e-3, JSON.stringify(m.path));
    assert.equal(m.path.stations.length, 4);
    assert.ok(['cave.b', 'cave.d'].includes(m.path.stations[1]) && m.path.stations[2] === 'cave.c', JSON.stringify(m.path));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
