// The still picture of a large cave in software WebGL: the reduced still frame (still.js) beside
// the frame of every leg and the bare WebGL2 page (bare.html), and how long after the last move
// the whole picture is on screen, on demo caves of about 1 000 000 and 5 000 000 legs:
//   node bench/viewer/still_bench.mjs VORDA SURVEY_TOOL [--window] [LEGS...]
// Headless Chromium with SwiftShader by default; with --window the real `vorda FILE` window
// (Mesa's llvmpipe) on the display in DISPLAY or on an Xvfb of its own, without the bare page.
// Frames are taken in turn (bare page, reduced, every leg), 3 rounds, and printed as medians with
// their ratios; the machine may be busy, so compare the ratios, not the times. Then: the whole
// picture after a turning drag and after a zoom (the moving frames, then the time from the last
// move until a still frame is drawn, medians of 3), and the pixels where the reduced picture
// differs from that of every leg, in plan and in a 3D view.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { findChromium } from '../../tests/chromium.mjs';
import { Viewers } from './window.mjs';
import { barePayload, serveBare } from './bare.mjs';
import { compareStill } from '../../tests/viewer/pictures.mjs';

const args = process.argv.slice(2);
const inWindow = args.includes('--window');
const [vorda, surveyTool, ...sizes] = args.filter((a) => a !== '--window');
if (!vorda || !surveyTool) {
  console.error('usage: still_bench.mjs VORDA SURVEY_TOOL [--window] [LEGS...]');
  process.exit(2);
}
const legCounts = sizes.length ? sizes.map(Number) : [1000000, 5000000];
const executablePath = findChromium();
if (!executablePath) {
  console.log('still picture benchmark skipped: no Chromium');
  process.exit(0);
}
const W = 1280, H = 800, ROUNDS = 3;
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const dir = mkdtempSync(join(tmpdir(), 'vorda-bench-'));
const viewers = new Viewers(vorda, executablePath, dir);
let browser = null;

