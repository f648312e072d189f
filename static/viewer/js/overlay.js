// The 2D overlay: grid and station labels on a canvas over the WebGL one, and the DOM parts
// (scale bar, north arrow, legend, status line, banner).
import { css, MARK, MEASURE } from './colour.js';
import { NORTH_PATH, summaryOf, caveAltitudes } from './furniture.js';
import { STN_ENTRANCE, STN_FIXED, STN_UNNAMED, STN_WALL } from './flags.js';
import { drawRowsInView, setText } from './dom.js';

// A legend row's height (as style.css sets it), and the rows made beyond each end of its view.
const LEGEND_ROW_PX = 16, LEGEND_OVERSCAN = 10;

// 1, 2 or 5 times a power of ten, the smallest not below x.
export function niceStep(x) {
  const p = Math.pow(10, Math.floor(Math.log10(x)));
  for (const m of [1, 2, 5, 10]) if (m * p >= x) return m * p;
  return 10 * p;
}

export function formatMetres(m) {
  if (m === 0) return '0 m';
  if (m >= 1000) return `${+(m / 1000).toPrecision(3)} km`;
  if (m >= 1) return `${+m.toPrecision(3)} m`;
  return `${+(m * 100).toPrecision(3)} cm`;
}

export class Overlay {
  constructor(root) {
    this.canvas = root.querySelector('#overlay');
    this.ctx = this.canvas.getContext('2d');
    this.scaleBar = root.querySelector('#scalebar');
    this.north = root.querySelector('#north');
    this.legend = root.querySelector('#legend');
    this.status = root.querySelector('#status');
    this.summary = root.querySelector('#summary');
    this.north.querySelector('path').setAttribute('d', NORTH_PATH);
    this.banner = root.querySelector('#banner');
    this.placed = 0;
    // The contexts (the window's, a picture's) that may hold something drawn.
    this.inked = new WeakSet();
  }

  setSize(width, height, ratio) {
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.ratio = ratio;
  }

  showBanner(text) {
    this.banner.textContent = text || '';
    this.banner.hidden = !text;
  }

  // Draws the grid and labels and updates the DOM parts for one frame; for a picture, without the
  // selection ring.
  draw(app, picture = false) {
    const { view, model, layers, theme } = app;
    const ctx = this.ctx;
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
    // A canvas nothing was drawn on is left alone: in software GL, its first use costs a good
    // part of the first frame, and most frames draw nothing on it.
    if (this.inked.has(ctx)) ctx.clearRect(0, 0, view.width, view.height);
    this.inked.delete(ctx);
    this.gridStep = null;
    if (model && layers.grid) this.drawGrid(app);
    this.placed = 0;
    this.labelTexts = [];
    if (model && layers.labels && app.names) this.drawLabels(app);
    if (model) this.drawMarks(app, picture);

    const bar = niceStep(90 / view.scale);
    this.scaleBar.querySelector('.bar').style.width = `${bar * view.scale}px`;
    setText(this.scaleBar.querySelector('.text'), formatMetres(bar));
    const squash = Math.max(0.15, Math.abs(Math.sin((view.tilt * Math.PI) / 180)));
    this.north.querySelector('svg').style.transform = `rotate(${-view.azimuth}deg) scaleY(${squash})`;
    // An extended elevation unrolls the cave: it has no bearing for a north arrow to show.
    this.north.hidden = !app.turns;
    const grid = this.gridStep ? ` · grid ${formatMetres(this.gridStep)}` : '';
    // What the worker does is gone for good once it failed: said first, and kept.
    const failed = (app.calls.failed ? 'worker failed: no search, paths or 3D walls · ' : '') +
      (app.lost && app.lost.model === model ? `${app.lost.text} · ` : '');
    setText(this.status, failed + (app.hint ? `${app.hint} · ` : '') +
      (app.turns ? `azimuth ${view.azimuth.toFixed(0)}° · tilt ${view.tilt.toFixed(0)}° · ` : 'extended elevation · ') +
      `${formatScale(view.scale)}${view.perspective ? ' · perspective' : ''}` +
      `${view.exaggeration !== 1 ? ` · vertical ×${+view.exaggeration.toPrecision(3)}` : ''}` +
      `${app.spinning ? ' · turning' : ''}${grid}`);
    setText(this.summary, summaryOf(app.survey, true, caveAltitudes(app)));
    void theme;
  }

