// Frame times of the viewer's renderers on a machine without a GPU, on demo caves of about 100 000
// and 1 000 000 legs:
//   node bench/viewer/renderers_bench.mjs VORDA SURVEY_TOOL [LEGS...]
// - "window": the real `vorda FILE` window, with the browser switches vorda gives it, on the
//   display in DISPLAY or on an Xvfb of its own; reached through Chromium's debugging port, which a
//   wrapper named in VORDA_BROWSER adds;
// - "headless": headless Chromium with SwiftShader forced, as the browser tests draw (the
//   reference of the ratios);
// - "canvas2d": headless Chromium with no WebGL, so that the page draws with Canvas 2D.
// Each takes 5 render() calls in turn with the others, 5 rounds; the medians are printed with
// their ratio to the reference. The machine may be busy: compare the ratios, not the times.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';
import { findChromium, vordaAddress } from '../../tests/chromium.mjs';

const [vorda, surveyTool, ...sizes] = process.argv.slice(2);
if (!vorda || !surveyTool) {
  console.error('usage: renderers_bench.mjs VORDA SURVEY_TOOL [LEGS...]');
  process.exit(2);
}
const legCounts = sizes.length ? sizes.map(Number) : [100000, 1000000];
const executablePath = findChromium();
if (!executablePath) {
  console.log('renderer benchmarks skipped: no Chromium');
  process.exit(0);
}
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const dir = mkdtempSync(join(tmpdir(), 'vorda-bench-'));
const children = [];

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Starts vorda and resolves to its page's address once it says where it listens.
function start(args, env = {}) {
  const child = spawn(vorda, args, { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env } });
  children.push(child);
  return vordaAddress(child, 120000);
}

let xvfb, xDisplay = process.env.DISPLAY;
async function display() {
  if (xDisplay) return xDisplay;
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const n = await new Promise((resolve) => { let t = ''; xvfb.stdio[3].on('data', (c) => { t += c; if (t.includes('\n')) resolve(t.trim()); }); });
  xDisplay = `:${n}`;
  return xDisplay;
}

// The page of the real window, through the debugging port its browser was started with.
async function windowPage(file) {
  const port = await freePort();
  const wrapper = join(dir, 'browser');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${executablePath} --remote-debugging-port=${port} "$@"\n`);
  chmodSync(wrapper, 0o755);
  const url = await start([file], { DISPLAY: await display(), VORDA_BROWSER: wrapper });
  let browser;
  for (let i = 0; i < 100 && !browser; i++) {
    try { browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`); } catch { await new Promise((r) => setTimeout(r, 200)); }
  }
  if (!browser) throw new Error('the window has no debugging port');
  for (let i = 0; i < 100; i++) {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(url));
    if (page) return { page, close: () => browser.close() };
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('the window shows no viewer page');
}

async function headlessPage(file, args) {
  const browser = await chromium.launch({ executablePath, headless: true, chromiumSandbox: process.getuid() !== 0, args });
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(await start([file, '--no-window']));
  return { page, close: () => browser.close() };
}

try {
  for (const legs of legCounts) {
    const file = join(dir, `demo-${legs}.3d`);
    // The demo cave has about 1.42 legs to a station.
    execFileSync(surveyTool, ['demo', file, '--stations', String(Math.round(legs / 1.42))]);
    const pages = {
      headless: await headlessPage(file, ['--use-angle=swiftshader', '--enable-unsafe-swiftshader']),
      window: await windowPage(file),
      canvas2d: await headlessPage(file, ['--disable-3d-apis']),
    };
    const times = {}, kinds = {};
    let n = 0;
    for (const [name, { page }] of Object.entries(pages)) {
      await page.waitForFunction(() => window.vorda && window.vorda.info(), null, { timeout: 120000 });
      await page.evaluate(() => window.vorda.ready);
      const info = await page.evaluate(() => window.vorda.info());
      kinds[name] = `${info.renderer.kind}${info.renderer.device ? `, ${info.renderer.device}` : ''}`;
      n = info.items.legs;
      await page.evaluate(() => window.vorda.render());
      times[name] = [];
    }
    for (let round = 0; round < 5; round++) {
      for (const [name, { page }] of Object.entries(pages)) {
        times[name].push(...await page.evaluate(() => Array.from({ length: 5 }, () => window.vorda.render())));
      }
    }
    const ref = median(times.headless);
    for (const name of Object.keys(pages)) {
      const m = median(times[name]);
      console.log(`renderer ${name}, ${n} legs: frame median ${m.toFixed(1)} ms (${(m / ref).toFixed(2)}x headless) [${kinds[name]}]`);
    }
    for (const p of Object.values(pages)) await p.close();
    for (const c of children.splice(0)) c.kill();
  }
} finally {
  for (const c of children) c.kill();
  xvfb?.kill();
  rmSync(dir, { recursive: true, force: true });
}
