// The still picture of a large cave in software WebGL: where every leg takes longer than a moving
// frame and the legs are many, still frames draw the reduced legs of reduce.js, within a pixel of
// every leg, made in a worker of their own for each zoom level (a step of √2), the
// exaggeration and the colours of the legs, and kept for the last two used; until they come, and
// where they would not save time, every leg is drawn (or the picture of a closer zoom already
// made, or, where every leg would take longer than the wait, the moving picture stays). While
// the view rests, the picture a zoom step closer is made; a view that then wants another picture
// ends that job (and the worker) rather than wait behind it.
import { pixelLevel, levelPixel } from './reduce.js';
import { MOVING_MS } from './motion.js';
import { boxOf } from './frame.js';

// Caves of fewer legs are always drawn leg by leg.
export const REDUCE_LEGS = 250000;
// The reduced picture is drawn only where it has at most this share of the legs' segments.
export const SAVES = 0.85;
// A still frame of every leg that takes longer than this waits for the reduced picture being
// made for its view (the moving picture stays on screen), milliseconds.
const WAIT_MS = 1000;
// The most reduced pictures kept at once (the one of the view, and one to zoom to).
const KEPT = 2;
// Zoomed in so far that the cave reaches further than this from the view's centre (the view's
// edges are at 1, along each axis), a picture is made of the legs of a region that reaches this
// far around the view, quicker to make and smaller, and serves the views of the same turn and
// exaggeration inside it by at least INSIDE.
const REACH = 2.5, INSIDE = 0.25;

export class Still {
  // everyLegMs: the slowest still frame of the model that drew every leg (motion.js), or null.
  constructor(invalidate, everyLegMs = () => null) {
    this.invalidate = invalidate;
    this.everyLegMs = everyLegMs;
    this.worker = null;
    this.broken = false;
    this.serial = 0;
    this.calls = 0;
    this.coarseWaits = new Map(); // id: { resolve, serial, budget } of a request for coarse legs
    this.abandoned = 0;     // pictures being made ended for one the view wanted
    this.drawn = null;      // the key of the picture the last still frame drew
    this.reset(null);
  }

  // A new model: nothing made for it yet, and what was being made for the last one ends at once
  // (its worker too, with the last model's arrays): else the worker stays alive while the new
  // model asks for nothing, and a picture the new model wants waits behind the old job.
  reset(model) {
    if (this.worker) {
      this.worker.terminate();
      this.worker = null;
    }
    for (const { resolve } of this.coarseWaits.values()) resolve(undefined);
    this.coarseWaits.clear();
    this.model = model;
    this.serial++;
    this.want = null;       // { key, level, exaggeration, scene } the last still frame asked for
    this.kept = [];         // the keys of the pictures the scene holds, the last used last
    this.busy = null;       // the key of the picture being made
    this.pending = null;    // { id, key, ahead, ... } of the request being made
    this.useless = new Set(); // keys whose picture would not save time
    this.sent = false;
    this.made = new Map();  // key: segments of the pictures made
    this.meta = new Map();  // key: { level, exaggeration, colour, region } of the pictures asked for
    this.regions = 0;
    this.box = null;
  }

  // The reduced picture a view wants: { key, level, exaggeration }, or null where every leg is
  // drawn.
  wanted(view, ratio, scene) {
    const model = this.model;
    if (!model || this.broken || !scene.putReduced || model.legs < REDUCE_LEGS || view.perspective) return null;
    const every = this.everyLegMs();
    if (every === null || every <= MOVING_MS) return null;
    const level = pixelLevel(1 / (view.scale * ratio));
    const region = this.regionOf(view, scene);
    return { key: this.keyOf(level, view.exaggeration, scene, region), level, exaggeration: view.exaggeration, scene, region };
  }

