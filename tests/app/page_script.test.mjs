// The page script in a real (headless) Chromium: both scripts come from our own server,
// the page that loads them is served by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';
import { findChromium } from '../chromium.mjs';

const executablePath = findChromium();
let server, origin, browser, page;

before(async () => {
  server = spawn(process.env.VORDA_STATIC_SERVER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(server.stdout, 'data');
  origin = `http://127.0.0.1:${parseInt(line.toString(), 10)}`;
  // Playwright adds --no-sandbox itself; Chromium needs it only as root.
  browser = await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
});

test('draws one draggable box that shows a pointer while hovered', { skip: !executablePath && 'no Chromium' }, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  page = await context.newPage();
  // Only our own server may be reached.
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) return route.abort();
    if (url.pathname === '/test.html') {
      return route.fulfill({
        contentType: 'text/html',
        body: `<!doctype html><body style="margin:0"><div id="container"></div>
<script src="/static/js/konva.7.2.5.min.js"></script>
<script src="/static/js/vorda.js"></script></body>`,
      });
    }
    return route.continue();
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const responses = [];
  page.on('response', (r) => responses.push([new URL(r.url()).pathname, r.status()]));
  await page.goto(`${origin}/test.html`);
  assert.deepEqual(errors, []);
  assert.deepEqual(
    responses.filter(([p]) => p.startsWith('/static/')).sort(),
    [['/static/js/konva.7.2.5.min.js', 200], ['/static/js/vorda.js', 200]],
  );

  const state = await page.evaluate(() => {
    const stage = Konva.stages[0];
    const layers = stage.getLayers();
    const shapes = layers[0].getChildren();
    const r = shapes[0];
    return {
      version: Konva.version,
      stages: Konva.stages.length,
      container: stage.container().id,
      size: [stage.width(), stage.height()],
      inner: [window.innerWidth, window.innerHeight],
      layers: layers.length,
      shapes: shapes.length,
      className: r.getClassName(),
      rect: [r.x(), r.y(), r.width(), r.height()],
      fill: r.fill(),
      stroke: r.stroke(),
      strokeWidth: r.strokeWidth(),
      draggable: r.draggable(),
    };
  });
  assert.deepEqual(state, {
    version: '7.2.5',
    stages: 1,
    container: 'container',
    size: [1000, 800],
    inner: [1000, 800],
    layers: 1,
    shapes: 1,
    className: 'Rect',
    rect: [50, 50, 100, 50],
    fill: '#00D2FF',
    stroke: 'black',
    strokeWidth: 4,
    draggable: true,
  });

  const cursor = () => page.evaluate(() => document.body.style.cursor);
  await page.mouse.move(10, 10);
  assert.equal(await cursor(), '');
  await page.mouse.move(100, 75);
  assert.equal(await cursor(), 'pointer');
  await page.mouse.move(400, 400);
  assert.equal(await cursor(), 'default');

  // Drag the box by its middle 200 right and 100 down.
  await page.mouse.move(100, 75);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(100 + 20 * i, 75 + 10 * i);
  await page.mouse.up();
  const moved = await page.evaluate(() => {
    const r = Konva.stages[0].getLayers()[0].getChildren()[0];
    return [r.x(), r.y()];
  });
  assert.deepEqual(moved, [250, 150]);
  await context.close();
});
