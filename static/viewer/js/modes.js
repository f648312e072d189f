// The colour modes: one table that the WebGL and the 2D renderer, the legend and the pictures all
// read. A mode gives the colour of a leg at either end (or its middle) and its legend; the rules
// every mode shares (surface legs green, splays and duplicates halfway to the background, legs
// outside an isolated survey faded) are applied here, once, for every renderer.
//
// A new mode is one more entry: { name, title, painter(c) => (leg, end) => [r, g, b], legend(c) }.
// `end` is 0 or 1 for the leg's ends and 0.5 for its middle; the painter may return the same array
// each call. `c` is the context of colourContext(). `ownSurface: true` lets a mode colour surface
// legs itself. `byHeight: true` says the mode is the ramp of the height alone, which a renderer
// may work out itself instead of asking the painter for each leg end.
import { NO_DATE, STYLE_COLOURS, SURFACE, FADE, HALF, SURVEY_PALETTE, rampColour, mixTo } from './colour.js';
import { LEG_SURFACE, LEG_DUPLICATE, LEG_SPLAY, STYLE_NAMES, styleIndex } from './flags.js';
import { FIGURE_MODES } from './measures.js';
import { surveyNamesOf } from './surveys.js';

function dayToYear(day) {
  return new Date(Date.UTC(1900, 0, 1) + day * 86400000).getUTCFullYear();
}

// t along the ramp for v within [lo, hi]: 0 at hi (the top, the newest), 1 at lo.
const down = (v, lo, hi) => (hi > lo ? (hi - v) / (hi - lo) : 0);

export const COLOUR_MODES = [
  {
    name: 'depth',
    title: 'altitude',
    // The ramp of the legs' height (c.ranges.z) and nothing else: a renderer may work it out itself.
    byHeight: true,
    painter(c) {
      const P = c.model.positions, E = c.model.legEnds, [lo, hi] = c.ranges.z, out = [0, 0, 0];
      return (l, e) => {
        const za = P[3 * E[2 * l] + 2], zb = P[3 * E[2 * l + 1] + 2];
        return rampColour(c.theme.ramp, down(za + (zb - za) * e, lo, hi), c.steps, out);
      };
    },
    legend(c) {
      const [lo, hi] = c.ranges.z, oz = c.model.origin[2];
      return { ramp: [`${(hi + oz).toFixed(1)} m`, `${(lo + oz).toFixed(1)} m`] };
    },
  },
  {
    name: 'survey',
    title: 'survey',
    painter(c) {
      const S = c.model.legSurvey, colours = c.surveyColours;
      return (l) => colours[S[l]];
    },
    legend(c) {
      const names = surveyNamesOf(c.survey);
      return { entries: c.colouredSurveys.map((s) => [c.surveyColours[s], names.shown(s) || '(top level)']) };
    },
  },
  {
    name: 'date',
    title: 'survey date',
    painter(c) {
      const D = c.model.legDays, [lo, hi] = c.ranges.day, out = [0, 0, 0];
      return (l) => {
        const first = D[2 * l], last = D[2 * l + 1];
        if (first < 0) return NO_DATE;
        return rampColour(c.theme.ramp, down(0.5 * (first + Math.max(first, last)), lo, hi), c.steps, out);
      };
    },
    legend(c) {
      const [lo, hi] = c.ranges.day;
      return { ramp: hi > 0 || lo > 0 ? [String(dayToYear(hi)), String(dayToYear(lo))] : null, entries: [[NO_DATE, 'no date']] };
    },
  },
  {
    name: 'style',
    title: 'leg style',
    painter(c) {
      const S = c.model.legStyle;
      return (l) => STYLE_COLOURS[styleIndex(S[l])];
    },
    legend() {
      return { entries: STYLE_NAMES.map((n, i) => [STYLE_COLOURS[i], n]) };
    },
  },
  // Gradient, leg length, loop misclosure and depth below the surface.
  ...FIGURE_MODES,
];

export const MODES = COLOUR_MODES.map((m) => m.name);

export function modeOf(name) {
  const m = COLOUR_MODES.find((x) => x.name === name);
  if (!m) throw new Error(`colourBy: unknown mode ${JSON.stringify(name)}`);
  return m;
}

