// The viewer page in a real headless Chromium against the real `vorda FILE --no-window`, on
// small fixture files that the test writes: .3d files through our own writer (viewer_fixture),
// and Compass plot and station-position text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, truncateSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { skip, W, H, dir, writeFixture, open, probe, near, mix, assertHas, assertAll } from './harness.mjs';

// Station coordinates of the main fixture, relative to its base point far from zero (so the
// page's local origin matters); metres.
const BASE = [400000, 5100000, 1000];
const DATE_A = Date.UTC(2001, 5, 1) / 1000;
const pt = (x, y, z) => [BASE[0] + x, BASE[1] + y, BASE[2] + z].map((v) => v.toFixed(2)).join(' ');
// Survey cave.a: a dated level traverse at z 0 with a splay, a surface leg and cross-sections;
// survey cave.b: an undated diving traverse 40 m lower, with a duplicate leg; a leg joins them.
const MAIN = `title Fixture cave
cs EPSG:32633
date ${DATE_A} ${DATE_A}
style 0
move ${pt(0, 0, 0)}
line ${pt(20, 0, 0)} 0 cave.a
line ${pt(40, 0, 0)} 0 cave.a
move ${pt(20, 0, 0)}
line ${pt(20, 10, 0)} 4 cave.a
move ${pt(0, 0, 0)}
line ${pt(0, 20, 0)} 1 cave.a
label cave.a.1 ${pt(0, 0, 0)} 21
label cave.a.2 ${pt(20, 0, 0)} 2
label cave.a.3 ${pt(40, 0, 0)} 2
label cave.a.top ${pt(0, 20, 0)} 1
label cave.a.wall ${pt(20, 10, 0)} 66
xsect cave.a.1 2 2 1 1 0
xsect cave.a.2 2 2 1 1 0
xsect cave.a.3 2 2 1 1 1
date 0 0
style 1
move ${pt(40, 0, 0)}
line ${pt(40, -20, -40)} 0 cave.b
line ${pt(20, -20, -40)} 0 cave.b
line ${pt(0, -20, -40)} 0 cave.b
line ${pt(-20, -20, -40)} 2 cave.b
label cave.b.3 ${pt(40, -20, -40)} 2
label cave.b.2 ${pt(20, -20, -40)} 2
label cave.b.1 ${pt(0, -20, -40)} 2
label cave.b.0 ${pt(-20, -20, -40)} 2
`;

// Colours of the page's own modules and legend, for the expected values.
function constants(page) {
  return page.evaluate(async () => {
    const c = await import('./js/colour.js');
    const light = c.THEMES.light, survey = {};
    for (const [colour, name] of window.vorda.legend('survey').entries) survey[name] = colour;
    return {
      top: c.rampColour(light.ramp, 0), bottom: c.rampColour(light.ramp, 1), survey, surveyA: survey['cave.a'],
      surveyB: survey['cave.b'], noDate: c.NO_DATE, styles: c.STYLE_COLOURS, surface: c.SURFACE, fade: c.FADE,
      theme: light,
    };
  });
}

// The test view: plan, north up, 10 px/m, the fixture's point (20, -5, -20) in the middle.
const PLAN = { azimuth: 0, tilt: 90, scale: 10, center: [BASE[0] + 20, BASE[1] - 5, BASE[2] - 20], perspective: false };
const screen = (x, y) => [W / 2 + 10 * (x - 20), H / 2 - 10 * (y + 5)];

