// The viewer: loads the survey, draws it on demand, reloads it when the file changes, and
// exposes window.vorda for scripts and tests.
import { loadSurvey, loadNames, fetchGeneration, LEG_SURFACE } from './payload.js';
import { View } from './view.js';
import { Scene, MODES } from './scene.js';
import { Overlay } from './overlay.js';
import { bindControls, KEYS } from './controls.js';

export const LAYERS = ['splays', 'surface', 'duplicates', 'stations', 'entrances', 'labels', 'walls', 'grid'];

export const THEMES = {
  light: { background: [250, 250, 247], station: [40, 40, 40], wall: [150, 120, 90], grid: [215, 215, 210], label: [30, 30, 30] },
  dark: { background: [22, 24, 28], station: [225, 225, 225], wall: [170, 140, 110], grid: [55, 58, 64], label: [235, 235, 235] },
};

class App {
  constructor() {
    this.canvas = document.getElementById('view');
    this.scene = new Scene(this.canvas);
    this.overlay = new Overlay(document.body);
    this.view = new View();
    this.mode = 'depth';
    this.layers = { splays: true, surface: true, duplicates: true, stations: false, entrances: true,
      labels: false, walls: false, grid: false };
    this.model = null;
    this.survey = null;
    this.names = null;
    this.namesPromise = null;
    this.nameIndex = null;
    this.generation = null;
    this.spinning = false;
    this.pending = false;
    this.newReady();
    const dark = matchMedia('(prefers-color-scheme: dark)');
    this.setTheme(dark.matches ? 'dark' : 'light');
    dark.addEventListener('change', (e) => { this.setTheme(e.matches ? 'dark' : 'light'); this.invalidate(); });
    this.resize();
    new ResizeObserver(() => { this.resize(); this.invalidate(); }).observe(document.documentElement);
    bindControls(this);
    this.bindMenu();
  }

  newReady() {
    this.ready = new Promise((resolve, reject) => { this.resolveReady = resolve; this.rejectReady = reject; });
    this.ready.catch(() => {});
  }

  setTheme(name) {
    this.theme = THEMES[name];
    document.documentElement.dataset.theme = name;
    this.scene.setTheme(this.theme);
  }

  resize() {
    const w = Math.max(1, window.innerWidth), h = Math.max(1, window.innerHeight);
    const ratio = window.devicePixelRatio || 1;
    this.ratio = ratio;
    this.scene.setSize(w, h, ratio);
    this.overlay.setSize(w, h, ratio);
    this.view.width = w;
    this.view.height = h;
    this.view.update();
  }

  // Loads (or reloads) the survey; keeps the view when there was one already.
  async load() {
    const keep = this.model ? this.viewState() : null;
    let data;
    try {
      data = await loadSurvey();
    } catch (e) {
      this.overlay.showBanner(`The survey could not be loaded: ${e.message}`);
      this.rejectReady(e);
      this.newReady();
      return;
    }
    const { survey, model } = data;
    this.survey = survey;
    this.model = model;
    this.names = null;
    this.namesPromise = null;
    this.nameIndex = null;
    this.scene.load(model, survey);
    this.hasSurfaceLegs = model.legFlags.some((f) => f & LEG_SURFACE);
    const o = model.origin;
    this.box = survey.bbox ? [survey.bbox.min.map((v, i) => v - o[i]), survey.bbox.max.map((v, i) => v - o[i])] : null;
    const v = this.view;
    if (this.box) {
      v.middle = [0, 1, 2].map((i) => (this.box[0][i] + this.box[1][i]) / 2);
      v.radius = Math.hypot(...[0, 1, 2].map((i) => this.box[1][i] - this.box[0][i])) / 2;
    }
    if (keep) {
      this.setViewState(keep);
    } else {
      if (survey.extendedElevation) { v.tilt = 0; v.azimuth = 0; }
      this.fit();
    }
    const st = survey.status || {};
    this.overlay.showBanner(st.complete === false
      ? `Reading stopped at item ${st.stoppedAt}: ${st.error}. Showing what was read before it.` : '');
    document.title = survey.title ? `${survey.title} — vorda` : 'vorda';
    this.applyLayers();
    this.scene.setMode(this.mode);
    this.overlay.setLegend(this);
    if (this.layers.labels) this.needNames();
    this.drawFrame();
    this.scene.finish();
    const resolve = this.resolveReady;
    this.loaded = true;
    resolve();
  }

  // Polls the file's generation about once a second; a change reloads the model.
  watch() {
    const tick = async () => {
      const g = await fetchGeneration();
      if (g !== null) {
        if (this.generation !== null && g !== this.generation && !this.reloading) {
          this.reloading = true;
          this.newReady();
          try { await this.load(); } finally { this.reloading = false; }
        }
        this.generation = g;
      }
      setTimeout(tick, 1000);
    };
    tick();
  }

  needNames() {
    if (this.names) return Promise.resolve(this.names);
    if (!this.namesPromise) {
      const model = this.model;
      this.namesPromise = loadNames().then((names) => {
        if (this.model !== model) return this.needNames();
        this.names = names;
        this.labelCut = commonPrefix(names, this.survey.separator || '.');
        this.invalidate();
        return names;
      });
    }
    return this.namesPromise;
  }

  async stationIndex(name) {
    const names = await this.needNames();
    if (!this.nameIndex) {
      this.nameIndex = new Map();
      names.forEach((n, i) => { if (n && !this.nameIndex.has(n)) this.nameIndex.set(n, i); });
    }
    return this.nameIndex.get(name);
  }

