// The renderer for browsers without WebGL2: the same legs, colours and layers as scene.js, drawn
// with Canvas 2D. Legs are one path per colour (ramps in RAMP_STEPS flat steps, each leg the
// colour of its middle, as in the SVG picture); station positions are projected once per frame.
import { css, mixTo, ENTRANCE, FIXED } from './colour.js';
import { legColours } from './modes.js';
import { wallSegments, hiddenLegs, hiddenStations, TERRAIN_OPACITY } from './scene.js';
import { MARK_ENTRANCE, MARK_FIXED } from './frame.js';
import { hasSections } from './payload.js';

const RAMP_STEPS = 32;

export class Canvas2D {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false });
    if (!this.ctx) throw new Error('this browser gives the page neither WebGL2 nor a 2D canvas');
    this.kind = 'canvas2d';
    this.device = null;
    this.model = null;
    this.layers = {};
  }

  setSize(width, height, ratio) {
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
  }

  setTheme(theme) {
    this.theme = theme;
  }

  dispose() {
    this.model = this.screen = this.order = this.starts = this.walls = this.ground = null;
  }

  // The ground (terrain.js): its triangles in groups of one light, each group one path.
  setTerrain({ triangles, shades }) {
    const levels = 32, groups = Array.from({ length: levels }, () => []);
    for (let t = 0; t < shades.length; t++) groups[Math.min(levels - 1, Math.floor(shades[t] * levels))].push(t);
    this.ground = { triangles, groups: groups.map((list, k) => ({ list, shade: (k + 0.5) / levels })).filter((g) => g.list.length) };
  }

  load(model) {
    this.dispose();
    this.model = model;
    this.screen = new Float32Array(2 * model.stations);
    this.marked = { stations: new Uint32Array(0), kinds: new Uint32Array(0) };
    this.colours = [];
    this.order = new Uint32Array(0);
    this.starts = new Uint32Array(1);
  }

  // Legs sorted by colour: order holds leg numbers, colour k's from starts[k] to starts[k + 1].
  setColours(mode, context) {
    if (!this.model) return;
    const { colours, of } = legColours(mode, { ...context, steps: RAMP_STEPS });
    const starts = new Uint32Array(colours.length + 1);
    for (let l = 0; l < of.length; l++) starts[of[l] + 1]++;
    for (let k = 0; k < colours.length; k++) starts[k + 1] += starts[k];
    const next = starts.slice(0, colours.length), order = new Uint32Array(of.length);
    for (let l = 0; l < of.length; l++) order[next[of[l]]++] = l;
    this.colours = colours.map(css);
    this.order = order;
    this.starts = starts;
  }

  // The stations with a marker and their kinds (frame.js).
  setMarkers(marked) {
    this.marked = marked;
  }

  setLayers(layers) {
    this.layers = { ...layers };
    if (layers.walls && !this.walls && this.model && hasSections(this.model, 'crossSections')) this.walls = wallSegments(this.model);
  }

  // Station positions in CSS pixels of the view; NaN behind the eye.
  project(view) {
    const P = this.model.positions, out = this.screen, p = [0, 0];
    for (let i = 0, n = this.model.stations; i < n; i++) {
      const s = view.toScreen(P[3 * i], P[3 * i + 1], P[3 * i + 2], p);
      out[2 * i] = s ? s[0] : NaN;
      out[2 * i + 1] = s ? s[1] : NaN;
    }
  }

  draw(view, ratio) {
    const ctx = this.ctx, theme = this.theme;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = css(theme.background);
    ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    if (!this.model) return;
    // Half a device pixel across, so that a hairline on a whole pixel fills that pixel, as WebGL
    // draws it, instead of half of each pixel beside it.
    ctx.setTransform(ratio, 0, 0, ratio, 0.5, 0.5);
    ctx.lineWidth = 1 / ratio;
    ctx.lineCap = 'butt';
    this.project(view);
    const W = view.width, H = view.height, X = this.screen, layers = this.layers;
    const sizes = this.sizes || { dot: 3, marker: 11 };
    const out = (ax, ay, bx, by) => (ax < 0 && bx < 0) || (ay < 0 && by < 0) || (ax > W && bx > W) || (ay > H && by > H);

    if (layers.walls && this.walls) {
      const t = Math.abs(view.tilt) / 90, a = [0, 0], b = [0, 0];
      [['plan', t], ['elevation', 1 - t]].forEach(([kind, w]) => {
        if (w < 0.2) return;
        const s = this.walls[kind];
        ctx.strokeStyle = css(mixTo(theme.wall, theme.background, 1 - w));
        ctx.beginPath();
        for (let i = 0; i < s.length; i += 6) {
          const pa = view.toScreen(s[i], s[i + 1], s[i + 2], a), pb = pa && view.toScreen(s[i + 3], s[i + 4], s[i + 5], b);
          if (!pa || !pb || out(pa[0], pa[1], pb[0], pb[1])) continue;
          ctx.moveTo(pa[0], pa[1]);
          ctx.lineTo(pb[0], pb[1]);
        }
        ctx.stroke();
      });
    }

    const E = this.model.legEnds, F = this.model.legFlags, hidden = hiddenLegs(layers);
    const { order, starts } = this;
    for (let k = 0; k < this.colours.length; k++) {
      ctx.strokeStyle = this.colours[k];
      ctx.beginPath();
      for (let j = starts[k]; j < starts[k + 1]; j++) {
        const l = order[j];
        if (F[l] & hidden) continue;
        const a = E[2 * l], b = E[2 * l + 1];
        const ax = X[2 * a], ay = X[2 * a + 1], bx = X[2 * b], by = X[2 * b + 1];
        if (Number.isNaN(ax + bx) || out(ax, ay, bx, by)) continue;
        ctx.moveTo(ax, ay);
        ctx.lineTo(bx, by);
      }
      ctx.stroke();
    }

    if (layers.stations) {
      const SF = this.model.stationFlags, skip = hiddenStations(layers), d = sizes.dot / 2;
      ctx.fillStyle = css(theme.station);
      ctx.beginPath();
      for (let i = 0, n = this.model.stations; i < n; i++) {
        const x = X[2 * i], y = X[2 * i + 1];
        if (SF[i] & skip || !(x >= 0 && y >= 0 && x <= W && y <= H)) continue;
        ctx.rect(x - d, y - d, 2 * d, 2 * d);
      }
      ctx.fill();
    }

    if (layers.entrances) this.drawMarkers(X, W, H, sizes.marker / 2);
    if (layers.terrain && this.ground) this.drawTerrain(X);
  }

  // Each group of triangles is filled once, so the ground over ground is not laid on twice.
  drawTerrain(X) {
    const ctx = this.ctx, T = this.ground.triangles, c = this.theme.terrain;
    ctx.globalAlpha = TERRAIN_OPACITY;
    for (const { list, shade } of this.ground.groups) {
      ctx.fillStyle = css(c.map((v) => Math.round(v * shade)));
      ctx.beginPath();
      for (const t of list) {
        const a = 2 * T[3 * t], b = 2 * T[3 * t + 1], d = 2 * T[3 * t + 2];
        if (Number.isNaN(X[a] + X[b] + X[d])) continue;
        ctx.moveTo(X[a], X[a + 1]);
        ctx.lineTo(X[b], X[b + 1]);
        ctx.lineTo(X[d], X[d + 1]);
        ctx.closePath();
      }
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  }

  // Entrances: a filled triangle; fixed points: a hollow square; both: the triangle in the square.
  drawMarkers(X, W, H, r) {
    const ctx = this.ctx, { stations, kinds } = this.marked;
    ctx.lineWidth = 1.5;
    for (const [bit, colour] of [[MARK_FIXED, FIXED], [MARK_ENTRANCE, ENTRANCE]]) {
      ctx.beginPath();
      for (let k = 0; k < stations.length; k++) {
        if (!(kinds[k] & bit)) continue;
        const i = stations[k], x = X[2 * i], y = X[2 * i + 1];
        if (!(x >= -r && y >= -r && x <= W + r && y <= H + r)) continue;
        if (bit === MARK_FIXED) ctx.rect(x - r + 0.75, y - r + 0.75, 2 * r - 1.5, 2 * r - 1.5);
        else { ctx.moveTo(x, y - 0.75 * r); ctx.lineTo(x + 0.85 * r, y + 0.7 * r); ctx.lineTo(x - 0.85 * r, y + 0.7 * r); ctx.closePath(); }
      }
      if (bit === MARK_FIXED) { ctx.strokeStyle = css(colour); ctx.stroke(); } else { ctx.fillStyle = css(colour); ctx.fill(); }
    }
  }

  // Everything is drawn by the time draw() returns; one pixel read back keeps the timing honest.
  finish() {
    this.ctx.getImageData(0, 0, 1, 1);
  }
}
