// What the browser tests and the viewer benchmarks share: finding the browser, and the address
// vorda says it listens at.
import { execFileSync } from 'node:child_process';

// The browser named by VORDA_BROWSER, or the first Chromium on PATH; '' when there is none.
export function findChromium() {
  if (process.env.VORDA_BROWSER) return process.env.VORDA_BROWSER;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {}
  }
  return '';
}

// Resolves to the page's address from the line "vorda: FILE at URL" of a started vorda's standard
// error (it picks its own port, as for a user's script); rejects if it exits first or says
// nothing within the time.
export function vordaAddress(child, ms = 30000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`vorda printed no URL: ${text}`)), ms);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = text.match(/^vorda: .* at (http:\/\/127\.0\.0\.1:\d+\/v\/[^/\s]+\/)$/m);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`vorda exited with ${code}: ${text}`)); });
  });
}
