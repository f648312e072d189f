// Every name of every station: the first names of api/names, one per station, and the further
// names of api/other-names (an entrance where two surveys meet, an equate). Each comes as its
// survey in the tree of api/survey and its own last level, so that a chain of thousands of
// levels, each with a station, costs the page in proportion to the file: names are made when
// asked for, and one longer than SHOWN_NAME_MAX characters as "…", the separator and its last
// levels (SurveyNames.shown, the one rule for every name).
import { SurveyNames } from './surveys.js';

export class StationNames {
  // first: { surveys, levels }, S of each (survey -1: the name is its level, "" for an unnamed
  // point); others: [station, survey, level] in station order; tree: the SurveyNames of the
  // survey (or the surveys of api/survey, and its separator).
  constructor(first, others = [], tree = [], separator = '.') {
    const S = first.levels.length, N = S + others.length;
    this.count = S;
    this.surveyNames = tree instanceof SurveyNames ? tree : new SurveyNames(tree, separator);
    this.tree = this.surveyNames.surveys;
    this.sep = this.surveyNames.sep;
    this.survey = new Int32Array(N);
    this.level = new Array(N);
    this.stationOf = new Uint32Array(N);
    for (let i = 0; i < S; i++) {
      this.survey[i] = first.surveys[i];
      this.level[i] = first.levels[i];
      this.stationOf[i] = i;
    }
    others.forEach(([s, survey, level], k) => {
      this.survey[S + k] = survey;
      this.level[S + k] = level;
      this.stationOf[S + k] = s;
    });
    this.others = new Map();
    others.forEach(([s], k) => {
      if (!this.others.has(s)) this.others.set(s, []);
      this.others.get(s).push(S + k);
    });
    this.byName = null;
    this.allNames = null;
  }

  // Station i's first name as shown; "" for an unnamed point.
  name(i) { return this.nameAt(i); }

  // Name k, station i's first when k < S, as shown: whole, or "…", the separator and its last
  // levels.
  nameAt(k) {
    const s = this.survey[k];
    return s < 0 ? this.level[k] : this.surveyNames.shown(s, this.level[k]);
  }

  // What the page's worker needs to make every name as shown (namesFrom), without the names
  // themselves: a million of them cost far more to copy to it than their levels.
  forWorker() {
    return { survey: this.survey, level: this.level, tree: this.tree.map(({ label, parent }) => ({ label, parent })), sep: this.sep };
  }

  // Every name as shown, the first names first, in the order of stationOf.
  get all() {
    if (!this.allNames) {
      const n = this.level.length, out = new Array(n);
      for (let k = 0; k < n; k++) out[k] = this.nameAt(k);
      this.allNames = out;
    }
    return this.allNames;
  }

  // A station's names, the first first; none for an unnamed point.
  of(i) {
    if (this.survey[i] < 0 && !this.level[i]) return [];
    return [this.nameAt(i), ...(this.others.get(i) || []).map((k) => this.nameAt(k))];
  }

  // The station of any of its names, given whole; a name two stations share is the one whose
  // first name it is, else the first station in file order. Names are looked up by survey and
  // own level, so that no full name is made.
  station(name) {
    name = String(name);
    if (!this.byName) {
      this.byName = new Map();
      for (let k = 0; k < this.level.length; k++) {
        if (this.survey[k] < 0 && !this.level[k]) continue;
        const key = `${this.survey[k]}\n${this.level[k]}`;
        if (!this.byName.has(key)) this.byName.set(key, k);
      }
    }
    const found = [];
    if (name) found.push(this.byName.get(`-1\n${name}`));
    const at = name.lastIndexOf(this.sep);
    if (at >= 0) {
      const s = this.find(name.slice(0, at));
      if (s >= 0) found.push(this.byName.get(`${s}\n${name.slice(at + this.sep.length)}`));
    }
    const k = Math.min(...found.filter((x) => x !== undefined));
    return Number.isFinite(k) ? this.stationOf[k] : undefined;
  }

  // The survey of a full name, 0 for "", -1 when the tree has none.
  find(name) { return this.surveyNames.find(name); }

  // The length of the survey levels that every named station's first name begins with, with
  // their separator: labels leave them out. 0 when a name has no survey.
  commonPrefix() {
    // Linear in the tree: a parent comes before its children, so depths take one pass, and no
    // survey is climbed twice. Every survey marked is on the chain of the first survey or below
    // the common one, so the first marked survey a new one meets is the new common one when it
    // lies higher.
    const tree = this.tree, depth = new Int32Array(tree.length), marked = new Uint8Array(tree.length);
    for (let t = 1; t < tree.length; t++) depth[t] = depth[tree[t].parent] + 1;
    let common = -1;
    for (let i = 0; i < this.count; i++) {
      let s = this.survey[i];
      if (s < 0) { if (this.level[i]) return 0; continue; }
      if (common < 0) {
        common = s;
        for (let t = s; t >= 0 && !marked[t]; t = t > 0 ? tree[t].parent : -1) marked[t] = 1;
        continue;
      }
      for (; !marked[s]; s = tree[s].parent) marked[s] = 1;
      if (depth[s] < depth[common]) common = s;
      if (common <= 0) return 0;
    }
    if (common <= 0) return 0;
    const p = this.surveyNames.prefix(common);
    return p === false ? 0 : p.length;
  }
}

// Every name as shown, in the order of stationOf, from what StationNames.forWorker gives.
export function namesFrom(d) {
  const n = Object.assign(Object.create(StationNames.prototype), {
    survey: d.survey, level: d.level, surveyNames: new SurveyNames(d.tree, d.sep), allNames: null,
  });
  return n.all;
}