test('legs carry the colour of each mode, the background lies between them, splays switch off', { skip }, async () => {
  const file = writeFixture('main.3d', MAIN);
  const { page, context, errors } = await open(file);
  const k = await constants(page);
  const bg = k.theme.background;
  await page.evaluate((v) => window.vorda.setView(v), PLAN);

  const info = await page.evaluate(() => window.vorda.info());
  assert.deepEqual(info.items, { moves: 4, legs: 8, labels: 9, crossSections: 3, crossSectionEnds: 1, errorInfo: 0 });
  assert.equal(info.title, 'Fixture cave');
  assert.equal(info.complete, true);
  assert.equal(info.stoppedAt, null);
  assert.equal(info.error, null);

  const at = {
    a: screen(10, 0), a2: screen(30, 0), b: screen(10, -20), b2: screen(30, -20),
    gap: screen(10, -10), splay: screen(20, 5), surface: screen(0, 10), duplicate: screen(-10, -20),
  };
  const names = Object.keys(at);
  const look = async () => Object.fromEntries((await probe(page, names.map((n) => at[n]))).map((b, i) => [names[i], b]));
  const cases = [
    ['depth', { a: k.top, a2: k.top, b: k.bottom, b2: k.bottom, duplicate: mix(k.bottom, bg) }],
    ['survey', { a: k.surveyA, b: k.surveyB, splay: mix(k.surveyA, bg), duplicate: mix(k.surveyB, bg) }],
    ['date', { b: k.noDate, b2: k.noDate }],
    ['style', { a: k.styles[0], b: k.styles[1], duplicate: mix(k.styles[1], bg) }],
  ];
  assert.notDeepEqual(k.surveyA, k.surveyB);
  for (const [mode, expect] of cases) {
    await page.evaluate((m) => window.vorda.colourBy(m), mode);
    const got = await look();
    for (const [where, colour] of Object.entries(expect)) assertHas(got[where], colour, `${mode} at ${where}`);
    assertHas(got.surface, k.surface, `${mode}: surface leg`);
    assertAll(got.gap, bg, `${mode}: between the levels`);
    if (mode === 'date') assert.ok(!got.a.some((p) => near(p, k.noDate)), 'a dated leg is not grey');
  }

  // Layers switch legs off and on again without a reload.
  await page.evaluate(() => window.vorda.colourBy('depth'));
  for (const [layer, where] of [['splays', 'splay'], ['surface', 'surface'], ['duplicates', 'duplicate']]) {
    await page.evaluate((l) => window.vorda.show(l, false), layer);
    assertAll((await look())[where], bg, `${layer} off`);
    await page.evaluate((l) => window.vorda.show(l, true), layer);
    assert.ok((await look())[where].some((p) => !near(p, bg)), `${layer} on again`);
  }
  // Passage walls from the cross-sections: 2 m either side of cave.a in plan, when switched on.
  const walls = () => probe(page, [screen(10, 2), screen(30, -2)]);
  for (const block of await walls()) assertAll(block, bg, 'walls are off at first');
  // Their cross-sections are fetched when the walls are first shown: waited for.
  await page.evaluate(() => { window.vorda.show('walls', true); return window.vorda.walls('walls'); });
  for (const block of await walls()) assertHas(block, k.theme.wall, 'wall');

  // The S key toggles splays too.
  await page.keyboard.press('s');
  assertAll((await look()).splay, bg, 'splays off by key');
  await page.keyboard.press('s');
  assert.ok((await look()).splay.some((p) => !near(p, bg)), 'splays on by key');
  assert.deepEqual(errors, []);
  await context.close();
});

