// The viewer on what real surveys hold: stations with several names, a cave under far surface
// points and a terrain grid, a shaft, an extended elevation, and text files that do not read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { skip, W, H, dir, writeFixture, open, probe, near, assertHas } from './harness.mjs';

// Flags of the fixture writer's labels.
const SURFACE = 1, UNDERGROUND = 2, ENTRANCE = 4, FIXED = 16;
const ENTRANCE_RED = [220, 40, 40], FIXED_BLUE = [40, 110, 220];

// Two surveys meet at the entrance, which has a name in each; a shaft drops 9 m below it and a
// second shaft's plain top stands over its foot. Far to the east stand a GPS point and, north, a
// terrain grid of fixed surface points joined by surface legs.
function cave() {
  const lines = ['title Names', 'move 0 0 0', 'line 0.2 0 -9 0 cave.north', 'line 20 0 -9 0 cave.north',
    'move 0 0 0', 'line 0 -20 -5 0 cave.south', 'move 30 0 0', 'line 30.2 0 -9 0 cave.north',
    `label cave.north.0 0 0 0 ${ENTRANCE | UNDERGROUND}`, `label cave.south.ent 0 0 0 ${ENTRANCE | UNDERGROUND}`,
    `label cave.north.1 0.2 0 -9 ${UNDERGROUND}`, `label cave.north.2 20 0 -9 ${UNDERGROUND}`,
    `label cave.south.1 0 -20 -5 ${UNDERGROUND}`, `label cave.north.top 30 0 0 ${UNDERGROUND}`,
    `label cave.north.foot 30.2 0 -9 ${UNDERGROUND}`, `label gps.far 4000 0 0 ${SURFACE | FIXED}`];
  for (let i = 0; i < 4; i++) {
    for (let j = 0; j < 4; j++) {
      const x = 400 * i, y = 1500 + 400 * j;
      if (i < 3) lines.push(`move ${x} ${y} 50`, `line ${x + 400} ${y} 50 1 dem`);
      if (j < 3) lines.push(`move ${x} ${y} 50`, `line ${x} ${y + 400} 50 1 dem`);
      lines.push(`label dem.g${i}${j} ${x} ${y} 50 ${SURFACE | FIXED}`);
    }
  }
  return writeFixture('names.3d', lines.join('\n') + '\n');
}

const project = (page, name) => page.evaluate((n) => window.vorda.project(n), name);
const view = (page) => page.evaluate(() => window.vorda.view());
const noteShows = (page, text) => page.waitForFunction((t) => {
  const n = document.getElementById('note');
  return !n.hidden && n.textContent === t;
}, text);

