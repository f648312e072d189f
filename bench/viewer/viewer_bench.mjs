// Browser benchmarks of the viewer page: headless Chromium with software WebGL (SwiftShader)
// against the real `vorda FILE --no-window`, on demo caves of about 100 000, 1 000 000 and
// 5 000 000 legs (the last only when the machine has the memory for it), each beside a bare
// WebGL2 page that fetches the same legs in one binary payload and draws them as GL_LINES
// (bare.html, bare.mjs):
//   node bench/viewer/viewer_bench.mjs VORDA SURVEY_TOOL [LEGS...]
// Both pages are loaded in turn, each in a fresh context of the same browser, 3 rounds: the time
// of navigation to the first frame (`vorda.ready`), the growth of the resident memory of all the
// browser's processes over a blank page (the GPU process holds SwiftShader's copies), and frames
// of both taken in turn. Both pages are cross-origin isolated and each is opened from a blank
// document of its own origin, so that each grows the renderer it starts in: from about:blank the
// isolated page would get a new renderer and the blank one would stay, counted as its growth. The
// growth is that of the page's own renderer and of the browser's shared processes (GPU, network,
// the browser itself), after the pages of the round before have gone; the renderer of the other
// page still open is left out. The viewer keeps working after its first frame on a large cave
// (the reduced still picture and the coarse legs of moving frames), so its memory is read once it
// is idle (`vorda.frames().idle`), before the other page is opened: what it uploads then is its
// own growth, not the bare page's. Each is printed as the median of each page with their ratio and the aim;
// the machine may be busy, so compare the ratios, not the times.
// Then, on the viewer alone: the frame while the view moves and once it is still, the walls from
// the cross-sections in a 3D view (until drawn, and frames with and without them), and the tools:
// a search per keystroke (the median over the prefixes of a few queries, worker round trip
// included, once the names are in), the shortest path between the first and the last station (in
// the worker, and the whole round trip), and the first click's pick after a view change (the grid
// over the screen built, then the nearest station).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { findChromium, vordaAddress } from '../../tests/chromium.mjs';
import { barePayload, serveBare } from './bare.mjs';
import { SETTLE_MS } from '../../static/viewer/js/motion.js';

const [vorda, surveyTool, ...sizes] = process.argv.slice(2);
if (!vorda || !surveyTool) {
  console.error('usage: viewer_bench.mjs VORDA SURVEY_TOOL [LEGS...]');
  process.exit(2);
}
const legCounts = sizes.length ? sizes.map(Number) : [100000, 1000000, 5000000];
// The aims of the ratios to the bare page.
const AIM = { ready: 1.5, memory: 1.5, frame: 1.2 };
// Memory a size needs beside what is in use: the server's model and payloads and the browser's
// copies, about 1.5 kB a leg at most.
const NEED_PER_LEG = 1500;
const ROUNDS = 3;
// A moving frame's aim, milliseconds.
const MOVING_AIM = 100;
const W = 1280, H = 800;

async function serve(file) {
  const child = spawn(vorda, [file, '--no-window'], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { child, url: await vordaAddress(child) };
}

// Resident memory of the browser: every descendant of this process but the servers, in bytes, by
// process: pid -> { kind, rss }, kind as its --type= says (renderer, gpu-process, ...; 'browser'
// for the main one).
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
  const out = new Map();
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
      if (!m) continue;
      const type = readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([\w-]+)/);
      out.set(pid, { kind: type ? type[1] : 'browser', rss: +m[1] * 1024 });
    } catch {}
  }
  return out;
}

// The growth from one reading to another, in all and by kind of process. A process gone since
// the first (the renderer of a page closed before) is left out rather than counted as shrinking,
// and so are the renderers of other pages still open (skip).
function growth(before, after, skip) {
  const kinds = {};
  let total = 0;
  for (const [pid, { kind, rss }] of after) {
    if (skip.has(pid)) continue;
    const d = rss - (before.get(pid)?.rss || 0);
    kinds[kind] = (kinds[kind] || 0) + d;
    total += d;
  }
  return { total, kinds };
}

const renderers = () => [...treeRss().values()].filter((p) => p.kind === 'renderer').length;

// Waits (at most 10 s) until the renderers of closed pages have gone and the browser's memory has
// stopped falling, so that what a page closed before frees is not taken from the next one's growth.
async function settle(count) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const total = () => [...treeRss().values()].reduce((a, p) => a + p.rss, 0);
  for (let t = 0; t < 50 && renderers() > count; t++) await sleep(100);
  let last = total();
  for (let t = 0; t < 25; t++) {
    await sleep(200);
    const now = total();
    if (Math.abs(now - last) < 2 ** 20) break;
    last = now;
  }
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
// MemAvailable of /proc/meminfo, in bytes.
function available() {
  const m = readFileSync('/proc/meminfo', 'utf8').match(/MemAvailable:\s+(\d+) kB/);
  return m ? +m[1] * 1024 : Infinity;
}

const ratio = (a, b, aim) => `${(a / b).toFixed(2)}x (aim <= ${aim}x)`;

