// The name shown on hover stays inside the window, however long it is and wherever the station
// lies, and never covers the point it names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, W, H, writeFixture, open } from './harness.mjs';

// A name of 256 characters, and a short one; the stations a kilometre apart, so that only the
// one hovered is drawn near the pointer.
const LONG = `cave.${'w'.repeat(251)}`;
const FIXTURE = `move 0 0 0\nline 1000 0 0 0 cave\nline 2000 0 0 0 cave\n`
  + `label ${LONG} 0 0 0 2\nlabel cave.b 1000 0 0 2\nlabel cave.c 2000 0 0 2\n`;
const SCALE = 2;  // pixels a metre

test('the hover tip of a long or short name near any edge lies inside the window, beside the point', { skip }, async () => {
  assert.equal(LONG.length, 256);
  const { page, context, errors } = await open(writeFixture('tip.3d', FIXTURE));
  // Each station brought to a point of the window (in a north-up plan) and hovered there.
  const cases = [
    { name: LONG, x: 0, at: [W - 8, H - 30] },
    { name: LONG, x: 0, at: [8, H / 2] },
    { name: LONG, x: 0, at: [W / 2, 200] },
    { name: 'cave.b', x: 1000, at: [W - 8, H / 2] },
    { name: 'cave.c', x: 2000, at: [W / 2, H - 30] },
  ];
  for (const { name, x, at } of cases) {
    const what = `${name.slice(0, 12)} at ${at}`;
    // Away from every station first, so that the tip waited for below is this one's.
    await page.mouse.move(W / 2, 100);
    await page.waitForFunction(() => document.getElementById('tip').hidden, null, { timeout: 30000 });
    await page.evaluate(({ scale, center }) => window.vorda.setView({ azimuth: 0, tilt: 90, scale, center }),
      { scale: SCALE, center: [x - (at[0] - W / 2) / SCALE, (at[1] - H / 2) / SCALE, 0] });
    const p = await page.evaluate((n) => window.vorda.project(n), name);
    assert.ok(p && Math.abs(p.x - at[0]) < 1 && Math.abs(p.y - at[1]) < 1, `${what}: projected at ${JSON.stringify(p)}`);
    await page.mouse.move(p.x, p.y);
    await page.waitForFunction((n) => { const t = document.getElementById('tip'); return !t.hidden && t.textContent === n; },
      name, { timeout: 30000 }).catch((e) => { throw new Error(`${what}: no tip naming it: ${e.message}`); });
    const box = await page.evaluate(() => {
      const r = document.getElementById('tip').getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: innerWidth, height: innerHeight };
    });
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.width && box.bottom <= box.height,
      `${what}: the tip ${JSON.stringify(box)} leaves the window`);
    const covers = p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
    assert.ok(!covers, `${what}: the tip ${JSON.stringify(box)} covers the point`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});
