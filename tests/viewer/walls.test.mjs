// The passage walls in 3D: tubes from the cross-sections (the walls layer) and from the splays
// (splayWalls), drawn by the real page from the server's payloads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, W, H, writeFixture, open, probe, near } from './harness.mjs';

const BASE = [400000, 5100000, 1000];
const pt = (x, y, z) => [BASE[0] + x, BASE[1] + y, BASE[2] + z].map((v) => v.toFixed(2)).join(' ');
// cave.a: a level passage east along y = 0, 4 m wide and 2 m high by its cross-sections;
// cave.c: one 20 m south, with splays 3 m to either side, 2 m up and down, and no cross-section.
const splays = (x) => [[0, 3, 0], [0, -3, 0], [0, 0.2, 2], [0, -0.2, -2]]
  .map(([dx, dy, dz]) => `move ${pt(x, -20, 0)}\nline ${pt(x + dx, -20 + dy, dz)} 4 cave.c`).join('\n');
const CAVE = `title Walls
cs EPSG:32633
move ${pt(0, 0, 0)}
line ${pt(20, 0, 0)} 0 cave.a
line ${pt(40, 0, 0)} 0 cave.a
move ${pt(0, -20, 0)}
line ${pt(20, -20, 0)} 0 cave.c
line ${pt(40, -20, 0)} 0 cave.c
${splays(0)}
${splays(20)}
${splays(40)}
label cave.a.1 ${pt(0, 0, 0)} 2
label cave.a.2 ${pt(20, 0, 0)} 2
label cave.a.3 ${pt(40, 0, 0)} 2
label cave.c.1 ${pt(0, -20, 0)} 2
label cave.c.2 ${pt(20, -20, 0)} 2
label cave.c.3 ${pt(40, -20, 0)} 2
xsect cave.a.1 2 2 1 1 0
xsect cave.a.2 2 2 1 1 0
xsect cave.a.3 2 2 1 1 1
`;

const view = (tilt) => ({ azimuth: 0, tilt, scale: 10, center: [BASE[0] + 20, BASE[1] - 10, BASE[2]], perspective: false });
// Where a point of the cave lies on screen in that view (orthographic, north up when turned 0).
const at = (tilt, x, y, z) => {
  const t = (tilt * Math.PI) / 180;
  return [W / 2 + 10 * (x - 20), H / 2 - 10 * ((y + 10) * Math.sin(t) + z * Math.cos(t))];
};

// Whether every pixel of the block is the colour shaded by one factor (not the background).
function shadeOf(block, colour) {
  const k = block.map((p) => p.reduce((a, v) => a + v, 0) / colour.reduce((a, v) => a + v, 0));
  for (let i = 0; i < block.length; i++) {
    if (!near(block[i], colour.map((v) => v * k[i]), 4)) return null;
  }
  return k;
}

test('walls from cross-sections are shaded tubes in 3D, outlines in plan, in the colours of the mode', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('walls.3d', CAVE));
  const k = await page.evaluate(async () => {
    const c = await import('./js/colour.js');
    const survey = Object.fromEntries(window.vorda.legend('survey').entries.map(([colour, name]) => [name, colour]));
    return { style: c.STYLE_COLOURS[5], surveyA: survey['cave.a'], theme: c.THEMES.light };
  });
  assert.equal(await page.evaluate(() => window.vorda.walls('walls')), null, 'not fetched before it is shown');
  await page.evaluate((v) => window.vorda.setView(v), view(45));
  await page.evaluate(() => window.vorda.show('walls', true));
  // Three rings of eight points and two end fans with a centre each; 32 side and 16 end triangles.
  assert.deepEqual(await page.evaluate(() => window.vorda.walls('walls')), { vertices: 42, triangles: 48 });

  // On the side facing the eye, off the leg: the colour of the passage's legs, shaded by the
  // light from the eye; in depth, the ramp's colour of each wall point's own height.
  const side = [at(45, 10, -1, 0), at(45, 30, -1, 0)];
  const [deep] = await probe(page, side);
  assert.ok(deep.every((p) => !near(p, k.theme.background)), `a tube in depth colours: ${JSON.stringify(deep)}`);
  await page.evaluate(() => window.vorda.colourBy('survey'));
  const [a, b] = await probe(page, side);
  const shade = shadeOf(a, k.surveyA);
  assert.ok(shade, `tube side in the survey's colour: ${JSON.stringify(a)}`);
  assert.ok(shadeOf(b, k.surveyA), 'the same along the passage');
  assert.ok(shade.every((s) => s > 0.4 && s < 1.01), `lit, not flat black: ${shade}`);
  await page.evaluate(() => window.vorda.colourBy('style'));
  assert.ok(shadeOf((await probe(page, [side[0]]))[0], k.style), 'the style colour, by uniform');
  await page.evaluate(() => window.vorda.colourBy('survey'));

  // The light follows the eye: the top of the tube, near its middle, is bright seen from above
  // and dimmer seen from low down.
  const top = async (tilt) => {
    await page.evaluate((v) => window.vorda.setView(v), view(tilt));
    return shadeOf((await probe(page, [at(tilt, 10, 0.3, 0.98)]))[0], k.surveyA);
  };
  const high = await top(80), low = await top(30);
  assert.ok(high && low && Math.min(...high) > Math.max(...low) + 0.1, `from above ${high}, from low ${low}`);

  // In plan the outlines: the wall colour 2 m either side, nothing over the passage floor.
  await page.evaluate((v) => window.vorda.setView(v), view(90));
  const [left, middle] = await probe(page, [at(90, 10, 2, 0), at(90, 10, 1, 0)]);
  assert.ok(left.some((p) => near(p, k.theme.wall)), `outline in plan: ${JSON.stringify(left)}`);
  assert.ok(middle.every((p) => near(p, k.theme.background)), 'no tube in plan');

  // A picture to look at, when asked for.
  if (process.env.VORDA_WALLS_SHOT) {
    await page.evaluate((v) => window.vorda.setView(v), view(45));
    await page.screenshot({ path: process.env.VORDA_WALLS_SHOT });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('walls from splays are a layer of their own, switched by key and menu', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('splays.3d', CAVE));
  const bg = await page.evaluate(async () => (await import('./js/colour.js')).THEMES.light.background);
  await page.evaluate((v) => window.vorda.setView(v), view(45));
  const spot = [at(45, 10, -21.5, 0)];
  assert.ok((await probe(page, spot))[0].every((p) => near(p, bg)), 'nothing there at first');

  await page.keyboard.press('y');
  const counts = await page.evaluate(() => window.vorda.walls('splayWalls'));
  assert.deepEqual(counts, { vertices: 42, triangles: 48 });
  assert.equal(await page.evaluate(() => window.vorda.walls('walls')), null, 'the cross-section walls stay off');
  assert.equal(await page.locator('#menu input[name="splayWalls"]').isChecked(), true);
  assert.ok((await probe(page, spot))[0].every((p) => !near(p, bg)), 'the splay walls are drawn');

  await page.click('#menu summary');
  await page.locator('#menu input[name="splayWalls"]').uncheck();
  assert.equal(await page.evaluate(() => window.vorda.view() && document.querySelector('#menu input[name="splayWalls"]').checked), false);
  assert.ok((await probe(page, spot))[0].every((p) => near(p, bg)), 'off from the menu');
  assert.deepEqual(errors, []);
  await context.close();
});
