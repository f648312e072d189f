// The exact and the reduced still picture of the view, drawn in turn in the page and compared
// pixel by pixel (for still.test.mjs and bench/viewer/still_bench.mjs): how many differ, how many
// are drawn in one and not the other, and how many of those have no drawn pixel of the other
// within one pixel; the colours the reduced one has that the exact one has not; and
// `frames().reduced` after each.
export function compareStill(page) {
  return page.evaluate(() => {
    const v = window.vorda, c = document.getElementById('view'), gl = c.getContext('webgl2');
    const grab = (opts) => {
      v.render(opts);
      const px = new Uint8Array(4 * c.width * c.height);
      gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return { px, frames: v.frames() };
    };
    const exact = grab({ exact: true }), reduced = grab({}), W = c.width, H = c.height, a = exact.px, b = reduced.px;
    const bg = [a[0], a[1], a[2]];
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
        let near = false;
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
