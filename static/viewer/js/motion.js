// Frames while the view moves and once it is still. A frame whose view differs from the last
// one's is a moving frame (a drag, the wheel, a key, turning, a script's setView); the still
// picture is drawn SETTLE_MS after the last move. Where the whole cave takes longer than
// MOVING_MS a frame (software WebGL on millions of legs), moving frames draw the coarse legs of
// lod.js instead, made once per model with as many segments as the slowest still frame of every leg says
// fit in MOVING_MS; when moving frames take far longer or shorter, they are made again once the
// view rests.
import { coarseLegs } from './lod.js';

// The longest a frame should take while the view moves, milliseconds.
export const MOVING_MS = 100;
// How long after the last move the still picture comes back, milliseconds.
export const SETTLE_MS = 250;
// The share of MOVING_MS the coarse legs are sized for: frames vary on a busy machine, and a
// coarse segment, longer than a leg, costs more pixels.
const MARGIN = 0.4;
// Moving frames of more than SLOW or less than FAST times MOVING_MS (a machine busier or less busy
// than when they were made) have the coarse legs made again, at most REFINES times.
const SLOW = 1.25, FAST = 0.4, REFINES = 3;
// The share of MOVING_MS coarse legs made again are sized for, from their own frames' time.
const REFINED = 0.8;
// Fewer segments than this would no longer show the cave.
const MIN_SEGMENTS = 5000;

export class Motion {
  // offload(model, budget): a promise of coarse legs made elsewhere (Still.coarse), or null.
  constructor(invalidate, offload = null) {
    this.invalidate = invalidate;
    this.offload = offload;
    this.key = null;
    this.until = 0;
    this.timer = 0;
    this.last = { moving: null, still: null };
    // The slowest still frame of this model that drew every leg: a reduced still picture is
    // quick, and a cave near the limit should not go back and forth as frames vary.
    this.everyLeg = null;
    this.state = 'still';
    this.drawn = { moving: 0, still: 0 };
    this.coarseFor = null;
    this.segments = null;
    this.movingCoarse = false;
    this.slow = [];
    this.refines = 0;
    this.remaking = false;
  }

  // Whether this frame is a moving one: its view differs from the last frame's, or the last move
  // was less than SETTLE_MS ago, or the view turns by itself. The still frame is then asked for.
  moving(view, spinning) {
    const key = JSON.stringify([view.azimuth, view.tilt, view.scale, view.center, view.perspective, view.exaggeration,
      view.width, view.height]);
    const now = performance.now();
    if (key !== this.key) {
      this.key = key;
      this.moved();
    }
    return spinning || now < this.until;
  }

  // A moving frame drawn by request: the still one follows.
  moved() {
    this.until = performance.now() + SETTLE_MS;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.invalidate(), SETTLE_MS);
  }

  // The view of a frame drawn still by request (the first, a script's render()).
  still(view) {
    this.key = null;
    this.moving(view, false);
    this.until = 0;
    clearTimeout(this.timer);
  }

  // Whether moving frames of this model should draw coarse legs, made here the first time.
  coarse(model, scene) {
    const full = this.everyLeg;
    if (!model || !scene.setCoarse || full === null || full <= MOVING_MS) return false;
    if (this.coarseFor !== model) {
      this.coarseFor = model;
      const budget = Math.max(MIN_SEGMENTS, Math.floor((model.legs * MOVING_MS * MARGIN) / full));
      this.make(model, scene, budget);
    }
    return this.segments !== null;
  }

  // Whether coarse legs are still to be made for this model: once its still frames take longer
  // than a moving frame, until they are (when the page is idle), and while they are made again.
  making(model, scene) {
    const full = this.everyLeg;
    return this.remaking || (Boolean(model && scene.setCoarse) && full !== null && full > MOVING_MS &&
      this.coarseFor !== model);
  }

  make(model, scene, budget) {
    const lod = coarseLegs(model, budget);
    scene.setCoarse(lod);
    this.segments = lod ? lod.segments : null;
    this.slow = [];
  }

  // After a still frame: coarse legs whose moving frames took too long or far less (the median of
  // the last few, the first after they were made left out, as it compiles their shaders) are made
  // again, fewer or more, after the still picture is on screen.
  refine(model, scene) {
    const s = this.slow;
    if (s.length < 4 || this.coarseFor !== model || this.segments === null || this.refines >= REFINES) return;
    const ms = [...s.slice(1)].sort((a, b) => a - b)[(s.length - 1) >> 1];
    if (ms <= SLOW * MOVING_MS && ms >= FAST * MOVING_MS) return;
    this.refines++;
    const budget = Math.max(MIN_SEGMENTS, Math.floor((this.segments * MOVING_MS * REFINED) / ms));
    if (budget === this.segments) return;
    this.remaking = true;
    // In the reducer's worker where there is one (0.8 s of the main thread at 5 M legs), else here.
    const made = this.offload ? this.offload(model, budget) : null;
    if (made) {
      made.then((lod) => {
        this.remaking = false;
        if (this.coarseFor !== model) return;
        if (lod === undefined) this.make(model, scene, budget);
        else {
          scene.setCoarse(lod);
          this.segments = lod ? lod.segments : null;
          this.slow = [];
        }
      });
      return;
    }
    setTimeout(() => {
      this.remaking = false;
      if (this.coarseFor === model) this.make(model, scene, budget);
    }, 0);
  }

  // The coarse legs' segments where the last moving frame drew them; null where it drew every
  // leg (they may be made already, and go unused while still frames are quick).
  coarseSegments() {
    return this.movingCoarse ? this.segments : null;
  }

  // A frame drawn: moving or still, its time, whether it drew coarse legs, and (still) whether it
  // drew the reduced picture rather than every leg.
  record(moving, ms, coarse, reduced = false) {
    if (!moving && !reduced) this.everyLeg = Math.max(this.everyLeg ?? 0, ms);
    if (moving) this.movingCoarse = Boolean(coarse);
    this.state = moving ? 'moving' : 'still';
    this.last[this.state] = ms;
    this.drawn[this.state]++;
    if (coarse) this.slow = [...this.slow, ms].slice(-8);
  }

  // A new model: its frames are timed afresh.
  reset() {
    this.last = { moving: null, still: null };
    this.everyLeg = null;
    this.coarseFor = null;
    this.segments = null;
    this.movingCoarse = false;
    this.slow = [];
    this.refines = 0;
    this.remaking = false;
  }
}
