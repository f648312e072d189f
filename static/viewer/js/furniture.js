// What makes a picture of the view a map: the title with the survey's figures, the colour legend,
// a scale bar and a north arrow. One layout, drawn on a 2D canvas (the PNG) or written as SVG.
import { css } from './colour.js';
import { niceStep, formatMetres } from './overlay.js';

// The north arrow, pointing up in a box of -12 to 12 (the window's arrow draws the same path).
export const NORTH_PATH = 'M0 -11 L6 8 L0 4 L-6 8 Z';

// A picture lists this many legend entries and says how many more there are.
const MAX_ENTRIES = 14;
const FONT = 'system-ui, sans-serif';
const LINE = 15, PAD = 8, RAMP_H = 90, SWATCH = 10;

// The altitudes the cave spans, [lowest, highest] in metres, as the depth ramp takes them (far
// surface and terrain points left out, frame.js); null before a survey is shown.
export function caveAltitudes(app) {
  if (!app.ranges || !app.model || !app.cavePoints || app.cavePoints.length < 1) return null;
  const oz = app.model.origin[2];
  return [app.ranges.z[0] + oz, app.ranges.z[1] + oz];
}

// The survey's title, length and range of altitude in one line, as the window's corner shows it:
// the cave's altitudes where they are known, else those of every station.
export function summaryOf(survey, withTitle = true, altitudes = null) {
  if (!survey) return '';
  const f = survey.figures || {};
  const parts = withTitle ? [survey.title || survey.file || 'survey'] : [];
  if (Number.isFinite(f.length)) parts.push(`length ${formatMetres(f.length)}`);
  const [lo, hi] = altitudes || [f.zMin, f.zMax];
  if (Number.isFinite(lo) && Number.isFinite(hi)) {
    parts.push(`altitude ${hi.toFixed(0)} to ${lo.toFixed(0)} m (${formatMetres(hi - lo)} deep)`);
  }
  return parts.join(' · ');
}

// Everything the furniture shows for the view, with its places in CSS pixels of the picture.
export function layoutOf(app) {
  const { view, survey } = app, W = view.width, H = view.height;
  const L = app.legend();
  const entries = L ? L.entries.slice(0, MAX_ENTRIES) : [];
  const more = L ? L.entries.length - entries.length : 0;
  const metres = niceStep(90 / view.scale);
  const squash = Math.max(0.15, Math.abs(Math.sin((view.tilt * Math.PI) / 180)));
  return {
    width: W, height: H,
    title: (survey && (survey.title || survey.file)) || '',
    summary: summaryOf(survey, false, caveAltitudes(app)),
    legend: L && { title: L.title, ramp: L.ramp, stops: L.stops, entries, more },
    bar: { metres, px: metres * view.scale, text: formatMetres(metres), x: PAD + 2, y: H - PAD - 16 },
    // No north arrow for an extended elevation: it unrolls the cave and has no bearing.
    north: app.turns === false ? null : { x: W - PAD - 16, y: H - PAD - 18, azimuth: view.azimuth, squash },
  };
}

// The legend's rows from the top: [kind, ...] with y offsets, shared by both writers.
function legendRows(legend, top) {
  const rows = [];
  let y = top;
  rows.push(['title', y, legend.title]);
  y += LINE;
  if (legend.ramp) {
    rows.push(['ramp', y, legend.ramp, legend.stops]);
    y += RAMP_H + 6;
  }
  for (const [colour, text] of legend.entries) { rows.push(['entry', y, colour, text]); y += LINE; }
  if (legend.more > 0) { rows.push(['more', y, `and ${legend.more} more`]); y += LINE; }
  return { rows, bottom: y };
}