// The page's memory by what holds it, as the browser attributes it (the page itself, each of its
// workers, its canvases), in bytes: { 'page JavaScript': n, 'reducer.js': n, ... }; null where
// the browser cannot tell (it needs cross-origin isolation). It waits for a collection.
async function breakdown(page) {
  const r = await page.evaluate(() => globalThis.performance.measureUserAgentSpecificMemory?.()).catch(() => null);
  if (!r) return null;
  const out = {};
  for (const { bytes, types, attribution } of r.breakdown) {
    const where = attribution.map((a) => (a.scope === 'Window' ? 'page' : (a.url || '').split('/').pop() || a.scope)).join(' ') || 'shared';
    const key = `${where} ${types.join('+') || 'other'}`;
    out[key] = (out[key] || 0) + bytes;
  }
  return out;
}

// Loads one page (the viewer or the bare one) in a fresh context: the time to its first frame, the
// browser's memory growth over a blank page at the first frame and once the page is idle, and
// (with parts) the page's memory by what holds it.
async function load(url, blank, ready, idle, parts = false) {
  const others = new Set([...treeRss()].filter(([, p]) => p.kind === 'renderer').map(([pid]) => pid));
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  const page = await context.newPage();
  await page.goto(blank);
  const client = await context.newCDPSession(page);
  const before = treeRss();
  const t0 = Date.now();
  await page.goto(url);
  await page.evaluate(ready);
  const ms = Date.now() - t0;
  const atReady = growth(before, treeRss(), others);
  await page.waitForFunction(idle, null, { polling: 100, timeout: 0 });
  await client.send('HeapProfiler.collectGarbage');
  const heap = await client.send('Runtime.getHeapUsage');
  const { total, kinds } = growth(before, treeRss(), others);
  return { context, page, ms, rss: total, kinds, ready: atReady.total, readyKinds: atReady.kinds,
    js: heap.usedSize + (heap.backingStorageSize || 0), parts: parts ? await breakdown(page) : null };
}

