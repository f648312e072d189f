// The reduced picture made ahead while the view rests (still.js) gives way to the one a new zoom
// wants: that one is made at once and drawn, within a pixel of every leg.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip } from './harness.mjs';
import { compareStill as compare } from './pictures.mjs';
import { openShortLegs } from './shortlegs.mjs';

test('a zoom while a picture is made ahead: the picture of the new view is made and drawn', { skip }, async (t) => {
  const opened = await openShortLegs(t, 'short-ahead.3d');
  if (!opened) return;
  const { page, context, errors } = opened;
  try {
    // In the page, so that nothing is made between the look and the zoom's still frame: once a
    // picture is being made ahead, zoom four steps in and draw a still frame. Where one was made
    // before it was seen, the view goes two steps further out (a picture not made yet, and
    // another ahead of it) and looks again.
    const zoomed = await page.evaluate(async () => {
      const v = window.vorda, base = v.view().scale, tick = () => new Promise((r) => setTimeout(r, 5));
      for (let k = 0; ; k++) {
        for (let f = v.frames(); !f.idle; f = v.frames()) {
          if (f.pictures.ahead) {
            const from = { ...f.pictures };
            v.setView({ scale: 4 * v.view().scale });
            v.render();
            return { from, to: from.wanted - 4, at: v.frames().pictures };
          }
          await tick();
        }
        v.setView({ scale: base / 2 ** (k + 1) });
        await tick();
      }
    });
    // The still frame of the zoom: the job ahead is ended and the view's own picture is made.
    const { from, to, at } = zoomed;
    assert.equal(from.making, from.wanted - 1, JSON.stringify(zoomed));
    assert.deepEqual([at.wanted, at.making, at.ahead, at.abandoned], [to, to, false, from.abandoned + 1], JSON.stringify(zoomed));
    // It arrives and is drawn.
    await page.waitForFunction((to) => { window.vorda.render(); const f = window.vorda.frames();
      return f.pictures.drawn === to && f.reduced !== null; }, to, { polling: 250 });
    const r = await compare(page);
    const after = await page.evaluate(() => window.vorda.frames().pictures);
    assert.equal(after.drawn, to);
    assert.ok(r.drawnExact > 1000 && r.reduced !== null, JSON.stringify(r));
    assert.equal(r.beyond, 0, JSON.stringify(r));
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
