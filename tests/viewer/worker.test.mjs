// The page without its worker: the survey still loads and is drawn, fetched on the page itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, writeFixture, open, drawnPixels } from './harness.mjs';

test('a worker that cannot start costs only what it does: the survey loads and is drawn', { skip }, async () => {
  const file = writeFixture('noworker.3d', 'title No worker\nmove 0 0 0\nline 10 0 -5 0 cave\nline 10 10 -8 0 cave\n'
    + 'label cave.1 0 0 0 2\nlabel cave.2 10 0 -5 2\nlabel cave.3 10 10 -8 2\n');
  const route = (page) => page.route('**/js/worker.js', (r) => r.fulfill({ status: 500, body: 'no worker' }));
  // open() waits for vorda.ready, which before the mend never settled.
  const { page, context, errors } = await open(file, { route });
  assert.equal(await page.evaluate(() => document.getElementById('banner')?.hidden ?? true), true);
  assert.ok((await drawnPixels(page)).drawn > 0, 'the legs are drawn');
  assert.equal(await page.evaluate(() => window.vorda.project('cave.3') !== null), true);
  assert.deepEqual(errors, []);
  await context.close();
});
