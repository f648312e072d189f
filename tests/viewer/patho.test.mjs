// The viewer on crafted and unusual files: names of very many levels, very long names, very many
// surveys, very many names at one point, many cross-sections at one station, zero-length legs,
// coordinates at the extremes of the format. Each loads, draws, fits to a sane view and throws
// nothing; the survey tree of 100 000 surveys makes only the rows in view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { skip, writeFixture, open, drawnPixels } from './harness.mjs';

// The station labels of the view as a saved picture writes them, once the names are in (a
// call that takes a name waits for them).
async function labelTexts(page) {
  await page.evaluate(async () => { await window.vorda.station(''); window.vorda.show('labels', true); window.vorda.render(); });
  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.vorda.export('svg'))]);
  const svg = readFileSync(await download.path(), 'utf8');
  return page.evaluate((text) => [...new DOMParser().parseFromString(text, 'image/svg+xml')
    .querySelectorAll('g#labels text')].map((t) => t.textContent), svg);
}

const deepName = (levels) => Array.from({ length: levels }, (_, i) => `a${i}`).join('.');
const range = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join('\n');
const EXTREME = 21474836.47;

// A station at each level of one chain, each named by the levels down to it, with a leg to it.
const chainOfStations = (levels) => {
  let s = '';
  return 'move 0 0 0\n' + range(levels, (i) => {
    s += (i ? '.' : '') + `a${i}`;
    return `line ${i + 1} ${i % 3} ${-(i % 5)} 0 ${s}\nlabel ${s} ${i + 1} ${i % 3} ${-(i % 5)} 0`;
  }) + '\n';
};

const SHAPES = {
  'a name of 20 000 levels': () => {
    const s = deepName(20000);
    return `move 0 0 0\nline 10 0 0 0 ${s}\nline 10 10 -5 0 ${s}\nlabel ${s}.1 0 0 0 0\nlabel ${s}.2 10 0 0 0\nlabel ${s}.3 10 10 -5 0\n`;
  },
  'a chain of 2000 levels that each hold a leg and a traverse': () => {
    let s = '';
    return range(2000, (i) => { s += (i ? '.' : '') + `a${i}`; return `move ${i} 0 0\nline ${i} 5 -1 0 ${s}\nerrors 1 5 0.${1 + (i % 9)} 0.1 0.1`; }) + '\n';
  },
  'a name of 200 000 bytes': () => {
    const s = `cave.${'x'.repeat(200000)}`;
    return `move 0 0 0\nline 20 0 -3 0 ${s}\nlabel ${s}.1 0 0 0 0\nlabel ${s}.2 20 0 -3 0\n`;
  },
  'a station at each of 4000 levels of one chain': () => chainOfStations(4000),
  '100 000 names at one point': () =>
    `move 0 0 0\nline 15 5 -2 0 c\n${range(100000, (i) => `label c.p${i} 0 0 0 0`)}\nlabel c.end 15 5 -2 0\n`,
  'many cross-sections at one station, and runs of one': () =>
    `move 0 0 0\nline 10 0 0 0 c\nline 20 0 -2 0 c\nlabel c.1 0 0 0 0\nlabel c.2 10 0 0 0\nlabel c.3 20 0 -2 0\n` +
    `${range(2000, () => 'xsect c.1 1 1 1 1 0')}\nxsect c.2 1 1 1 1 1\n${range(500, (i) => `xsect c.${1 + (i % 3)} 1 2 1 2 1`)}\n`,
  'every leg of zero length, every station at one point': () =>
    `${range(50, (i) => `move 5 5 5\nline 5 5 5 0 c\nlabel c.${i} 5 5 5 0`)}\n`,
  'a cave at the extreme corner of the format': () => {
    const e = (d) => (EXTREME - d).toFixed(2);
    return `move ${e(30)} ${e(30)} ${e(0)}\nline ${e(0)} ${e(30)} ${e(0)} 0 c\nline ${e(0)} ${e(0)} ${e(5)} 0 c\n` +
      `label c.1 ${e(30)} ${e(30)} ${e(0)} 0\nlabel c.2 ${e(0)} ${e(30)} ${e(0)} 0\nlabel c.3 ${e(0)} ${e(0)} ${e(5)} 0\n` +
      `label c.4 ${e(1)} ${e(0)} ${e(5)} 0\n`;
  },
  'legs from one extreme of the format to the other': () =>
    `move ${-EXTREME} ${-EXTREME} ${-EXTREME}\nline ${EXTREME} ${EXTREME} ${EXTREME} 0 c\nline ${EXTREME} ${-EXTREME} 0 0 c\n`,
};