// The lowest and highest z of the stations of index (every station when null), [0, 0] for none.
function zRange(P, index) {
  let lo = Infinity, hi = -Infinity;
  const n = index ? index.length : P.length / 3;
  for (let k = 0; k < n; k++) {
    const v = P[3 * (index ? index[k] : k) + 2];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return Number.isFinite(lo) ? [lo, hi] : [0, 0];
}

// The ranges the ramps span, once per model: z (local frame) of the stations ramped (indices: the
// cave's own, frame.js; every station when null) and the legs' days.
export function rangesOf(model, ramped = null) {
  // A leg's day is the middle of its dates; legs of no date (-1) are left out.
  const D = model.legDays;
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i + 1 < D.length; i += 2) {
    const a = D[i];
    if (a < 0) continue;
    const v = 0.5 * (a + Math.max(a, D[i + 1]));
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return { z: zRange(model.positions, ramped), day: Number.isFinite(lo) ? [lo, hi] : [0, 0] };
}

// Each survey's colour: the palette in turn over the surveys that hold legs of their own, in tree
// order, so that the same file gets the same colours and neighbours differ.
export function surveyColoursOf(model, survey) {
  const n = Math.max(1, (survey.surveys || []).length), own = new Uint8Array(n);
  for (let l = 0; l < model.legs; l++) own[model.legSurvey[l]] = 1;
  const colours = new Array(n), coloured = [];
  for (let s = 0; s < n; s++) {
    colours[s] = SURVEY_PALETTE[coloured.length % SURVEY_PALETTE.length];
    if (own[s]) coloured.push(s);
  }
  return { colours, coloured };
}

// What the colouring of one frame depends on. `isolation`: per survey 1 inside the isolated
// subtree, or null; `steps`: ramps in that many flat steps (0: smooth); `terrain` and
// `legTraverse`: the ground (terrain.js) and each leg's traverse (measures.js), made when a mode
// first asks for them.
export function colourContext({ model, survey, theme, ranges, surveyColours, isolation = null, steps = 0,
  terrain = () => null, legTraverse = () => new Int32Array(model.legs).fill(-1) }) {
  return { model, survey, theme, ranges, surveyColours: surveyColours.colours, colouredSurveys: surveyColours.coloured,
    isolation, steps, terrain, legTraverse };
}

// The colour of leg l at end e as drawn, into out.
function shader(mode, c) {
  const paint = mode.painter(c), F = c.model.legFlags, S = c.model.legSurvey, bg = c.theme.background;
  const iso = c.isolation, ownSurface = !!mode.ownSurface;
  return (l, e, out) => {
    const f = F[l];
    const col = f & LEG_SURFACE && !ownSurface ? SURFACE : paint(l, e);
    out[0] = col[0]; out[1] = col[1]; out[2] = col[2];
    if (f & (LEG_SPLAY | LEG_DUPLICATE)) mixTo(out, bg, HALF, out);
    if (iso && !iso[S[l]]) mixTo(out, bg, FADE, out);
    return out;
  };
}

// Every leg end's colour, 3 bytes each in leg order (6 per leg), for a renderer that shades along
// the leg.
export function vertexColours(mode, c, out = new Uint8Array(6 * c.model.legs)) {
  const shade = shader(mode, c), col = [0, 0, 0];
  for (let l = 0, j = 0; l < c.model.legs; l++, j += 6) {
    shade(l, 0, col); out[j] = col[0]; out[j + 1] = col[1]; out[j + 2] = col[2];
    shade(l, 1, col); out[j + 3] = col[0]; out[j + 4] = col[1]; out[j + 5] = col[2];
  }
  return out;
}

// One flat colour per leg, its middle's, for renderers that draw a path per colour:
// { colours: [[r, g, b], ...], of: index into colours per leg }.
export function legColours(mode, c) {
  const shade = shader(mode, c), col = [0, 0, 0], index = new Map(), colours = [];
  const of = new Uint32Array(c.model.legs);
  for (let l = 0; l < c.model.legs; l++) {
    shade(l, 0.5, col);
    const key = (col[0] << 16) | (col[1] << 8) | col[2];
    let k = index.get(key);
    if (k === undefined) { k = colours.length; index.set(key, k); colours.push([col[0], col[1], col[2]]); }
    of[l] = k;
  }
  return { colours, of };
}

// The legend of a mode: { title, ramp: [top text, bottom text] | null, stops, entries: [[colour, text]] },
// with the surface legs' entry when the survey has any.
export function legendOf(mode, c) {
  const L = mode.legend(c);
  const entries = [...(L.entries || [])];
  if (!mode.ownSurface && c.model.legFlags.some((f) => f & LEG_SURFACE)) entries.push([SURFACE, 'surface']);
  return { title: mode.title, ramp: L.ramp || null, stops: c.theme.ramp, entries };
}