async function headlessPage(url) {
  browser ??= await chromium.launch({
    executablePath, headless: true, chromiumSandbox: process.getuid() !== 0,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  const page = await context.newPage();
  await page.goto(url);
  return { page, close: () => context.close() };
}

// In the page: a moving frame of each view in turn, then the wait for the still frame that
// follows; the milliseconds from the end of the last move to that frame's end, and whether it
// was reduced.
async function settle(page, views) {
  return page.evaluate(async (views) => {
    const v = window.vorda;
    for (const view of views) {
      v.setView(view);
      v.render({ moving: true });
    }
    const before = v.frames().drawn.still, t0 = performance.now();
    while (v.frames().drawn.still === before) await new Promise((r) => setTimeout(r, 5));
    return { ms: performance.now() - t0, still: v.frames().still, reduced: v.frames().reduced };
  }, views);
}

try {
  for (const legs of legCounts) {
    const file = join(dir, `demo-${legs}.3d`);
    // The demo cave has about 1.42 legs to a station.
    execFileSync(surveyTool, ['demo', file, '--stations', String(Math.round(legs / 1.42))]);
    const url = inWindow ? null : await viewers.start([file, '--no-window']);
    const viewer = inWindow ? await viewers.windowPage(file) : await headlessPage(url);
    let bare = null, barePage = null;
    try {
      const page = viewer.page;
      page.setDefaultTimeout(600000);
      await page.waitForFunction(() => window.vorda && window.vorda.info(), null, { polling: 100 });
      await page.evaluate(() => window.vorda.ready);
      const { n, device } = await page.evaluate(() => ({ n: window.vorda.info().items.legs, device: window.vorda.info().renderer.device }));
      const t0 = Date.now();
      await page.waitForFunction(() => { window.vorda.render(); return window.vorda.frames().reduced !== null; }, null, { polling: 200 });
      const madeIn = Date.now() - t0;
      if (!inWindow) {
        const bin = await (await fetch(`${url}api/model.bin`)).arrayBuffer();
        bare = await serveBare(barePayload(bin).bytes);
        barePage = await headlessPage(bare.url);
        await barePage.page.evaluate(() => window.bare.ready);
      }
      const F = n > 2000000 ? 2 : 4, times = { bare: [], reduced: [], exact: [] };
      const kinds = {
        bare: barePage && (() => barePage.page.evaluate(() => window.bare.render())),
        reduced: () => page.evaluate(() => window.vorda.render()),
        exact: () => page.evaluate(() => window.vorda.render({ exact: true })),
      };
      for (const k of Object.keys(kinds)) if (kinds[k]) await kinds[k]();
      for (let round = 0; round < ROUNDS; round++) {
        for (let f = 0; f < F; f++) for (const k of Object.keys(kinds)) if (kinds[k]) times[k].push(await kinds[k]());
      }
      const segments = await page.evaluate(() => { window.vorda.render(); return window.vorda.frames().reduced; });
      const m = Object.fromEntries(Object.entries(times).map(([k, t]) => [k, t.length ? median(t) : null]));
      const where = inWindow ? `window [${device}]` : 'headless SwiftShader';
      console.log(`still ${n} legs, ${where}: reduced to ${segments} segments (${(segments / n).toFixed(2)} of the legs, ` +
        `${madeIn} ms after ready); frame median reduced ${m.reduced.toFixed(0)} ms, every leg ${m.exact.toFixed(0)} ms` +
        (m.bare ? `, bare page ${m.bare.toFixed(0)} ms: ${(m.reduced / m.bare).toFixed(2)}x and ` +
          `${(m.exact / m.bare).toFixed(2)}x the bare page (aim <= 1.2x)` : '') +
        `; reduced ${(m.reduced / m.exact).toFixed(2)}x every leg`);
      const { scale } = await page.evaluate(() => window.vorda.view());
      const turns = [], zooms = [];
      for (let k = 0; k < 3; k++) {
        turns.push(await settle(page, Array.from({ length: 6 }, (_, i) => ({ azimuth: 30 + 10 * i, tilt: 40, scale }))));
        // In by a zoom step and back: the picture of each zoom is made again.
        const to = k % 2 ? 1 : 1.6;
        zooms.push(await settle(page, Array.from({ length: 4 }, (_, i) => ({ scale: scale * (to + (4 - i) / 100) }))));
      }
      // Zoomed in 4x and 16x on the centre of the cave (in plan, as a cave is first shown): the
      // whole picture after the zoom, the first time at that zoom (its picture is made then) and
      // again after a zoom out and back, and the still frame there, reduced and of every leg.
      const { center } = await page.evaluate(() => window.vorda.view());
      const zoomed = [];
      for (const z of [4, 16]) {
        const at = (f) => ({ azimuth: 0, tilt: 90, center, scale: scale * z * f });
        const into = [], still = { reduced: [], exact: [] };
        for (let k = 0; k < 3; k++) {
          into.push(await settle(page, Array.from({ length: 4 }, (_, i) => at(1 - (3 - i) / 100))));
          if (k === 0) {
            for (let f = 0; f < 2; f++) {
              still.reduced.push(await page.evaluate(() => window.vorda.render()));
              still.exact.push(await page.evaluate(() => window.vorda.render({ exact: true })));
            }
          }
          await settle(page, [{ azimuth: 0, tilt: 90, center, scale: scale * 1.01 }, { azimuth: 0, tilt: 90, center, scale }]);
        }
        const seg = await page.evaluate((v) => { window.vorda.setView(v); window.vorda.render(); return window.vorda.frames(); }, at(1));
        zoomed.push(`${z}x: whole picture after the zoom ${into.map((x) => `${x.ms.toFixed(0)}${x.reduced === null ? ' every leg' : ''}`).join(', ')} ms, ` +
          `still frame ${median(still.reduced).toFixed(0)} ms (${seg.reduced ?? 'every leg'} segments${seg.inView != null ? `, ${seg.inView} in view` : ''}), ` +
          `every leg ${median(still.exact).toFixed(0)} ms`);
        await settle(page, [{ azimuth: 0, tilt: 90, center, scale: scale * 1.01 }, { azimuth: 0, tilt: 90, center, scale }]);
      }
      console.log(`still ${n} legs, ${where}, zoomed on the centre: ${zoomed.join('; ')}`);
      const said = (r) => `${median(r.map((x) => x.ms)).toFixed(0)} ms (${r.map((x) => `${x.ms.toFixed(0)}${x.reduced === null ? ' every leg' : ''}`).join(', ')})`;
      console.log(`still ${n} legs, ${where}: whole picture after a turn ${said(turns)}, after a zoom ${said(zooms)} ` +
        '(aim <= 1000 ms)');
      if (n <= 2000000) {
        const views = { plan: { azimuth: 0, tilt: 90, scale }, '3D': { azimuth: 30, tilt: 40, scale } };
        for (const [name, view] of Object.entries(views)) {
          await page.evaluate((v) => window.vorda.setView(v), view);
          await page.waitForFunction(() => { window.vorda.render(); return window.vorda.frames().reduced !== null; }, null, { polling: 200 });
          const d = await compareStill(page);
          console.log(`still ${n} legs, ${where}, ${name}: of ${d.drawnExact} pixels drawn, ${d.differ} differ, ` +
            `${d.onlyOne} drawn in one picture only, ${d.beyond} of them more than a pixel from the other's`);
        }
      }
    } finally {
      await viewer.close();
      await barePage?.close();
      await bare?.close();
      viewers.stop();
      rmSync(file, { force: true });
    }
  }
} finally {
  await browser?.close();
  viewers.close();
  rmSync(dir, { recursive: true, force: true });
}
