// The page's state: the survey shown, the view, its colours and layers, and the drawing of a
// frame on demand. The jobs around it are modules of their own (load, watch, search, measure,
// info, tree, menu, drop, export), each reached from here.
import { View, EXAGGERATIONS, MAX_EXAGGERATION } from './view.js';
import { Scene, hiddenStations, hiddenLegs } from './scene.js';
import { Canvas2D } from './canvas2d.js';
import { modeOf, colourContext, legendOf } from './modes.js';
import { THEMES } from './colour.js';
import { Overlay } from './overlay.js';
import { bindControls } from './controls.js';
import { PickGrid } from './tools.js';
import { legTraverses } from './measures.js';
import { buildTerrain } from './terrain.js';
import { pickLeg } from './legpick.js';
import { markers, markSizes, meanSpacing, legLength } from './frame.js';
import { TUBE_LAYERS } from './tubes.js';
import { LAYERS, firstLayers, layerWords } from './layers.js';
import { needNames } from './load.js';
import { calls } from './start.js';
import { Watch } from './watch.js';
import { Search } from './search.js';
import { Measure } from './measure.js';
import { InfoPanel } from './info.js';
import { SurveyTree } from './tree.js';
import { Menu } from './menu.js';
import { bindDrop } from './drop.js';
import { Motion } from './motion.js';
import { Still } from './still.js';
import { placeNear } from './dom.js';
import { hasSections, needSections } from './payload.js';

// The width of the surroundings a found station is shown in, metres.
export const GO_TO_METRES = 100;

// How long a note (a layer switched by its key) stays, milliseconds.
export const NOTE_MS = 1500;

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

export class App {
  constructor() {
    this.canvas = document.getElementById('view');
    this.scene = makeRenderer(this.canvas);
    this.overlay = new Overlay(document.body);
    this.view = new View();
    this.mode = 'depth';
    this.layers = firstLayers();
    this.model = null;
    this.survey = null;
    this.names = null;
    this.namesPromise = null;
    this.stationNames = null;
    this.spinning = false;
    this.pending = false;
    this.stale = false;     // a change not yet drawn
    this.pick = new PickGrid();
    this.spacing = { dots: Infinity, markers: Infinity };
    this.marked = -1;        // the station found or clicked, marked with a ring
    this.calls = calls;
    calls.onfail = () => this.invalidate();
    this.motion = new Motion(() => this.invalidate(), (model, budget) => this.still.coarse(model, budget));
    this.still = new Still(() => this.invalidate(), () => this.motion.everyLeg);
    this.watch = new Watch(this);
    this.measure = new Measure(this);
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
    this.menu = new Menu(this);
    this.tip = document.getElementById('tip');
    this.noteBox = document.getElementById('note');
    this.info = new InfoPanel(this);
    this.notice = document.getElementById('notice');
    this.notice.querySelector('.close').addEventListener('click', () => this.showNotice(''));
    this.search = new Search(this);
    this.tree = new SurveyTree(this);
    bindDrop(this);
  }

  // window.vorda.ready: settled when the survey on its way has loaded, or could not.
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

  // Fits the cave (its underground legs and entrances, frame.js) or, with all, every station.
  fit(all = false) {
    if (this.model && this.model.stations) {
      const cave = !all && this.cavePoints;
      this.view.fitPoints(this.model.positions, cave || null);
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

  // A message that stays until closed or replaced ('' closes it).
  showNotice(text) {
    this.notice.querySelector('.text').textContent = text || '';
    this.notice.hidden = !text;
  }

  // A hint at the head of the status line ('' none).
  setHint(text) {
    this.hint = text;
    this.invalidate();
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
      surveyColours: this.surveyColours, isolation: this.tree.isolation,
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
    this.menu?.sync();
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
    this.menu?.sync();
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
    if (layer === 'labels' && on && this.model) needNames(this);
    if (layer === 'gridPoints' && this.model) this.setMarkers();
    this.invalidate();
  }

  // A layer switched by its key, said in a note.
  toggleLayer(layer) {
    const on = !this.layers[layer];
    this.setLayer(layer, on);
    this.note(`${layerWords(layer)} ${on ? 'on' : 'off'}`);
  }

  applyLayers() {
    if (this.layers.terrain) this.terrain();
    if (this.layers.walls) this.crossSections();
    this.scene.setLayers(this.layers);
    for (const kind of Object.keys(TUBE_LAYERS)) if (this.layers[kind]) this.needTubes(kind);
    this.menu?.sync();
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
    const ready = this.calls.call('walls', { url }).then((w) => {
      if (this.model !== model || w.stations !== model.stations || w.legs !== model.legs) return null;
      this.scene.setTubes(kind, w);
      this.invalidate();
      return { vertices: w.vertices, triangles: w.triangles };
    }, (err) => {
      if (this.model === model) this.note(`${layerWords(kind)}: ${err.message}`);
      return null;
    });
    this.tubesFor = { ...this.tubesFor, [kind]: { model, ready } };
    return ready;
  }

  // The cross-sections of the survey shown (the walls in plan and elevation), fetched the first
  // time the walls are shown: a promise that settles once the scene has them or the fetch failed,
  // which the status line then says (`lost`) until they come.
  crossSections() {
    const model = this.model;
    if (!model || hasSections(model, 'crossSections')) return Promise.resolve();
    return needSections(model).then(() => {
      if (this.model !== model) return;
      this.lost = null;
      this.applyLayers();
      this.invalidate();
    }, (e) => {
      if (this.model !== model) return;
      this.lost = { model, text: `no walls in plan and elevation: ${e.message}` };
      this.invalidate();
    });
  }

  // The walls of a layer as needTubes left them for the survey shown, or null.
  tubesShown(kind) {
    const had = this.tubesFor && this.tubesFor[kind];
    return had && had.model === this.model ? had.ready : Promise.resolve(null);
  }

  // A frame at the next animation frame, unless one is drawn before it (the first frame of a
  // survey, a script's render()) and nothing changes after that.
  invalidate() {
    this.stale = true;
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      if (this.stale) this.drawFrame();
    });
  }