try {
  for (const legs of legCounts) {
    if (available() < NEED_PER_LEG * legs) {
      console.log(`viewer ${legs} legs: skipped, ${(available() / 2 ** 30).toFixed(1)} GiB of memory available ` +
        `and about ${(NEED_PER_LEG * legs / 2 ** 30).toFixed(1)} GiB needed`);
      continue;
    }
    const file = join(dir, `demo-${legs}.3d`);
    // The demo cave has about 1.42 legs to a station.
    execFileSync(surveyTool, ['demo', file, '--stations', String(Math.round(legs / 1.42))]);
    const { child, url } = await serve(file);
    notBrowser.add(child.pid);
    let bare = null, page, context;
    try {
      const bin = await (await fetch(`${url}api/model.bin`)).arrayBuffer();
      const payload = barePayload(bin);
      bare = await serveBare(payload.bytes);
      const n = payload.legs;
      // Fewer frames where SwiftShader takes seconds for one.
      const F = n > 2000000 ? 2 : 5;
      const m = {};
      for (const kind of ['viewer', 'bare']) m[kind] = { ms: [], rss: [], ready: [], js: [], frames: [], kinds: [], readyKinds: [], parts: null };
      // The blank documents: the viewer's 404 and the bare server's /blank, both isolated.
      const pages = {
        viewer: { url, blank: `${url}blank`, ready: () => window.vorda.ready, idle: () => window.vorda.frames().idle,
          render: () => window.vorda.render() },
        bare: { url: bare.url, blank: `${bare.url}blank`, ready: () => window.bare.ready, idle: () => true,
          render: () => window.bare.render() },
      };
      const idle = renderers();
      for (let round = 0; round < ROUNDS; round++) {
        const order = round % 2 ? ['bare', 'viewer'] : ['viewer', 'bare'];
        const open = {};
        for (const kind of order) {
          const r = await load(pages[kind].url, pages[kind].blank, pages[kind].ready, pages[kind].idle, round === ROUNDS - 1);
          open[kind] = r;
          for (const k of ['ms', 'rss', 'ready', 'kinds', 'readyKinds', 'js']) m[kind][k].push(r[k]);
          m[kind].parts = r.parts || m[kind].parts;
        }
        for (const kind of order) await open[kind].page.evaluate(pages[kind].render); // warm
        for (let f = 0; f < F; f++) {
          for (const kind of order) m[kind].frames.push(await open[kind].page.evaluate(pages[kind].render));
        }
        for (const kind of order) {
          if (kind === 'viewer' && round === ROUNDS - 1) ({ page, context } = open[kind]);
          else await open[kind].context.close();
        }
        await settle(idle);
      }
      const v = {}, b = {};
      for (const k of ['ms', 'rss', 'ready', 'js', 'frames']) { v[k] = median(m.viewer[k]); b[k] = median(m.bare[k]); }
      const MiB = (x) => `${(x / 2 ** 20).toFixed(0)} MiB`;
      console.log(`viewer ${n} legs: ready ${v.ms} ms, bare page ${b.ms} ms: ${ratio(v.ms, b.ms, AIM.ready)} ` +
        `(loads ${m.viewer.ms.join(', ')} and ${m.bare.ms.join(', ')})`);
      console.log(`viewer ${n} legs: browser memory growth ${MiB(v.rss)}, bare page ${MiB(b.rss)}: ` +
        `${ratio(v.rss, b.rss, AIM.memory)}; page JS ${MiB(v.js)}, bare page ${MiB(b.js)}; ` +
        `${(v.rss / n).toFixed(1)} B a leg`);
      // The growth by kind of process, medians of each kind: where a gap lies.
      const byKind = (list) => [...new Set(list.flatMap(Object.keys))].sort()
        .map((k) => `${k} ${MiB(median(list.map((x) => x[k] || 0)))}`).join(', ');
      console.log(`viewer ${n} legs: growth by process, viewer ${byKind(m.viewer.kinds)}; bare page ${byKind(m.bare.kinds)}`);
      console.log(`viewer ${n} legs: at the first frame, growth ${MiB(v.ready)}, bare page ${MiB(b.ready)}: ` +
        `${ratio(v.ready, b.ready, AIM.memory)}; by process, viewer ${byKind(m.viewer.readyKinds)}; bare page ${byKind(m.bare.readyKinds)}`);
      // What holds the pages' memory once idle, as the browser attributes it (the last round).
      const parts = (p) => (p ? Object.entries(p).filter(([, x]) => x >= 2 ** 19).sort((x, y) => y[1] - x[1])
        .map(([k, x]) => `${k} ${MiB(x)}`).join(', ') : 'not told');
      console.log(`viewer ${n} legs: held by, viewer ${parts(m.viewer.parts)}; bare page ${parts(m.bare.parts)}`);
      console.log(`viewer ${n} legs: frame median ${v.frames.toFixed(1)} ms, bare page ${b.frames.toFixed(1)} ms: ` +
        `${ratio(v.frames, b.frames, AIM.frame)} (${m.viewer.frames.length} frames each)`);
      // While the view moves: frames of a turning 3D view, as in a first drag and, after the view
      // has rested (when the coarse legs may be made again for the frames' time), a second; and
      // how long after the last move the still picture is complete (its settling time and frame).
      const motion = await page.evaluate(async (count) => {
        const v = window.vorda, med = (a) => a.sort((x, y) => x - y)[a.length >> 1];
        const drag = () => {
          const ms = [];
          for (let i = 0; i < count; i++) {
            v.setView({ azimuth: 30 + 10 * i, tilt: 40 });
            ms.push(v.render({ moving: true }));
          }
          return med(ms.slice(1));
        };
        const first = drag(), coarseFirst = v.frames().coarse, still = [];
        for (let i = 0; i < Math.min(count, 3); i++) still.push(v.render());
        await new Promise((r) => setTimeout(r, 100)); // the rest after the still picture
        const second = drag();
        v.setView({ azimuth: 0, tilt: 90 });
        v.render();
        return { first, second, still: med(still), coarseFirst, coarse: v.frames().coarse };
      }, 3 * F + 1);
      const segments = (c) => (c === null ? 'every leg' : `${c} coarse segments`);
      console.log(`viewer ${n} legs, moving: frame median ${motion.second.toFixed(1)} ms after a rest, ` +
        `${segments(motion.coarse)} (aim <= ${MOVING_AIM} ms); in the first drag ${motion.first.toFixed(1)} ms, ` +
        `${segments(motion.coarseFirst)}; the still picture complete ` +
        `${(SETTLE_MS + motion.still).toFixed(0)} ms after the last move (${SETTLE_MS} ms of rest and a frame of ` +
        `${motion.still.toFixed(0)} ms; aim <= 1000 ms)`);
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
      // The names of millions of stations as JSON take the page gigabytes: the tools are measured
      // on the smaller caves.
      const tools = n > 2000000 ? null : await page.evaluate(async () => {
        const v = window.vorda;
        // Full names from each name's survey and own level (api/names) and the survey tree.
        const [first, survey] = await Promise.all([fetch('api/names'), fetch('api/survey')].map(async (r) => (await r).json()));
        const tree = survey.surveys, sep = survey.separator || '.';
        const names = first.levels.map((level, s) => {
          const at = first.surveys[s];
          if (at < 0) return level;
          let n = level;
          for (let t = at; t > 0; t = tree[t].parent) n = tree[t].label + sep + n;
          return at === 0 ? sep + n : n;
        });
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
      if (tools) {
        console.log(`viewer tools, ${tools.names} names and ${n} legs: search per keystroke median ` +
          `${tools.keyMedian.toFixed(1)} ms, max ${tools.keyMax.toFixed(1)} ms; shortest path of ${tools.pathLegs} legs ` +
          `${tools.pathTrip.toFixed(0)} ms; first pick after a view change ${tools.pick.toFixed(1)} ms ` +
          `(worst of two ${tools.pickMax.toFixed(1)} ms)`);
      }
    } finally {
      await context?.close();
      await bare?.close();
      child.kill();
      rmSync(file, { force: true });
    }
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
