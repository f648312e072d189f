// The survey tree: each survey with its length and station count; a click isolates it (the
// others fade), a double click fits the view to it.
import { subtree, subtreePoints } from './tools.js';
import { formatMetres } from './overlay.js';
import { el, drawRowsInView } from './dom.js';
import { TreeRows } from './treerows.js';

// The most of the window the survey tree covers when it opens by itself.
export const TREE_SHARE = 0.06;
// How many levels of surveys that are all their parent holds the survey tree opens by itself.
export const TREE_OPEN_DEPTH = 8;
// A row's height (as style.css sets it), the indent of a level and the most levels indented: a
// file may nest thousands.
export const ROW_PX = 16, TREE_INDENT_PX = 12, TREE_MAX_INDENT = 32;
// Rows made beyond each end of the view, so that a short scroll shows no gap before they come.
const TREE_OVERSCAN = 20;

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

  // The tree of the survey shown. Only the rows in view are made, and made again as the panel
  // scrolls or a survey opens: a file may hold 100 000 surveys. Each row is as high as the CSS
  // makes it (ROW_PX); space above and below stands for the rest.
  build() {
    const app = this.app, panel = this.panel, box = panel.querySelector('.tree');
    const surveys = app.survey.surveys || [];
    box.replaceChildren();
    this.rows = new Map();
    this.list = null;
    if (!surveys.length) { panel.hidden = true; return; }
    panel.hidden = false;
    this.list = new TreeRows(surveys, TREE_OPEN_DEPTH);
    this.body = el('div', undefined, 'rows');
    this.body.setAttribute('role', 'none');
    this.widest = 0;
    box.append(this.body);
    if (!this.bound) {
      this.bound = true;
      const draw = () => this.draw();
      panel.addEventListener('scroll', draw, { passive: true });
      panel.addEventListener('toggle', draw);
      addEventListener('resize', draw);
    }
    panel.open = surveys.length > 1;
    this.draw();
    // Open at start only when it covers little of the cave; a click on it, or V, opens it.
    const r = panel.getBoundingClientRect();
    if (panel.open && r.width * r.height > TREE_SHARE * innerWidth * innerHeight) panel.open = false;
  }

  // Makes the rows that lie in the panel's view (and a few beyond).
  draw() {
    const list = this.list, panel = this.panel, body = this.body;
    if (!list || !body) return;
    const app = this.app, surveys = app.survey.surveys;
    this.rows = new Map();
    drawRowsInView({ scroller: panel, body, count: list.rows.length, rowPx: ROW_PX, overscan: TREE_OVERSCAN,
      shown: panel.open, make: (k) => {
        const i = list.rows[k], s = surveys[i], kids = list.childCount(i) > 0;
        const twist = el('span', kids ? (list.isOpen(i) ? '▾' : '▸') : '', 'twist');
        const label = i === 0 ? (app.survey.title || 'all') : s.label;
        const row = el('div', [twist, el('span', label, 'label'),
          el('span', `${formatMetres(s.length || 0)} · ${s.stations} st.`, 'figures')], 'row');
        row.setAttribute('role', 'treeitem');
        row.setAttribute('aria-level', String(list.depth[i] + 1));
        if (kids) row.setAttribute('aria-expanded', String(list.isOpen(i)));
        row.style.marginLeft = `${TREE_INDENT_PX * Math.min(list.depth[i], TREE_MAX_INDENT)}px`;
        // Full names only for the rows made.
        row.dataset.survey = app.surveyNames.name(i);
        row.title = row.dataset.survey || 'the whole survey';
        if (this.isolated !== 0 && i === this.isolated) row.classList.add('isolated');
        twist.addEventListener('click', (e) => { e.stopPropagation(); list.setOpen(i, !list.isOpen(i)); this.draw(); });
        row.addEventListener('click', () => this.isolate(i));
        row.addEventListener('dblclick', () => this.fitSurvey(i));
        this.rows.set(i, row);
        return row;
      } });
    // The panel keeps the width of the widest rows it has shown, rather than changing with each scroll.
    this.widest = Math.max(this.widest, body.scrollWidth);
    body.style.minWidth = `${this.widest}px`;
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