test('every name of a station finds it, and every call takes any of them', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  const find = (t) => page.evaluate((x) => window.vorda.find(x), t);
  assert.deepEqual(await find('south.ent'), [{ name: 'cave.south.ent', survey: 'cave.south' }]);
  // Listed once, under the name that matched; the exact name and the last levels first.
  assert.deepEqual((await find('ent')).map((f) => f.name), ['cave.south.ent']);
  const all = (await find('cave')).map((f) => f.name);
  assert.equal(all.length, 6);
  assert.equal(all.filter((n) => n === 'cave.north.0' || n === 'cave.south.ent').length, 1);
  assert.deepEqual((await find('0')).slice(0, 2).map((f) => f.name), ['cave.north.0', 'dem.g00']);
  assert.deepEqual((await find('north.1')).map((f) => f.name), ['cave.north.1']);

  const facts = await page.evaluate(() => window.vorda.station('cave.south.ent'));
  assert.equal(facts.name, 'cave.north.0');
  assert.deepEqual(facts.names, ['cave.north.0', 'cave.south.ent']);
  assert.deepEqual(await project(page, 'cave.south.ent'), await project(page, 'cave.north.0'));
  const m = await page.evaluate(() => window.vorda.measure('cave.south.ent', 'cave.north.2'));
  assert.equal(m.from, 'cave.north.0');
  assert.ok(Math.abs(m.path.length - (Math.hypot(0.2, 9) + 19.8)) < 0.01, JSON.stringify(m.path));
  assert.equal(await page.evaluate(() => window.vorda.goTo('cave.south.ent')), true);

  // The details panel lists both names.
  const p = await project(page, 'cave.north.0');
  await page.mouse.click(p.x, p.y);
  await page.waitForFunction(() => /cave\.south\.ent/.test(document.getElementById('info').textContent));
  assert.match(await page.textContent('#info'), /cave\.north\.0[^]*also[^]*cave\.south\.ent/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Enter closes the list and zooms to the station, never out; the ring stays on it', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  await page.evaluate(() => window.vorda.setView({ scale: 1 }));
  await page.keyboard.press('/');
  await page.keyboard.type('north.2');
  await page.waitForFunction(() => document.querySelector('#search .results').dataset.query === 'north.2');
  assert.match(await page.textContent('#search .results li'), /^cave\.north\.2/);
  await page.keyboard.press('Enter');
  assert.equal(await page.isHidden('#search'), true);
  let v = await view(page);
  assert.equal(v.scale, Math.min(W, H) / 100);
  const ringAt = async (name) => {
    const at = await project(page, name);
    const [block] = await page.evaluate(([x, y]) => {
      window.vorda.render();
      const c = document.getElementById('overlay'), k = c.width / innerWidth;
      const d = c.getContext('2d').getImageData(Math.round((x + 7) * k) - 2, Math.round(y * k) - 2, 5, 5).data;
      const out = [];
      for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
      return [out];
    }, [at.x, at.y]);
    assertHas(block, [220, 30, 160], `the ring about ${name}`);
  };
  await ringAt('cave.north.2');
  // A wheel zoom and a fit move the station on the screen: the ring goes with it.
  await page.mouse.move(100, 100);
  await page.mouse.wheel(0, -300);
  await page.waitForFunction((s) => window.vorda.view().scale > s, v.scale);
  await ringAt('cave.north.2');
  await page.keyboard.press('Home');
  await ringAt('cave.north.2');

  // Nearer than a hundred metres across already: the scale stays.
  await page.evaluate(() => window.vorda.setView({ scale: 50 }));
  await page.keyboard.press('/');
  await page.keyboard.type('south.1');
  await page.waitForFunction(() => document.querySelector('#search .results').dataset.query === 'south.1');
  assert.match(await page.textContent('#search .results li'), /^cave\.south\.1/);
  await page.click('#search .results li');
  assert.equal(await page.isHidden('#search'), true);
  v = await view(page);
  assert.equal(v.scale, 50);
  assert.deepEqual(v.center.map((c) => Math.round(c * 100) / 100), [0, -20, -5]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the first view frames the cave; Home again fits everything; grid points get no marker', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  for (const name of ['cave.north.2', 'cave.south.1', 'cave.north.foot']) assert.ok(await project(page, name), name);
  assert.equal(await project(page, 'gps.far'), null);
  assert.equal(await project(page, 'dem.g33'), null);
  // The cave, 50 m from west to east, fills much of the window.
  const a = await project(page, 'cave.north.0'), b = await project(page, 'cave.north.foot');
  assert.ok(b.x - a.x > W / 2, `${a.x} to ${b.x}`);

  // Home on the cave's own view fits everything; again, the cave.
  await page.keyboard.press('Home');
  for (const name of ['gps.far', 'dem.g33', 'cave.north.0']) assert.ok(await project(page, name), name);
  await page.keyboard.press('Home');
  assert.deepEqual(await project(page, 'cave.north.foot'), b);
  await page.keyboard.press('Home');
  // Entrances and the GPS point have markers; the terrain grid's points only with their layer.
  // A fixed point's square is hollow: look at its side.
  const at = async (name, dx = 0) => { const p = await project(page, name); return [p.x + dx, p.y]; };
  let [entrance, gps, dem] = await probe(page, [await at('cave.north.0'), await at('gps.far', 5), await at('dem.g12', 5)]);
  assertHas(entrance, ENTRANCE_RED, 'entrance marker');
  assertHas(gps, FIXED_BLUE, 'the GPS point\'s marker');
  assert.ok(!dem.some((p) => near(p, FIXED_BLUE)), 'no marker on a grid point');
  await page.keyboard.press('f');
  await noteShows(page, 'terrain and grid points on');
  [dem] = await probe(page, [await at('dem.g12', 5)]);
  assertHas(dem, FIXED_BLUE, 'grid point marker with its layer');
  // The menu's entry fits everything too.
  await page.keyboard.press('Home');
  await page.keyboard.press('?');
  await page.click('#menu [data-fit="all"]');
  assert.ok(await project(page, 'gps.far'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a click takes the station nearest to the eye, an entrance first; P is the north-up plan', { skip }, async () => {
  const { page, context, errors } = await open(cave());
  await page.evaluate(() => window.vorda.setView({ azimuth: 0, tilt: 90, scale: 20, center: [15, 0, -5] }));
  const pick = async (name) => {
    const p = await project(page, name);
    return page.evaluate(([x, y]) => window.vorda.stationAt(x, y), [p.x, p.y]);
  };
  // On the foot of each shaft in plan: the entrance above it, the plain top above the other.
  assert.equal(await pick('cave.north.1'), 'cave.north.0');
  assert.equal(await pick('cave.north.foot'), 'cave.north.top');
  const p = await project(page, 'cave.north.1');
  await page.mouse.move(p.x, p.y);
  await page.waitForFunction(() => !document.getElementById('tip').hidden);
  assert.equal(await page.textContent('#tip'), 'cave.north.0');
  // Looking up from below, the foot is nearer to the eye.
  await page.evaluate(() => window.vorda.setView({ tilt: -90 }));
  assert.equal(await pick('cave.north.foot'), 'cave.north.foot');

  await page.evaluate(() => window.vorda.setView({ azimuth: 40, tilt: 30 }));
  await page.keyboard.press('p');
  const v = await view(page);
  assert.deepEqual([v.azimuth, v.tilt], [0, 90]);
  await page.keyboard.press('s');
  await noteShows(page, 'splays off');
  await page.keyboard.press('s');
  await noteShows(page, 'splays on');
  assert.deepEqual(errors, []);
  await context.close();
});

test('an extended elevation stays one; a plan dropped after it opens as a plan', { skip }, async () => {
  const file = writeFixture('extended.3d', 'title Extended\nextended\nmove 0 0 0\nline 30 0 -10 0 cave\nline 60 0 -12 0 cave\n' +
    'label cave.1 0 0 0 2\nlabel cave.2 30 0 -10 2\nlabel cave.3 60 0 -12 2\n');
  const { page, context, errors } = await open(file);
  const start = await view(page);
  assert.deepEqual([start.azimuth, start.tilt], [0, 0]);
  await page.keyboard.press('p');
  await noteShows(page, 'an extended elevation has no plan');
  for (const key of ['ArrowLeft', 'ArrowUp', 'l', 'o', 'r']) await page.keyboard.press(key);
  await page.evaluate(() => window.vorda.setView({ tilt: 90, azimuth: 30 }));
  // A drag pans.
  await page.mouse.move(500, 400);
  await page.mouse.down();
  await page.mouse.move(600, 400, { steps: 5 });
  await page.mouse.up();
  const v = await view(page);
  assert.deepEqual([v.azimuth, v.tilt, v.perspective], [0, 0, false]);
  assert.ok(Math.abs(v.center[0] - (start.center[0] - 100 / v.scale)) < 1e-6, `${v.center} after ${start.center}`);
  assert.match(await page.textContent('#status'), /^extended elevation · /);
  assert.equal(await page.isHidden('#north'), true);

  // A plan dropped on it opens north-up in plan, turnable again.
  const plan = writeFixture('plan.3d', 'title Plan\nmove 0 0 0\nline 30 0 -10 0 cave\nlabel cave.1 0 0 0 2\nlabel cave.2 30 0 -10 2\n');
  const { readFileSync } = await import('node:fs');
  await page.evaluate(async (b) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], 'plan.3d'));
    document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, Array.from(readFileSync(plan)));
  await page.waitForFunction(() => window.vorda.info().title === 'Plan');
  await page.evaluate(() => window.vorda.ready);
  const w = await view(page);
  assert.deepEqual([w.azimuth, w.tilt], [0, 90]);
  assert.match(await page.textContent('#status'), /^azimuth 0° · tilt 90°/);
  assert.equal(await page.isVisible('#north'), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a text file names the line where it stopped; one with no survey data says so', { skip }, async () => {
  const plt = join(dir, 'damaged.plt');
  writeFileSync(plt, 'Z 0 0 0 0 0 0\r\nSCAVE\r\nNA D 1 1 2000 C first\r\nM 0 0 0 S1 P 1 1 1 1\r\nD 100 0 0 S2 P 1 1 1 1\r\n' +
    'Q 1 2 3\r\nD 100 100 -30 S3 P 1 1 1 1\r\n');
  const empty = join(dir, 'plotter.plt');
  writeFileSync(empty, '');
  const banner = (page) => page.evaluate(() => { const b = document.getElementById('banner'); return b.hidden ? '' : b.textContent; });
  let { page, context, errors } = await open(plt);
  assert.equal(await banner(page),
    'Reading stopped at line 6: a record "Q" the Compass plot format does not have among its survey data. Showing what was read before it.');
  assert.ok(await project(page, 'A 2'), 'the stations before the line are shown');
  assert.equal((await page.evaluate(() => window.vorda.info())).line, 6);
  assert.deepEqual(errors, []);
  await context.close();
  ({ page, context, errors } = await open(empty));
  assert.equal(await banner(page), 'plotter.plt holds no survey data: there is nothing to show.');
  assert.deepEqual(errors, []);
  await context.close();
});
