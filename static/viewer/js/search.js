// Finding a station by any part of any of its names (Ctrl+F or /): the search box, its list of
// results, and the worker's name index behind it (worker.js, ranked by rank.js).
import { needNames } from './load.js';
import { el } from './dom.js';

export class Search {
  constructor(app) {
    this.app = app;
    this.box = document.getElementById('search');
    this.seq = 0;
    this.found = null;
    this.selected = -1;
    const input = this.box.querySelector('input');
    input.addEventListener('input', () => this.run(input.value));
    input.addEventListener('keydown', (e) => {
      const items = this.box.querySelectorAll('.results li[role="option"]');
      if (e.key === 'Escape') { this.close(); e.preventDefault(); return; }
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        if (!items.length) return;
        this.selected = (this.selected + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length;
        items.forEach((li, k) => li.setAttribute('aria-selected', String(k === this.selected)));
        items[this.selected].scrollIntoView({ block: 'nearest' });
        e.preventDefault();
      } else if (e.key === 'Enter') {
        const f = this.found && this.found[this.selected];
        if (f) this.choose(f);
        e.preventDefault();
      }
    });
  }

  // The worker's copy of the names of the model shown.
  namesInWorker() {
    const app = this.app;
    return app.calls.has('names', app.model, () => needNames(app).then(() => {
      const n = app.stationNames;
      return app.calls.call('names', { names: n.forWorker(), stations: n.stationOf, separator: app.survey.separator || '.' });
    }));
  }

  // Stations with a name that holds the text, case-insensitively, each once under the name that
  // matched, best matches first (rank.js); the first 50.
  async find(text) {
    const app = this.app, model = app.model;
    if (!model || !String(text)) return [];
    await this.namesInWorker();
    const found = await app.calls.call('find', { text: String(text) });
    if (app.model !== model) return [];
    const out = [];
    for (let k = 0; k < found.length; k += 2) {
      const i = found[k], name = app.stationNames.nameAt(found[k + 1]);
      out.push({ index: i, name, survey: this.surveyOfName(name, i) });
    }
    return out;
  }

  // The name of the survey a station's name lies in: its levels but the last, when the tree
  // has that survey, else the station's own survey (a long one as its last levels).
  surveyOfName(name, i) {
    const names = this.app.surveyNames, at = name.lastIndexOf(names.sep), prefix = at < 0 ? '' : name.slice(0, at);
    if (prefix && names.find(prefix) > 0) return prefix;
    return names.shown(this.app.model.stationSurvey[i]);
  }

  open() {
    this.box.hidden = false;
    const input = this.box.querySelector('input');
    input.focus();
    input.select();
    // Started early; a failure shows in the list of the first query.
    if (this.app.model) this.namesInWorker().catch(() => {});
  }

  close() {
    this.box.hidden = true;
    if (document.activeElement === this.box.querySelector('input')) this.app.canvas.focus();
  }

  // A search result chosen: the list closes and the view goes to the station.
  choose(found) {
    this.close();
    this.app.goTo(found.index);
  }

  async run(text) {
    const seq = ++this.seq;
    let found, failed = null;
    try {
      found = await this.find(text);
    } catch (e) {
      found = [];
      failed = e;
    }
    if (seq !== this.seq) return;
    const list = this.box.querySelector('.results');
    list.replaceChildren();
    this.found = found;
    this.selected = found.length ? 0 : -1;
    found.forEach((f, k) => {
      const li = el('li', [el('span', f.name), el('span', f.survey, 'survey')]);
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', String(k === 0));
      li.addEventListener('click', () => this.choose(f));
      list.append(li);
    });
    if (failed) list.append(el('li', `cannot search: ${failed.message}`, 'empty'));
    else if (!found.length && text) list.append(el('li', 'no station has that in its name', 'empty'));
    // Typing runs a query per key: this says which one the list shown answers.
    list.dataset.query = text;
  }
}
