// Colours of the legs in each mode. All are sRGB bytes, sent to the GPU unchanged, so the page's
// pixels carry exactly these values.

// Viridis, sampled at nine even steps: perceptually ordered, and readable for most colour vision.
const VIRIDIS = [
  [68, 1, 84], [71, 44, 122], [59, 81, 139], [44, 113, 142], [33, 144, 141],
  [39, 173, 129], [92, 200, 99], [170, 220, 50], [253, 231, 37],
];

// Shallow is bright, deep is dark: t = 0 is the top of the survey, 1 its bottom.
export function depthRamp(t) {
  const s = Math.max(0, Math.min(1, t)) * (VIRIDIS.length - 1);
  const i = Math.min(VIRIDIS.length - 2, Math.floor(s)), f = s - i;
  const a = VIRIDIS[VIRIDIS.length - 1 - i], b = VIRIDIS[VIRIDIS.length - 2 - i];
  return a.map((v, k) => Math.round(v + (b[k] - v) * f));
}
export const RAMP_STOPS = VIRIDIS.slice().reverse();

// Twelve well-separated colours (Tableau 10 and two more); a survey keeps its colour because it is
// chosen by a hash of its full name.
export const SURVEY_PALETTE = [
  [78, 121, 167], [242, 142, 43], [225, 87, 89], [118, 183, 178], [89, 161, 79], [237, 201, 72],
  [176, 122, 161], [255, 157, 167], [156, 117, 95], [186, 176, 172], [31, 119, 180], [188, 189, 34],
];

// FNV-1a over the UTF-16 code units of the name.
export function hashName(name) {
  let h = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) {
    h ^= name.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export function surveyColour(name) {
  return SURVEY_PALETTE[hashName(name) % SURVEY_PALETTE.length];
}

// Legs with no date, and legs of a style not set.
export const NO_DATE = [128, 128, 128];

// Leg styles 0 (default) to 4, then the colour of "not set".
export const STYLE_NAMES = ['normal', 'diving', 'cartesian', 'cylpolar', 'nosurvey', 'not set'];
export const STYLE_COLOURS = [
  [78, 121, 167], [31, 190, 214], [237, 201, 72], [176, 122, 161], [225, 87, 89], [128, 128, 128],
];

export function styleIndex(style) {
  return style <= 4 ? style : 5;
}

// Surface legs in every mode: the colour of grass, as on survey plots.
export const SURFACE = [76, 175, 80];

export function css([r, g, b]) {
  return `rgb(${r}, ${g}, ${b})`;
}

// Legs outside an isolated survey go this far towards the background.
export const FADE = 0.85;
