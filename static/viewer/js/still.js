// The still picture of a large cave in software WebGL: where every leg takes longer than a moving
// frame and the legs are many, still frames draw the reduced legs of reduce.js, within a pixel of
// every leg, made in a worker of their own for each zoom level (a step of √2), the
// exaggeration and the colours of the legs, and kept for the last two used; until they come, and
// where they would not save time, every leg is drawn (or the picture of a closer zoom already
// made, or, where every leg would take longer than the wait, the moving picture stays). While
// the view rests, the picture a zoom step closer is made.
import { pixelLevel, levelPixel } from './reduce.js';
import { MOVING_MS } from './motion.js';

// Caves of fewer legs are always drawn leg by leg.
export const REDUCE_LEGS = 250000;
// The reduced picture is drawn only where it has at most this share of the legs' segments.
export const SAVES = 0.85;
// A still frame of every leg that takes longer than this waits for the reduced picture being
// made for its view (the moving picture stays on screen), milliseconds.
const WAIT_MS = 1000;
// The most reduced pictures kept at once (the one of the view, and one to zoom to).
const KEPT = 2;

export class Still {
  // everyLegMs: the slowest still frame of the model that drew every leg (motion.js), or null.
  constructor(invalidate, everyLegMs = () => null) {
    this.invalidate = invalidate;
    this.everyLegMs = everyLegMs;
    this.worker = null;
    this.broken = false;
    this.serial = 0;
    this.calls = 0;
    this.reset(null);
  }

  // A new model: nothing made for it yet.
  reset(model) {
    this.model = model;
    this.serial++;
    this.want = null;       // { key, level, exaggeration, scene } the last still frame asked for
    this.kept = [];         // the keys of the pictures the scene holds, the last used last
    this.busy = null;       // the key of the picture being made
    this.useless = new Set(); // keys whose picture would not save time
    this.sent = false;
    this.made = new Map();  // key: segments of the pictures made
    // The worker lets go of the last model's arrays (with cross-origin isolation, the page's own
    // shared ones, which would otherwise stay alive for the rest of the page's life).
    if (this.worker) this.worker.postMessage({ type: 'model', model: null });
  }

  // The reduced picture a view wants: { key, level, exaggeration }, or null where every leg is
  // drawn.
  wanted(view, ratio, scene) {
    const model = this.model;
    if (!model || this.broken || !scene.putReduced || model.legs < REDUCE_LEGS || view.perspective) return null;
    const every = this.everyLegMs();
    if (every === null || every <= MOVING_MS) return null;
    const level = pixelLevel(1 / (view.scale * ratio));
    return { key: keyOf(level, view.exaggeration, scene), level, exaggeration: view.exaggeration, scene };
  }

  // The key of the reduced picture this still frame draws, or null where it draws every leg; a
  // picture not made yet is asked for.
  use(view, ratio, scene) {
    const w = this.wanted(view, ratio, scene);
    this.want = w;
    if (!w || this.useless.has(w.key)) return null;
    const key = scene.hasReduced(w.key) ? w.key : this.finer(w, scene);
    if (key === w.key) this.kept = [...this.kept.filter((k) => k !== key), key];
    else this.next();
    return key;
  }

  // Until the picture of a view is made, one made for a zoom step closer in (the nearest such),
  // of the same exaggeration and colours, is within a pixel of the legs in this view too, as its
  // pixel is smaller: its key, or null.
  finer(w, scene) {
    let best = null, level = -Infinity;
    for (const k of this.kept) {
      const [l, e, c] = k.split(' ');
      if (Number(l) < w.level && Number(l) > level && Number(e) === w.exaggeration && c === scene.colourKey() &&
        scene.hasReduced(k)) {
        best = k;
        level = Number(l);
      }
    }
    return best;
  }

  // Whether a still frame of this view should wait for its reduced picture, on its way, rather
  // than draw every leg: where that takes longer than the wait is likely to.
  waits(view, ratio, scene) {
    const w = this.wanted(view, ratio, scene);
    if (!w || this.useless.has(w.key) || scene.hasReduced(w.key) || this.finer(w, scene)) return false;
    this.want = w;
    this.next();
    return this.busy === w.key && this.everyLegMs() > WAIT_MS;
  }

  // Asks the worker for the picture wanted, or else, while the view rests, for the one a step
  // closer in (the next zoom most likely), unless one is being made.
  next() {
    const w = this.want;
    if (this.busy !== null || !w || this.broken) return;
    const closer = keyOf(w.level - 1, w.exaggeration, w.scene);
    const todo = !w.scene.hasReduced(w.key) && !this.useless.has(w.key) ? w
      : !w.scene.hasReduced(closer) && !this.useless.has(closer) ? { ...w, key: closer, level: w.level - 1 } : null;
    if (todo) this.make(todo);
  }

  make({ key, level, exaggeration, scene }) {
    const model = this.model;
    if (!this.worker) {
      try {
        this.worker = new Worker(new URL('./reducer.js', import.meta.url), { type: 'module' });
      } catch {
        this.broken = true;
        return;
      }
      this.worker.onerror = () => { this.broken = true; this.busy = null; this.invalidate(); };
      this.worker.onmessage = (e) => this.done(e.data);
    }
    if (!this.sent) {
      const { stations, legs, positions, legEnds, legFlags } = model;
      this.worker.postMessage({ type: 'model', model: { serial: this.serial, stations, legs, positions, legEnds, legFlags } });
      this.sent = true;
    }
    // A copy of the colours, handed over rather than cloned again.
    const colours = scene.colourArray()?.slice() ?? null;
    this.busy = key;
    this.pending = { id: ++this.calls, key, scene, model };
    this.worker.postMessage({ type: 'reduce', id: this.calls, serial: this.serial, px: levelPixel(level),
      exaggeration, colours, most: Math.floor(SAVES * model.legs) }, colours ? [colours.buffer] : []);
  }

  done({ id, result, error }) {
    const p = this.pending;
    if (!p || p.id !== id) return;
    this.pending = null;
    this.busy = null;
    if (p.model !== this.model) return;
    if (error) { this.broken = true; this.invalidate(); return; }
    if (!result) this.useless.add(p.key);
    else if (p.key.split(' ')[2] === p.scene.colourKey()) {
      p.scene.putReduced(p.key, result);
      this.made.set(p.key, result.segments);
      this.kept = [...this.kept.filter((k) => k !== p.key && p.scene.hasReduced(k)), p.key];
      // The pictures used longest ago go: each holds a copy of the segments on the GPU.
      while (this.kept.length > KEPT) p.scene.dropReduced(this.kept.shift());
    }
    // A still frame of the view may be waiting for it (a picture made ahead waits for its zoom).
    if (this.want && this.want.key === p.key) this.invalidate();
    this.next();
  }

  // Whether a reduced picture is being made.
  making() {
    return this.busy !== null;
  }

  // Segments of the reduced picture the last still frame drew (its key), else null.
  segments(reduced) {
    return reduced ? this.made.get(reduced) ?? null : null;
  }
}

function keyOf(level, exaggeration, scene) {
  return `${level} ${exaggeration} ${scene.colourKey()}`;
}
