// The viewer's entry: makes the page (app.js), exposes window.vorda for scripts and tests, loads
// the survey and then watches its file for changes.
import { App } from './app.js';
import { scriptingInterface } from './api.js';
import { load } from './load.js';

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

window.vorda = scriptingInterface(app);

load(app).then(() => app.watch.start());