  drawGrid(app) {
    const { view, box, theme } = app;
    if (!box) return;
    const step = niceStep(70 / view.scale);
    this.gridStep = step;
    const ctx = this.ctx, pt = [0, 0], q = [0, 0];
    ctx.strokeStyle = css(theme.grid);
    ctx.lineWidth = 1;
    ctx.beginPath();
    const line = (a, b) => {
      const pa = view.toScreen(a[0], a[1], a[2], pt), pb = pa && view.toScreen(b[0], b[1], b[2], q);
      if (!pa || !pb) return;
      ctx.moveTo(pa[0], pa[1]);
      ctx.lineTo(pb[0], pb[1]);
    };
    const lo = (v) => Math.floor(v / step) * step, hi = (v) => Math.ceil(v / step) * step;
    const [min, max] = box;
    const limit = 400;
    if (Math.abs(view.tilt) >= 45) {
      // a horizontal grid under the survey
      const z = min[2];
      const x0 = lo(min[0]), x1 = hi(max[0]), y0 = lo(min[1]), y1 = hi(max[1]);
      if ((x1 - x0) / step + (y1 - y0) / step > limit) return;
      for (let x = x0; x <= x1 + step / 2; x += step) line([x, y0, z], [x, y1, z]);
      for (let y = y0; y <= y1 + step / 2; y += step) line([x0, y, z], [x1, y, z]);
    } else {
      // an upright grid through the centre, facing the viewer
      const { r } = view.ax, c = view.center;
      let s0 = Infinity, s1 = -Infinity;
      for (let k = 0; k < 8; k++) {
        const p = [0, 1, 2].map((i) => ((k >> i) & 1 ? max[i] : min[i]) - c[i]);
        const s = p[0] * r[0] + p[1] * r[1];
        s0 = Math.min(s0, s); s1 = Math.max(s1, s);
      }
      s0 = lo(s0); s1 = hi(s1);
      const z0 = lo(min[2]), z1 = hi(max[2]);
      if ((s1 - s0) / step + (z1 - z0) / step > limit) return;
      const at = (s, z) => [c[0] + s * r[0], c[1] + s * r[1], z];
      for (let s = s0; s <= s1 + step / 2; s += step) line(at(s, z0), at(s, z1));
      for (let z = z0; z <= z1 + step / 2; z += step) line(at(s0, z), at(s1, z));
    }
    ctx.stroke();
    this.inked.add(ctx);
  }

