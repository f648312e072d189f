// Moving and still frames: a drag, the wheel and the keys draw moving frames, the still picture
// comes back once the view rests, and vorda.frames() says which state the last frame was in and
// how long each state's last frame took. No timing is asserted: where the machine draws the cave
// slowly enough for coarse moving frames, their picture is checked too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, W, H, writeFixture, open, drawnPixels } from './harness.mjs';

// 200 000 legs of 2 m, enough for software WebGL to take coarse moving frames: 250 rows east and
// west, 2 m apart, sloping down to the south.
function zigzag() {
  const rows = 250, per = 800, lines = ['title Zigzag', 'move 400000.00 5100000.00 1000.00'];
  for (let r = 0; r < rows; r++) {
    for (let i = 1; i <= per; i++) {
      const x = r % 2 ? 2 * (per - i) : 2 * i;
      lines.push(`line ${(400000 + x).toFixed(2)} ${(5100000 - 2 * r).toFixed(2)} ${(1000 - r / 10).toFixed(2)} 0 cave.z`);
    }
    lines.push(`line ${(400000 + (r % 2 ? 0 : 2 * per)).toFixed(2)} ${(5100000 - 2 * r - 2).toFixed(2)} ${(1000 - (r + 1) / 10).toFixed(2)} 0 cave.z`);
  }
  return lines.join('\n');
}

test('frames: moves draw moving frames, the still picture follows, and each state\'s last frame is timed', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('zigzag.3d', zigzag()));
  // Software WebGL draws the 200 000 legs slowly on a busy machine (and slower still in the
  // sanitized build): each wait is for a state, so it may take as long as the test's own limit.
  page.setDefaultTimeout(300000);
  try {
    const frames = () => page.evaluate(() => window.vorda.frames());
    const first = await frames();
    assert.equal(first.state, 'still');
    assert.ok(first.still > 0 && first.drawn.still >= 1, JSON.stringify(first));
    // Each input draws moving frames and then, once the view rests, a still one; counted, since
    // a state may be over before a test could see it.
    const settles = async (what, act) => {
      const before = await frames();
      await act();
      await page.waitForFunction((n) => window.vorda.frames().drawn.moving > n, before.drawn.moving);
      if (what === 'drag') await page.mouse.up();
      await page.waitForFunction((n) => { const g = window.vorda.frames(); return g.state === 'still' && g.drawn.still > n; },
        before.drawn.still);
      const g = await frames();
      assert.ok(g.moving > 0 && g.still > 0, `${what}: ${JSON.stringify(g)}`);
      // The still picture has the full drawing buffer again.
      assert.equal(await page.evaluate(() => document.getElementById('view').width), W, what);
    };
    await settles('drag', async () => {
      await page.mouse.move(W / 2, H / 2);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(W / 2 + 20 * i, H / 2 + 5 * i);
    });
    await settles('wheel', () => page.mouse.wheel(0, -200));
    await settles('arrow key', () => page.keyboard.press('ArrowLeft'));

    // A moving frame by request; where it is coarse, it is smaller and still shows the cave.
    const moving = await drawnPixels(page, { moving: true });
    assert.equal(moving.frames.state, 'moving');
    assert.ok(moving.ms > 0);
    if (moving.frames.coarse !== null) {
      assert.ok(moving.frames.coarse > 0 && moving.frames.coarse < 200000, JSON.stringify(moving.frames));
      assert.equal(moving.width, W / 2);
      assert.ok(moving.share > 0.05, `the coarse picture covers ${moving.share} of the window`);
    } else {
      assert.equal(moving.width, W);
    }
    await page.waitForFunction(() => window.vorda.frames().state === 'still');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