test('plan and elevation put stations where their coordinates say', { skip }, async () => {
  const file = writeFixture('main.3d', MAIN);
  const { page, context, errors } = await open(file);
  const k = await constants(page);
  await page.evaluate((v) => { window.vorda.setView(v); window.vorda.show('stations', true); }, PLAN);
  const where = (name) => page.evaluate((n) => window.vorda.project(n), name);
  const close = (p, x, y) => assert.ok(p && Math.abs(p.x - x) < 0.01 && Math.abs(p.y - y) < 0.01, `${JSON.stringify(p)} is not ${x}, ${y}`);

  // Plan, north up: east to the right, north up the screen.
  close(await where('cave.a.3'), ...screen(40, 0));
  close(await where('cave.b.1'), ...screen(0, -20));
  let [block] = await probe(page, [screen(40, 0)]);
  assertHas(block, k.theme.station, 'dot of cave.a.3 in plan');

  // Plan with east up: azimuth 90.
  await page.evaluate(() => window.vorda.setView({ azimuth: 90 }));
  close(await where('cave.a.3'), W / 2 - 10 * 5, H / 2 - 10 * 20);

  // Elevation by key, looking north: east to the right, up is up.
  await page.evaluate(() => window.vorda.setView({ azimuth: 0 }));
  await page.keyboard.press('l');
  const v = await page.evaluate(() => window.vorda.view());
  assert.equal(v.tilt, 0);
  close(await where('cave.a.3'), W / 2 + 10 * 20, H / 2 - 10 * 20);
  close(await where('cave.b.3'), W / 2 + 10 * 20, H / 2 + 10 * 20);
  [block] = await probe(page, [[W / 2 + 200, H / 2 + 200]]);
  assertHas(block, k.theme.station, 'dot of cave.b.3 in elevation');

  // Tilted and in perspective (O), a dot is still where project() says.
  await page.evaluate(() => window.vorda.setView({ tilt: 60, azimuth: 20 }));
  await page.keyboard.press('o');
  assert.equal((await page.evaluate(() => window.vorda.view())).perspective, true);
  const seen = await where('cave.b.3');
  [block] = await probe(page, [[seen.x, seen.y]]);
  assertHas(block, k.theme.station, 'dot of cave.b.3 in perspective');
  await page.keyboard.press('o');

  // Entrance and fixed-point markers: cave.a.1 is both.
  const entrance = [220, 40, 40];
  await page.evaluate(() => window.vorda.setView({ azimuth: 0 }));
  await page.keyboard.press('p');
  [block] = await probe(page, [screen(0, 0)]);
  assertHas(block, entrance, 'entrance marker');
  await page.evaluate(() => window.vorda.show('entrances', false));
  [block] = await probe(page, [screen(0, 0)]);
  assert.ok(!block.some((p) => near(p, entrance)), 'entrance marker hidden');

  // Back to plan by key; a station off the screen is not shown; unknown names neither.
  await page.keyboard.press('p');
  assert.equal((await page.evaluate(() => window.vorda.view())).tilt, 90);
  close(await where('cave.a.3'), ...screen(40, 0));
  await page.evaluate(() => window.vorda.setView({ scale: 1000 }));
  assert.equal(await where('cave.a.3'), null);
  assert.equal(await where('no.such.station'), null);

  // Tilt stays within ±90 and azimuth within a turn.
  const clamped = await page.evaluate(() => window.vorda.setView({ tilt: 120, azimuth: -30 }));
  assert.equal(clamped.tilt, 90);
  assert.equal(clamped.azimuth, 330);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a damaged file shows its banner and the stations read before the damage', { skip }, async () => {
  const file = writeFixture('damaged.3d', MAIN);
  // Cut the file in its second half: cave.a lies before the cut, the end of cave.b after it.
  truncateSync(file, Math.floor(statSync(file).size * 0.8));
  const { page, context, errors } = await open(file);
  const info = await page.evaluate(() => window.vorda.info());
  assert.equal(info.complete, false);
  assert.ok(Number.isInteger(info.stoppedAt) && info.stoppedAt > 1, `stoppedAt ${info.stoppedAt}`);
  assert.ok(info.error && info.error.length > 3, `error ${info.error}`);
  const banner = await page.evaluate(() => { const b = document.getElementById('banner'); return b.hidden ? null : b.textContent; });
  assert.ok(banner && banner.includes(`item ${info.stoppedAt}`) && banner.includes(info.error), `banner: ${banner}`);

  await page.evaluate((v) => { window.vorda.setView(v); window.vorda.show('stations', true); }, PLAN);
  const k = await constants(page);
  assert.ok(await page.evaluate(() => window.vorda.project('cave.a.1')));
  const [dot, leg] = await probe(page, [screen(40, 0), screen(10, 0)]);
  assertHas(dot, k.theme.station, 'a station read before the damage');
  assertHas(leg, k.top, 'a leg read before the damage');
  assert.deepEqual(errors, []);
  await context.close();
});

