// How the viewer draws, against the real `vorda FILE --no-window`: the WebGL and the Canvas 2D
// renderer put the same colours at the same places, panels stay out of the way, and a picture of
// the view is a map (title, legend, scale bar, north arrow; no selection ring).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { skip, W, H, writeFixture, open, probe, near, mix, assertHas, assertAll } from './harness.mjs';

const BASE = [600000, 4800000, 1000];
const pt = (x, y, z) => [BASE[0] + x, BASE[1] + y, BASE[2] + z].map((v) => v.toFixed(2)).join(' ');
// r.a: a level leg with a splay and a surface leg, its first station an entrance; r.b: a leg 40 m
// lower, in a style of its own.
const FIXTURE = `title Render fixture
style 0
move ${pt(0, 0, 0)}
line ${pt(40, 0, 0)} 0 r.a
move ${pt(20, 0, 0)}
line ${pt(20, 10, 0)} 4 r.a
move ${pt(0, 0, 0)}
line ${pt(0, 20, 0)} 1 r.a
label r.a.1 ${pt(0, 0, 0)} 6
label r.a.2 ${pt(20, 0, 0)} 2
label r.a.3 ${pt(40, 0, 0)} 2
label r.a.top ${pt(0, 20, 0)} 1
style 1
move ${pt(0, -20, -40)}
line ${pt(40, -20, -40)} 0 r.b
label r.b.1 ${pt(0, -20, -40)} 2
label r.b.2 ${pt(40, -20, -40)} 2
`;
const PLAN = { azimuth: 0, tilt: 90, scale: 10, center: [BASE[0] + 20, BASE[1] - 5, BASE[2] - 20], perspective: false };
const screen = (x, y) => [W / 2 + 10 * (x - 20), H / 2 - 10 * (y + 5)];

// The page's own colours: its modules' constants and the legend of each mode.
function colours(page) {
  return page.evaluate(async () => {
    const c = await import('./js/colour.js');
    const survey = Object.fromEntries(window.vorda.legend('survey').entries.map(([colour, name]) => [name, colour]));
    return { theme: c.THEMES.light, styles: c.STYLE_COLOURS, surface: c.SURFACE, entrance: c.ENTRANCE, mark: c.MARK,
      top: c.rampColour(c.THEMES.light.ramp, 0), bottom: c.rampColour(c.THEMES.light.ramp, 1), survey };
  });
}

for (const webgl of [true, false]) {
  test(`the ${webgl ? 'WebGL' : 'Canvas 2D'} renderer draws each mode's colours, the layers and the markers`, { skip }, async () => {
    const { page, context, errors } = await open(writeFixture('render.3d', FIXTURE), ...(webgl ? [] : [{ webgl: false }]));
    const r = (await page.evaluate(() => window.vorda.info())).renderer;
    assert.equal(r.kind, webgl ? 'webgl2' : 'canvas2d');
    assert.equal(r.software, true, 'no GPU draws in these tests');
    assert.equal(typeof r.device === 'string', webgl, JSON.stringify(r));
    const k = await colours(page), bg = k.theme.background;
    await page.evaluate((v) => window.vorda.setView(v), PLAN);
    const at = { a: screen(10, 0), b: screen(10, -20), splay: screen(20, 5), surface: screen(0, 10), gap: screen(30, -10) };
    const names = Object.keys(at);
    const look = async () => Object.fromEntries((await probe(page, names.map((n) => at[n]))).map((b, i) => [names[i], b]));
    for (const [mode, a, b] of [['depth', k.top, k.bottom], ['survey', k.survey['r.a'], k.survey['r.b']],
      ['style', k.styles[0], k.styles[1]]]) {
      await page.evaluate((m) => window.vorda.colourBy(m), mode);
      const got = await look();
      assertHas(got.a, a, `${mode}: r.a`);
      assertHas(got.b, b, `${mode}: r.b`);
      assertHas(got.splay, mix(a, bg), `${mode}: the splay, halfway to the background`);
      assertHas(got.surface, k.surface, `${mode}: the surface leg`);
      assertAll(got.gap, bg, `${mode}: between the legs`);
    }
    await page.evaluate(() => window.vorda.show('splays', false));
    assertAll((await look()).splay, bg, 'splays off');
    await page.evaluate(() => window.vorda.show('stations', true));
    const [dot, entrance] = await probe(page, [screen(40, -20), screen(0, 0)]);
    assertHas(dot, k.theme.station, 'a station dot');
    assertHas(entrance, k.entrance, 'the entrance marker');
    assert.deepEqual(errors, []);
    await context.close();
  });
}

