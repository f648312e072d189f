// What the browser tests of the viewer share: Debian's Chromium driven by playwright-core, the
// real `vorda FILE --no-window` on fixture files, and a page opened on it.
//
// Chromium switches: --use-angle=swiftshader gives WebGL2 without a GPU (SwiftShader, in
// software); --enable-unsafe-swiftshader is needed since Chromium stopped falling back to
// SwiftShader for WebGL by itself. Playwright adds --no-sandbox when chromiumSandbox is false,
// which Chromium needs when run as root.
import { before, after } from 'node:test';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { findChromium, vordaAddress } from '../chromium.mjs';

const executablePath = findChromium();
const vordaExe = process.env.VORDA_EXE;
const fixtureExe = process.env.VORDA_FIXTURE;
export const skip = !executablePath ? 'no Chromium' : !vordaExe || !fixtureExe ? 'VORDA_EXE or VORDA_FIXTURE not set' : false;
export const W = 1000, H = 800;
let browser, plainBrowser;
// The test file's own temporary folder, set once its tests start.
export let dir;
const servers = [];

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vorda-viewer-'));
  browser = await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await plainBrowser?.close();
  for (const s of servers) s.kill();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

export function writeFixture(name, script) {
  const file = join(dir, name);
  execFileSync(fixtureExe, [file], { input: script });
  return file;
}

// Starts vorda on FILE and returns the page's URL from its first line on standard error.
export async function serve(file, ...args) {
  const env = typeof args.at(-1) === 'object' ? args.pop() : {};
  // vorda picks its own port and says where it listens, as it does for a user's script.
  const child = spawn(vordaExe, [file, ...args, '--no-window'], {
    stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env },
  });
  servers.push(child);
  return { url: await vordaAddress(child), child };
}

// A browser that gives pages no WebGL at all, as some do (the viewer then draws with Canvas 2D).
async function withoutWebgl() {
  plainBrowser ??= await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-3d-apis', '--disable-background-networking', '--disable-component-update', '--no-first-run',
      '--disable-sync'],
  });
  return plainBrowser;
}

// How long a page may take to be ready: far beyond any survey the tests load, short of the
// test runner's own limit, so that a page that never gets there says so.
const READY_MS = 120000;

// The promise's value; rejects saying what when it has not settled within ms.
export function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} within ${ms / 1000} s`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The page on FILE in the WebGL browser; in one without WebGL when the last argument is
// { webgl: false } (before vorda's environment, when both are given). That last argument's
// route(page), when given, sets the page's own routes before it loads.
export async function open(file, ...args) {
  const last = args.at(-1);
  const opts = last && (last.webgl === false || last.route) ? args.pop() : {};
  const noWebgl = opts.webgl === false;
  const { url, child } = await serve(file, ...args);
  const context = await (noWebgl ? await withoutWebgl() : browser).newContext({ viewport: { width: W, height: H }, colorScheme: 'light', acceptDownloads: true });
  const page = await context.newPage();
  const origin = new URL(url).origin;
  // Only our own server may be reached.
  await page.route('**/*', (route) => (new URL(route.request().url()).origin === origin ? route.continue() : route.abort()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (opts.route) await opts.route(page);
  await page.goto(url);
  await within(READY_MS, page.evaluate(() => window.vorda.ready), `the page on ${file} was not ready`);
  return { page, context, errors, child };
}


// Draws a frame and reads back the 5×5 pixels about each CSS point of the view's canvas, through
// WebGL or the 2D canvas, whichever the page draws with.
export function probe(page, points) {
  return page.evaluate((pts) => {
    window.vorda.render();
    const c = document.getElementById('view'), k = c.width / innerWidth;
    const flat = window.vorda.info().renderer.kind === 'canvas2d';
    const gl = flat ? null : c.getContext('webgl2'), ctx = flat ? c.getContext('2d') : null;
    const px = new Uint8Array(4);
    return pts.map(([x, y]) => {
      const out = [];
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) {
          const X = Math.floor(x * k) + dx, Y = Math.floor(y * k) + dy;
          if (flat) out.push([...ctx.getImageData(X, Y, 1, 1).data.slice(0, 3)]);
          else {
            gl.readPixels(X, c.height - 1 - Y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
            out.push([px[0], px[1], px[2]]);
          }
        }
      }
      return out;
    });
  }, points);
}

// Draws a frame of the view (a moving one when asked) and counts its pixels that differ from the
// theme's background, through WebGL: { drawn, share, width, ms, frames } with the drawing
// buffer's width, the frame's time and vorda.frames() right after it.
export function drawnPixels(page, { moving = false } = {}) {
  return page.evaluate(async (moving) => {
    const { THEMES } = await import('./js/colour.js');
    const bg = THEMES[matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'].background;
    const ms = window.vorda.render({ moving });
    const c = document.getElementById('view'), gl = c.getContext('webgl2');
    const px = new Uint8Array(4 * c.width * c.height);
    gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let drawn = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - bg[0]) + Math.abs(px[i + 1] - bg[1]) + Math.abs(px[i + 2] - bg[2]) > 30) drawn++;
    }
    return { drawn, share: drawn / (c.width * c.height), width: c.width, ms, frames: window.vorda.frames() };
  }, moving);
}

export const near = (a, b, tol = 2) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
export const mix = (a, b) => a.map((v, i) => (v + b[i]) / 2);
export function assertHas(block, colour, what) {
  assert.ok(block.some((p) => near(p, colour)), `${what}: no pixel of ${colour} in ${JSON.stringify(block)}`);
}
export function assertAll(block, colour, what) {
  assert.ok(block.every((p) => near(p, colour)), `${what}: not all ${colour}: ${JSON.stringify(block)}`);
}
