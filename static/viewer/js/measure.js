// Measuring between two stations (M, then two clicks, or a script): the straight figures and the
// shortest way along the legs, found by the worker and drawn highlighted.
import { straightFigures, pathSkip } from './tools.js';
import { needNames } from './load.js';

export class Measure {
  constructor(app) {
    this.app = app;
    this.measured = null;    // { a, b, path, result } while or after measuring
    this.measuring = false;  // waiting for clicks
  }

  // A new survey shown: nothing measured on it.
  reset() {
    this.measured = null;
    this.measuring = false;
  }

  // The measurement's marks gone (its panel closed); clicks still measure.
  forget() {
    this.measured = null;
  }

  // Escape: measuring ends and its marks go.
  stop() {
    if (this.measuring || this.measured) {
      this.reset();
      this.app.setHint('');
    }
  }

  start() {
    const app = this.app;
    if (!app.model) return;
    this.measuring = true;
    this.measured = { a: -1, b: -1, path: null, result: null };
    app.info.hide();
    app.showNotice('');
    app.setHint('measuring: click the first station (Esc stops)');
    app.invalidate();
  }

  async click(i) {
    const app = this.app, m = this.measured;
    if (m.a < 0) {
      m.a = i;
      app.setHint('measuring: click the second station');
      app.invalidate();
      return;
    }
    this.measuring = false;
    app.setHint('measuring: finding the path along the legs…');
    let result = null;
    try {
      result = await this.between(m.a, i);
    } catch (e) {
      app.note(`measuring: ${e.message}`);
    }
    app.setHint('');
    if (result) app.info.showMeasure(result);
  }

  // The figures from a to b and the shortest path along the legs, drawn highlighted.
  async between(a, b) {
    const app = this.app, model = app.model, names = await needNames(app);
    this.measured = { a, b, path: null, result: null };
    app.invalidate();
    const straight = straightFigures(model, a, b);
    let path;
    try {
      await this.graphInWorker();
      path = await app.calls.call('path', { a, b, skip: pathSkip(app.layers) });
    } catch (e) {
      // Nothing half-measured stays drawn.
      if (app.model === model) this.measured = null;
      app.invalidate();
      throw e;
    }
    if (app.model !== model) return null;
    const result = {
      from: names.name(a), to: names.name(b), ...straight,
      path: path ? { length: path.length, legs: path.legs.length, stations: Array.from(path.stations, (s) => names.name(s)) } : null,
    };
    this.measured = { a, b, path, result };
    app.invalidate();
    return result;
  }

  // The legs of the model shown, in the worker: the page's own arrays where their memory is shared
  // (payload.js), else copies handed over.
  graphInWorker() {
    const model = this.app.model;
    return this.app.calls.has('graph', model, () => {
      const shared = model.positions.buffer instanceof ArrayBuffer ? null : model.positions.buffer;
      const copy = (a) => (shared ? a : a.slice());
      const positions = copy(model.positions), legEnds = copy(model.legEnds), legFlags = copy(model.legFlags);
      return this.app.calls.call('graph', { positions, legEnds, legFlags, stations: model.stations },
        shared ? [] : [positions.buffer, legEnds.buffer, legFlags.buffer]);
    });
  }
}