// 40 surveys of one leg each, side by side, filling the window once fitted.
// Their names are long, as real ones can be, so that the open tree is wide.
const MANY = ['title Forty surveys', ...Array.from({ length: 40 }, (_, i) => {
  const s = `big.s${String(i + 1).padStart(2, '0')}_the_long_crawl_beyond_the_second_sump`;
  return `move ${pt(10 * i, 0, -i)}\nline ${pt(10 * i, 400, -i)} 0 ${s}\nlabel ${s}.1 ${pt(10 * i, 0, -i)} 2\n` +
    `label ${s}.2 ${pt(10 * i, 400, -i)} 2`;
})].join('\n') + '\n';

test('panels: the tree of 40 surveys opens small, panels are opaque, the search list lies above them, clicks reach the cave', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('many.3d', MANY));
  const box = (sel) => page.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; }, sel);
  let tree = await box('#surveys');
  assert.ok(tree[2] * tree[3] <= 0.06 * W * H, `the tree covers ${tree}`);
  assert.equal(await page.evaluate(() => document.getElementById('surveys').open), false);

  // The station at the top right of the cave, where the open tree would lie, takes a click.
  const p = await page.evaluate(() => window.vorda.project('big.s40_the_long_crawl_beyond_the_second_sump.2'));
  assert.ok(p.x > tree[0] - 300 && p.y < 200, JSON.stringify(p));
  await page.mouse.click(p.x, p.y);
  await page.waitForFunction(() => !document.getElementById('info').hidden && /big\.s40_the_long_crawl_beyond_the_second_sump\.2/.test(document.getElementById('info').textContent));

  // V opens the tree in full; every panel is opaque.
  await page.keyboard.press('v');
  await page.waitForFunction(() => document.getElementById('surveys').open);
  tree = await box('#surveys');
  assert.ok(tree[3] > 100, `the open tree: ${tree}`);
  await page.keyboard.press('?');
  for (const sel of ['#surveys', '#legend', '#menu .panel', '#info', '#search']) {
    const alpha = await page.evaluate((s) => {
      const m = getComputedStyle(document.querySelector(s)).backgroundColor.match(/rgba?\(([^)]*)\)/);
      const parts = m[1].split(',').map(Number);
      return parts.length === 4 ? parts[3] : 1;
    }, sel);
    assert.equal(alpha, 1, `${sel} is opaque`);
  }
  await page.keyboard.press('Escape');

  // The search list is drawn above the open tree where the two meet.
  await page.keyboard.press('/');
  await page.keyboard.type('big.s');
  await page.waitForFunction(() => document.querySelectorAll('#search .results li[role="option"]').length > 5);
  const row = await box('#search .results li:nth-child(3)');
  const x = Math.max(row[0], tree[0]) + 10, y = row[1] + row[3] / 2;
  assert.ok(x < row[0] + row[2] && y > tree[1] && y < tree[1] + tree[3], `the row ${row} meets the tree ${tree}`);
  assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('#search'), [x, y]), true);
  await page.keyboard.press('Escape');

  // The legend lists every survey, scrolling (its rows made as they come into view).
  await page.evaluate(() => window.vorda.colourBy('survey'));
  const legend = await page.evaluate(() => {
    const list = document.querySelector('#legend .entries');
    return { entries: window.vorda.legend().entries.length, scrolls: list.scrollHeight > list.clientHeight };
  });
  assert.deepEqual(legend, { entries: 40, scrolls: true });
  assert.deepEqual(errors, []);
  await context.close();
});

