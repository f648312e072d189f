// The sections of the model the first frame does not need (the cross-sections) come when a feature
// first needs them: the walls in plan are drawn once they are in, a failure to fetch them says
// what is lost and costs nothing else, and all of it works on a page that is not cross-origin
// isolated (no memory shared with the worker).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { skip, W, H, writeFixture, open, probe, near, drawnPixels, within } from './harness.mjs';

// A passage east along y = 0, 4 m wide by its cross-sections, and a loop for a path.
const CAVE = `title Sections
move 0 0 0
line 20 0 0 0 cave
line 40 0 0 0 cave
line 40 10 0 0 cave
line 0 0 0 0 cave
label cave.1 0 0 0 2
label cave.2 20 0 0 2
label cave.3 40 0 0 2
label cave.4 40 10 0 2
xsect cave.1 2 2 1 1 0
xsect cave.2 2 2 1 1 0
xsect cave.3 2 2 1 1 1
`;
const WAIT_MS = 30000;
const PLAN = { azimuth: 0, tilt: 90, scale: 10, center: [20, 5, 0], perspective: false };
// 2 m north of the passage's first leg, where its left wall lies in plan.
const WALL = [W / 2 - 10 * 10, H / 2 - 10 * (2 - 5)];

// Counts the requests for api/model.bin that reach the server; with fail set, answers them 500.
async function watchModel(page) {
  const seen = { count: 0, fail: false };
  await page.route('**/api/model.bin', (route) => {
    seen.count++;
    return seen.fail ? route.fulfill({ status: 500, body: 'refused on purpose' }) : route.continue();
  });
  return seen;
}

async function wallShown(page, theme) {
  const [block] = await probe(page, [WALL]);
  return block.some((p) => near(p, theme.wall));
}

const showWalls = (page, on = true) => within(WAIT_MS, page.evaluate((o) => {
  window.vorda.show('walls', o);
  return window.vorda.walls('walls');
}, on), 'the walls did not settle');

const status = (page) => page.textContent('#status');

test('the cross-sections are fetched when the walls are first shown, and a failure says what is lost', { skip }, async () => {
  let seen;
  const { page, context, errors } = await open(writeFixture('sections.3d', CAVE), { route: async (p) => { seen = await watchModel(p); } });
  try {
    const theme = await page.evaluate(async () => (await import('./js/colour.js')).THEMES.light);
    await page.evaluate((v) => window.vorda.setView(v), PLAN);
    const first = seen.count;
    assert.equal(await wallShown(page, theme), false, 'no walls at first');

    // The fetch fails: the page says so and keeps drawing everything else.
    seen.fail = true;
    await showWalls(page);
    assert.equal(seen.count, first + 1, 'the cross-sections were asked for');
    await page.waitForFunction(() => /no walls in plan and elevation: .*500/.test(document.getElementById('status').textContent),
      null, { timeout: WAIT_MS }).catch(async (e) => { throw new Error(`status ${await status(page)}: ${e.message}`); });
    assert.equal(await wallShown(page, theme), false);
    assert.ok((await drawnPixels(page)).drawn > 0, 'the legs are still drawn');

    // Shown again once the server answers: fetched once, drawn, and the status line is clear.
    seen.fail = false;
    await showWalls(page, false);
    await showWalls(page);
    assert.equal(seen.count, first + 2);
    assert.equal(await wallShown(page, theme), true, 'walls in plan');
    assert.doesNotMatch(await status(page), /no walls/);
    await showWalls(page, false);
    await showWalls(page);
    assert.equal(seen.count, first + 2, 'fetched once per model');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The page's own document served without the headers that isolate it.
const notIsolated = (page) => page.route((url) => /\/v\/[0-9a-f]+\/$/.test(url.pathname), async (route) => {
  const response = await route.fetch();
  const headers = { ...response.headers() };
  delete headers['cross-origin-opener-policy'];
  delete headers['cross-origin-embedder-policy'];
  await route.fulfill({ response, headers });
});

test('a page that is not cross-origin isolated loads the model, its deferred sections and paths', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('open.3d', CAVE), { route: notIsolated });
  try {
    assert.equal(await page.evaluate(() => crossOriginIsolated), false);
    const theme = await page.evaluate(async () => (await import('./js/colour.js')).THEMES.light);
    await page.evaluate((v) => window.vorda.setView(v), PLAN);
    assert.ok((await drawnPixels(page)).drawn > 0, 'the legs are drawn');
    // A picture saved right after the walls are switched on waits for their cross-sections.
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.evaluate(() => { window.vorda.show('walls', true); return window.vorda.export('svg'); })]);
    assert.match(readFileSync(await download.path(), 'utf8'), /<g id="walls"/, 'the saved picture has the walls');
    await showWalls(page);
    assert.equal(await wallShown(page, theme), true, 'walls in plan');
    const m = await within(WAIT_MS, page.evaluate(() => window.vorda.measure('cave.1', 'cave.4')), 'measure() did not answer');
    assert.equal(m.path.legs, 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
