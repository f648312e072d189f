// Every name of every station: the first names of api/names, one per station, and the further
// names of api/other-names (an entrance where two surveys meet, an equate). Each comes as its
// survey in the tree of api/survey and its own last level, so that a chain of thousands of
// levels, each with a station, costs the page in proportion to the file: names are made when
// asked for, and one longer than SHOWN_NAME_MAX characters as "…" and its last levels.
import { SHOWN_NAME_MAX } from './surveys.js';

export class StationNames {
  // first: { surveys, levels }, S of each (survey -1: the name is its level, "" for an unnamed
  // point); others: [station, survey, level] in station order; tree: the surveys of api/survey.
  constructor(first, others = [], tree = [], separator = '.') {
    const S = first.levels.length, N = S + others.length;
    this.count = S;
    this.tree = tree;
    this.sep = separator;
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
    // Each survey's full name and the separator, while that is short enough to be shown whole
    // (false beyond).
    this.prefixes = new Array(tree.length).fill(null);
    this.byName = null;
    this.children = null;
    this.allNames = null;
  }

  // Station i's first name as shown; "" for an unnamed point.
  name(i) { return this.nameAt(i); }

  // Name k, station i's first when k < S, as shown: whole, or "…" and its last levels.
  nameAt(k) {
    const s = this.survey[k], level = this.level[k];
    if (s < 0) return level;
    const p = this.prefix(s);
    if (p !== false && p.length + level.length <= SHOWN_NAME_MAX) return p + level;
    if (level.length > SHOWN_NAME_MAX) return level;
    const tree = this.tree, levels = [level];
    let size = level.length, cut = false;
    for (let t = s; t > 0; t = tree[t].parent) {
      size += tree[t].label.length + 1;
      if (size > SHOWN_NAME_MAX) { cut = true; break; }
      levels.push(tree[t].label);
    }
    return (cut ? `…${this.sep}` : '') + levels.reverse().join(this.sep);
  }

  // The full name of survey s and the separator, or false when longer than a name shown whole.
  prefix(s) {
    const made = this.prefixes;
    let p = made[s];
    if (p !== null) return p;
    if (s === 0) p = this.sep;
    else {
      // Up to the nearest survey already made, then down again, without recursion.
      const tree = this.tree, chain = [];
      let t = s;
      for (; t > 0 && made[t] === null; t = tree[t].parent) chain.push(t);
      p = t > 0 ? made[t] : '';
      for (let k = chain.length; k-- > 0;) {
        const u = chain[k];
        if (p !== false) p = p.length + tree[u].label.length < SHOWN_NAME_MAX ? p + tree[u].label + this.sep : false;
        made[u] = p;
      }
    }
    made[s] = p;
    return p;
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
  find(name) {
    if (!name) return 0;
    if (!this.children) {
      this.children = this.tree.map(() => new Map());
      this.tree.forEach((s, i) => {
        if (s.parent >= 0 && !this.children[s.parent].has(s.label)) this.children[s.parent].set(s.label, i);
      });
    }
    let at = 0;
    for (const level of name.split(this.sep)) {
      const next = this.children[at].get(level);
      if (next === undefined) return -1;
      at = next;
    }
    return at;
  }

  // The length of the survey levels that every named station's first name begins with, with
  // their separator: labels leave them out. 0 when a name has no survey.
  commonPrefix() {
    const tree = this.tree;
    let common = -1;
    const depth = (t) => { let d = 0; for (; t > 0; t = tree[t].parent) d++; return d; };
    let dc = 0;
    const seen = new Uint8Array(tree.length);
    for (let i = 0; i < this.count; i++) {
      let s = this.survey[i];
      if (s < 0) { if (this.level[i]) return 0; continue; }
      if (seen[s]) continue;
      seen[s] = 1;
      if (common < 0) { common = s; dc = depth(s); continue; }
      let ds = depth(s);
      while (ds > dc) { s = tree[s].parent; ds--; }
      while (dc > ds) { common = tree[common].parent; dc--; }
      while (s !== common) { s = tree[s].parent; common = tree[common].parent; dc--; }
      if (common <= 0) return 0;
    }
    if (common <= 0) return 0;
    const p = this.prefix(common);
    return p === false ? 0 : p.length;
  }
}

// Every name as shown, in the order of stationOf, from what StationNames.forWorker gives.
export function namesFrom(d) {
  const n = Object.assign(Object.create(StationNames.prototype), {
    survey: d.survey, level: d.level, tree: d.tree, sep: d.sep, prefixes: new Array(d.tree.length).fill(null), allNames: null,
  });
  return n.all;
}
