// vorda for the viewer benchmarks: started on a file, and the page of its real window, reached
// through the debugging port that a wrapper of the browser named in VORDA_BROWSER opens, on the
// display in DISPLAY or on an Xvfb of its own.
import { spawn } from 'node:child_process';
import { writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';
import { vordaAddress } from '../../tests/chromium.mjs';

export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export class Viewers {
  // vorda, the browser the window runs and a folder for the wrapper.
  constructor(vorda, executablePath, dir) {
    this.vorda = vorda;
    this.executablePath = executablePath;
    this.dir = dir;
    this.children = [];
    this.xvfb = null;
  }

  // Starts vorda with these arguments and resolves to its page's address once it says where it
  // listens.
  start(args, env = {}) {
    const child = spawn(this.vorda, args, { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...env } });
    this.children.push(child);
    return vordaAddress(child, 300000);
  }

  async display() {
    if (process.env.DISPLAY) return process.env.DISPLAY;
    this.xvfb ??= spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    const n = await new Promise((resolve) => {
      let t = '';
      this.xvfb.stdio[3].on('data', (c) => { t += c; if (t.includes('\n')) resolve(t.trim()); });
    });
    process.env.DISPLAY = `:${n}`;
    return process.env.DISPLAY;
  }

  // The page of `vorda FILE`'s real window: { page, close }.
  async windowPage(file) {
    const port = await freePort(), wrapper = join(this.dir, 'browser');
    writeFileSync(wrapper, `#!/bin/sh\nexec ${this.executablePath} --remote-debugging-port=${port} "$@"\n`);
    chmodSync(wrapper, 0o755);
    const url = await this.start([file], { DISPLAY: await this.display(), VORDA_BROWSER: wrapper });
    let b;
    for (let i = 0; i < 300 && !b; i++) {
      try { b = await chromium.connectOverCDP(`http://127.0.0.1:${port}`); } catch { await new Promise((r) => setTimeout(r, 200)); }
    }
    if (!b) throw new Error('the window has no debugging port');
    for (let i = 0; i < 300; i++) {
      const page = b.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(url));
      if (page) return { page, close: () => b.close() };
      await new Promise((r) => setTimeout(r, 200));
    }
    throw new Error('the window shows no viewer page');
  }

  // Ends every vorda started so far.
  stop() {
    for (const c of this.children.splice(0)) c.kill();
  }

  close() {
    this.stop();
    this.xvfb?.kill();
  }
}