  // Station names, no two over each other: entrances first, then fixed points, then the rest.
  drawLabels(app) {
    const { view, model, names, theme, layers } = app;
    const ctx = this.ctx, P = model.positions, F = model.stationFlags;
    const W = view.width, H = view.height, cell = 24;
    const cols = Math.ceil(W / cell) + 1, rows = Math.ceil(H / cell) + 1;
    const grid = new Map();
    const taken = [];
    ctx.font = '11px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    ctx.lineWidth = 3;
    ctx.strokeStyle = css(theme.background);
    ctx.fillStyle = css(theme.label);
    const pt = [0, 0];
    const hideMask = layers.splays ? 0 : STN_UNNAMED | STN_WALL;
    const maxLabels = 2000, cut = app.labelCut || 0;
    const tryPlace = (i) => {
      const f = F[i];
      if (f & STN_UNNAMED || f & hideMask) return;
      const whole = names.name(i);
      if (!whole) return;
      // A name shown as its last levels already leaves out the levels all share.
      const name = whole.startsWith('…') ? whole : whole.slice(cut) || whole;
      const s = view.toScreen(P[3 * i], P[3 * i + 1], P[3 * i + 2], pt);
      if (!s || s[0] < 0 || s[1] < 0 || s[0] >= W || s[1] >= H) return;
      const w = name.length * 6.2 + 4, x0 = s[0] + 4, y0 = s[1] - 7, x1 = x0 + w, y1 = y0 + 14;
      const c0 = Math.max(0, Math.floor(x0 / cell)), c1 = Math.min(cols, Math.floor(x1 / cell));
      const r0 = Math.max(0, Math.floor(y0 / cell)), r1 = Math.min(rows, Math.floor(y1 / cell));
      for (let r = r0; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          const list = grid.get(r * cols + c);
          if (!list) continue;
          for (const k of list) {
            const b = taken[k];
            if (x0 < b[2] && b[0] < x1 && y0 < b[3] && b[1] < y1) return;
          }
        }
      }
      const k = taken.length;
      taken.push([x0, y0, x1, y1]);
      for (let r = r0; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          const key = r * cols + c;
          let list = grid.get(key);
          if (!list) grid.set(key, (list = []));
          list.push(k);
        }
      }
      this.inked.add(ctx);
      ctx.strokeText(name, x0 + 2, s[1]);
      ctx.fillText(name, x0 + 2, s[1]);
      this.labelTexts.push([x0 + 2, s[1], name]);
    };
    const S = model.stations;
    for (const flag of [STN_ENTRANCE, STN_FIXED]) {
      for (let i = 0; i < S && taken.length < maxLabels; i++) if (F[i] & flag) tryPlace(i);
    }
    for (let i = 0; i < S && taken.length < maxLabels; i++) {
      if (!(F[i] & (STN_ENTRANCE | STN_FIXED))) tryPlace(i);
    }
    this.placed = taken.length;
    this.labelBoxes = taken;
  }

  // The measured path, highlighted, with its two ends, and the station found or picked.
  drawMarks(app, picture) {
    const { view, model } = app, P = model.positions, ctx = this.ctx;
    const at = (i) => view.toScreen(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
    const m = app.measure.measured;
    if (m && m.path) {
      const S = m.path.stations;
      ctx.strokeStyle = `rgba(${MEASURE.join(', ')}, 0.8)`;
      ctx.lineWidth = 4;
      ctx.lineJoin = ctx.lineCap = 'round';
      ctx.beginPath();
      let pen = false;
      for (let k = 0; k < S.length; k++) {
        const s = at(S[k]);
        if (!s) { pen = false; continue; }
        if (pen) ctx.lineTo(s[0], s[1]); else ctx.moveTo(s[0], s[1]);
        pen = true;
      }
      ctx.stroke();
      this.inked.add(ctx);
    }
    const ring = (i, colour) => {
      const s = at(i);
      if (!s) return;
      this.inked.add(ctx);
      ctx.strokeStyle = colour;
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.arc(s[0], s[1], 7, 0, 2 * Math.PI);
      ctx.stroke();
    };
    if (m) {
      if (m.a >= 0) ring(m.a, css(MEASURE));
      if (m.b >= 0) ring(m.b, css(MEASURE));
    }
    // A picture is a map: the selection is the screen's alone.
    if (app.marked >= 0 && !picture) ring(app.marked, css(MARK));
  }

  // The legend of the colour mode (modes.js): its ramp and its entries, every one of them in a
  // list that scrolls when long, of which only the rows in view are made (a survey may colour
  // 100 000 surveys).
  setLegend(app) {
    const el = this.legend, L = app.legend();
    el.replaceChildren();
    if (!L) return;
    const div = (className, text) => {
      const d = document.createElement('div');
      d.className = className;
      if (text !== undefined) d.textContent = text;
      return d;
    };
    el.append(div('title', L.title));
    if (L.ramp) {
      const box = div('ramp'), bar = div('bar'), ends = div('ends');
      bar.style.background = `linear-gradient(to bottom, ${L.stops.map(css).join(', ')})`;
      for (const t of L.ramp) {
        const span = document.createElement('span');
        span.textContent = t;
        ends.append(span);
      }
      box.append(bar, ends);
      el.append(box);
    }
    const list = div('entries'), body = div('rows');
    list.append(body);
    el.append(list);
    let widest = 0;
    const draw = () => {
      drawRowsInView({ scroller: list, body, count: L.entries.length, rowPx: LEGEND_ROW_PX, overscan: LEGEND_OVERSCAN,
        make: (k) => {
          const [colour, text] = L.entries[k];
          const row = div('entry'), sw = document.createElement('span'), t = document.createElement('span');
          sw.className = 'swatch';
          sw.style.background = css(colour);
          t.textContent = text;
          row.append(sw, t);
          return row;
        } });
      // As wide as the widest rows it has shown, rather than changing with each scroll.
      widest = Math.max(widest, body.scrollWidth);
      body.style.minWidth = `${widest}px`;
    };
    list.addEventListener('scroll', draw, { passive: true });
    draw();
  }
}

function formatScale(pxPerMetre) {
  // 96 CSS pixels to the inch: the scale of the picture on a nominal screen.
  const ratio = 96 / 0.0254 / pxPerMetre;
  const n = ratio >= 1 ? grouped(niceRound(ratio)) : ratio.toPrecision(2);
  return `1:${n} (${pxPerMetre >= 10 ? pxPerMetre.toFixed(0) : pxPerMetre.toPrecision(2)} px/m)`;
}

// A whole number with its thousands set apart by commas, as toLocaleString('en') writes it; that
// would load the locale's number formats on the first frame, tens of milliseconds in software.
function grouped(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function niceRound(x) {
  const p = Math.pow(10, Math.max(0, Math.floor(Math.log10(x)) - 1));
  return Math.round(x / p) * p;
}
