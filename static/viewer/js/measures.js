// Colour modes that colour each leg by a figure of its own on the ramp: its gradient, its length,
// its traverse's loop misclosure and its depth below the ground. Each gives the figure per leg
// (NaN where it has none: such legs are grey), the range the ramp spans and the legend's words.
import { formatMetres } from './overlay.js';

const DEG = 180 / Math.PI;
const metres = (v) => (v === 0 ? '0 m' : formatMetres(v));

// The largest finite value, or 0.
function top(values) {
  let hi = 0;
  for (const v of values) if (v > hi) hi = v;
  return hi;
}

function perLeg(model, f) {
  const P = model.positions, E = model.legEnds, out = new Float32Array(model.legs);
  for (let l = 0; l < model.legs; l++) {
    const a = 3 * E[2 * l], b = 3 * E[2 * l + 1];
    out[l] = f(P[a], P[a + 1], P[a + 2], P[b], P[b + 1], P[b + 2], l);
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

export const VALUE_MODES = {
  gradient: {
    title: 'gradient',
    values: (app) => perLeg(app.model, (ax, ay, az, bx, by, bz) =>
      Math.abs(Math.atan2(bz - az, Math.hypot(bx - ax, by - ay))) * DEG),
    range: () => [0, 90],
    ends: () => ['0° (level)', '90° (vertical)'],
  },
  length: {
    title: 'leg length',
    values: (app) => perLeg(app.model, (ax, ay, az, bx, by, bz) => Math.hypot(bx - ax, by - ay, bz - az)),
    range: (values) => [0, top(values)],
    ends: ([lo, hi]) => [metres(lo), metres(hi)],
  },
  error: {
    title: 'loop misclosure: E/√legs',
    values: (app) => {
      const T = app.survey.traverses || [], of = app.legTraverse();
      return Float32Array.from(of, (t) => (t < 0 || T[t].perLeg === null ? NaN : T[t].perLeg));
    },
    range: (values) => [0, top(values)],
    ends: ([lo, hi]) => [`${lo.toFixed(2)} m`, `${hi.toFixed(2)} m`],
    none: 'no traverse',
  },
  belowSurface: {
    title: 'depth below the surface',
    values: (app) => {
      const ground = app.terrain();
      if (!ground) return new Float32Array(app.model.legs).fill(NaN);
      return perLeg(app.model, (ax, ay, az, bx, by, bz) => {
        const d = ground.depthBelow((ax + bx) / 2, (ay + by) / 2, (az + bz) / 2);
        return d === null ? NaN : Math.max(0, d);
      });
    },
    range: (values) => [0, top(values)],
    ends: ([lo, hi]) => [metres(lo), metres(hi)],
    none: 'no ground above',
  },
};

// The values and range of a mode for the survey shown.
export function modeValues(app, mode) {
  const m = VALUE_MODES[mode], values = m.values(app);
  const [lo, hi] = m.range(values);
  return { values, lo, hi: hi > lo ? hi : lo + 1, ends: m.ends([lo, hi]) };
}
