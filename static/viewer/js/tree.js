// The survey tree: each survey with its length and station count; a click isolates it (the
// others fade), a double click fits the view to it.
import { subtree, subtreePoints } from './tools.js';
import { formatMetres } from './overlay.js';
import { el } from './dom.js';

// The most of the window the survey tree covers when it opens by itself.
export const TREE_SHARE = 0.06;
// How many levels of surveys that are all their parent holds the survey tree opens by itself.
export const TREE_OPEN_DEPTH = 8;

export class SurveyTree {
  constructor(app) {
    this.app = app;
    this.panel = document.getElementById('surveys');
    this.rows = new Map();
    this.reset();
  }

  // A new survey shown: nothing isolated.
  reset() {
    this.isolation = null;   // per survey 1 inside the isolated subtree, or null
    this.isolated = 0;
  }

  // V: opens or closes the tree, when the survey has one.
  toggle() {
    if (!this.panel.hidden) this.panel.open = !this.panel.open;
  }

  // The tree of the survey shown; children are built when first opened.
  build() {
    const app = this.app, panel = this.panel, box = panel.querySelector('.tree');
    const surveys = app.survey.surveys || [];
    box.replaceChildren();
    this.rows = new Map();
    if (!surveys.length) { panel.hidden = true; return; }
    panel.hidden = false;
    const children = surveys.map(() => []);
    surveys.forEach((s, i) => { if (s.parent >= 0) children[s.parent].push(i); });
    const node = (i, depth) => {
      const s = surveys[i], li = el('li');
      li.setAttribute('role', 'treeitem');
      const twist = el('span', children[i].length ? '▸' : '', 'twist');
      const label = i === 0 ? (app.survey.title || 'all') : s.label;
      const row = el('div', [twist, el('span', label, 'label'),
        el('span', `${formatMetres(s.figures.length || 0)} · ${s.stations} st.`, 'figures')], 'row');
      // Rows are made only when their parent opens, so only their full names are built.
      row.dataset.survey = app.surveyNames.name(i);
      row.title = row.dataset.survey || 'the whole survey';
      this.rows.set(i, row);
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
    const app = this.app, surveys = app.survey.surveys || [];
    this.isolated = s > 0 && s < surveys.length ? s : 0;
    this.isolation = this.isolated ? subtree(surveys, this.isolated) : null;
    app.recolour();
    for (const [i, row] of this.rows) row.classList.toggle('isolated', this.isolated !== 0 && i === this.isolated);
    app.invalidate();
  }

  fitSurvey(s) {
    const app = this.app, surveys = app.survey.surveys || [];
    if (s <= 0) { app.fit(); return; }
    const pts = subtreePoints(app.model, subtree(surveys, s));
    if (pts.length) app.view.fitPoints(pts);
    app.invalidate();
  }
}
