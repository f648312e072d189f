// Every name of every station: the first names of api/names, one per station, and the further
// names of api/other-names (an entrance where two surveys meet, an equate).
export class StationNames {
  // first: S names ("" for an unnamed point); others: [station, name] pairs in station order.
  constructor(first, others = []) {
    const S = first.length;
    this.first = first;
    this.all = first.concat(others.map((o) => o[1]));
    this.stationOf = new Uint32Array(this.all.length);
    for (let i = 0; i < S; i++) this.stationOf[i] = i;
    others.forEach((o, k) => { this.stationOf[S + k] = o[0]; });
    this.others = new Map();
    others.forEach(([s, n]) => {
      if (!this.others.has(s)) this.others.set(s, []);
      this.others.get(s).push(n);
    });
    this.byName = null;
  }

  // A station's names, the first first; none for an unnamed point.
  of(i) {
    return this.first[i] ? [this.first[i], ...(this.others.get(i) || [])] : [];
  }

  // The station of any of its names; a name two stations share is the one whose first name it is,
  // else the first station in file order.
  station(name) {
    if (!this.byName) {
      this.byName = new Map();
      this.all.forEach((n, k) => { if (n && !this.byName.has(n)) this.byName.set(n, this.stationOf[k]); });
    }
    return this.byName.get(name);
  }
}
