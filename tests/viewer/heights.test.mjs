// Colours by height, which the WebGL renderer works out in its shader: at every height of the
// ramp they are the colour modes' own (modes.js), as the page paints them leg by leg where a
// survey is isolated, splays halfway to the background included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, W, H, writeFixture, open, probe, near, assertHas } from './harness.mjs';

const BASE = [600000, 4800000, 1000];
const pt = (x, y, z) => [BASE[0] + x, BASE[1] + y, BASE[2] + z].map((v) => v.toFixed(2)).join(' ');
const ROWS = 11;
// h.a: level legs 40 m long, each 6 m south of and 10 m below the one before, and a splay from
// the middle one; h.b: one leg beside them at the bottom.
const FIXTURE = ['title Heights', ...Array.from({ length: ROWS }, (_, i) => [
  `move ${pt(0, -6 * i, -10 * i)}`, `line ${pt(40, -6 * i, -10 * i)} 0 h.a`,
  `label h.a.${i}w ${pt(0, -6 * i, -10 * i)} 2`, `label h.a.${i}e ${pt(40, -6 * i, -10 * i)} 2`]).flat(),
`move ${pt(20, -30, -50)}`, `line ${pt(20, -27, -50)} 4 h.a`,
`move ${pt(60, 0, -100)}`, `line ${pt(80, 0, -100)} 0 h.b`,
`label h.b.1 ${pt(60, 0, -100)} 2`, `label h.b.2 ${pt(80, 0, -100)} 2`, ''].join('\n');
const PLAN = { azimuth: 0, tilt: 90, scale: 10, center: [BASE[0] + 30, BASE[1] - 30, BASE[2] - 50], perspective: false };
const screen = (x, y) => [W / 2 + 10 * (x - 30), H / 2 - 10 * (y + 30)];

test('colours by height are the ramp of the colour modes at every height, as painted leg by leg', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('heights.3d', FIXTURE));
  await page.evaluate((v) => { window.vorda.setView(v); window.vorda.colourBy('depth'); }, PLAN);
  const points = [...Array.from({ length: ROWS }, (_, i) => screen(10, -6 * i)), screen(20, -28.5)];
  // The ramp from the top (row 0) to the bottom (the last row), and the splay at half depth.
  const want = await page.evaluate(async (rows) => {
    const c = await import('./js/colour.js'), { ramp, background } = c.THEMES.light;
    const row = Array.from({ length: rows }, (_, i) => c.rampColour(ramp, i / (rows - 1)));
    return [...row, c.mixTo(c.rampColour(ramp, 0.5), background, c.HALF)];
  }, ROWS);
  const bg = await page.evaluate(async () => (await import('./js/colour.js')).THEMES.light.background);
  const byHeight = await probe(page, points);
  byHeight.forEach((block, i) => assertHas(block, want[i], `by height, ${i < ROWS ? `row ${i}` : 'the splay'}`));
  // Isolated, h.a's legs take their colours from the page's painter, leg end by leg end.
  await page.evaluate(() => window.vorda.isolate('h.a'));
  const painted = await probe(page, points);
  painted.forEach((block, i) => {
    const drawn = byHeight[i].filter((p) => !near(p, bg, 8));
    assert.ok(drawn.length > 0, `point ${i}: no leg drawn`);
    for (const p of drawn) assertHas(block, p, `point ${i}, painted as drawn by height`);
  });
  assert.deepEqual(errors, []);
  await context.close();
});
