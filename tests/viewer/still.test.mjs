// The reduced still picture of a large cave (reduce.js, still.js): used only above the threshold
// and where every leg takes longer than a moving frame, within a pixel of the picture of every
// leg, its colours those of the legs in each colour mode, and picks unchanged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { skip, dir, open } from './harness.mjs';
import { compareStill as compare, ROWS, PER, whenReduced } from './pictures.mjs';
import { openShortLegs } from './shortlegs.mjs';
import { REDUCE_LEGS } from '../../static/viewer/js/still.js';

test('a small cave is drawn leg by leg, its pictures unchanged', { skip: skip || (!process.env.VORDA_SURVEY_TOOL && 'no survey tool') }, async () => {
  const file = join(dir, 'demo20k.3d');
  execFileSync(process.env.VORDA_SURVEY_TOOL, ['demo', file, '--stations', '14000']);
  const { page, context, errors } = await open(file);
  try {
    for (const view of [{ azimuth: 0, tilt: 90 }, { azimuth: 0, tilt: 0 }, { azimuth: 30, tilt: 40 },
      { azimuth: 200, tilt: -20, perspective: true }]) {
      await page.evaluate((v) => window.vorda.setView(v), view);
      const r = await compare(page);
      assert.equal(r.differ, 0, JSON.stringify({ view, ...r }));
      assert.ok(r.drawnExact > 1000 && r.reduced === null, JSON.stringify(r));
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a cave of many short legs: the reduced still picture within a pixel of every leg, colours and picks exact', { skip }, async (t) => {
  assert.ok(ROWS * PER >= REDUCE_LEGS);
  const opened = await openShortLegs(t, 'short.3d');
  if (!opened) return;
  const { page, context, errors } = opened;
  try {
    // Once idle, the reduced picture of the view is made: the next still frame draws it at once.
    await page.waitForFunction(() => window.vorda.frames().idle, null, { polling: 250 });
    assert.ok(await page.evaluate(() => { window.vorda.render(); return window.vorda.frames().reduced; }) > 0);
    const pictures = {};
    for (const [name, view, mode] of [['plan', { azimuth: 0, tilt: 90 }, 'depth'], ['3D', { azimuth: 30, tilt: 40 }, 'depth'],
      ['plan by survey', { azimuth: 0, tilt: 90 }, 'survey'], ['3D by leg length', { azimuth: 30, tilt: 40 }, 'length']]) {
      await page.evaluate(([v, m]) => { window.vorda.setView(v); window.vorda.colourBy(m); }, [view, mode]);
      const segments = await whenReduced(page);
      assert.ok(segments > 0 && segments < 0.85 * ROWS * PER, `${name}: ${segments} segments`);
      const r = await compare(page);
      pictures[name] = r;
      assert.equal(r.exact, null, `${name}: an exact frame draws every leg`);
      assert.equal(r.reduced, segments, name);
      // Within a pixel: every pixel drawn in one picture has a drawn pixel of the other at most
      // one pixel away; colours only those the legs have, where the shader does not work them out
      // by height.
      assert.equal(r.beyond, 0, `${name}: ${JSON.stringify(r)}`);
      if (mode !== 'depth') assert.equal(r.newColours, 0, `${name}: ${JSON.stringify(r)}`);
    }
    // A pick finds the station under the cursor whether or not the picture is reduced.
    await page.evaluate(() => window.vorda.setView({ azimuth: 0, tilt: 90 }));
    await whenReduced(page);
    const at = await page.evaluate(() => window.vorda.project('short.s1.r150'));
    assert.ok(at, 'the station is in view');
    assert.equal(await page.evaluate(({ x, y }) => window.vorda.stationAt(x, y), at), 'short.s1.r150');
    console.log(JSON.stringify(pictures));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
