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

  // The name of survey s for a list of many (the legend), or with leaf that of a station's name
  // whose own level is leaf (s 0: a name directly under the top): whole, or when longer than
  // SHOWN_NAME_MAX characters "…", the separator and its last levels within that, its own level
  // however long, as the model's AppendName writes it. Made without the full name, since a chain
  // of thousands of levels may each be listed.
  shown(s, leaf) {
    const surveys = this.surveys, hasLeaf = leaf !== undefined;
    if (!hasLeaf && !(s > 0 && s < surveys.length)) return '';
    const p = this.prefix(s);
    if (p !== false) {
      if (!hasLeaf) return p.slice(0, -this.sep.length);
      if (p.length + leaf.length <= SHOWN_NAME_MAX) return p + leaf;
    }
    const levels = hasLeaf ? [leaf] : [];
    let size = hasLeaf ? leaf.length : 0, cut = false;
    const keep = (label) => {
      size += label.length + (levels.length ? this.sep.length : 0);
      if (levels.length && size > SHOWN_NAME_MAX) return !(cut = true);
      levels.push(label);
      return true;
    };
    let t = s;
    for (; t > 0 && keep(surveys[t].label); t = surveys[t].parent);
    // A name directly under the top starts with the separator.
    if (!cut && hasLeaf && s === 0) keep('');
    return (cut ? `…${this.sep}` : '') + levels.reverse().join(this.sep);
  }

  // The full name of survey s and the separator ("" and the separator for the top), or false
  // when that is longer than a name shown whole: made once for each survey asked about, without
  // the full names of a deep chain.
  prefix(s) {
    const surveys = this.surveys;
    if (!(s >= 0 && s < surveys.length)) return false;
    if (!this.prefixes) {
      this.prefixes = new Array(surveys.length).fill(null);
      this.prefixes[0] = this.sep;
    }
    const made = this.prefixes;
    let p = made[s];
    if (p !== null) return p;
    // Up to the nearest survey already made, then down again, without recursion.
    const chain = [];
    let t = s;
    for (; made[t] === null; t = surveys[t].parent) chain.push(t);
    p = t > 0 ? made[t] : '';
    for (let k = chain.length; k-- > 0;) {
      const label = surveys[chain[k]].label;
      if (p !== false) p = p.length + label.length + this.sep.length <= SHOWN_NAME_MAX ? p + label + this.sep : false;
      made[chain[k]] = p;
    }
    return p;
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
