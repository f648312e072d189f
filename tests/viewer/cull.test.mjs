// The reduced still picture of a large cave drawn in chunks (chunks.js): zoomed in on a part,
// a still frame draws only the segments of the chunks in view, and the picture stays within a
// pixel of every leg's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip } from './harness.mjs';
import { compareStill as compare, whenReduced } from './pictures.mjs';
import { openShortLegs } from './shortlegs.mjs';

test('zoomed in on a large cave, fewer segments drawn and the same pixels within a pixel', { skip }, async (t) => {
  const opened = await openShortLegs(t, 'short-cull.3d');
  if (!opened) return;
  const { page, context, errors } = opened;
  try {
    await page.waitForFunction(() => window.vorda.frames().idle, null, { polling: 250 });
    const whole = await page.evaluate(() => window.vorda.view());
    const all = await whenReduced(page);
    assert.equal(await page.evaluate(() => window.vorda.frames().inView), all, 'the whole cave in view: every segment');
    // A part of the cave away from its centre, in plan and in 3D, four times closer.
    const [x, y, z] = whole.center;
    const results = {};
    for (const [name, view] of [['plan', { azimuth: 0, tilt: 90 }], ['3D', { azimuth: 30, tilt: 40 }]]) {
      await page.evaluate((v) => window.vorda.setView(v), { ...view, scale: 4 * whole.scale, center: [x - 120, y + 60, z] });
      const segments = await whenReduced(page);
      const { inView } = await page.evaluate(() => window.vorda.frames());
      assert.ok(inView > 0 && inView < 0.7 * segments, `${name}: ${inView} of ${segments} segments drawn`);
      const r = await compare(page);
      results[name] = { ...r, inView };
      // Much of the view is background, so that a leg missing from the reduced picture shows.
      assert.ok(r.drawnExact > 1000 && r.drawnExact < r.pixels / 2, `${name}: ${JSON.stringify(r)}`);
      assert.equal(r.reduced, segments, name);
      assert.equal(r.beyond, 0, `${name}: ${JSON.stringify(r)}`);
    }
    console.log(JSON.stringify(results));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
