// Survey names from the tree api/survey sends: each survey's own label and its parent. Full
// names are built only for the surveys asked about, and each once, since a file may nest
// thousands of levels and all its full names together grow with the square of the depth.

// The longest survey name a list of many shows whole.
export const SHOWN_NAME_MAX = 256;

export class SurveyNames {
  constructor(surveys, separator) {
    this.surveys = surveys || [];
    this.sep = separator || '.';
    this.full = new Map();
    this.children = null;
  }

  // The full name of survey s, its levels joined by the separator; "" for the root and for an
  // index the tree does not have.
  name(s) {
    const surveys = this.surveys;
    if (!(s > 0 && s < surveys.length)) return '';
    let name = this.full.get(s);
    if (name !== undefined) return name;
    // Up to the nearest level already named, then down again, without recursion: a file may
    // nest deeper than the stack.
    const chain = [];
    for (let t = s; t > 0 && name === undefined; t = surveys[t].parent) {
      chain.push(t);
      name = this.full.get(surveys[t].parent);
    }
    for (let k = chain.length; k-- > 0;) {
      const t = chain[k];
      name = name ? name + this.sep + surveys[t].label : surveys[t].label;
      this.full.set(t, name);
    }
    return name;
  }

  // The name of survey s for a list of many (the legend): its full name, or when that is longer
  // than SHOWN_NAME_MAX characters "…" and its last levels within that (or the end of its own),
  // made without the full name, since a chain of thousands of levels may each be listed.
  shown(s) {
    const surveys = this.surveys;
    if (!(s > 0 && s < surveys.length)) return '';
    const levels = [];
    let size = 0, cut = false;
    for (let t = s; t > 0; t = surveys[t].parent) {
      size += surveys[t].label.length + (levels.length ? 1 : 0);
      if (levels.length && size > SHOWN_NAME_MAX) { cut = true; break; }
      levels.push(surveys[t].label);
    }
    if (levels[0].length > SHOWN_NAME_MAX) return `…${levels[0].slice(-SHOWN_NAME_MAX)}`;
    return (cut ? `…${this.sep}` : '') + levels.reverse().join(this.sep);
  }

  // The index of the survey of this full name, 0 for "", -1 when the tree has none: found by
  // walking down the levels, so that no table of every full name is needed.
  find(name) {
    name = String(name || '');
    if (!name) return 0;
    if (!this.children) {
      this.children = this.surveys.map(() => new Map());
      this.surveys.forEach((s, i) => {
        if (s.parent >= 0 && !this.children[s.parent].has(s.label)) this.children[s.parent].set(s.label, i);
      });
    }
    let at = 0;
    for (const level of name.split(this.sep)) {
      const next = this.children[at] && this.children[at].get(level);
      if (next === undefined) return -1;
      at = next;
    }
    return at;
  }
}

// The names of the tree of one api/survey reply, made once per reply.
const made = new WeakMap();
export function surveyNamesOf(survey) {
  let names = made.get(survey);
  if (!names) {
    names = new SurveyNames(survey.surveys, survey.separator);
    made.set(survey, names);
  }
  return names;
}