test('--survey keeps only that survey', { skip }, async () => {
  const file = writeFixture('main.3d', MAIN);
  const { page, context, errors } = await open(file, '--survey', 'cave.b');
  const info = await page.evaluate(() => window.vorda.info());
  assert.equal(info.items.legs, 4);
  assert.equal(info.items.crossSections, 0);
  await page.evaluate((v) => window.vorda.setView(v), PLAN);
  const k = await constants(page);
  const [a, b] = await probe(page, [screen(10, 0), screen(10, -20)]);
  assertAll(a, k.theme.background, 'cave.a is not drawn');
  assert.ok(b.some((p) => !near(p, k.theme.background)), 'cave.b is drawn');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a Compass plot file, a station position list and an extended elevation open', { skip }, async () => {
  const plt = join(dir, 'cave.plt');
  writeFileSync(plt, 'Z 0 0 0 0 0 0\r\nSCAVE\r\nNA D 1 1 2000 C first\r\nM 0 0 0 S1 P 1 1 1 1\r\n' +
    'D 100 0 0 S2 P 1 1 1 1\r\nD 100 100 -30 S3 P 1 1 1 1\r\nX 0 0 0 0 0 0\r\n');
  const pos = join(dir, 'stations.pos');
  writeFileSync(pos, '( Easting, Northing, Altitude )\n(  100.00,  200.00,  10.00 ) cave.one\n(  150.00,  200.00,  5.00 ) cave.two\n');
  const extended = writeFixture('extended.3d', 'title Extended\nextended\nmove 0 0 0\nline 30 0 -10 0 cave\nlabel cave.2 30 0 -10 2\n');
  for (const [file, legs, station, tilt] of [[plt, 2, 'A 2', 90], [pos, 0, 'cave.two', 90], [extended, 1, 'cave.2', 0]]) {
    const { page, context, errors } = await open(file);
    const info = await page.evaluate(() => window.vorda.info());
    assert.equal(info.items.legs, legs, file);
    assert.equal((await page.evaluate(() => window.vorda.view())).tilt, tilt, `${file} opens in plan or elevation`);
    assert.equal(info.complete, true, file);
    // Fitted at load: every station is on the screen.
    assert.ok(await page.evaluate((n) => window.vorda.project(n), station), `${station} in ${file}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a changed file is reloaded, keeping the view', { skip }, async () => {
  const file = writeFixture('live.3d', MAIN);
  const { page, context, errors } = await open(file);
  const view = await page.evaluate((v) => window.vorda.setView(v), { ...PLAN, azimuth: 30, tilt: 50 });
  writeFixture('live.3d', MAIN + `move ${pt(40, 0, 0)}\nline ${pt(60, 0, 0)} 0 cave.a\n`);
  await page.waitForFunction(() => window.vorda.info().items.legs === 9, null, { timeout: 20000 });
  await page.evaluate(() => window.vorda.ready);
  const after = await page.evaluate(() => window.vorda.view());
  for (const key of ['azimuth', 'tilt', 'scale', 'perspective']) assert.equal(after[key], view[key], key);
  after.center.forEach((c, i) => assert.ok(Math.abs(c - view.center[i]) < 1e-6));
  assert.deepEqual(errors, []);
  await context.close();
});

// A loop, far from zero: loop.east goes a–b–c (15 m), loop.west the long way a–d–e–c (65 m), and a
// surface leg joins a and c straight (11.18 m).
const LOOP = `title Loop
move ${pt(0, 0, 0)}
line ${pt(10, 0, 0)} 0 loop.east
line ${pt(10, 5, 0)} 0 loop.east
move ${pt(0, 0, 0)}
line ${pt(0, 30, 0)} 0 loop.west
line ${pt(10, 30, 0)} 0 loop.west
line ${pt(10, 5, 0)} 0 loop.west
move ${pt(0, 0, 0)}
line ${pt(10, 5, 0)} 1 loop
label loop.east.a ${pt(0, 0, 0)} 2
label loop.east.b ${pt(10, 0, 0)} 2
label loop.east.c ${pt(10, 5, 0)} 2
label loop.west.d ${pt(0, 30, 0)} 2
label loop.west.e ${pt(10, 30, 0)} 2
`;

test('find lists matches in station order and centres on the one chosen, never zooming out', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('main.3d', MAIN));
  const find = (t) => page.evaluate((x) => window.vorda.find(x), t);
  assert.deepEqual((await find('CAVE.A')).map((m) => m.name), ['cave.a.1', 'cave.a.2', 'cave.a.3', 'cave.a.wall', 'cave.a.top']);
  assert.deepEqual(await find('b.'), ['cave.b.3', 'cave.b.2', 'cave.b.1', 'cave.b.0'].map((name) => ({ name, survey: 'cave.b' })));
  assert.deepEqual(await find('nothing like it'), []);
  assert.deepEqual(await find(''), []);

  await page.evaluate((v) => window.vorda.setView(v), PLAN);
  await page.keyboard.press('/');
  await page.keyboard.type('A.3');
  await page.waitForFunction(() => document.querySelectorAll('#search .results li[role="option"]').length === 1);
  assert.match(await page.textContent('#search .results li'), /cave\.a\.3\s*cave\.a/);
  await page.keyboard.press('Enter');
  const v = await page.evaluate(() => window.vorda.view());
  assert.equal(v.scale, PLAN.scale);
  assert.deepEqual(v.center.map((c) => Math.round(c * 1000) / 1000), [BASE[0] + 40, BASE[1], BASE[2]]);
  const p = await page.evaluate(() => window.vorda.project('cave.a.3'));
  assert.ok(Math.abs(p.x - W / 2) < 0.01 && Math.abs(p.y - H / 2) < 0.01, JSON.stringify(p));
  // Ctrl+F opens the box again; Escape closes it.
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#search'), true);
  await page.keyboard.press('Control+f');
  assert.equal(await page.isVisible('#search'), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a click on a station opens its details, as vorda.station() gives them', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('main.3d', MAIN));
  await page.evaluate((v) => window.vorda.setView(v), PLAN);
  const facts = await page.evaluate(() => window.vorda.station('cave.a.2'));
  assert.deepEqual(facts, {
    name: 'cave.a.2', names: ['cave.a.2'], survey: 'cave.a', coordinates: [BASE[0] + 20, BASE[1], BASE[2]], flags: ['underground'],
    dates: ['2001-06-01'],
    legs: [
      { to: 'cave.a.1', length: 20, bearing: 270, gradient: 0, flags: [] },
      { to: 'cave.a.3', length: 20, bearing: 90, gradient: 0, flags: [] },
      { to: 'cave.a.wall', length: 10, bearing: 0, gradient: 0, flags: ['splay'] },
    ],
    belowSurface: null, belowEntrance: 0,   // one surface point makes no ground; the entrance is level with it
  });
  const b = await page.evaluate(() => window.vorda.station('cave.b.3'));
  assert.deepEqual(b.legs[0], { to: 'cave.a.3', length: 44.721, bearing: 0, gradient: 63.4, flags: [] });
  assert.deepEqual(b.dates, []);
  assert.equal(await page.evaluate(() => window.vorda.station('no.such')), null);

  // A click three pixels off the station still finds it; one in empty space closes the panel.
  const [x, y] = screen(20, 0);
  await page.mouse.click(x + 3, y - 2);
  await page.waitForSelector('#info:not([hidden])');
  const text = await page.textContent('#info');
  for (const part of ['cave.a.2', `${BASE[0] + 20}.00  ${BASE[1]}.00  ${BASE[2]}.00`, 'underground', '2001-06-01', 'cave.a.wall', '10.00 m', '270.0°']) {
    assert.ok(text.includes(part), `${part} in ${text}`);
  }
  await page.mouse.move(...screen(40, 0));
  // The tip may still name the station just clicked: wait for the one under the pointer now.
  await page.waitForFunction(() => { const t = document.getElementById('tip'); return !t.hidden && t.textContent === 'cave.a.3'; });
  await page.mouse.click(...screen(10, -10));
  await page.waitForSelector('#info', { state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('measure: the figures, and the shortest path along the legs the layers show', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('loop.3d', LOOP));
  const measure = () => page.evaluate(() => window.vorda.measure('loop.east.a', 'loop.east.c'));
  let m = await measure();
  const close = (a, b, what) => assert.ok(Math.abs(a - b) < 0.01, `${what}: ${a} is not ${b}`);
  close(m.distance, Math.hypot(10, 5), 'distance');
  close(m.horizontal, Math.hypot(10, 5), 'horizontal');
  close(m.vertical, 0, 'vertical');
  close(m.bearing, Math.atan2(10, 5) * 180 / Math.PI, 'bearing');
  close(m.gradient, 0, 'gradient');
  // With surface legs shown the path takes the surface leg; without, the short way round.
  assert.deepEqual(m.path.stations, ['loop.east.a', 'loop.east.c']);
  await page.evaluate(() => window.vorda.show('surface', false));
  m = await measure();
  close(m.path.length, 15, 'path length');
  assert.equal(m.path.legs, 2);
  assert.deepEqual(m.path.stations, ['loop.east.a', 'loop.east.b', 'loop.east.c']);
  m = await page.evaluate(() => window.vorda.measure('loop.west.d', 'loop.east.b'));
  close(m.path.length, 10 + 25 + 5, 'd to b');

  // By mouse: M, then two clicks; the panel gives the same figures and the path is drawn.
  await page.evaluate((v) => window.vorda.setView(v), { azimuth: 0, tilt: 90, scale: 10, center: [BASE[0] + 5, BASE[1] + 15, BASE[2]] });
  const at = (x, y) => [W / 2 + 10 * (x - 5), H / 2 - 10 * (y - 15)];
  await page.keyboard.press('m');
  await page.mouse.click(...at(0, 0));
  await page.mouse.click(...at(10, 5));
  // The panel already holds the figures of the scripted call above: wait for these clicks' own.
  await page.waitForFunction(() => /15\.00 m in 2 legs/.test(document.getElementById('info').textContent));
  const text = await page.textContent('#info');
  assert.ok(text.includes('11.18 m') && text.includes('15.00 m in 2 legs'), text);
  const [onPath] = await page.evaluate(([x, y]) => {
    window.vorda.render();
    const c = document.getElementById('overlay'), px = c.getContext('2d').getImageData(x, y, 1, 1).data;
    return [[px[0], px[1], px[2], px[3]]];
  }, at(10, 2.5));
  assert.ok(onPath[3] > 100 && onPath[0] > 200 && onPath[2] < 60, `path drawn: ${onPath}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a click in the survey tree fades the other surveys', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('loop.3d', LOOP));
  await page.evaluate((v) => { window.vorda.setView(v); window.vorda.colourBy('survey'); },
    { azimuth: 0, tilt: 90, scale: 10, center: [BASE[0] + 5, BASE[1] + 15, BASE[2]] });
  const at = (x, y) => [W / 2 + 10 * (x - 5), H / 2 - 10 * (y - 15)];
  const k = await constants(page);
  await page.evaluate(() => window.vorda.colourBy('survey'));
  const colours = { east: k.survey['loop.east'], west: k.survey['loop.west'], fade: k.fade };
  const bg = k.theme.background, fade = (c) => c.map((v, i) => Math.round(v + (bg[i] - v) * colours.fade));
  const look = () => probe(page, [at(5, 0), at(5, 30)]);
  let [east, west] = await look();
  assertHas(east, colours.east, 'east before');
  assertHas(west, colours.west, 'west before');
  assert.match(await page.textContent('#surveys'), /east\s*15 m · 3 st\./);
  await page.click('#surveys .row[data-survey="loop.east"]');
  [east, west] = await look();
  assertHas(east, colours.east, 'east isolated');
  assertHas(west, fade(colours.west), 'west faded');
  assert.ok(!west.some((p) => near(p, colours.west)), 'west is not at full colour');
  // A double click fits the view to the survey: its legs, 10 m by 30 m, fill 84 % of the height.
  await page.evaluate(() => window.vorda.setView({ scale: 3 }));
  await page.dblclick('#surveys .row[data-survey="loop.west"]');
  const v = await page.evaluate(() => window.vorda.view());
  assert.ok(Math.abs(v.center[1] - (BASE[1] + 15)) < 0.01 && Math.abs(v.scale - (0.42 * H) / 15) < 1e-6, JSON.stringify(v));
  // The whole survey at the top of the tree shows every survey alike again.
  await page.click('#surveys .row[data-survey=""]');
  await page.evaluate((c) => window.vorda.setView({ scale: 10, center: c }), [BASE[0] + 5, BASE[1] + 15, BASE[2]]);
  [east, west] = await look();
  assertHas(west, colours.west, 'west after the isolation ends');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a dropped file is shown; one not recognised, or too large, leaves the survey and says so', { skip }, async () => {
  const tmp = join(dir, 'tmp');
  mkdirSync(tmp, { recursive: true });
  const { page, context, errors, child } = await open(writeFixture('main.3d', MAIN), { TMPDIR: tmp });
  const drop = (bytes, name, size) => page.evaluate(async ([b, n, s]) => {
    const dt = new DataTransfer();
    const file = new File([new Uint8Array(b)], n);
    if (s) Object.defineProperty(file, 'size', { value: s });
    dt.items.add(file);
    if (s) Object.defineProperty(dt, 'files', { value: [file] });
    document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, [Array.from(bytes), name, size]);
  const notice = () => page.evaluate(() => { const n = document.getElementById('notice'); return n.hidden ? '' : n.textContent; });

  await drop(Buffer.from('this is not a survey\n'), 'notes.3d');
  await page.waitForFunction(() => /stays/.test(document.getElementById('notice').textContent));
  assert.match(await notice(), /notes\.3d: not a survey file the library recognises\. The survey on screen stays\./);
  assert.equal((await page.evaluate(() => window.vorda.info())).title, 'Fixture cave');
  await drop(Buffer.from('x'), 'huge.3d', 3 * 1024 ** 3);
  // The notice of the first drop is still up until this one replaces it.
  await page.waitForFunction(() => /huge\.3d/.test(document.getElementById('notice').textContent));
  assert.match(await notice(), /huge\.3d is larger than 2 GiB/);

  await drop(readFileSync(writeFixture('loop.3d', LOOP)), 'loop.3d');
  await page.waitForFunction(() => window.vorda.info().title === 'Loop');
  await page.evaluate(() => window.vorda.ready);
  await page.waitForFunction(() => document.getElementById('notice').hidden);
  assert.equal((await page.evaluate(() => window.vorda.info())).items.legs, 6);
  assert.ok(await page.evaluate(() => window.vorda.project('loop.west.e')), 'the dropped survey is fitted');
  assert.equal((await page.evaluate(() => window.vorda.find('east.c')))[0].name, 'loop.east.c');

  // The private folder of dropped files goes with the process, on SIGTERM too.
  assert.equal(readdirSync(tmp).filter((n) => n.startsWith('vorda-')).length, 1);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  await exited;
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('vorda-')), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('export: a PNG at twice the window, and an SVG with one path per colour in each layer', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('main.3d', MAIN));
  await page.evaluate((v) => { window.vorda.setView(v); window.vorda.colourBy('style'); window.vorda.show('labels', true); }, PLAN);
  await page.evaluate(() => window.vorda.project('cave.a.1'));
  await page.keyboard.press('?');
  let [download] = await Promise.all([page.waitForEvent('download'), page.click('#menu button[data-scale="2"]')]);
  const png = readFileSync(await download.path());
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2 * W, 2 * H]);
  assert.equal(download.suggestedFilename(), 'Fixture_cave-2x.png');
  // The window draws as before.
  const k = await constants(page);
  assertHas((await probe(page, [screen(10, 0)]))[0], k.styles[0], 'after the export');

  [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.vorda.export('svg'))]);
  const svg = readFileSync(await download.path(), 'utf8');
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    if (doc.querySelector('parsererror')) return null;
    const layers = {};
    for (const g of doc.querySelectorAll('g[data-layer]')) layers[g.dataset.layer] = [...g.querySelectorAll('path')].map((p) => p.getAttribute('stroke'));
    return { layers, labels: [...doc.querySelectorAll('text')].map((t) => t.textContent) };
  }, svg);
  assert.ok(parsed, 'the SVG parses');
  const css = (c) => `rgb(${c.join(', ')})`, half = (c) => css(c.map((v, i) => Math.round(v + (k.theme.background[i] - v) * 0.5)));
  assert.deepEqual(parsed.layers.legs.sort(), [css(k.styles[0]), css(k.styles[1])].sort());
  assert.deepEqual(parsed.layers.surface, [css(k.surface)]);
  assert.deepEqual(parsed.layers.splays, [half(k.styles[0])]);
  assert.deepEqual(parsed.layers.duplicates, [half(k.styles[1])]);
  assert.ok(parsed.labels.includes('a.1') || parsed.labels.includes('cave.a.1'), JSON.stringify(parsed.labels));
  assert.deepEqual(errors, []);
  await context.close();
});

