// The ground above the cave and the figures cavers judge a survey by: colour by loop misclosure,
// gradient, leg length and depth below the surface, the terrain layer drawn through surface
// points, the depths in a station's facts, and vertical exaggeration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, W, H, writeFixture, open, probe, near, assertHas, assertAll } from './harness.mjs';
import { buildTerrain } from '../../static/viewer/js/terrain.js';

// Flags of the fixture writer's labels.
const SURFACE = 1, UNDERGROUND = 2, ENTRANCE = 4;

// A cave at z 0 and -20 under flat ground at z 30, a grid of surface points every 10 m from x -10
// to 50 and y -30 to 30. The first traverse (cave.a, 2 level legs) has E 0.71 m, the second
// (cave.b, a 45° leg and a level one) E 1.41 m; between them a 40 m leg of no traverse runs east
// out from under the ground.
function cave() {
  const lines = ['title Ground', 'move 0 0 0', 'line 20 0 0 0 cave.a', 'line 40 0 0 0 cave.a',
    'errors 2 40 0.71 0.5 0.5', 'line 80 0 0 0 cave.a',
    'move 40 0 0', 'line 40 -20 -20 0 cave.b', 'line 20 -20 -20 0 cave.b', 'errors 2 48.28 1.41 1 1',
    `label cave.a.0 0 0 0 ${UNDERGROUND | ENTRANCE}`, `label cave.a.1 20 0 0 ${UNDERGROUND}`,
    `label cave.a.2 40 0 0 ${UNDERGROUND}`, `label cave.a.3 80 0 0 ${UNDERGROUND}`,
    `label cave.b.1 40 -20 -20 ${UNDERGROUND}`, `label cave.b.2 20 -20 -20 ${UNDERGROUND}`];
  for (let x = -10; x <= 50; x += 10) {
    for (let y = -30; y <= 30; y += 10) lines.push(`label ground.p${x}_${y} ${x} ${y} 30 ${SURFACE}`);
  }
  return writeFixture('ground.3d', lines.join('\n') + '\n');
}

// Plan, north up, 10 px/m, (20, -5) in the middle.
const screen = (x, y) => [W / 2 + 10 * (x - 20), H / 2 - 10 * (y + 5)];
const AT = { a: screen(10, 0), b: screen(30, -20), steep: screen(40, -10), east: screen(60, 0), beside: screen(-5, 20) };

// Sets the plan view above; the fixture's coordinates are the file's.
async function planView(page) {
  await page.evaluate(() => window.vorda.setView({ azimuth: 0, tilt: 90, scale: 10, center: [20, -5, 0], perspective: false }));
  return [0, 0, 0];
}

// The legend of the mode shown: its title, the words at the ramp's ends and its entries' words.
async function legend(page) {
  const L = await page.evaluate(() => window.vorda.legend());
  return { title: L.title, ends: L.ramp, entries: L.entries.map(([, text]) => text) };
}

test('each figure of a leg colours it on the ramp, with its legend; legs without one are grey', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  await planView(page);
  const ramp = (t) => page.evaluate(async (x) => {
    const c = await import('./js/colour.js');
    return c.rampColour(c.THEMES.light.ramp, x);
  }, t);
  const grey = await page.evaluate(async () => (await import('./js/colour.js')).NO_DATE);
  const e1 = 0.71 / Math.SQRT2, e2 = 1.41 / Math.SQRT2;
  const cases = [
    ['gradient', { a: 0, b: 0, steep: 0.5 }, { title: 'gradient', ends: ['0° (level)', '90° (vertical)'], entries: [] }],
    ['length', { a: 0.5, b: 0.5, east: 1 }, { title: 'leg length', ends: ['0 m', '40 m'], entries: [] }],
    ['error', { a: e1 / e2, b: 1, east: null },
      { title: 'loop misclosure: E/√legs', ends: ['0.00 m', `${e2.toFixed(2)} m`], entries: ['no traverse'] }],
    ['belowSurface', { a: 30 / 50, b: 1, steep: 40 / 50, east: null },
      { title: 'depth below the surface', ends: ['0 m', '50 m'], entries: ['no ground above'] }],
  ];
  for (const [mode, expect, words] of cases) {
    await page.evaluate((m) => window.vorda.colourBy(m), mode);
    assert.deepEqual(await legend(page), words, `${mode}: legend`);
    const where = Object.keys(expect), got = await probe(page, where.map((w) => AT[w]));
    for (let k = 0; k < where.length; k++) {
      const t = expect[where[k]];
      assertHas(got[k], t === null ? grey : await ramp(t), `${mode} at ${where[k]}`);
    }
  }
  // The keys after the first four pick them too.
  await page.keyboard.press('5');
  assert.equal((await legend(page)).title, 'gradient');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a click on a leg in the error colours shows its traverse; a station gives its depths', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  await planView(page);
  await page.evaluate(() => window.vorda.colourBy('error'));
  await page.mouse.click(...screen(25, -20));  // half way between two ground points
  await page.waitForFunction(() => document.getElementById('info').dataset.traverse === '1');
  const rows = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#info tr')]
    .map((r) => [r.querySelector('th').textContent, r.querySelector('td').textContent])));
  assert.deepEqual(rows, { survey: 'cave.b', legs: '2', length: '48.28 m', E: '1.41 m', H: '1.00 m', V: '1.00 m',
    'E/√legs': `${(1.41 / Math.SQRT2).toFixed(2)} m` });
  // A leg of no traverse shows nothing.
  await page.mouse.click(...screen(60, 0));
  await page.waitForFunction(() => document.getElementById('info').hidden);

  const facts = (n) => page.evaluate((x) => window.vorda.station(x), n);
  const b2 = await facts('cave.b.2'), a3 = await facts('cave.a.3');
  assert.equal(b2.belowSurface, 50);
  assert.equal(b2.belowEntrance, 20);
  assert.equal(a3.belowSurface, null, 'no ground over the east end');
  assert.equal(a3.belowEntrance, 0);
  assert.deepEqual(errors, []);
  await context.close();
});