  // Null where the whole cave lies within REACH of the view, else the region of a picture kept or
  // being made that holds the view, or a new one around it.
  regionOf(view, scene) {
    const m = view.matrix();
    this.box ??= boxOf(this.model.positions);
    const [lo, hi] = this.box;
    let far = false;
    for (let k = 0; k < 8 && !far; k++) {
      const p = [k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]];
      for (let r = 0; r < 2; r++) far ||= Math.abs(m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]) > REACH;
    }
    if (!far) return null;
    for (const [key, t] of this.meta) {
      if (t.region && t.colour === scene.colourKey() && (this.kept.includes(key) || key === this.busy) && holds(t.region, view)) {
        return t.region;
      }
    }
    return { id: ++this.regions, rows: [m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13]], reach: REACH,
      azimuth: view.azimuth, tilt: view.tilt, exaggeration: view.exaggeration };
  }

  keyOf(level, exaggeration, scene, region) {
    const key = `${level} ${exaggeration} ${scene.colourKey()}${region ? ` r${region.id}` : ''}`;
    if (!this.meta.has(key)) {
      // Only the pictures kept, being made, wanted or drawn are described: panning zoomed in asks
      // for a new region at each pause.
      for (const k of this.meta.keys()) {
        if (!this.kept.includes(k) && k !== this.busy && k !== this.want?.key && k !== this.drawn) this.meta.delete(k);
      }
      this.meta.set(key, { level, exaggeration, colour: scene.colourKey(), region });
    }
    return key;
  }

  // The key of the reduced picture this still frame draws, or null where it draws every leg; a
  // picture not made yet is asked for.
  use(view, ratio, scene) {
    const w = this.wanted(view, ratio, scene);
    this.want = w;
    this.drawn = null;
    if (!w || this.useless.has(w.key)) return null;
    const key = scene.hasReduced(w.key) ? w.key : this.finer(w, scene, view);
    if (key === w.key) this.kept = [...this.kept.filter((k) => k !== key), key];
    else this.next(key === null);
    this.drawn = key;
    return key;
  }

  // Until the picture of a view is made, one made for a zoom step closer in (the nearest such),
  // of the same exaggeration and colours, is within a pixel of the legs in this view too, as its
  // pixel is smaller: its key, or null.
  finer(w, scene, view) {
    let best = null, level = -Infinity;
    for (const k of this.kept) {
      const t = this.meta.get(k);
      if (t.level < w.level && t.level > level && t.exaggeration === w.exaggeration && t.colour === scene.colourKey() &&
        scene.hasReduced(k) && (!t.region || holds(t.region, view))) {
        best = k;
        level = t.level;
      }
    }
    return best;
  }

  // Whether a still frame of this view should wait for its reduced picture, on its way, rather
  // than draw every leg: where that takes longer than the wait is likely to.
  waits(view, ratio, scene) {
    const w = this.wanted(view, ratio, scene);
    if (!w || this.useless.has(w.key) || scene.hasReduced(w.key) || this.finer(w, scene, view)) return false;
    this.want = w;
    this.next(true);
    return this.busy === w.key && this.everyLegMs() > WAIT_MS;
  }

  // Asks the worker for the picture wanted, or else, while the view rests, for the one a step
  // closer in (the next zoom most likely), unless one is being made. A picture the view does not
  // want (made ahead, or for a view left since, whose colours may have changed meanwhile) is ended
  // for the one it does where nothing else is within a pixel of the view (bare: every leg would be
  // drawn), so that a closer picture standing in keeps the job: only one job is ever in the worker.
  next(bare = false) {
    const w = this.want;
    if (!w || this.broken) return;
    const missing = !w.scene.hasReduced(w.key) && !this.useless.has(w.key);
    if (this.busy !== null) {
      if (this.busy === w.key) this.pending.ahead = false;
      else if (missing && bare) this.abandon();
      if (this.busy !== null) return;
    }
    const closer = this.keyOf(w.level - 1, w.exaggeration, w.scene, w.region);
    const todo = missing ? w
      : !w.scene.hasReduced(closer) && !this.useless.has(closer) ? { ...w, key: closer, level: w.level - 1 } : null;
    if (todo) this.make(todo, todo !== w);
  }

  // Ends the worker and its job (a worker cannot be interrupted inside one); the requests for
  // coarse legs it had not answered go to the next one.
  abandon() {
    this.worker.terminate();
    this.worker = null;
    this.sent = false;
    this.busy = null;
    this.pending = null;
    this.abandoned++;
  }

  // The worker, with the model's arrays sent: false where workers fail.
  ready() {
    if (this.broken) return false;
    const fresh = !this.worker;
    if (fresh) {
      try {
        this.worker = new Worker(new URL('./reducer.js', import.meta.url), { type: 'module' });
      } catch {
        this.broken = true;
        return false;
      }
      this.worker.onerror = () => {
        this.broken = true;
        this.busy = null;
        for (const { resolve } of this.coarseWaits.values()) resolve(undefined);
        this.coarseWaits.clear();
        this.invalidate();
      };
      this.worker.onmessage = (e) => (this.coarseWaits.has(e.data.id) ? this.coarseDone(e.data) : this.done(e.data));
    }
    if (!this.sent) {
      const { stations, legs, positions, legEnds, legFlags } = this.model;
      this.worker.postMessage({ type: 'model', model: { serial: this.serial, stations, legs, positions, legEnds, legFlags } });
      this.sent = true;
      // Those a worker ended for a picture left unanswered.
      if (fresh) {
        for (const [id, { serial, budget }] of this.coarseWaits) this.worker.postMessage({ type: 'coarse', id, serial, budget });
      }
    }
    return true;
  }

  // The coarse legs of moving frames (lod.js) made again in the worker, off the thread that
  // draws: a promise of them (null where the model has fewer legs than the budget, undefined
  // where the worker failed), or null where no worker can make them.
  coarse(model, budget) {
    if (model !== this.model || !this.ready()) return null;
    const id = ++this.calls, serial = this.serial;
    const made = new Promise((resolve) => this.coarseWaits.set(id, { resolve, serial, budget }));
    this.worker.postMessage({ type: 'coarse', id, serial, budget });
    return made;
  }

  coarseDone({ id, result, error }) {
    const wait = this.coarseWaits.get(id);
    if (!wait) return;
    this.coarseWaits.delete(id);
    wait.resolve(error ? undefined : result);
    this.rest();
  }

  // ahead: made for a view not yet asked for, not the one of the view.
  make({ key, level, exaggeration, scene, region }, ahead = false) {
    const model = this.model;
    if (!this.ready()) return;
    // A copy of the colours, handed over rather than cloned again.
    const colours = scene.colourArray()?.slice() ?? null;
    this.busy = key;
    this.pending = { id: ++this.calls, key, ahead, scene, model, colour: scene.colourKey() };
    this.worker.postMessage({ type: 'reduce', id: this.calls, serial: this.serial, px: levelPixel(level),
      exaggeration, colours, most: Math.floor(SAVES * model.legs),
      region: region ? { rows: region.rows, reach: region.reach } : null }, colours ? [colours.buffer] : []);
  }

  done({ id, result, error }) {
    const p = this.pending;
    if (!p || p.id !== id) return;
    this.pending = null;
    this.busy = null;
    if (p.model !== this.model) return;
    if (error) { this.broken = true; this.invalidate(); return; }
    if (!result) this.useless.add(p.key);
    else if (p.colour === p.scene.colourKey()) {
      p.scene.putReduced(p.key, result);
      this.made.set(p.key, result.segments);
      this.kept = [...this.kept.filter((k) => k !== p.key && p.scene.hasReduced(k)), p.key];
      // The pictures used longest ago go: each holds a copy of the segments on the GPU.
      while (this.kept.length > KEPT) p.scene.dropReduced(this.kept.shift());
    }
    // A still frame of the view may be waiting for it (a picture made ahead waits for its zoom).
    if (this.want && this.want.key === p.key) this.invalidate();
    this.next();
    this.rest();
  }

  // Ends the worker once nothing is left to make (no picture, no coarse legs): its heap holds the
  // garbage of what it made (tens of megabytes at a million legs) until it collects it, which an
  // idle worker does not; the next request starts one afresh.
  rest() {
    if (!this.worker || this.busy !== null || this.coarseWaits.size) return;
    this.worker.terminate();
    this.worker = null;
    this.sent = false;
  }

  // Whether a reduced picture is being made.
  making() {
    return this.busy !== null;
  }

  // For scripts: the level of the picture the last still frame drew, of the one its view wants
  // and of the one being made (or null), whether that is made ahead, and how many being made were
  // ended for the one of a view.
  pictures() {
    const level = (key) => (key === null || key === undefined ? null : this.meta.get(key)?.level ?? null);
    return { drawn: level(this.drawn), wanted: level(this.want?.key), making: level(this.busy),
      ahead: this.pending?.ahead ?? false, abandoned: this.abandoned };
  }

  // Segments of the reduced picture the last still frame drew (its key), else null.
  segments(reduced) {
    return reduced ? this.made.get(reduced) ?? null : null;
  }
}

// Whether a region holds the view by INSIDE: a view of its turn and exaggeration whose corners lie
// inside it.
function holds(region, view) {
  if (view.azimuth !== region.azimuth || view.tilt !== region.tilt || view.exaggeration !== region.exaggeration) return false;
  const { r, u } = view.back, c = view.center, q = region.rows, lim = region.reach - INSIDE;
  for (const sx of [-1, 1]) {
    for (const sy of [-1, 1]) {
      const a = (sx * view.width) / (2 * view.scale), b = (sy * view.height) / (2 * view.scale);
      const p = [0, 1, 2].map((k) => c[k] + a * r[k] + b * u[k]);
      for (const o of [0, 4]) if (Math.abs(q[o] * p[0] + q[o + 1] * p[1] + q[o + 2] * p[2] + q[o + 3]) > lim) return false;
    }
  }
  return true;
}
