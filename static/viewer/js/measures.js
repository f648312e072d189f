// Colour modes that put a figure of each leg on the ramp: its gradient, its length, its
// traverse's loop misclosure and its depth below the ground; entries of the table in modes.js.
// Each leg's figure is NaN where it has none, and such legs are grey. The figures are made once
// per model and mode.
import { NO_DATE, rampColour } from './colour.js';
import { formatMetres } from './overlay.js';

const DEG = 180 / Math.PI;

// The largest value, or 0.
function top(values) {
  let hi = 0;
  for (const v of values) if (v > hi) hi = v;
  return hi;
}

function perLeg(model, f) {
  const P = model.positions, E = model.legEnds, out = new Float32Array(model.legs);
  for (let l = 0; l < model.legs; l++) {
    const a = 3 * E[2 * l], b = 3 * E[2 * l + 1];
    out[l] = f(P[a], P[a + 1], P[a + 2], P[b], P[b + 1], P[b + 2]);
  }
  return out;
}

// Each leg's traverse (an index into survey.traverses), -1 for legs of none.
export function legTraverses(model, survey) {
  const out = new Int32Array(model.legs).fill(-1);
  (survey.traverses || []).forEach((t, i) => {
    if (t.firstLeg === null || t.firstLeg === undefined) return;
    out.fill(i, t.firstLeg, Math.min(model.legs, t.firstLeg + t.legs));
  });
  return out;
}

const FIGURES = {
  gradient: (c) => perLeg(c.model, (ax, ay, az, bx, by, bz) => Math.abs(Math.atan2(bz - az, Math.hypot(bx - ax, by - ay))) * DEG),
  length: (c) => perLeg(c.model, (ax, ay, az, bx, by, bz) => Math.hypot(bx - ax, by - ay, bz - az)),
  error: (c) => {
    const T = c.survey.traverses || [];
    return Float32Array.from(c.legTraverse(), (t) => (t < 0 || T[t].perLeg === null ? NaN : T[t].perLeg));
  },
  belowSurface: (c) => {
    const ground = c.terrain();
    if (!ground) return new Float32Array(c.model.legs).fill(NaN);
    return perLeg(c.model, (ax, ay, az, bx, by, bz) => {
      const d = ground.depthBelow((ax + bx) / 2, (ay + by) / 2, (az + bz) / 2);
      return d === null ? NaN : Math.max(0, d);
    });
  },
};

// The figures of a mode for the model of a context, with the range the ramp spans: 0 to the
// largest (to 90° for gradients).
const made = new WeakMap();
function figures(name, c) {
  let byMode = made.get(c.model);
  if (!byMode) made.set(c.model, (byMode = new Map()));
  let f = byMode.get(name);
  if (!f) {
    const values = FIGURES[name](c);
    f = { values, hi: name === 'gradient' ? 90 : top(values) };
    byMode.set(name, f);
  }
  return f;
}

function figureMode(name, title, ends, none) {
  return {
    name,
    title,
    painter(c) {
      const { values, hi } = figures(name, c), out = [0, 0, 0];
      return (l) => (Number.isNaN(values[l]) ? NO_DATE : rampColour(c.theme.ramp, hi > 0 ? values[l] / hi : 0, c.steps, out));
    },
    legend(c) {
      return { ramp: ends(figures(name, c).hi), entries: none ? [[NO_DATE, none]] : [] };
    },
  };
}

export const FIGURE_MODES = [
  figureMode('gradient', 'gradient', () => ['0° (level)', '90° (vertical)']),
  figureMode('length', 'leg length', (hi) => ['0 m', formatMetres(hi)]),
  figureMode('error', 'loop misclosure: E/√legs', (hi) => ['0.00 m', `${hi.toFixed(2)} m`], 'no traverse'),
  figureMode('belowSurface', 'depth below the surface', (hi) => ['0 m', formatMetres(hi)], 'no ground above'),
];
