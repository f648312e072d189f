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
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { findChromium } from '../../tests/chromium.mjs';
import { Viewers } from './window.mjs';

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
const viewers = new Viewers(vorda, executablePath, dir);

async function headlessPage(file, args) {
  const browser = await chromium.launch({ executablePath, headless: true, chromiumSandbox: process.getuid() !== 0, args });
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(await viewers.start([file, '--no-window']));
  return { page, close: () => browser.close() };
}

try {
  for (const legs of legCounts) {
    const file = join(dir, `demo-${legs}.3d`);
    // The demo cave has about 1.42 legs to a station.
    execFileSync(surveyTool, ['demo', file, '--stations', String(Math.round(legs / 1.42))]);
    const pages = {
      headless: await headlessPage(file, ['--use-angle=swiftshader', '--enable-unsafe-swiftshader']),
      window: await viewers.windowPage(file),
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
    viewers.stop();
  }
} finally {
  viewers.close();
  rmSync(dir, { recursive: true, force: true });
}
