// The still picture of a large cave in software WebGL: where every leg takes longer than a moving
// frame and the legs are many, still frames draw the reduced legs of reduce.js, within a pixel of
// every leg, made in a worker of their own for each zoom level (a step of √2), the
// exaggeration and the colours of the legs; until they come, and where they would not save time,
// every leg is drawn.
import { pixelLevel, levelPixel } from './reduce.js';
import { MOVING_MS } from './motion.js';

// Caves of fewer legs are always drawn leg by leg.
export const REDUCE_LEGS = 250000;
// The reduced picture is drawn only where it has at most this share of the legs' segments.
export const SAVES = 0.85;

export class Still {
  constructor(invalidate) {
    this.invalidate = invalidate;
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
    this.want = null;       // the key the last still frame asked for
    this.shown = null;      // the key of the picture the scene holds
    this.busy = null;       // the key of the picture being made
    this.useless = new Set(); // keys whose picture would not save time
    this.exactMs = null;    // the last still frame that drew every leg
    this.sent = false;
    this.last = null;       // { key, segments, ms } of the picture made last
  }

  // The key of the reduced picture of this view, or null where every leg is drawn.
  key(view, ratio, scene) {
    const model = this.model;
    if (!model || this.broken || !scene.setReduced || model.legs < REDUCE_LEGS || view.perspective) return null;
    if (this.exactMs === null || this.exactMs <= MOVING_MS) return null;
    const level = pixelLevel(1 / (view.scale * ratio));
    return `${level} ${view.exaggeration} ${scene.colourKey()}`;
  }

  // Whether this still frame draws the reduced picture; where it is not made yet, it is asked for
  // and the frame draws every leg.
  use(view, ratio, scene) {
    const key = this.key(view, ratio, scene);
    this.want = key === null ? null : { key, exaggeration: view.exaggeration, scene };
    if (key === null || this.useless.has(key)) return false;
    if (this.shown === key) return true;
    if (this.busy === null) this.make(key, view.exaggeration, scene);
    return false;
  }

  record(ms, reduced) {
    if (!reduced) this.exactMs = ms;
  }

  make(key, exaggeration, scene) {
    const model = this.model;
    if (!this.worker) {
      try {
        this.worker = new Worker(new URL('./reducer.js', import.meta.url), { type: 'module' });
      } catch {
        this.broken = true;
        return;
      }
      this.worker.onerror = () => { this.broken = true; this.busy = null; };
      this.worker.onmessage = (e) => this.made(e.data);
    }
    if (!this.sent) {
      const { stations, legs, positions, legEnds, legFlags } = model;
      this.worker.postMessage({ type: 'model', model: { serial: this.serial, stations, legs, positions, legEnds, legFlags } });
      this.sent = true;
    }
    const level = Number(key.split(' ')[0]);
    const colours = scene.colourArray();
    this.busy = key;
    this.pending = { id: ++this.calls, key, scene, model };
    this.worker.postMessage({ type: 'reduce', id: this.calls, serial: this.serial, px: levelPixel(level),
      exaggeration, colours: colours && colours.slice(), most: Math.floor(SAVES * model.legs) });
  }

  made({ id, result, error }) {
    const p = this.pending;
    if (!p || p.id !== id) return;
    this.pending = null;
    this.busy = null;
    if (p.model !== this.model) return;
    if (error) { this.broken = true; return; }
    if (!result) this.useless.add(p.key);
    else if (p.scene.colourKey() === p.key.split(' ')[2]) {
      p.scene.setReduced(result);
      this.shown = p.key;
      this.last = { key: p.key, segments: result.segments, ms: result.ms };
      this.invalidate();
    }
    // The view may have moved on to another picture meanwhile.
    const w = this.want;
    if (w && w.key !== this.shown && !this.useless.has(w.key) && !this.broken) this.make(w.key, w.exaggeration, w.scene);
  }

  // Segments of the reduced picture when the last still frame drew it, else null.
  segments(reduced) {
    return reduced && this.last ? this.last.segments : null;
  }
}
