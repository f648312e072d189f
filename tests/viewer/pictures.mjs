// The exact and the reduced still picture of the view, drawn in turn in the page and compared
// pixel by pixel (for the still picture tests and bench/viewer/still_bench.mjs): how many differ, how many
// are drawn (not the theme's background) in one and not the other, and how many of those have no drawn pixel of the other
// within one pixel (or lie on the edge); the colours the reduced one has that the exact one has not; and
// `frames().reduced` after each.
export function compareStill(page) {
  return page.evaluate(async () => {
    const { THEMES } = await import('./js/colour.js');
    const v = window.vorda, c = document.getElementById('view'), gl = c.getContext('webgl2');
    const grab = (opts) => {
      v.render(opts);
      const px = new Uint8Array(4 * c.width * c.height);
      gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return { px, frames: v.frames() };
    };
    const exact = grab({ exact: true }), reduced = grab({}), W = c.width, H = c.height, a = exact.px, b = reduced.px;
    // The theme the page draws with, not a pixel of the picture: in a view full of legs, a corner
    // may be a leg.
    const bg = THEMES[document.documentElement.dataset.theme].background;
    const drawn = (p, i) => p[i] !== bg[0] || p[i + 1] !== bg[1] || p[i + 2] !== bg[2];
    const colours = [new Set(), new Set()];
    let differ = 0, onlyOne = 0, beyond = 0, drawnExact = 0;
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const i = 4 * (y * W + x), da = drawn(a, i), db = drawn(b, i);
        if (da) { drawnExact++; colours[0].add((a[i] << 16) | (a[i + 1] << 8) | a[i + 2]); }
        if (db) colours[1].add((b[i] << 16) | (b[i + 1] << 8) | b[i + 2]);
        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differ++;
        if (da === db) continue;
        onlyOne++;
        const other = da ? b : a;
        // On the picture's edge, the other's pixel may lie just outside it.
        let near = x === 0 || y === 0 || x === W - 1 || y === H - 1;
        for (let dy = -1; dy <= 1 && !near; dy++) {
          for (let dx = -1; dx <= 1 && !near; dx++) {
            const X = x + dx, Y = y + dy;
            near = X >= 0 && Y >= 0 && X < W && Y < H && drawn(other, 4 * (Y * W + X));
          }
        }
        if (!near) beyond++;
      }
    }
    const newColours = [...colours[1]].filter((k) => !colours[0].has(k)).length;
    return { pixels: W * H, drawnExact, differ, onlyOne, beyond, newColours, exact: exact.frames.reduced,
      reduced: reduced.frames.reduced };
  });
}

// 300 000 legs of 0.5 m: 300 wiggling rows 1 m apart, one survey each third of them, a splay of
// 0.3 m at every tenth station and labelled stations at the starts of the rows.
export const ROWS = 300, PER = 1000;
const BASE = [400000, 5100000, 1000];
export function shortLegs() {
  const lines = ['title Short legs'];
  const pt = (x, y, z) => `${(BASE[0] + x).toFixed(2)} ${(BASE[1] + y).toFixed(2)} ${(BASE[2] + z).toFixed(2)}`;
  for (let r = 0; r < ROWS; r++) {
    const survey = `short.s${Math.floor((3 * r) / ROWS)}`, y = (i) => -r + 0.2 * Math.sin(i / 3 + r);
    lines.push(`move ${pt(0, y(0), -r / 5)}`, `label ${survey}.r${r} ${pt(0, y(0), -r / 5)} 2`);
    for (let i = 1; i <= PER; i++) {
      lines.push(`line ${pt(0.5 * i, y(i), -r / 5 - i / 500)} 0 ${survey}`);
      if (i % 10 === 0) {
        lines.push(`line ${pt(0.5 * i, y(i) + 0.3, -r / 5 - i / 500)} 4 ${survey}`, `move ${pt(0.5 * i, y(i), -r / 5 - i / 500)}`);
      }
    }
  }
  return `${lines.join('\n')}\n`;
}

// Waits until still frames of the view draw the reduced picture (made in the page's worker).
export async function whenReduced(page) {
  await page.waitForFunction(() => { window.vorda.render(); return window.vorda.frames().reduced !== null; }, null,
    { polling: 250 });
  return page.evaluate(() => window.vorda.frames().reduced);
}
