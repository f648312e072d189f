// The viewer: loads the survey, draws it on demand, reloads it when the file changes, opens a
// file dropped on it, and exposes window.vorda for scripts and tests.
import { loadSurvey, loadModel, loadNames, loadOtherNames, fetchGeneration } from './payload.js';
import { View } from './view.js';
import { Scene, hiddenStations, hiddenLegs } from './scene.js';
import { Canvas2D } from './canvas2d.js';
import { MODES, modeOf, rangesOf, surveyColoursOf, colourContext, legendOf } from './modes.js';
import { THEMES } from './colour.js';
import { Overlay, formatMetres } from './overlay.js';
import { bindControls, KEYS } from './controls.js';
import { PickGrid, stationFacts, straightFigures, pathSkip, subtree, subtreePoints } from './tools.js';
import { pngOf, svgOf, download, baseName } from './export.js';
import { legTraverses } from './measures.js';
import { buildTerrain } from './terrain.js';
import { pickLeg } from './legpick.js';
import { EXAGGERATIONS, MAX_EXAGGERATION } from './view.js';
import { StationNames } from './names.js';
import { gridPoints, markers, cavePoints, markSizes, meanSpacing, legLength } from './frame.js';
import { TUBE_LAYERS } from './tubes.js';
import { surveyNamesOf } from './surveys.js';
import { Motion } from './motion.js';

// The largest file a drop opens (the server takes no more).
export const DROP_LIMIT = 2 * 1024 ** 3;

// The most of the window the survey tree covers when it opens by itself.
export const TREE_SHARE = 0.06;
// How many levels of surveys that are all their parent holds the survey tree opens by itself.
export const TREE_OPEN_DEPTH = 8;

// The width of the surroundings a found station is shown in, metres.
export const GO_TO_METRES = 100;

// How long a note (a layer switched by its key) stays, milliseconds.
export const NOTE_MS = 1500;

const LAYER_WORDS = { gridPoints: 'terrain and grid points', splayWalls: 'walls from splays', terrain: 'terrain surface' };

export const LAYERS = ['splays', 'surface', 'duplicates', 'stations', 'entrances', 'gridPoints', 'labels', 'walls',
  'splayWalls', 'grid', 'terrain'];

// The words of the menu and the legend for each colour mode.
export const MODE_NAMES = { belowSurface: 'below surface' };

export { THEMES };

// WebGL2 where the browser gives it (a GPU, or its software fallback); else the 2D canvas, which
// draws the same legs, colours and layers.
function makeRenderer(canvas) {
  try {
    return new Scene(canvas);
  } catch (e) {
    console.warn(`no WebGL2 (${e.message}): drawing with Canvas 2D`);
    return new Canvas2D(canvas);
  }
}

