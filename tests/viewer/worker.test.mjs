// The page when its worker cannot start, or breaks while a call waits: the survey still loads and
// is drawn (the model fetched on the page itself), what the worker does fails with a reason, and
// the status line says so. Every wait is bounded, so that a page that hangs fails the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { skip, writeFixture, open, drawnPixels, within } from './harness.mjs';

const FIXTURE = 'title No worker\nmove 0 0 0\nline 10 0 -5 0 cave\nline 10 10 -8 0 cave\n'
  + 'label cave.1 0 0 0 2\nlabel cave.2 10 0 -5 2\nlabel cave.3 10 10 -8 2\n';
const WAIT_MS = 30000;

// The worker's script served as a 500.
const noWorker = (page) => page.route('**/js/worker.js', (r) => r.fulfill({ status: 500, body: 'no worker' }));

// The real worker, but one that throws outside any call (so the page cannot be answered) when it
// is asked to find a name, and answers nothing else about it.
const breaksOnFind = (page) => page.route('**/js/worker.js', async (r) => {
  const response = await r.fetch();
  const headers = { ...response.headers() };
  delete headers['content-encoding'];
  delete headers['content-length'];
  const body = `${await response.text()}
const answer = self.onmessage;
self.onmessage = (e) => {
  if (e.data.type !== 'find') return answer(e);
  setTimeout(() => { throw new Error('broken on purpose'); });
};
`;
  await r.fulfill({ response, headers, body });
});

// The result list of the query typed into the search box, once it answers that query.
async function searchFor(page, text) {
  await page.keyboard.press('/');
  await page.keyboard.type(text);
  await page.waitForFunction((t) => document.querySelector('#search .results').dataset.query === t, text,
    { timeout: WAIT_MS }).catch((e) => { throw new Error(`the search list did not answer ${text}: ${e.message}`); });
  return page.textContent('#search .results');
}

const status = (page) => page.textContent('#status');

test('a worker that cannot start costs only what it does: the survey loads and is drawn, and the page says what is lost', { skip }, async () => {
  // open() fails, naming the wait, when the page is not ready in time: before the mend it never was.
  const { page, context, errors } = await open(writeFixture('noworker.3d', FIXTURE), { route: noWorker });
  assert.equal(await page.evaluate(() => document.getElementById('banner').hidden), true);
  assert.ok((await drawnPixels(page)).drawn > 0, 'the legs are drawn');
  assert.notEqual(await within(WAIT_MS, page.evaluate(() => window.vorda.project('cave.3')), 'project() did not answer'), null);
  assert.match(await status(page), /^worker failed: no search, paths or 3D walls · /);
  assert.match(await searchFor(page, 'cave.3'), /^cannot search: the page's worker failed \(it could not start\)/);
  const found = await within(WAIT_MS, page.evaluate(() => window.vorda.find('cave').then(() => 'found', (e) => e.message)),
    'vorda.find() did not settle');
  assert.match(found, /^the page's worker failed/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a worker that breaks while a call waits fails that call and every later one, and the status line says so', { skip }, async () => {
  const { page, context, errors } = await open(writeFixture('breaks.3d', FIXTURE), { route: breaksOnFind });
  // The worker started: the model came through it, and the status line has nothing to say yet.
  assert.doesNotMatch(await status(page), /worker/);
  assert.match(await searchFor(page, 'cave.3'), /^cannot search: the page's worker failed \(.*broken on purpose\)/);
  await page.waitForFunction(() => /^worker failed: no search, paths or 3D walls · /.test(document.getElementById('status').textContent),
    null, { timeout: WAIT_MS }).catch((e) => { throw new Error(`the status line did not say the worker failed: ${e.message}`); });
  // A path along the legs, asked for after the failure, fails at once rather than waiting.
  const measured = await within(WAIT_MS, page.evaluate(() => window.vorda.measure('cave.1', 'cave.3').then(() => 'measured', (e) => e.message)),
    'vorda.measure() did not settle');
  assert.match(measured, /^the page's worker failed/);
  assert.ok((await drawnPixels(page)).drawn > 0, 'the legs are still drawn');
  assert.deepEqual(errors, []);
  await context.close();
});
