// Frames while the view moves and once it is still. A frame whose view differs from the last
// one's is a moving frame (a drag, the wheel, a key, turning, a script's setView); the still
// picture is drawn SETTLE_MS after the last move. Where the whole cave takes longer than
// MOVING_MS a frame (software WebGL on millions of legs), moving frames draw the coarse legs of
// lod.js instead, made once per model with as many segments as the last still frame's time says
// fit in MOVING_MS.
import { coarseLegs } from './lod.js';

// The longest a frame should take while the view moves, milliseconds.
export const MOVING_MS = 100;
// How long after the last move the still picture comes back, milliseconds.
export const SETTLE_MS = 250;
// The share of MOVING_MS the coarse legs are sized for: frames vary on a busy machine.
const MARGIN = 0.6;
// Fewer segments than this would no longer show the cave.
const MIN_SEGMENTS = 5000;

export class Motion {
  constructor(invalidate) {
    this.invalidate = invalidate;
    this.key = null;
    this.until = 0;
    this.timer = 0;
    this.last = { moving: null, still: null };
    this.state = 'still';
    this.frames = 0;
    this.coarseFor = null;
    this.segments = null;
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
    const full = this.last.still;
    if (!model || !scene.setCoarse || full === null || full <= MOVING_MS) return false;
    if (this.coarseFor !== model) {
      this.coarseFor = model;
      const budget = Math.max(MIN_SEGMENTS, Math.floor((model.legs * MOVING_MS * MARGIN) / full));
      const lod = coarseLegs(model, budget);
      scene.setCoarse(lod);
      this.segments = lod ? lod.segments : null;
    }
    return this.segments !== null;
  }

  record(moving, ms) {
    this.state = moving ? 'moving' : 'still';
    this.last[this.state] = ms;
    this.frames++;
  }

  // A new model: its frames are timed afresh.
  reset() {
    this.last = { moving: null, still: null };
    this.coarseFor = null;
    this.segments = null;
  }
}
