// Colours of the page. All are sRGB bytes, sent to the GPU unchanged, so the page's pixels carry
// exactly these values.

// Plasma (perceptually ordered, readable for most colour vision), sampled at tenths. It holds no
// green, so no part of a ramp reads as a surface leg.
const PLASMA = [
  [13, 8, 135], [65, 4, 157], [106, 0, 168], [143, 13, 164], [177, 42, 144], [204, 71, 120],
  [225, 100, 98], [242, 132, 75], [252, 166, 54], [252, 206, 37], [240, 249, 33],
];

// Each scheme keeps the part of the ramp that stands out from its background (a contrast of 3:1 or
// more): on light paper the pale yellow top goes, on near-black the dark blue bottom. The stops run
// from the top of the survey (brightest) to its bottom.
export const THEMES = {
  light: {
    name: 'light', background: [250, 250, 247], station: [40, 40, 40], wall: [150, 120, 90], grid: [215, 215, 210],
    label: [30, 30, 30], ramp: PLASMA.slice(0, 7).reverse(), terrain: [120, 150, 80],
  },
  dark: {
    name: 'dark', background: [22, 24, 28], station: [225, 225, 225], wall: [170, 140, 110], grid: [55, 58, 64],
    label: [235, 235, 235], ramp: PLASMA.slice(4).reverse(), terrain: [110, 140, 75],
  },
};

// The ramp's colour at t (0 the top, 1 the bottom), in `steps` flat steps when given (pictures and
// the 2D renderer draw a path per colour); written into out.
export function rampColour(stops, t, steps = 0, out = [0, 0, 0]) {
  let u = Math.max(0, Math.min(1, t || 0));
  if (steps > 1) u = Math.round(u * (steps - 1)) / (steps - 1);
  const s = u * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(s)), f = s - i;
  const a = stops[i], b = stops[i + 1];
  for (let k = 0; k < 3; k++) out[k] = Math.round(a[k] + (b[k] - a[k]) * f);
  return out;
}

// Ten colours for surveys, distinct from each other (CIE76 ΔE 23 or more), from the surface green
// (50 or more), and 2.8:1 or more against both backgrounds. Surveys take them in turn in tree order,
// so neighbouring surveys differ.
export const SURVEY_PALETTE = [
  [31, 119, 180], [230, 120, 0], [214, 39, 40], [148, 103, 189], [150, 95, 70],
  [220, 100, 180], [0, 150, 170], [170, 150, 0], [90, 90, 220], [180, 60, 110],
];

// Legs with no date, and legs of a style not set.
export const NO_DATE = [128, 128, 128];

// Leg styles 0 (default) to 4, as flags.js names them, then the colour of "not set".
export const STYLE_COLOURS = [
  [31, 119, 180], [0, 150, 170], [170, 150, 0], [148, 103, 189], [214, 39, 40], [128, 128, 128],
];

// Surface legs in every mode: the colour of grass, as on survey plots.
export const SURFACE = [76, 175, 80];

// Markers of entrances (a filled triangle) and fixed points (a hollow square).
export const ENTRANCE = [220, 40, 40];
export const FIXED = [40, 110, 220];

// The selection ring, and the measured path with its ends.
export const MARK = [220, 30, 160];
export const MEASURE = [255, 120, 0];

export function css([r, g, b]) {
  return `rgb(${r}, ${g}, ${b})`;
}

// Legs outside an isolated survey go this far towards the background; splay and duplicate legs
// halfway.
export const FADE = 0.85;
export const HALF = 0.5;

export function mixTo(c, bg, t, out = [0, 0, 0]) {
  for (let k = 0; k < 3; k++) out[k] = Math.round(c[k] + (bg[k] - c[k]) * t);
  return out;
}