for (const webgl of [true, false]) {
  test(`the terrain layer shades the ground through the surface points and lets the cave show (${webgl ? 'WebGL' : 'Canvas 2D'})`, { skip }, async () => {
    const { page, context, errors } = await open(cave(), ...(webgl ? [] : [{ webgl: false }]));
    assert.equal((await page.evaluate(() => window.vorda.info())).renderer.kind, webgl ? 'webgl2' : 'canvas2d');
    await planView(page);
    const bg = await page.evaluate(async () => (await import('./js/colour.js')).THEMES.light.background);
    const alpha = await page.evaluate(async () => (await import('./js/scene.js')).TERRAIN_OPACITY);
    const look = async () => Object.fromEntries((await probe(page, [AT.beside, AT.a, AT.east])).map((b, i) => [['beside', 'a', 'east'][i], b]));
    const off = await look();
    assertAll(off.beside, bg, 'no ground drawn at first');
    assert.equal(await page.evaluate(() => document.querySelector('#menu input[name=terrain]').checked), false);
    await page.evaluate(() => window.vorda.show('terrain', true));
    assert.equal(await page.evaluate(() => document.querySelector('#menu input[name=terrain]').checked), true);
    const on = await look();
    const ground = on.beside[12];
    assert.ok(!near(ground, bg, 10), `the ground is drawn beside the cave: ${ground}`);
    assertAll(on.beside, ground, 'flat ground is shaded alike');
    // Over the leg: the ground's share of the colour plus the leg's share of what shows through.
    const leg = off.a[12];
    const over = leg.map((v, i) => ground[i] + (1 - alpha) * (v - bg[i]));
    assertHas(on.a, over, 'the leg shows through the ground');
    // The leg running east out from under the ground is not covered there.
    assert.deepEqual(on.east, off.east);
    await page.keyboard.press('h');
    await page.waitForFunction(() => !document.querySelector('#menu input[name=terrain]').checked);
    assertAll((await look()).beside, bg, 'the H key switches it off');
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('vertical exaggeration stretches heights, is kept in the view and shown in the status line', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  const origin = await planView(page);
  await page.evaluate((c) => window.vorda.setView({ tilt: 0, center: c }), [origin[0] + 20, origin[1], origin[2] - 10]);
  const y = async () => (await page.evaluate(() => window.vorda.project('cave.b.2'))).y;
  const flat = await y();
  assert.ok(Math.abs(flat - (H / 2 + 10 * 10)) < 0.01, String(flat));
  const v = await page.evaluate(() => window.vorda.setView({ exaggeration: 2 }));
  assert.equal(v.exaggeration, 2);
  assert.ok(Math.abs((await y()) - (H / 2 + 2 * 10 * 10)) < 0.01, 'heights twice as tall about the centre');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes(' · vertical ×2'));
  await page.keyboard.press('x');
  assert.equal((await page.evaluate(() => window.vorda.view())).exaggeration, 3);
  assert.equal(await page.evaluate(() => document.querySelector('#menu .exaggeration select').value), '3');
  await assert.rejects(page.evaluate(() => window.vorda.setView({ exaggeration: 0 })), /exaggeration/);
  await page.evaluate(() => window.vorda.setView({ exaggeration: 1 }));
  await page.waitForFunction(() => !document.getElementById('status').textContent.includes('vertical'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the ground leaves out the triangles that would span empty ground', () => {
  // Two 3 × 3 patches of points 10 m apart, 100 m from each other, the second 10 m higher.
  const P = [];
  for (const [x0, z] of [[0, 0], [120, 10]]) {
    for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) P.push(x0 + 10 * i, 10 * j, z);
  }
  const model = { stations: P.length / 3, positions: Float32Array.from(P), stationFlags: new Uint8Array(P.length / 3).fill(SURFACE) };
  const t = buildTerrain(model, null);
  assert.equal(t.triangles.length / 3, 16);
  assert.equal(t.heightAt(5, 5), 0);
  assert.equal(t.heightAt(125, 15), 10);
  assert.equal(t.heightAt(70, 10), null, 'nothing between the patches');
  assert.equal(t.depthBelow(125, 15, -5), 15);
  assert.equal(buildTerrain({ ...model, stationFlags: new Uint8Array(model.stations).fill(SURFACE | UNDERGROUND) }, null), null);
});