class App {
  constructor() {
    this.canvas = document.getElementById('view');
    this.scene = makeRenderer(this.canvas);
    this.overlay = new Overlay(document.body);
    this.view = new View();
    this.mode = 'depth';
    this.layers = { splays: true, surface: true, duplicates: true, stations: false, entrances: true,
      gridPoints: false, labels: false, walls: false, splayWalls: false, grid: false, terrain: false };
    this.model = null;
    this.survey = null;
    this.names = null;
    this.namesPromise = null;
    this.stationNames = null;
    this.generation = null;
    this.spinning = false;
    this.pending = false;
    this.pick = new PickGrid();
    this.spacing = { dots: Infinity, markers: Infinity };
    this.marked = -1;        // the station found or clicked, marked with a ring
    this.measured = null;    // { a, b, path, result } while or after measuring
    this.measuring = false;
    this.isolation = null;   // per survey 1 inside the isolated subtree, or null
    this.isolated = 0;
    this.calls = new Map();
    this.callId = 0;
    this.motion = new Motion(() => this.invalidate());
    this.newReady();
    const dark = matchMedia('(prefers-color-scheme: dark)');
    this.setTheme(dark.matches ? 'dark' : 'light');
    dark.addEventListener('change', (e) => {
      this.setTheme(e.matches ? 'dark' : 'light');
      this.recolour();
      this.overlay.setLegend(this);
      this.invalidate();
    });
    this.resize();
    new ResizeObserver(() => { this.resize(); this.invalidate(); }).observe(document.documentElement);
    bindControls(this);
    this.bindMenu();
    this.bindTools();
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

  // Loads (or reloads) the survey; keeps the view when there was one already. With the survey's
  // description given (a dropped file), only the model is fetched and the view fitted to it.
  async load(given) {
    const keep = this.model && !given ? this.viewState() : null;
    let data;
    try {
      data = given ? { survey: given, model: await loadModel() } : await loadSurvey();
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
    this.stationNames = null;
    this.namesPromise = null;
    this.surveyNames = surveyNamesOf(survey);
    this.marked = -1;
    this.measured = null;
    this.measuring = false;
    this.isolation = null;
    this.isolated = 0;
    this.ground = undefined;
    this.traverseOf = null;
    this.hideInfo();
    this.gridPoints = gridPoints(model);
    this.cavePoints = cavePoints(model, this.gridPoints);
    this.scene.load(model);
    this.ranges = rangesOf(model, this.cavePoints);
    this.surveyColours = surveyColoursOf(model, survey);
    this.setMarkers();
    const o = model.origin;
    this.box = survey.bbox ? [survey.bbox.min.map((v, i) => v - o[i]), survey.bbox.max.map((v, i) => v - o[i])] : null;
    const v = this.view;
    if (this.box) {
      v.middle = [0, 1, 2].map((i) => (this.box[0][i] + this.box[1][i]) / 2);
      v.radius = Math.hypot(...[0, 1, 2].map((i) => this.box[1][i] - this.box[0][i])) / 2;
    }
    this.fitted = null;
    if (keep) {
      this.setViewState(keep);
    } else {
      // Each survey opened gets its own first view: north-up plan, or its extended elevation.
      v.azimuth = 0;
      v.tilt = survey.extendedElevation ? 0 : 90;
      v.perspective = false;
      this.fit();
    }
    const st = survey.status || {};
    const empty = Object.values(survey.items || {}).every((n) => n === 0);
    this.overlay.showBanner(st.complete === false
      ? `Reading stopped at ${st.summary || `item ${st.stoppedAt}: ${st.error}`}. Showing what was read before it.`
      : empty ? `${(survey.file || '').split('/').pop() || 'The file'} holds no survey data: there is nothing to show.` : '');
    document.title = survey.title ? `${survey.title} — vorda` : 'vorda';
    this.applyLayers();
    this.recolour();
    this.overlay.setLegend(this);
    this.buildTree();
    if (this.layers.labels) this.needNames();
    this.motion.reset();
    this.drawFrame('still');
    const resolve = this.resolveReady;
    this.loaded = true;
    resolve();
    // A slow first frame: the legs of moving frames are made now rather than at the first move.
    setTimeout(() => { if (this.model === model) this.motion.coarse(model, this.scene); }, 0);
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
      this.namesPromise = Promise.all([loadNames(), loadOtherNames()]).then(([names, others]) => {
        if (this.model !== model) return this.needNames();
        this.names = names;
        this.stationNames = new StationNames(names, others);
        this.labelCut = commonPrefix(names, this.survey.separator || '.');
        this.invalidate();
        return names;
      });
    }
    return this.namesPromise;
  }

  // The station of any of its names, or undefined.
  async stationIndex(name) {
    await this.needNames();
    return this.stationNames.station(name);
  }

  // Fits the cave (its underground legs and entrances, frame.js) or, with all, every station.
  fit(all = false) {
    if (this.model && this.model.stations) {
      const cave = !all && this.cavePoints;
      this.view.fitPoints(cave || this.model.positions);
      this.fitted = { all: !cave, view: JSON.stringify(this.viewState()) };
    }
    this.invalidate();
  }

  // The markers the layers ask for, and how far apart the dots (along the legs) and the markers
  // lie.
  setMarkers() {
    const model = this.model, marked = markers(model, this.gridPoints, this.layers.gridPoints);
    this.scene.setMarkers(marked);
    this.spacing = { dots: legLength(model), markers: meanSpacing(model.positions, marked.stations) };
  }

  // Home: fits the cave; pressed again on that view, fits everything.
  home() {
    const again = this.fitted && !this.fitted.all && this.fitted.view === JSON.stringify(this.viewState());
    this.fit(again);
  }

  // A plan turned north-up, or the extended elevation as it is (it has no plan).
  plan() {
    if (this.survey && this.survey.extendedElevation) { this.note('an extended elevation has no plan'); return; }
    this.view.azimuth = 0;
    this.view.tilt = 90;
    this.view.update();
    this.invalidate();
  }

  // Whether the view may turn and tilt: an extended elevation is only panned and zoomed.
  get turns() {
    return !(this.survey && this.survey.extendedElevation);
  }

  // A short note at the bottom of the window, gone after a moment.
  note(text) {
    const n = this.noteBox;
    n.textContent = text;
    n.hidden = false;
    clearTimeout(this.noteTimer);
    this.noteTimer = setTimeout(() => { n.hidden = true; }, NOTE_MS);
  }

  viewState() {
    const v = this.view, o = this.model ? this.model.origin : [0, 0, 0];
    return { azimuth: v.azimuth, tilt: v.tilt, scale: v.scale,
      center: v.center.map((c, i) => c + o[i]), perspective: v.perspective, exaggeration: v.exaggeration };
  }

  setViewState(s) {
    const v = this.view, o = this.model ? this.model.origin : [0, 0, 0];
    const num = (x) => typeof x === 'number' && Number.isFinite(x);
    if (num(s.azimuth) && this.turns) v.azimuth = s.azimuth;
    if (num(s.tilt) && this.turns) v.tilt = s.tilt;
    if (num(s.scale) && s.scale > 0) v.scale = s.scale;
    if (Array.isArray(s.center) && s.center.length === 3 && s.center.every(num)) {
      v.center = s.center.map((c, i) => c - o[i]);
    }
    if (typeof s.perspective === 'boolean') v.perspective = s.perspective;
    if (s.exaggeration !== undefined) this.setExaggeration(s.exaggeration);
    v.update();
    this.invalidate();
  }

  // What the colours of the legs depend on now; extra fields (steps) for pictures.
  colourContext(extra = {}) {
    return colourContext({ model: this.model, survey: this.survey, theme: this.theme, ranges: this.ranges,
      surveyColours: this.surveyColours, isolation: this.isolation,
      terrain: () => this.terrain(), legTraverse: () => this.legTraverse(), ...extra });
  }

  recolour() {
    if (this.model) this.scene.setColours(modeOf(this.mode), this.colourContext());
  }

  legend(mode = this.mode) {
    return this.model ? legendOf(modeOf(mode), this.colourContext()) : null;
  }

  setMode(mode) {
    modeOf(mode);
    this.mode = mode;
    this.recolour();
    this.overlay.setLegend(this);
    this.syncMenu();
    this.invalidate();
  }

  // The ground of the survey shown, made the first time it is asked for; null when it has none.
  terrain() {
    if (this.ground === undefined && this.model) {
      this.ground = buildTerrain(this.model, this.gridPoints);
      if (this.ground) this.scene.setTerrain(this.ground);
    }
    return this.ground || null;
  }

  legTraverse() {
    if (!this.traverseOf) this.traverseOf = legTraverses(this.model, this.survey);
    return this.traverseOf;
  }

  setExaggeration(e) {
    if (!(typeof e === 'number' && e > 0 && e <= MAX_EXAGGERATION)) {
      throw new Error(`setView: exaggeration ${JSON.stringify(e)} is not a number above 0 and up to ${MAX_EXAGGERATION}`);
    }
    this.view.exaggeration = e;
    this.view.update();
    this.syncMenu();
    this.invalidate();
  }

  // The next (or with back the previous) exaggeration of the menu's list.
  stepExaggeration(back = false) {
    const e = this.view.exaggeration, list = EXAGGERATIONS;
    const next = back ? [...list].reverse().find((x) => x < e) ?? list[list.length - 1] : list.find((x) => x > e) ?? list[0];
    this.setExaggeration(next);
  }

  setLayer(layer, on) {
    if (!LAYERS.includes(layer)) throw new Error(`show: unknown layer ${JSON.stringify(layer)}`);
    this.layers[layer] = !!on;
    this.applyLayers();
    if (layer === 'labels' && on && this.model) this.needNames();
    if (layer === 'gridPoints' && this.model) this.setMarkers();
    this.invalidate();
  }

  // A layer switched by its key, said in a note.
  toggleLayer(layer) {
    const on = !this.layers[layer];
    this.setLayer(layer, on);
    this.note(`${LAYER_WORDS[layer] || layer} ${on ? 'on' : 'off'}`);
  }

  applyLayers() {
    if (this.layers.terrain) this.terrain();
    this.scene.setLayers(this.layers);
    for (const kind of Object.keys(TUBE_LAYERS)) if (this.layers[kind]) this.needTubes(kind);
    this.syncMenu();
  }

  // The 3D walls of a layer, fetched and decoded by the worker the first time the layer is shown
  // for the survey on screen: a promise of their counts once the scene has them, null when they
  // belong to a survey no longer shown.
  needTubes(kind) {
    const model = this.model;
    // The 2D canvas draws the outlines only.
    if (!model || !this.scene.setTubes) return Promise.resolve(null);
    const had = this.tubesFor && this.tubesFor[kind];
    if (had && had.model === model) return had.ready;
    const url = new URL(TUBE_LAYERS[kind], location.href).href;
    const ready = this.call('walls', { url }).then((w) => {
      if (this.model !== model || w.stations !== model.stations || w.legs !== model.legs) return null;
      this.scene.setTubes(kind, w);
      this.invalidate();
      return { vertices: w.vertices, triangles: w.triangles };
    }, (err) => {
      if (this.model === model) this.note(`${LAYER_WORDS[kind] || kind}: ${err.message}`);
      return null;
    });
    this.tubesFor = { ...this.tubesFor, [kind]: { model, ready } };
    return ready;
  }

  invalidate() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.drawFrame();
    });
  }

  // One frame, timed until the GPU is done; moving or still as motion.js tells, or as forced.
  drawFrame(force) {
    if (this.spinning) {
      const now = performance.now();
      this.view.azimuth += ((now - (this.spinAt ?? now)) / 1000) * 20;
      this.spinAt = now;
      this.view.update();
      this.invalidate();
    }
    const m = this.motion;
    if (force === 'still') m.still(this.view);
    else if (force === 'moving') m.moved();
    const moving = force ? force === 'moving' : m.moving(this.view, this.spinning);
    const coarse = moving && m.coarse(this.model, this.scene);
    const t0 = performance.now();
    this.scene.sizes = markSizes(this.view.scale, this.spacing);
    this.scene.draw(this.view, this.ratio, coarse);
    this.overlay.draw(this);
    this.scene.finish();
    m.record(moving, performance.now() - t0);
  }

  spin(on = !this.spinning) {
    this.spinning = on && this.turns;
    this.spinAt = performance.now();
    this.invalidate();
  }

  // The worker, started on first use; calls answer in the order of their replies.
  call(type, message = {}, transfer = []) {
    if (!this.worker) {
      this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
      this.worker.onmessage = (e) => {
        const { id, result, error } = e.data, c = this.calls.get(id);
        this.calls.delete(id);
        if (c) error ? c.reject(new Error(error)) : c.resolve(result);
      };
    }
    const id = ++this.callId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      this.worker.postMessage({ ...message, id, type }, transfer);
    });
  }

  // The worker's copy of the names, or of the legs, of the model shown; sent once per model.
  workerHas(what) {
    const model = this.model, key = `${what}For`;
    if (this[key] !== model) {
      this[key] = model;
      this[`${what}Ready`] = what === 'names'
        ? this.needNames().then(() => {
          const n = this.stationNames;
          return this.call('names', { names: n.all, stations: n.stationOf, separator: this.survey.separator || '.' });
        })
        : (() => {
          const positions = model.positions.slice(), legEnds = model.legEnds.slice(), legFlags = model.legFlags.slice();
          return this.call('graph', { positions, legEnds, legFlags, stations: model.stations },
            [positions.buffer, legEnds.buffer, legFlags.buffer]);
        })();
    }
    return this[`${what}Ready`];
  }

  // Stations with a name that holds the text, case-insensitively, each once under the name that
  // matched, best matches first (rank.js); the first 50.
  async find(text) {
    const model = this.model;
    if (!model || !String(text)) return [];
    await this.workerHas('names');
    const found = await this.call('find', { text: String(text) });
    if (this.model !== model) return [];
    const out = [];
    for (let k = 0; k < found.length; k += 2) {
      const i = found[k], name = this.stationNames.all[found[k + 1]];
      out.push({ index: i, name, survey: this.surveyOfName(name, i) });
    }
    return out;
  }

  // The full name of the survey a station's name lies in: its levels but the last, when the tree
  // has that survey, else the station's own survey.
  surveyOfName(name, i) {
    const names = this.surveyNames, at = name.lastIndexOf(names.sep), prefix = at < 0 ? '' : name.slice(0, at);
    if (prefix && names.find(prefix) > 0) return prefix;
    return names.name(this.model.stationSurvey[i]);
  }

  // Centres the view on a station, zoomed in to about GO_TO_METRES across unless nearer already,
  // and marks it.
  goTo(i) {
    const P = this.model.positions, v = this.view;
    v.center = [P[3 * i], P[3 * i + 1], P[3 * i + 2]];
    v.scale = Math.max(v.scale, Math.min(v.width, v.height) / GO_TO_METRES);
    v.update();
    this.marked = i;
    this.invalidate();
  }

  hiddenStations() {
    return hiddenStations(this.layers);
  }

  // The station drawn nearest to a CSS pixel within a few pixels, or -1.
  pickAt(x, y) {
    if (!this.model) return -1;
    this.pick.build(this.view, this.model, this.hiddenStations());
    return this.pick.nearest(x, y, 6);
  }

  async hover(at) {
    const tip = this.tip;
    const i = at ? this.pickAt(at[0], at[1]) : -1;
    if (i < 0) { tip.hidden = true; return; }
    const names = await this.needNames();
    tip.textContent = names[i] || '(unnamed point)';
    tip.style.left = `${at[0] + 12}px`;
    tip.style.top = `${at[1] + 10}px`;
    tip.hidden = false;
  }

  clickAt(x, y) {
    const i = this.pickAt(x, y);
    if (this.measuring) {
      if (i >= 0) this.measureClick(i);
      return;
    }
    if (i < 0) {
      this.marked = -1;
      this.invalidate();
      const t = this.mode === 'error' ? this.traverseAt(x, y) : -1;
      if (t >= 0) this.showTraverse(t); else this.hideInfo();
      return;
    }
    this.marked = i;
    this.invalidate();
    this.showStation(i);
  }

  async stationFacts(i) {
    const names = await this.needNames();
    const f = stationFacts(this.model, this.survey, names, i, this.stationNames.of(i));
    const P = this.model.positions, e = this.survey.highestEntrance, mm = (v) => +v.toFixed(3);
    const ground = this.terrain(), below = ground && ground.depthBelow(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
    f.belowSurface = below === null || below === undefined ? null : mm(below);
    f.belowEntrance = e ? mm(e.z - this.model.origin[2] - P[3 * i + 2]) : null;
    return f;
  }

  // The traverse of the leg drawn nearest to a CSS pixel, or -1.
  traverseAt(x, y) {
    const l = pickLeg(this.view, this.model, hiddenLegs(this.layers), x, y, 4);
    return l < 0 ? -1 : this.legTraverse()[l];
  }

  showTraverse(t) {
    const tr = this.survey.traverses[t];
    const body = this.info.querySelector('.body');
    body.replaceChildren();
    const tab = el('table');
    const row = (k, v) => tab.append(el('tr', [el('th', k), el('td', v)]));
    row('survey', this.surveyNames.name(tr.survey) || '(top level)');
    row('legs', String(tr.legs));
    row('length', `${tr.length.toFixed(2)} m`);
    row('E', `${tr.E.toFixed(2)} m`);
    row('H', `${tr.H.toFixed(2)} m`);
    row('V', `${tr.V.toFixed(2)} m`);
    row('E/√legs', tr.perLeg === null ? '—' : `${tr.perLeg.toFixed(2)} m`);
    body.append(el('h2', 'traverse'), tab);
    this.info.hidden = false;
    this.info.dataset.traverse = String(t);
  }

  async showStation(i) {
    const model = this.model, f = await this.stationFacts(i);
    if (this.model !== model) return;
    const body = this.info.querySelector('.body');
    body.replaceChildren();
    const h = el('h2', f.name || '(unnamed point)');
    const t = el('table');
    const row = (k, v) => t.append(el('tr', [el('th', k), el('td', v)]));
    if (f.names.length > 1) row('also', f.names.slice(1).join(', '));
    if (f.survey) row('survey', f.survey);
    row('x y z', f.coordinates.map((v) => v.toFixed(2)).join('  ') + (this.survey.cs ? `  (${this.survey.cs})` : ''));
    row('flags', f.flags.join(', ') || 'none');
    row('dates', f.dates.join(', ') || 'none');
    if (f.belowSurface !== null) row('below the surface', `${f.belowSurface.toFixed(2)} m`);
    if (f.belowEntrance !== null) row('below the highest entrance', `${f.belowEntrance.toFixed(2)} m`);
    body.append(h, t);
    if (f.legs.length) {
      const legs = el('table', [el('tr', ['leg to', 'length', 'bearing', 'gradient', ''].map((x) => el('th', x)))]);
      for (const l of f.legs) {
        legs.append(el('tr', [el('td', l.to || '(unnamed point)'), el('td', `${l.length.toFixed(2)} m`, 'n'),
          el('td', l.bearing === null ? '—' : `${l.bearing.toFixed(1)}°`, 'n'), el('td', `${l.gradient.toFixed(1)}°`, 'n'),
          el('td', l.flags.join(', '))]));
      }
      body.append(legs);
    }
    this.info.hidden = false;
  }

  hideInfo() {
    if (this.info) { this.info.hidden = true; delete this.info.dataset.traverse; }
  }

  startMeasure() {
    if (!this.model) return;
    this.measuring = true;
    this.measured = { a: -1, b: -1, path: null, result: null };
    this.hideInfo();
    this.showNotice('');
    this.setHint('measuring: click the first station (Esc stops)');
    this.invalidate();
  }

  setHint(text) {
    this.hint = text;
    this.invalidate();
  }

  async measureClick(i) {
    const m = this.measured;
    if (m.a < 0) {
      m.a = i;
      this.setHint('measuring: click the second station');
      this.invalidate();
      return;
    }
    this.measuring = false;
    this.setHint('measuring: finding the path along the legs…');
    const result = await this.measureBetween(m.a, i);
    this.setHint('');
    if (result) this.showMeasure(result);
  }

  // The figures from a to b and the shortest path along the legs, drawn highlighted.
  async measureBetween(a, b) {
    const model = this.model, names = await this.needNames();
    this.measured = { a, b, path: null, result: null };
    this.invalidate();
    const straight = straightFigures(model, a, b);
    await this.workerHas('graph');
    const path = await this.call('path', { a, b, skip: pathSkip(this.layers) });
    if (this.model !== model) return null;
    const result = {
      from: names[a], to: names[b], ...straight,
      path: path ? { length: path.length, legs: path.legs.length, stations: Array.from(path.stations, (s) => names[s]) } : null,
    };
    this.measured = { a, b, path, result };
    this.invalidate();
    return result;
  }

  showMeasure(r) {
    const body = this.info.querySelector('.body');
    body.replaceChildren();
    const t = el('table');
    const row = (k, v) => t.append(el('tr', [el('th', k), el('td', v)]));
    row('from', r.from || '(unnamed point)');
    row('to', r.to || '(unnamed point)');
    row('distance', `${r.distance.toFixed(2)} m`);
    row('horizontal', `${r.horizontal.toFixed(2)} m`);
    row('vertical', `${r.vertical >= 0 ? '+' : ''}${r.vertical.toFixed(2)} m`);
    row('bearing', r.bearing === null ? '—' : `${r.bearing.toFixed(1)}°`);
    row('gradient', `${r.gradient.toFixed(1)}°`);
    row('along the legs', r.path ? `${r.path.length.toFixed(2)} m in ${r.path.legs} leg${r.path.legs === 1 ? '' : 's'}`
      : 'no path joins them');
    body.append(el('h2', 'measure'), t);
    this.info.hidden = false;
  }

  escape() {
    if (this.measuring || this.measured) { this.measuring = false; this.measured = null; this.setHint(''); }
    this.menu.open = false;
    this.closeSearch();
    this.hideInfo();
    this.invalidate();
  }

  openSearch() {
    this.searchBox.hidden = false;
    const input = this.searchBox.querySelector('input');
    input.focus();
    input.select();
    if (this.model) this.workerHas('names');
  }

  closeSearch() {
    this.searchBox.hidden = true;
    if (document.activeElement === this.searchBox.querySelector('input')) this.canvas.focus();
  }

  // A search result chosen: the list closes and the view goes to the station.
  choose(found) {
    this.closeSearch();
    this.goTo(found.index);
  }

  async runSearch(text) {
    const seq = ++this.searchSeq;
    const found = await this.find(text);
    if (seq !== this.searchSeq) return;
    const list = this.searchBox.querySelector('.results');
    list.replaceChildren();
    this.searchFound = found;
    this.searchSelected = found.length ? 0 : -1;
    found.forEach((f, k) => {
      const li = el('li', [el('span', f.name), el('span', f.survey, 'survey')]);
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', String(k === 0));
      li.addEventListener('click', () => this.choose(f));
      list.append(li);
    });
    if (!found.length && text) list.append(el('li', 'no station has that in its name', 'empty'));
  }

  bindTools() {
    this.tip = document.getElementById('tip');
    this.noteBox = document.getElementById('note');
    this.info = document.getElementById('info');
    this.info.querySelector('.close').addEventListener('click', () => { this.hideInfo(); this.measured = null; this.invalidate(); });
    this.notice = document.getElementById('notice');
    this.notice.querySelector('.close').addEventListener('click', () => this.showNotice(''));
    this.searchBox = document.getElementById('search');
    this.searchSeq = 0;
    const input = this.searchBox.querySelector('input');
    input.addEventListener('input', () => this.runSearch(input.value));
    input.addEventListener('keydown', (e) => {
      const items = this.searchBox.querySelectorAll('.results li[role="option"]');
      if (e.key === 'Escape') { this.closeSearch(); e.preventDefault(); return; }
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        if (!items.length) return;
        this.searchSelected = (this.searchSelected + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length;
        items.forEach((li, k) => li.setAttribute('aria-selected', String(k === this.searchSelected)));
        items[this.searchSelected].scrollIntoView({ block: 'nearest' });
        e.preventDefault();
      } else if (e.key === 'Enter') {
        const f = this.searchFound && this.searchFound[this.searchSelected];
        if (f) this.choose(f);
        e.preventDefault();
      }
    });
    this.menu.querySelector('[data-fit="all"]').addEventListener('click', () => this.fit(true));
    for (const b of this.menu.querySelectorAll('.export button')) {
      b.addEventListener('click', () => this.exportView(b.dataset.format, +(b.dataset.scale || 1)).catch((e) => this.showNotice(e.message)));
    }
    // Dropping a file opens it.
    const body = document.body;
    window.addEventListener('dragover', (e) => {
      if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      body.classList.add('dropping');
    });
    window.addEventListener('dragleave', (e) => { if (!e.relatedTarget) body.classList.remove('dropping'); });
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      body.classList.remove('dropping');
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) this.openFile(file);
    });
  }

  showNotice(text) {
    this.notice.querySelector('.text').textContent = text || '';
    this.notice.hidden = !text;
  }

  // Sends a dropped file to the server and shows it; a file that cannot be read leaves the survey
  // on screen and says why. Resolves to { ok, error }.
  async openFile(file) {
    const name = file.name || 'dropped file';
    const fail = (why) => {
      this.showNotice(`${why}. The survey on screen stays.`);
      return { ok: false, error: why };
    };
    if (file.size > DROP_LIMIT) return fail(`${name} is larger than 2 GiB, the most the viewer opens`);
    this.showNotice(`opening ${name}…`);
    let response;
    this.reloading = true;
    try {
      response = await fetch('api/open', {
        method: 'POST', body: file, cache: 'no-store',
        headers: { 'Content-Type': 'application/octet-stream', 'X-Vorda-Name': encodeURIComponent(name) },
      });
      if (!response.ok) {
        let why = `${name}: the viewer answered ${response.status}`;
        if (response.status === 413) why = `${name} is larger than 2 GiB, the most the viewer opens`;
        try { why = (await response.json()).error || why; } catch {}
        return fail(why);
      }
      const survey = await response.json();
      this.newReady();
      await this.load(survey);
      this.showNotice('');
      this.generation = await fetchGeneration();
    } catch (e) {
      return fail(`${name}: ${e.message}`);
    } finally {
      this.reloading = false;
    }
    this.showNotice('');
    return { ok: true, error: null };
  }

  async exportView(format, scale = 1) {
    if (!this.model) throw new Error('no survey to save');
    const base = baseName(this);
    let blob, width, height, name;
    if (format === 'png') {
      if (![1, 2, 4].includes(scale)) throw new Error(`export: scale ${scale} is not 1, 2 or 4`);
      ({ blob, width, height } = await pngOf(this, scale));
      name = `${base}${scale > 1 ? `-${scale}x` : ''}.png`;
    } else if (format === 'svg') {
      blob = svgOf(this);
      ({ width, height } = this.view);
      name = `${base}.svg`;
    } else {
      throw new Error(`export: unknown format ${JSON.stringify(format)}`);
    }
    download(blob, name);
    return { name, type: blob.type, size: blob.size, width, height };
  }

  // The survey tree: each survey with its length and station count; a click isolates it, a
  // double click fits the view to it. Children are built when first opened.
  buildTree() {
    const panel = document.getElementById('surveys'), box = panel.querySelector('.tree');
    const surveys = this.survey.surveys || [];
    box.replaceChildren();
    this.treeRows = new Map();
    if (!surveys.length) { panel.hidden = true; return; }
    panel.hidden = false;
    const children = surveys.map(() => []);
    surveys.forEach((s, i) => { if (s.parent >= 0) children[s.parent].push(i); });
    const node = (i, depth) => {
      const s = surveys[i], li = el('li');
      li.setAttribute('role', 'treeitem');
      const twist = el('span', children[i].length ? '▸' : '', 'twist');
      const label = i === 0 ? (this.survey.title || 'all') : s.label;
      const row = el('div', [twist, el('span', label, 'label'),
        el('span', `${formatMetres(s.figures.length || 0)} · ${s.stations} st.`, 'figures')], 'row');
      // Rows are made only when their parent opens, so only their full names are built.
      row.dataset.survey = this.surveyNames.name(i);
      row.title = row.dataset.survey || 'the whole survey';
      this.treeRows.set(i, row);
      li.append(row);
      let list = null;
      const open = (on) => {
        if (!children[i].length) return;
        if (on && !list) { list = el('ul'); children[i].forEach((c) => list.append(node(c, depth + 1))); li.append(list); }
        if (list) list.hidden = !on;
        twist.textContent = on ? '▾' : '▸';
        li.setAttribute('aria-expanded', String(on));
      };
      twist.addEventListener('click', (e) => { e.stopPropagation(); open(!list || list.hidden); });
      row.addEventListener('click', () => this.isolate(i));
      row.addEventListener('dblclick', () => this.fitSurvey(i));
      // The whole survey is open, and so is a survey that is all its parent holds, down to
      // TREE_OPEN_DEPTH levels: a file may nest thousands.
      if (i === 0 || (depth < TREE_OPEN_DEPTH && s.parent >= 0 && children[s.parent].length === 1)) open(true);
      return li;
    };
    const top = el('ul');
    top.append(node(0, 0));
    box.append(top);
    panel.open = surveys.length > 1 && panel.dataset.closedByUser !== '1';
    // Open at start only when it covers little of the cave; a click on it, or V, opens it.
    const r = panel.getBoundingClientRect();
    if (panel.open && r.width * r.height > TREE_SHARE * innerWidth * innerHeight) panel.open = false;
  }

  // Fades every survey but s and its subsurveys; s = 0 (the whole survey) fades none.
  isolate(s) {
    const surveys = this.survey.surveys || [];
    this.isolated = s > 0 && s < surveys.length ? s : 0;
    this.isolation = this.isolated ? subtree(surveys, this.isolated) : null;
    this.recolour();
    for (const [i, row] of this.treeRows || []) row.classList.toggle('isolated', this.isolated !== 0 && i === this.isolated);
    this.invalidate();
  }

  fitSurvey(s) {
    const surveys = this.survey.surveys || [];
    if (s <= 0) { this.fit(); return; }
    const pts = subtreePoints(this.model, subtree(surveys, s));
    if (pts.length) this.view.fitPoints(pts);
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
      label.append(radio, ` ${MODE_NAMES[mode] || mode} `, key);
      modes.append(label);
    });
    const ex = menu.querySelector('.exaggeration select');
    for (const e of EXAGGERATIONS) ex.append(new Option(`×${e}`, String(e)));
    ex.addEventListener('change', () => this.setExaggeration(+ex.value));
    this.syncMenu();
  }

  syncMenu() {
    if (!this.menu) return;
    for (const box of this.menu.querySelectorAll('.layers input')) box.checked = this.layers[box.name];
    for (const r of this.menu.querySelectorAll('.modes input')) r.checked = r.value === this.mode;
    const ex = this.menu.querySelector('.exaggeration select'), e = String(this.view.exaggeration);
    if (ex && ![...ex.options].some((o) => o.value === e)) ex.append(new Option(`×${e}`, e));
    if (ex) ex.value = e;
  }
}