test('colours: survey colours differ between neighbours and from the surface, and every ramp reads on its background', async () => {
  const c = await import('../../static/viewer/js/colour.js');
  const m = await import('../../static/viewer/js/modes.js');
  const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const luminance = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const lab = ([r, g, b]) => {
    const R = lin(r), G = lin(g), B = lin(b);
    const f = (t) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
    const X = f((R * 0.4124 + G * 0.3576 + B * 0.1805) / 0.95047), Y = f(R * 0.2126 + G * 0.7152 + B * 0.0722);
    const Z = f((R * 0.0193 + G * 0.1192 + B * 0.9505) / 1.08883);
    return [116 * Y - 16, 500 * (X - Y), 200 * (Y - Z)];
  };
  const dE = (a, b) => Math.hypot(...lab(a).map((v, i) => v - lab(b)[i]));

  const P = c.SURVEY_PALETTE;
  for (let i = 0; i < P.length; i++) {
    assert.ok(dE(P[i], c.SURFACE) >= 40, `survey colour ${P[i]} is near the surface green`);
    for (const t of Object.values(c.THEMES)) assert.ok(contrast(P[i], t.background) >= 2.5, `${P[i]} on ${t.name}`);
    for (let j = i + 1; j < P.length; j++) assert.ok(dE(P[i], P[j]) >= 20, `${P[i]} and ${P[j]} look alike`);
  }
  for (const t of Object.values(c.THEMES)) {
    for (let s = 0; s <= 20; s++) {
      const colour = c.rampColour(t.ramp, s / 20);
      assert.ok(contrast(colour, t.background) >= 2.9, `the ${t.name} ramp at ${s / 20}: ${colour}`);
      assert.ok(dE(colour, c.SURFACE) >= 25, `the ${t.name} ramp at ${s / 20} is near the surface green`);
    }
  }
  // Surveys with legs of their own take the palette in turn, in tree order; the others none of it.
  const surveys = Array.from({ length: 25 }, (_, i) => ({ name: `s${i}` }));
  const legSurvey = Uint32Array.from({ length: 24 }, (_, i) => i + 1);
  const { colours, coloured } = m.surveyColoursOf({ legs: 24, legSurvey }, { surveys });
  assert.deepEqual(coloured, Array.from({ length: 24 }, (_, i) => i + 1));
  for (let i = 1; i < 24; i++) {
    assert.notDeepEqual(colours[i], colours[i + 1], `surveys ${i} and ${i + 1}`);
    assert.deepEqual(colours[i], P[(i - 1) % P.length]);
  }
});

// The picture's pixels at CSS points, decoded in the page.
function pixelsOf(page, bytes, points) {
  return page.evaluate(async ([b, pts]) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(b)], { type: 'image/png' }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height), ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return pts.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  }, [Array.from(bytes), points]);
}

test('a picture is a map: title, legend, scale bar and north arrow, and no selection ring; the window names the survey', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('render.3d', FIXTURE));
  const k = await colours(page);
  await page.evaluate((v) => window.vorda.setView(v), PLAN);
  assert.equal(await page.evaluate(() => window.vorda.goTo('r.a.3')), true);
  await page.evaluate((v) => window.vorda.setView(v), PLAN);
  const [sx, sy] = screen(40, 0);
  // On the screen the station found has its ring, 7 px about it.
  const ring = await page.evaluate(([x, y]) => {
    window.vorda.render();
    const o = document.getElementById('overlay');
    return [...o.getContext('2d').getImageData(x + 7, y, 1, 1).data.slice(0, 3)];
  }, [sx, sy]);
  assert.ok(near(ring, k.mark, 40), `the ring on screen: ${ring}`);

  const summary = await page.textContent('#summary');
  assert.match(summary, /^Render fixture · length [\d.]+ m · altitude 1000 to 960 m \(40 m deep\)$/);

  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.vorda.export('png'))]);
  const png = readFileSync(await download.path());
  const dark = (p) => p[0] + p[1] + p[2] < 300;
  const [ringPx, swatch, bar, north] = await pixelsOf(page, png, [[sx + 7, sy], [13, 67], [40, H - 24], [W - 24, H - 24]]);
  assert.ok(!near(ringPx, k.mark, 60), `no ring in the picture: ${ringPx}`);
  assert.ok(near(swatch, k.top, 12), `the legend's ramp at its top: ${swatch}`);
  assert.ok(dark(bar), `the scale bar: ${bar}`);
  assert.ok(dark(north), `the north arrow: ${north}`);
  const title = await page.evaluate(async (b) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(b)], { type: 'image/png' }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height), ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const d = ctx.getImageData(8, 8, 100, 16).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 300) n++;
    return n;
  }, Array.from(png));
  assert.ok(title > 50, `the title's dark pixels: ${title}`);

  const [svgDownload] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.vorda.export('svg'))]);
  const svg = readFileSync(await svgDownload.path(), 'utf8');
  const furniture = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const g = doc.querySelector('g#furniture');
    return g && { texts: [...g.querySelectorAll('text')].map((t) => t.textContent),
      bar: !!g.querySelector('.scalebar path'), north: !!g.querySelector('.north path'), ramp: !!doc.querySelector('linearGradient') };
  }, svg);
  assert.ok(furniture, 'the SVG has its furniture');
  for (const t of ['Render fixture', 'altitude', '1000.0 m', '960.0 m', 'surface']) assert.ok(furniture.texts.includes(t), `${t} in ${furniture.texts}`);
  assert.deepEqual([furniture.bar, furniture.north, furniture.ramp], [true, true, true]);
  assert.deepEqual(errors, []);
  await context.close();
});
