// The info panel: a station's details, a traverse's figures, or a measurement.
import { stationFacts } from './tools.js';
import { needNames } from './load.js';
import { el, factTable } from './dom.js';

// A station's facts (tools.js) with its depth below the surface and below the highest entrance.
export async function facts(app, i) {
  const names = await needNames(app);
  const f = stationFacts(app.model, app.survey, names, i);
  const P = app.model.positions, e = app.survey.highestEntrance, mm = (v) => +v.toFixed(3);
  const ground = app.terrain(), below = ground && ground.depthBelow(P[3 * i], P[3 * i + 1], P[3 * i + 2]);
  f.belowSurface = below === null || below === undefined ? null : mm(below);
  f.belowEntrance = e ? mm(e.z - app.model.origin[2] - P[3 * i + 2]) : null;
  return f;
}

export class InfoPanel {
  constructor(app) {
    this.app = app;
    this.box = document.getElementById('info');
    this.box.querySelector('.close').addEventListener('click', () => {
      this.hide();
      app.measure.forget();
      app.invalidate();
    });
  }

  // The panel's body emptied and filled with these, and shown.
  fill(...content) {
    this.box.querySelector('.body').replaceChildren(...content);
    this.box.hidden = false;
  }

  showTraverse(t) {
    const tr = this.app.survey.traverses[t];
    const { table, row } = factTable();
    row('survey', this.app.surveyNames.shown(tr.survey) || '(top level)');
    row('legs', String(tr.legs));
    row('length', `${tr.length.toFixed(2)} m`);
    row('E', `${tr.E.toFixed(2)} m`);
    row('H', `${tr.H.toFixed(2)} m`);
    row('V', `${tr.V.toFixed(2)} m`);
    row('E/√legs', tr.perLeg === null ? '—' : `${tr.perLeg.toFixed(2)} m`);
    this.fill(el('h2', 'traverse'), table);
    this.box.dataset.traverse = String(t);
  }

  async showStation(i) {
    const app = this.app, model = app.model, f = await facts(app, i);
    if (app.model !== model) return;
    const { table, row } = factTable();
    if (f.names.length > 1) row('also', f.names.slice(1).join(', '));
    if (f.survey) row('survey', f.survey);
    row('x y z', f.coordinates.map((v) => v.toFixed(2)).join('  ') + (app.survey.cs ? `  (${app.survey.cs})` : ''));
    row('flags', f.flags.join(', ') || 'none');
    row('dates', f.dates.join(', ') || 'none');
    if (f.belowSurface !== null) row('below the surface', `${f.belowSurface.toFixed(2)} m`);
    if (f.belowEntrance !== null) row('below the highest entrance', `${f.belowEntrance.toFixed(2)} m`);
    const content = [el('h2', f.name || '(unnamed point)'), table];
    if (f.legs.length) {
      const legs = el('table', [el('tr', ['leg to', 'length', 'bearing', 'gradient', ''].map((x) => el('th', x)))]);
      for (const l of f.legs) {
        legs.append(el('tr', [el('td', l.to || '(unnamed point)'), el('td', `${l.length.toFixed(2)} m`, 'n'),
          el('td', l.bearing === null ? '—' : `${l.bearing.toFixed(1)}°`, 'n'), el('td', `${l.gradient.toFixed(1)}°`, 'n'),
          el('td', l.flags.join(', '))]));
      }
      content.push(legs);
    }
    this.fill(...content);
  }

  // The figures of a measurement (measure.js).
  showMeasure(r) {
    const { table, row } = factTable();
    row('from', r.from || '(unnamed point)');
    row('to', r.to || '(unnamed point)');
    row('distance', `${r.distance.toFixed(2)} m`);
    row('horizontal', `${r.horizontal.toFixed(2)} m`);
    row('vertical', `${r.vertical >= 0 ? '+' : ''}${r.vertical.toFixed(2)} m`);
    row('bearing', r.bearing === null ? '—' : `${r.bearing.toFixed(1)}°`);
    row('gradient', `${r.gradient.toFixed(1)}°`);
    row('along the legs', r.path ? `${r.path.length.toFixed(2)} m in ${r.path.legs} leg${r.path.legs === 1 ? '' : 's'}`
      : 'no path joins them');
    this.fill(el('h2', 'measure'), table);
  }

  hide() {
    this.box.hidden = true;
    delete this.box.dataset.traverse;
  }
}