for (const [what, script] of Object.entries(SHAPES)) {
  test(`${what}: loads, draws, fits to a sane view, throws nothing`, { skip }, async () => {
    const { page, context, errors } = await open(writeFixture('shape.3d', script()));
    const info = await page.evaluate(() => window.vorda.info());
    assert.equal(info.complete, true, JSON.stringify(info));
    // Station dots and walls too, where there are stations and cross-sections.
    await page.evaluate(() => { window.vorda.show('stations', true); window.vorda.show('walls', true); });
    for (const tilt of [90, 30, 0]) {
      const view = await page.evaluate((t) => window.vorda.setView({ tilt: t }), tilt);
      assert.ok(Number.isFinite(view.scale) && view.scale > 0 && view.center.every(Number.isFinite), JSON.stringify(view));
      assert.ok((await drawnPixels(page)).drawn > 0, `tilt ${tilt}: nothing drawn`);
      const bar = await page.textContent('#scalebar .text');
      assert.match(bar, /^[\d.]+ (k|c)?m$/, `scale bar: ${bar}`);
    }
    // Every colour mode draws, and its legend names each entry (each survey however deep it lies)
    // in at most a few hundred characters, or as its own level alone after the mark.
    const modes = await page.evaluate(async () => (await import('./js/modes.js')).COLOUR_MODES.map((m) => m.name));
    for (const mode of modes) {
      await page.evaluate((m) => window.vorda.colourBy(m), mode);
      assert.ok((await drawnPixels(page)).drawn > 0, `coloured by ${mode}: nothing drawn`);
      const long = await page.evaluate(() => window.vorda.legend().entries.map(([, t]) => t)
        .filter((t) => t.length > 300 && !(t.startsWith('….') && !t.slice(2).includes('.'))).map((t) => t.length));
      assert.deepEqual(long, [], `${mode}: legend entries of ${long} characters`);
    }
    // A click on the point of 100 000 names shows its details with them.
    if (what.includes('names at one point')) {
      await page.evaluate(() => window.vorda.setView({ tilt: 90 }));
      const p = await page.evaluate(() => window.vorda.project('c.p0'));
      await page.mouse.click(p.x, p.y);
      await page.waitForFunction(() => !document.getElementById('info').hidden &&
        document.getElementById('info').textContent.includes('c.p99999'));
    }
    // The view of one station places it within a pixel or two of where the file has it.
    if (what.includes('extreme corner')) {
      await page.evaluate(() => window.vorda.setView({ tilt: 90, azimuth: 0, scale: 20, center: [21474833.47, 21474831.47, 21474831.47] }));
      const [a, b] = await Promise.all(['c.3', 'c.4'].map((n) => page.evaluate((s) => window.vorda.project(s), n)));
      assert.ok(Math.abs(a.x - b.x - 20) < 1.5 && Math.abs(a.y - b.y) < 1.5, `1 m apart at 20 px a metre: ${JSON.stringify([a, b])}`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('a station at each of 4000 levels of one chain: search finds the deepest, by its last levels and by its whole name', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('chain.3d', chainOfStations(4000)));
  const found = await page.evaluate(() => window.vorda.find('a3999'));
  assert.equal(found.length, 1, JSON.stringify(found));
  const { name } = found[0];
  assert.ok(name.startsWith('….') && name.endsWith('.a3998.a3999') && name.length <= 260, name);
  const whole = deepName(4000);
  const station = await page.evaluate((n) => window.vorda.station(n), whole);
  assert.equal(station && station.name, name);
  assert.ok(station.survey.length <= 260, station.survey);
  assert.equal(await page.evaluate((n) => window.vorda.goTo(n), whole), true);
  // Labels of the stations in view (the names are in, for the search), each as its last levels
  // down to its own, or whole.
  const labels = await labelTexts(page);
  assert.ok(labels.length > 0, 'no labels');
  for (const label of labels) {
    const cut = label.startsWith('….'), levels = (cut ? label.slice(2) : label).split('.');
    const at = levels.map((l) => Number(l.slice(1)));
    assert.ok(label.length <= 260 && levels.every((l) => /^a\d+$/.test(l)) && at.every((n, k) => !k || n === at[k - 1] + 1) &&
      (cut || at[0] === 0), label.slice(0, 300));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('a station level of more than 256 characters: its name keeps its survey mark, labels it whole, and finds only by its whole name', { skip }, async () => {
  const y = 'y'.repeat(300);
  const { page, context, errors } = await open(writeFixture('long.3d',
    `move 0 0 0\nline 0 10 0 0 cave\nline 0 20 0 0 top\nline 0 30 0 0 cave\n` +
    `label cave.${y} 0 0 0 0\nlabel top.${y} 0 10 0 0\nlabel ${y} 0 20 0 0\nlabel cave.short 0 30 0 0\n`));
  const byName = await page.evaluate(async (names) => Promise.all(names.map(async (n) => {
    const s = await window.vorda.station(n);
    return s && [s.name, s.coordinates];
  })), [`cave.${y}`, `top.${y}`, y, `….${y}`]);
  assert.deepEqual(byName, [[`….${y}`, [0, 0, 0]], [`….${y}`, [0, 10, 0]], [y, [0, 20, 0]], null]);
  assert.deepEqual((await page.evaluate((t) => window.vorda.find(t), y)).map((f) => f.name).sort(), [`….${y}`, `….${y}`, y].sort());
  const labels = await labelTexts(page);
  assert.deepEqual([...labels].sort(), ['cave.short', y, `….${y}`, `….${y}`].sort());
  await context.close();

  // Where every name shares the survey "cave", labels leave it out, but never cut into a level.
  const two = await open(writeFixture('long2.3d', `move 0 0 0\nline 0 30 0 0 cave\nlabel cave.${y} 0 0 0 0\nlabel cave.short 0 30 0 0\n`));
  assert.deepEqual([...await labelTexts(two.page)].sort(), ['short', `….${y}`]);
  assert.deepEqual([...errors, ...two.errors], []);
  await two.context.close();
});

test('the survey tree of 100 000 surveys of one station each opens, scrolls and makes only the rows in view', { skip }, async () => {
  const script = `${range(100000, (i) => `label s${i}.p ${i % 300} ${Math.floor(i / 300)} 0 0`)}\n`;
  const { page, context, errors } = await open(writeFixture('many.3d', script));
  // Too big to open by itself; V opens it.
  assert.equal(await page.evaluate(() => document.getElementById('surveys').open), false);
  await page.keyboard.press('v');
  await page.waitForSelector('#surveys .row[data-survey="s0"]');
  const rows = () => page.evaluate(() => document.querySelectorAll('#surveys .row').length);
  assert.ok(await rows() < 200, `${await rows()} rows made`);
  // To the end of the list: the last survey's row comes, and still only those in view.
  await page.evaluate(() => { const p = document.getElementById('surveys'); p.scrollTop = p.scrollHeight; });
  await page.waitForSelector('#surveys .row[data-survey="s99999"]');
  assert.ok(await rows() < 200, `${await rows()} rows made at the end`);
  assert.equal(await page.$('#surveys .row[data-survey="s0"]'), null);
  await page.click('#surveys .row[data-survey="s99998"]');
  await page.waitForSelector('#surveys .row.isolated[data-survey="s99998"]');
  // The whole survey closes and opens again.
  await page.evaluate(() => { document.getElementById('surveys').scrollTop = 0; });
  await page.click('#surveys .row[data-survey=""] .twist');
  await page.waitForFunction(() => document.querySelectorAll('#surveys .row').length === 1);
  await page.click('#surveys .row[data-survey=""] .twist');
  await page.waitForSelector('#surveys .row[data-survey="s1"]');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the legend of 100 000 coloured surveys lists every one and makes only the rows in view', { skip }, async () => {
  const script = `${range(100000, (i) => `move ${i % 300} ${Math.floor(i / 300)} 0\nline ${i % 300} ${Math.floor(i / 300) + 0.5} 0 0 s${i}`)}\n`;
  const { page, context, errors } = await open(writeFixture('legs.3d', script));
  await page.evaluate(() => window.vorda.colourBy('survey'));
  await page.waitForSelector('#legend .entry');
  const state = () => page.evaluate(() => {
    const list = document.querySelector('#legend .entries'), rows = list.querySelectorAll('.entry');
    return { rows: rows.length, last: rows[rows.length - 1].textContent, scrolls: list.scrollHeight > list.clientHeight };
  });
  const entries = await page.evaluate(() => window.vorda.legend().entries.map(([, t]) => t));
  assert.equal(entries.length, 100000);
  const first = await state();
  assert.ok(first.rows < 100 && first.scrolls, JSON.stringify(first));
  // To the end of the list: the last survey's row comes, and still only those in view.
  await page.evaluate(() => { const l = document.querySelector('#legend .entries'); l.scrollTop = l.scrollHeight; });
  await page.waitForFunction((t) => [...document.querySelectorAll('#legend .entry')].some((r) => r.textContent === t),
    entries.at(-1));
  const end = await state();
  assert.ok(end.rows < 100 && end.last === entries.at(-1), JSON.stringify(end));
  assert.deepEqual(errors, []);
  await context.close();
});