  // One frame, timed until the GPU is done; moving or still as motion.js tells, or as forced
  // ('exact': still, every leg drawn).
  drawFrame(force) {
    this.stale = false;
    if (this.spinning) {
      const now = performance.now();
      this.view.azimuth += ((now - (this.spinAt ?? now)) / 1000) * 20;
      this.spinAt = now;
      this.view.update();
      this.invalidate();
    }
    const m = this.motion;
    if (force === 'still' || force === 'exact') m.still(this.view);
    else if (force === 'moving') m.moved();
    const moving = force ? force === 'moving' : m.moving(this.view, this.spinning);
    // A slow still frame waits for its reduced picture on its way: made, it asks for a frame.
    if (!force && !moving && this.still.waits(this.view, this.ratio, this.scene)) {
      this.overlay.draw(this);
      return;
    }
    const coarse = moving && m.coarse(this.model, this.scene);
    const reduced = !moving && force !== 'exact' && this.still.use(this.view, this.ratio, this.scene);
    const t0 = performance.now();
    this.scene.sizes = markSizes(this.view.scale, this.spacing);
    this.scene.draw(this.view, this.ratio, coarse, reduced);
    this.overlay.draw(this);
    this.scene.finish();
    const ms = performance.now() - t0;
    m.record(moving, ms, coarse, Boolean(reduced));
    if (!moving) {
      // This frame's time may be the first to want a reduced picture: it is asked for now.
      this.still.use(this.view, this.ratio, this.scene);
      this.reducedSegments = this.still.segments(reduced);
    }
    if (!moving) m.refine(this.model, this.scene);
  }

  spin(on = !this.spinning) {
    this.spinning = on && this.turns;
    this.spinAt = performance.now();
    this.invalidate();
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

  // The station drawn nearest to a CSS pixel within a few pixels, or -1.
  pickAt(x, y) {
    if (!this.model) return -1;
    this.pick.build(this.view, this.model, hiddenStations(this.layers));
    return this.pick.nearest(x, y, 6);
  }

  // The traverse of the leg drawn nearest to a CSS pixel, or -1.
  traverseAt(x, y) {
    const l = pickLeg(this.view, this.model, hiddenLegs(this.layers), x, y, 4);
    return l < 0 ? -1 : this.legTraverse()[l];
  }

  async hover(at) {
    const tip = this.tip;
    const i = at ? this.pickAt(at[0], at[1]) : -1;
    if (i < 0) { tip.hidden = true; return; }
    const names = await needNames(this);
    tip.textContent = names.name(i) || '(unnamed point)';
    placeNear(tip, at, [12, 10]);
  }

  clickAt(x, y) {
    const i = this.pickAt(x, y);
    if (this.measure.measuring) {
      if (i >= 0) this.measure.click(i);
      return;
    }
    if (i < 0) {
      this.marked = -1;
      this.invalidate();
      const t = this.mode === 'error' ? this.traverseAt(x, y) : -1;
      if (t >= 0) this.info.showTraverse(t); else this.info.hide();
      return;
    }
    this.marked = i;
    this.invalidate();
    this.info.showStation(i);
  }

  // Escape closes every panel and ends measuring.
  escape() {
    this.measure.stop();
    this.menu.open = false;
    this.search.close();
    this.info.hide();
    this.invalidate();
  }
}