// VORDA_UPDATE_DOCS=1 renews the README's picture from the demo cave.
test('the menu links to the notices of the components compiled into vorda', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('main.3d', MAIN));
  await page.keyboard.press('?');
  const link = page.locator('#menu a[href="licenses.txt"]');
  await link.waitFor({ state: 'visible' });
  const [notices] = await Promise.all([context.waitForEvent('page'), link.click()]);
  await notices.waitForLoadState();
  const text = await notices.evaluate(() => document.body.innerText);
  assert.match(text, /^Third-party notices of vorda \d/);
  for (const name of ['three', 'konva', 'CLI11', 'GNU libmicrohttpd']) assert.match(text, new RegExp(`^  ${name} .*; (compiled into|linked by) `, 'm'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('picture of the viewer for the README', { skip: skip || (process.env.VORDA_UPDATE_DOCS !== '1' && 'VORDA_UPDATE_DOCS is not 1') || (!process.env.VORDA_SURVEY_TOOL && 'VORDA_SURVEY_TOOL not set') }, async () => {
  const file = join(dir, 'demo.3d');
  execFileSync(process.env.VORDA_SURVEY_TOOL, ['demo', file]);
  const { page, context } = await open(file);
  await page.evaluate(() => { window.vorda.setView({ azimuth: 30, tilt: 55 }); window.vorda.show('labels', true); });
  await page.keyboard.press('Space');
  await page.evaluate(() => window.vorda.project('')); // names loaded
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(process.cwd(), 'docs', 'viewer.png') });
  assert.ok(readFileSync(join(process.cwd(), 'docs', 'viewer.png')).length > 1000);
  await context.close();
});
