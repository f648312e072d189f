// Browser benchmarks of the viewer page: headless Chromium with software WebGL (SwiftShader)
// against the real `vorda FILE --no-window`, on demo caves of about 100 000 and 1 000 000 legs.
//   node bench/viewer/viewer_bench.mjs VORDA SURVEY_TOOL [LEGS...]
// Prints, for each size: navigation to `ready` (median of 3 loads), the median of 15 render()
// calls, and memory per leg: the page's JavaScript heap with its array buffers, and the growth
// of all the browser's processes (the GPU process holds SwiftShader's copies) over a blank page.
// Then the walls from the cross-sections in a 3D view (until drawn, and frames with and without
// them), and the tools: a search per keystroke (the median over the prefixes of a few queries, worker
// round trip included, once the names are in), the shortest path between the first and the last
// station (in the worker, and the whole round trip), and the first click's pick after a view
// change (the grid over the screen built, then the nearest station).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { findChromium, vordaAddress } from '../../tests/chromium.mjs';

const [vorda, surveyTool, ...sizes] = process.argv.slice(2);
if (!vorda || !surveyTool) {
  console.error('usage: viewer_bench.mjs VORDA SURVEY_TOOL [LEGS...]');
  process.exit(2);
}
const legCounts = sizes.length ? sizes.map(Number) : [100000, 1000000];
const W = 1280, H = 800;

async function serve(file) {
  const child = spawn(vorda, [file, '--no-window'], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { child, url: await vordaAddress(child) };
}

// Resident memory of the browser: every descendant of this process but the servers, in bytes.
const notBrowser = new Set();
function treeRss(root = process.pid) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(+d, +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {}
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p)) {
      if (notBrowser.has(p)) return false;
      if (p === root) return pid !== root;
    }
    return false;
  };
  let total = 0;
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
      if (m) total += +m[1] * 1024;
    } catch {}
  }
  return total;
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

const executablePath = findChromium();
if (!executablePath) {
  console.log('viewer benchmarks skipped: no Chromium');
  process.exit(0);
}
const dir = mkdtempSync(join(tmpdir(), 'vorda-bench-'));
const browser = await chromium.launch({
  executablePath, headless: true, chromiumSandbox: process.getuid() !== 0,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--disable-sync'],
});
try {
  for (const legs of legCounts) {
    const file = join(dir, `demo-${legs}.3d`);
    // The demo cave has about 1.42 legs to a station.
    execFileSync(surveyTool, ['demo', file, '--stations', String(Math.round(legs / 1.42))]);
    const { child, url } = await serve(file);
    notBrowser.add(child.pid);
    try {
      const loads = [];
      let page, context, client, rssBlank;
      for (let i = 0; i < 3; i++) {
        await context?.close();
        context = await browser.newContext({ viewport: { width: W, height: H } });
        page = await context.newPage();
        await page.goto('about:blank');
        rssBlank = treeRss();
        const t0 = Date.now();
        await page.goto(url);
        await page.evaluate(() => window.vorda.ready);
        loads.push(Date.now() - t0);
      }
      const n = (await page.evaluate(() => window.vorda.info())).items.legs;
      await page.evaluate(() => window.vorda.render()); // warm
      const frames = await page.evaluate(() => Array.from({ length: 15 }, () => window.vorda.render()));
      client = await context.newCDPSession(page);
      await client.send('HeapProfiler.collectGarbage');
      const heap = await client.send('Runtime.getHeapUsage');
      const js = heap.usedSize + (heap.backingStorageSize || 0);
      const rss = treeRss() - rssBlank;
      console.log(`viewer ${n} legs: ready ${median(loads)} ms (loads ${loads.join(', ')}), ` +
        `render median ${median(frames).toFixed(1)} ms, ` +
        `memory per leg: page JS ${(js / n).toFixed(1)} B, all browser processes ${(rss / n).toFixed(1)} B`);
      // Walls from the cross-sections in a 3D view: the time until the worker has them drawn,
      // then frames with them on and off, alternated, compared by their medians.
      // Beyond a few hundred thousand legs the tubes of the demo (millions of triangles) would
      // take SwiftShader minutes a frame and the page gigabytes: measured on the smaller caves.
      const walls = n > 300000 ? null : await page.evaluate(async () => {
        const v = window.vorda;
        v.setView({ azimuth: 30, tilt: 40 });
        const t0 = performance.now();
        v.show('walls', true);
        const counts = await v.walls('walls');
        v.render();
        const ready = performance.now() - t0, on = [], off = [];
        for (let i = 0; i < 15; i++) {
          v.show('walls', false);
          off.push(v.render());
          v.show('walls', true);
          on.push(v.render());
        }
        v.show('walls', false);
        v.setView({ azimuth: 0, tilt: 90 });
        const med = (a) => a.sort((x, y) => x - y)[a.length >> 1];
        return { ...counts, ready, on: med(on), off: med(off) };
      });
      if (walls) {
        console.log(`viewer walls, ${n} legs: ${walls.triangles} triangles drawn ${walls.ready.toFixed(0)} ms after ` +
          `the layer is shown; frame median with walls ${walls.on.toFixed(1)} ms, without ${walls.off.toFixed(1)} ms ` +
          `(${(walls.on / walls.off).toFixed(2)}x)`);
      }
      const tools = await page.evaluate(async () => {
        const v = window.vorda, names = await (await fetch('api/names')).json();
        await v.find('x');
        const keys = [];
        for (const q of ['main.1', 'skydusky.', '999', 'zzz']) {
          for (let k = 1; k <= q.length; k++) {
            const t0 = performance.now();
            await v.find(q.slice(0, k));
            keys.push(performance.now() - t0);
          }
        }
        keys.sort((a, b) => a - b);
        const named = names.filter(Boolean), a = named[0], b = named[named.length - 1];
        await v.measure(a, named[1]); // the worker takes the legs
        let t0 = performance.now();
        const m = await v.measure(a, b);
        const pathTrip = performance.now() - t0;
        v.setView({ azimuth: 10 });
        t0 = performance.now();
        await v.stationAt(innerWidth / 2, innerHeight / 2);
        const pick = performance.now() - t0;
        v.setView({ azimuth: 20 });
        t0 = performance.now();
        await v.stationAt(innerWidth / 2, innerHeight / 2);
        const pick2 = performance.now() - t0;
        return { names: names.length, keyMedian: keys[keys.length >> 1], keyMax: keys[keys.length - 1],
          pathLegs: m.path && m.path.legs, pathTrip, pick: Math.min(pick, pick2), pickMax: Math.max(pick, pick2) };
      });
      console.log(`viewer tools, ${tools.names} names and ${n} legs: search per keystroke median ` +
        `${tools.keyMedian.toFixed(1)} ms, max ${tools.keyMax.toFixed(1)} ms; shortest path of ${tools.pathLegs} legs ` +
        `${tools.pathTrip.toFixed(0)} ms; first pick after a view change ${tools.pick.toFixed(1)} ms ` +
        `(worst of two ${tools.pickMax.toFixed(1)} ms)`);
      await context.close();
    } finally {
      child.kill();
    }
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
