// Loading a survey into the page: its description and model from the server, the state of the
// survey shown before reset, and the view kept or fitted; its names when they are first needed.
import { loadSurvey, loadModel, loadNames, loadOtherNames } from './payload.js';
import { rangesOf, surveyColoursOf } from './modes.js';
import { StationNames } from './names.js';
import { gridPoints, cavePoints } from './frame.js';
import { surveyNamesOf } from './surveys.js';
import { takeFirst } from './start.js';

// Loads (or reloads) the survey; keeps the view when there was one already. With the survey's
// description given (a dropped file), only the model is fetched and the view fitted to it.
export async function load(app, given) {
  const keep = app.model && !given ? app.viewState() : null;
  let data;
  // The programs of the first frame compile while the payloads come.
  if (!app.model) app.scene.prepare?.();
  try {
    data = given ? { survey: given, model: await loadModel('', app.calls) } : await (takeFirst() || loadSurvey('', app.calls));
  } catch (e) {
    app.overlay.showBanner(`The survey could not be loaded: ${e.message}`);
    app.rejectReady(e);
    app.newReady();
    return;
  }
  const { survey, model } = data;
  app.survey = survey;
  app.model = model;
  app.names = null;
  app.stationNames = null;
  app.namesPromise = null;
  app.surveyNames = surveyNamesOf(survey);
  app.marked = -1;
  app.measure.reset();
  app.tree.reset();
  app.ground = undefined;
  app.traverseOf = null;
  app.info.hide();
  app.gridPoints = gridPoints(model);
  app.cavePoints = cavePoints(model, app.gridPoints);
  app.scene.load(model);
  app.ranges = rangesOf(model, app.cavePoints);
  app.surveyColours = surveyColoursOf(model, survey);
  app.setMarkers();
  const o = model.origin;
  app.box = survey.bbox ? [survey.bbox.min.map((v, i) => v - o[i]), survey.bbox.max.map((v, i) => v - o[i])] : null;
  const v = app.view;
  if (app.box) {
    v.middle = [0, 1, 2].map((i) => (app.box[0][i] + app.box[1][i]) / 2);
    v.radius = Math.hypot(...[0, 1, 2].map((i) => app.box[1][i] - app.box[0][i])) / 2;
  }
  app.fitted = null;
  if (keep) {
    app.setViewState(keep);
  } else {
    // Each survey opened gets its own first view: north-up plan, or its extended elevation.
    v.azimuth = 0;
    v.tilt = survey.extendedElevation ? 0 : 90;
    v.perspective = false;
    app.fit();
  }
  const st = survey.status || {};
  const empty = Object.values(survey.items || {}).every((n) => n === 0);
  app.overlay.showBanner(st.complete === false
    ? `Reading stopped at ${st.summary || `item ${st.stoppedAt}: ${st.error}`}. Showing what was read before it.`
    : empty ? `${(survey.file || '').split('/').pop() || 'The file'} holds no survey data: there is nothing to show.` : '');
  document.title = survey.title ? `${survey.title} — vorda` : 'vorda';
  app.applyLayers();
  app.recolour();
  app.overlay.setLegend(app);
  app.tree.build();
  if (app.layers.labels) needNames(app);
  app.motion.reset();
  app.still.reset(model);
  app.drawFrame('still');
  app.resolveReady();
  // A slow first frame: the legs of moving frames are made once the page is idle (scripts waiting
  // for ready and input come first) rather than at the first move.
  whenIdle(() => { if (app.model === model) app.motion.coarse(model, app.scene); });
}

// The names of the survey shown (api/names, and the further names of api/other-names), fetched
// once per survey: a promise of its StationNames.
export function needNames(app) {
  if (app.names) return Promise.resolve(app.names);
  if (!app.namesPromise) {
    const model = app.model;
    app.namesPromise = Promise.all([loadNames(), loadOtherNames()]).then(([names, others]) => {
      if (app.model !== model) return needNames(app);
      app.stationNames = new StationNames(names, others, app.surveyNames);
      app.names = app.stationNames;
      app.labelCut = app.stationNames.commonPrefix();
      app.invalidate();
      return app.names;
    });
  }
  return app.namesPromise;
}

// The station of any of its names, or undefined.
export async function stationIndex(app, name) {
  await needNames(app);
  return app.stationNames.station(name);
}

// Runs job when the page is next idle (at the latest after a second).
function whenIdle(job) {
  if (globalThis.requestIdleCallback) requestIdleCallback(job, { timeout: 1000 }); else setTimeout(job, 0);
}
