// Reload polling: the file's generation, asked about once a second; a change reloads the survey
// and keeps the view.
import { fetchGeneration } from './payload.js';
import { load } from './load.js';

export class Watch {
  constructor(app) {
    this.app = app;
    this.generation = null;
    this.reloading = false;   // a reload, or a dropped file's opening, is under way
  }

  start() {
    const app = this.app;
    const tick = async () => {
      const g = await fetchGeneration();
      if (g !== null) {
        if (this.generation !== null && g !== this.generation && !this.reloading) {
          this.reloading = true;
          app.newReady();
          try { await load(app); } finally { this.reloading = false; }
        }
        this.generation = g;
      }
      setTimeout(tick, 1000);
    };
    tick();
  }

  // The generation of the file now shown, after it was replaced by other means (a drop).
  async resync() {
    this.generation = await fetchGeneration();
  }
}
