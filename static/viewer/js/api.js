// window.vorda, the page's interface for scripts and tests (docs/scripting.md).
import { TUBE_LAYERS } from './tubes.js';
import { needNames, stationIndex } from './load.js';
import { facts } from './info.js';
import { exportView } from './export.js';

export function scriptingInterface(app) {
  return {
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
      const i = await stationIndex(app, name);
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
      // The walls layer is drawn once both its tubes and the cross-sections' outlines are in.
      const outlines = kind === 'walls' && app.layers.walls ? app.crossSections() : null;
      return outlines ? outlines.then(() => app.tubesShown(kind)) : app.tubesShown(kind);
    },
    async find(text) {
      return (await app.search.find(text)).map(({ name, survey }) => ({ name, survey }));
    },
    async station(name) {
      if (!app.model) return null;
      const i = await stationIndex(app, name);
      return i === undefined ? null : facts(app, i);
    },
    async goTo(name) {
      if (!app.model) return false;
      const i = await stationIndex(app, name);
      if (i === undefined) return false;
      app.goTo(i);
      return true;
    },
    async measure(a, b) {
      if (!app.model) return null;
      const [i, j] = [await stationIndex(app, a), await stationIndex(app, b)];
      if (i === undefined || j === undefined) return null;
      const r = await app.measure.between(i, j);
      if (r) app.info.showMeasure(r);
      return r;
    },
    isolate(name) {
      if (!app.survey) return;
      const s = app.surveyNames.find(name);
      if (s < 0) throw new Error(`isolate: no survey ${JSON.stringify(name)}`);
      app.tree.isolate(s);
    },
    fitSurvey(name) {
      if (!app.survey) return null;
      const s = app.surveyNames.find(name);
      if (s < 0) throw new Error(`fitSurvey: no survey ${JSON.stringify(name)}`);
      app.tree.fitSurvey(s);
      return app.viewState();
    },
    async stationAt(x, y) {
      const i = app.pickAt(x, y);
      return i < 0 ? null : (await needNames(app)).name(i);
    },
    export(format, scale = 1) { return exportView(app, format, scale); },
    // One frame drawn now, still unless { moving: true }, every leg with { exact: true }; its
    // milliseconds.
    render({ moving = false, exact = false } = {}) {
      app.drawFrame(moving ? 'moving' : exact ? 'exact' : 'still');
      return app.motion.last[moving ? 'moving' : 'still'];
    },
    frames() {
      const m = app.motion;
      return { state: m.state, moving: m.last.moving, still: m.last.still, coarse: m.coarseSegments(),
        reduced: app.reducedSegments ?? null, inView: app.reducedSegments == null ? null : app.scene.reducedDrawn ?? null,
        drawn: { ...m.drawn }, pictures: app.still.pictures(),
        idle: m.state === 'still' && !app.pending && !app.still.making() && !m.making(app.model, app.scene) };
    },
  };
}