function el(tag, content, className) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (Array.isArray(content)) e.append(...content);
  else if (content !== undefined) e.textContent = content;
  return e;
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
    const f = s.figures || {}, st = s.status || {}, r = app.scene;
    return {
      title: s.title,
      renderer: { kind: r.kind, device: r.device, software: r.kind !== 'webgl2' || /swiftshader|llvmpipe|softpipe|software/i.test(r.device) },
      items: { ...s.items },
      figures: { length: f.length, splayLength: f.splayLength, surfaceLength: f.surfaceLength,
        duplicateLength: f.duplicateLength, zMin: f.zMin, zMax: f.zMax },
      complete: st.complete !== false,
      stoppedAt: st.complete === false ? st.stoppedAt : null,
      error: st.complete === false ? st.error : null,
      line: st.complete === false ? st.line ?? null : null,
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
  legend(mode) { return app.legend(mode); },
  show(layer, on = true) { app.setLayer(layer, on); },
  walls(kind = 'walls') {
    if (!(kind in TUBE_LAYERS)) throw new Error(`walls: unknown layer ${JSON.stringify(kind)}`);
    const had = app.tubesFor && app.tubesFor[kind];
    return had && had.model === app.model ? had.ready : Promise.resolve(null);
  },
  async find(text) {
    return (await app.find(text)).map(({ name, survey }) => ({ name, survey }));
  },
  async station(name) {
    if (!app.model) return null;
    const i = await app.stationIndex(name);
    return i === undefined ? null : app.stationFacts(i);
  },
  async goTo(name) {
    if (!app.model) return false;
    const i = await app.stationIndex(name);
    if (i === undefined) return false;
    app.goTo(i);
    return true;
  },
  async measure(a, b) {
    if (!app.model) return null;
    const [i, j] = [await app.stationIndex(a), await app.stationIndex(b)];
    if (i === undefined || j === undefined) return null;
    const r = await app.measureBetween(i, j);
    if (r) app.showMeasure(r);
    return r;
  },
  isolate(name) {
    if (!app.survey) return;
    const s = app.surveyNames.find(name);
    if (s < 0) throw new Error(`isolate: no survey ${JSON.stringify(name)}`);
    app.isolate(s);
  },
  fitSurvey(name) {
    const s = app.surveyNames.find(name);
    if (s < 0) throw new Error(`fitSurvey: no survey ${JSON.stringify(name)}`);
    app.fitSurvey(s);
    return app.viewState();
  },
  async stationAt(x, y) {
    const i = app.pickAt(x, y);
    return i < 0 ? null : (await app.needNames())[i] || '';
  },
  export(format, scale = 1) { return app.exportView(format, scale); },
  // One frame drawn now, still unless { moving: true }; its milliseconds.
  render({ moving = false } = {}) {
    app.drawFrame(moving ? 'moving' : 'still');
    return app.motion.last[moving ? 'moving' : 'still'];
  },
  frames() {
    const m = app.motion;
    return { state: m.state, moving: m.last.moving, still: m.last.still, coarse: m.segments, drawn: m.frames };
  },
};

app.load().then(() => app.watch());