// Draws the furniture on a 2D context whose units are CSS pixels of the picture.
export function drawFurniture(ctx, layout, theme) {
  const fg = css(theme.label), bg = css(theme.background);
  ctx.save();
  // Text keeps a rim of the background, so that it reads over the legs.
  const text = (t, x, y) => {
    ctx.strokeStyle = bg;
    ctx.lineWidth = 3;
    ctx.lineJoin = 'round';
    ctx.strokeText(t, x, y);
    ctx.fillText(t, x, y);
  };
  ctx.textBaseline = 'top';
  ctx.fillStyle = fg;
  ctx.font = `bold 15px ${FONT}`;
  text(layout.title, PAD, PAD);
  ctx.font = `11px ${FONT}`;
  text(layout.summary, PAD, PAD + 19);
  if (layout.legend) {
    const { rows } = legendRows(layout.legend, PAD + 42);
    ctx.font = `12px ${FONT}`;
    for (const [kind, y, a, b] of rows) {
      ctx.fillStyle = fg;
      if (kind === 'title' || kind === 'more') text(a, PAD, y);
      else if (kind === 'entry') {
        ctx.fillStyle = css(a);
        ctx.fillRect(PAD, y + 1, SWATCH, SWATCH);
        ctx.fillStyle = fg;
        text(b, PAD + SWATCH + 6, y);
      } else {
        const g = ctx.createLinearGradient(0, y, 0, y + RAMP_H);
        b.forEach((c, i) => g.addColorStop(i / (b.length - 1), css(c)));
        ctx.fillStyle = g;
        ctx.fillRect(PAD, y, SWATCH, RAMP_H);
        ctx.fillStyle = fg;
        text(a[0], PAD + SWATCH + 6, y);
        ctx.textBaseline = 'bottom';
        text(a[1], PAD + SWATCH + 6, y + RAMP_H);
        ctx.textBaseline = 'top';
      }
    }
  }
  const { bar, north } = layout;
  ctx.fillStyle = fg;
  ctx.strokeStyle = fg;
  ctx.lineWidth = 1.5;
  ctx.lineJoin = 'miter';
  ctx.beginPath();
  ctx.moveTo(bar.x, bar.y - 4);
  ctx.lineTo(bar.x, bar.y);
  ctx.lineTo(bar.x + bar.px, bar.y);
  ctx.lineTo(bar.x + bar.px, bar.y - 4);
  ctx.stroke();
  ctx.textBaseline = 'middle';
  text(bar.text, bar.x + bar.px + 6, bar.y - 2);
  if (north) {
    ctx.translate(north.x, north.y);
    ctx.rotate((-north.azimuth * Math.PI) / 180);
    ctx.scale(1, north.squash);
    ctx.fill(new Path2D(NORTH_PATH));
    ctx.fillStyle = bg;
    ctx.font = `bold 7px ${FONT}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText('N', 0, -2);
  }
  ctx.restore();
}

// The furniture as one SVG group, `furniture`, in CSS pixels of the picture.
export function svgFurniture(layout, theme, xml) {
  const fg = css(theme.label), bg = css(theme.background), n = (v) => String(Math.round(v * 100) / 100);
  const out = [`<g id="furniture" data-layer="furniture" font-family="${FONT}" fill="${fg}" stroke="${bg}" ` +
    `stroke-width="3" stroke-linejoin="round" paint-order="stroke">\n`,
    `<text x="${PAD}" y="${PAD + 13}" font-size="15" font-weight="bold">${xml(layout.title)}</text>\n`,
    `<text x="${PAD}" y="${PAD + 29}" font-size="11">${xml(layout.summary)}</text>\n`];
  if (layout.legend) {
    const { rows } = legendRows(layout.legend, PAD + 42);
    out.push('<g class="legend" font-size="12">\n');
    for (const [kind, y, a, b] of rows) {
      if (kind === 'title' || kind === 'more') out.push(`<text x="${PAD}" y="${y + 11}">${xml(a)}</text>\n`);
      else if (kind === 'entry') {
        out.push(`<rect x="${PAD}" y="${y + 1}" width="${SWATCH}" height="${SWATCH}" stroke="none" fill="${css(a)}"/>` +
          `<text x="${PAD + SWATCH + 6}" y="${y + 11}">${xml(b)}</text>\n`);
      } else {
        out.push(`<defs><linearGradient id="ramp" x1="0" y1="0" x2="0" y2="1">` +
          b.map((c, i) => `<stop offset="${n(i / (b.length - 1))}" stop-color="${css(c)}"/>`).join('') +
          `</linearGradient></defs><rect x="${PAD}" y="${y}" width="${SWATCH}" height="${RAMP_H}" stroke="none" fill="url(#ramp)"/>` +
          `<text x="${PAD + SWATCH + 6}" y="${y + 11}">${xml(a[0])}</text>` +
          `<text x="${PAD + SWATCH + 6}" y="${y + RAMP_H - 2}">${xml(a[1])}</text>\n`);
      }
    }
    out.push('</g>\n');
  }
  const { bar, north } = layout;
  out.push(`<g class="scalebar"><path fill="none" stroke="${fg}" stroke-width="1.5" d="M${n(bar.x)} ${n(bar.y - 4)}V${n(bar.y)}` +
    `H${n(bar.x + bar.px)}V${n(bar.y - 4)}"/><text x="${n(bar.x + bar.px + 6)}" y="${n(bar.y + 2)}" font-size="12">${xml(bar.text)}</text></g>\n`);
  if (north) {
    out.push(`<g class="north" transform="translate(${n(north.x)} ${n(north.y)}) rotate(${n(-north.azimuth)}) scale(1 ${n(north.squash)})">` +
      `<path stroke="none" d="${NORTH_PATH}"/><text x="0" y="-2" font-size="7" font-weight="bold" text-anchor="middle" ` +
      `stroke="none" fill="${bg}">N</text></g>\n`);
  }
  out.push('</g>\n');
  return out.join('');
}