  fit() {
    if (this.model && this.model.stations) this.view.fitPoints(this.model.positions);
    this.invalidate();
  }

  viewState() {
    const v = this.view, o = this.model ? this.model.origin : [0, 0, 0];
    return { azimuth: v.azimuth, tilt: v.tilt, scale: v.scale,
      center: v.center.map((c, i) => c + o[i]), perspective: v.perspective };
  }

  setViewState(s) {
    const v = this.view, o = this.model ? this.model.origin : [0, 0, 0];
    const num = (x) => typeof x === 'number' && Number.isFinite(x);
    if (num(s.azimuth)) v.azimuth = s.azimuth;
    if (num(s.tilt)) v.tilt = s.tilt;
    if (num(s.scale) && s.scale > 0) v.scale = s.scale;
    if (Array.isArray(s.center) && s.center.length === 3 && s.center.every(num)) {
      v.center = s.center.map((c, i) => c - o[i]);
    }
    if (typeof s.perspective === 'boolean') v.perspective = s.perspective;
    v.update();
    this.invalidate();
  }

  setMode(mode) {
    if (!MODES.includes(mode)) throw new Error(`colourBy: unknown mode ${JSON.stringify(mode)}`);
    this.mode = mode;
    this.scene.setMode(mode);
    this.overlay.setLegend(this);
    this.syncMenu();
    this.invalidate();
  }

  setLayer(layer, on) {
    if (!LAYERS.includes(layer)) throw new Error(`show: unknown layer ${JSON.stringify(layer)}`);
    this.layers[layer] = !!on;
    this.applyLayers();
    if (layer === 'labels' && on && this.model) this.needNames();
    this.invalidate();
  }

  applyLayers() {
    this.scene.setLayers(this.layers);
    this.syncMenu();
  }

  invalidate() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.drawFrame();
    });
  }

  drawFrame() {
    if (this.spinning) {
      const now = performance.now();
      this.view.azimuth += ((now - (this.spinAt ?? now)) / 1000) * 20;
      this.spinAt = now;
      this.view.update();
      this.invalidate();
    }
    this.scene.draw(this.view, this.ratio);
    this.overlay.draw(this);
  }

  spin(on = !this.spinning) {
    this.spinning = on;
    this.spinAt = performance.now();
    this.invalidate();
  }

  bindMenu() {
    const menu = document.getElementById('menu');
    this.menu = menu;
    const list = menu.querySelector('.layers');
    for (const layer of LAYERS) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.name = layer;
      box.addEventListener('change', () => this.setLayer(layer, box.checked));
      const key = document.createElement('kbd');
      key.textContent = KEYS.layers[layer];
      label.append(box, ` ${layer} `, key);
      list.append(label);
    }
    const modes = menu.querySelector('.modes');
    MODES.forEach((mode, i) => {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'mode';
      radio.value = mode;
      radio.addEventListener('change', () => this.setMode(mode));
      const key = document.createElement('kbd');
      key.textContent = String(i + 1);
      label.append(radio, ` ${mode} `, key);
      modes.append(label);
    });
    this.syncMenu();
  }

  syncMenu() {
    if (!this.menu) return;
    for (const box of this.menu.querySelectorAll('.layers input')) box.checked = this.layers[box.name];
    for (const r of this.menu.querySelectorAll('.modes input')) r.checked = r.value === this.mode;
  }
}

// Length of the leading survey levels that every named station shares; labels leave them out.
function commonPrefix(names, sep) {
  let prefix = null;
  for (const n of names) {
    if (!n) continue;
    if (prefix === null) { prefix = n.slice(0, n.lastIndexOf(sep) + 1); continue; }
    while (prefix && !n.startsWith(prefix)) prefix = prefix.slice(0, prefix.lastIndexOf(sep, prefix.length - 2) + 1);
    if (!prefix) return 0;
  }
  return prefix ? prefix.length : 0;
}

let app;
try {
  app = new App();
} catch (e) {
  // Most often a browser without WebGL2: say so instead of showing an empty window.
  const banner = document.getElementById('banner');
  banner.textContent = `The viewer cannot draw here: ${e.message}`;
  banner.hidden = false;
  throw e;
}

window.vorda = {
  get ready() { return app.ready; },
  info() {
    const s = app.survey;
    if (!s) return null;
    const f = s.figures || {}, st = s.status || {};
    return {
      title: s.title,
      items: { ...s.items },
      figures: { length: f.length, splayLength: f.splayLength, surfaceLength: f.surfaceLength,
        duplicateLength: f.duplicateLength, zMin: f.zMin, zMax: f.zMax },
      complete: st.complete !== false,
      stoppedAt: st.complete === false ? st.stoppedAt : null,
      error: st.complete === false ? st.error : null,
    };
  },
  view() { return app.viewState(); },
  setView(v) { app.setViewState(v || {}); return app.viewState(); },
  async project(name) {
    if (!app.model) return null;
    const i = await app.stationIndex(name);
    if (i === undefined) return null;
    const P = app.model.positions, v = app.view;
    const s = v.toScreen(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
    if (!s || s[0] < 0 || s[1] < 0 || s[0] > v.width || s[1] > v.height) return null;
    return { x: s[0], y: s[1] };
  },
  colourBy(mode) { app.setMode(mode); },
  show(layer, on = true) { app.setLayer(layer, on); },
  render() {
    const t0 = performance.now();
    app.drawFrame();
    app.scene.finish();
    return performance.now() - t0;
  },
};

app.load().then(() => app.watch());
