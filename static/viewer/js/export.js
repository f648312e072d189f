// Pictures of the current view: PNG at the window's size or a multiple of it, drawn by the same
// scene and overlay as the screen; and SVG, with legs as one path per colour in a group per layer
// and labels as text. Both go out through the browser's download (exportView).
import { css, mixTo, MEASURE } from './colour.js';
import { modeOf, legColours } from './modes.js';
import { LEG_SURFACE, LEG_DUPLICATE, LEG_SPLAY } from './flags.js';
import { wallSegments } from './scene.js';
import { hasSections } from './payload.js';
import { layoutOf, drawFurniture, svgFurniture } from './furniture.js';

const RAMP_STEPS = 16;             // SVG: the depth and date ramps in this many colours

export function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

export function baseName(app) {
  const t = (app.survey && (app.survey.title || app.survey.file)) || 'survey';
  return t.replace(/[^\p{L}\p{N}._-]+/gu, '_').replace(/^[._]+/, '') || 'survey';
}

// The scene and overlay drawn at scale times the window's CSS pixels, into one PNG.
export async function pngOf(app, scale) {
  const { view } = app;
  const w = view.width, h = view.height;
  const out = document.createElement('canvas');
  out.width = Math.round(w * scale);
  out.height = Math.round(h * scale);
  const ctx = out.getContext('2d');
  // The overlay draws the picture's labels and marks on a sheet of its own: the window's overlay
  // canvas, which holds the screen's (the selection ring with them), is never copied.
  const overlay = app.overlay, screen = [overlay.canvas, overlay.ctx];
  const sheet = document.createElement('canvas');
  try {
    app.scene.setSize(w, h, scale);
    app.scene.draw(view, scale);
    ctx.drawImage(app.canvas, 0, 0, out.width, out.height);
    overlay.canvas = sheet;
    overlay.ctx = sheet.getContext('2d');
    overlay.setSize(w, h, scale);
    overlay.draw(app, true);
    ctx.drawImage(sheet, 0, 0, out.width, out.height);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    drawFurniture(ctx, layoutOf(app), app.theme);
    // The copies are made now, before the window's canvases draw the screen again.
    ctx.getImageData(0, 0, 1, 1);
  } finally {
    [overlay.canvas, overlay.ctx] = screen;
    app.resize();
    app.drawFrame();
  }
  const blob = await new Promise((resolve) => out.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('the browser could not make the PNG');
  return { blob, width: out.width, height: out.height };
}

function layerOf(f) {
  return f & LEG_SURFACE ? 'surface' : f & LEG_SPLAY ? 'splays' : f & LEG_DUPLICATE ? 'duplicates' : 'legs';
}

// Control characters have no place in XML 1.0 text.
const xml = (s) => String(s).replace(/[\x00-\x08\x0b\x0c\x0e-\x1f]/g, '').replace(/[<>&"]/g, (ch) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' }[ch]));
const num = (v) => String(Math.round(v * 100) / 100);

// Segments a b in screen pixels, left out when both ends lie beyond one edge of the window.
function segmentWriter(view) {
  const W = view.width, H = view.height, pa = [0, 0], pb = [0, 0];
  return (ax, ay, az, bx, by, bz) => {
    const a = view.toScreen(ax, ay, az, pa), b = a && view.toScreen(bx, by, bz, pb);
    if (!a || !b) return '';
    if ((a[0] < 0 && b[0] < 0) || (a[1] < 0 && b[1] < 0) || (a[0] > W && b[0] > W) || (a[1] > H && b[1] > H)) return '';
    return `M${num(a[0])} ${num(a[1])}L${num(b[0])} ${num(b[1])}`;
  };
}

export function svgOf(app) {
  const { view, model, layers, theme } = app;
  const W = view.width, H = view.height, P = model.positions, E = model.legEnds;
  const seg = segmentWriter(view);
  const groups = new Map(); // layer -> colour -> [path pieces]
  const put = (layer, colour, d) => {
    if (!d) return;
    let g = groups.get(layer);
    if (!g) groups.set(layer, (g = new Map()));
    const key = css(colour);
    let list = g.get(key);
    if (!list) g.set(key, (list = []));
    list.push(d);
  };
  const legs = legColours(modeOf(app.mode), app.colourContext({ steps: RAMP_STEPS }));
  for (let l = 0; l < model.legs; l++) {
    const f = model.legFlags[l], layer = layerOf(f);
    if (layer !== 'legs' && !layers[layer]) continue;
    const a = E[2 * l], b = E[2 * l + 1];
    const d = seg(P[3 * a], P[3 * a + 1], P[3 * a + 2], P[3 * b], P[3 * b + 1], P[3 * b + 2]);
    if (d) put(layer, legs.colours[legs.of[l]], d);
  }
  if (layers.walls && hasSections(model, 'crossSections')) {
    const walls = wallSegments(model), t = Math.abs(view.tilt) / 90;
    [['plan', t], ['elevation', 1 - t]].forEach(([kind, w]) => {
      if (w < 0.2) return;
      const s = walls[kind], colour = mixTo(theme.wall, theme.background, 1 - w);
      for (let i = 0; i < s.length; i += 6) put('walls', colour, seg(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]));
    });
  }
  const out = [`<?xml version="1.0" encoding="UTF-8"?>\n`,
    `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">\n`,
    `<title>${xml((app.survey && app.survey.title) || '')}</title>\n`,
    `<rect width="100%" height="100%" fill="${css(theme.background)}"/>\n`];
  for (const layer of ['walls', 'surface', 'splays', 'duplicates', 'legs']) {
    const g = groups.get(layer);
    if (!g) continue;
    const width = layer === 'splays' ? 0.5 : 1;
    out.push(`<g id="${layer}" data-layer="${layer}" fill="none" stroke-width="${width}" stroke-linecap="round">\n`);
    for (const [colour, pieces] of g) out.push(`<path stroke="${colour}" d="${pieces.join('')}"/>\n`);
    out.push('</g>\n');
  }
  const path = app.measure.measured && app.measure.measured.path;
  if (path) {
    const S = path.stations, pts = [];
    for (let k = 0; k < S.length; k++) {
      const s = view.toScreen(P[3 * S[k]], P[3 * S[k] + 1], P[3 * S[k] + 2]);
      if (s) pts.push(`${num(s[0])},${num(s[1])}`);
    }
    out.push(`<g id="measure" data-layer="measure"><polyline fill="none" stroke="${css(MEASURE)}" stroke-width="4" ` +
      `stroke-opacity="0.8" points="${pts.join(' ')}"/></g>\n`);
  }
  const labels = app.overlay.labelTexts || [];
  if (labels.length) {
    out.push(`<g id="labels" data-layer="labels" font-family="system-ui, sans-serif" font-size="11" ` +
      `dominant-baseline="middle" fill="${css(theme.label)}" stroke="${css(theme.background)}" stroke-width="3" paint-order="stroke">\n`);
    for (const [x, y, text] of labels) out.push(`<text x="${num(x)}" y="${num(y)}">${xml(text)}</text>\n`);
    out.push('</g>\n');
  }
  out.push(svgFurniture(layoutOf(app), theme, xml));
  out.push('</svg>\n');
  return new Blob(out, { type: 'image/svg+xml' });
}

// The view saved as a PNG (at scale 1, 2 or 4) or an SVG, downloaded under the survey's name.
export async function exportView(app, format, scale = 1) {
  if (!app.model) throw new Error('no survey to save');
  const base = baseName(app);
  if (app.layers.walls) await app.crossSections();
  let blob, width, height, name;
  if (format === 'png') {
    if (![1, 2, 4].includes(scale)) throw new Error(`export: scale ${scale} is not 1, 2 or 4`);
    ({ blob, width, height } = await pngOf(app, scale));
    name = `${base}${scale > 1 ? `-${scale}x` : ''}.png`;
  } else if (format === 'svg') {
    blob = svgOf(app);
    ({ width, height } = app.view);
    name = `${base}.svg`;
  } else {
    throw new Error(`export: unknown format ${JSON.stringify(format)}`);
  }
  download(blob, name);
  return { name, type: blob.type, size: blob.size, width, height };
}
