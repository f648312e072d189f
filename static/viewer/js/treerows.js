// Which rows the survey tree shows: the surveys whose every ancestor is open, in tree order, as
// one flat list. The panel draws only the part of it in view, since a file may hold 100 000
// surveys, and walks it without recursion, since it may nest thousands of levels.

export class TreeRows {
  // surveys: api/survey's list, each parent before its children. A survey that is all its parent
  // holds is open from the start, down to openDepth levels; the root always is.
  constructor(surveys, openDepth) {
    const n = surveys.length;
    this.depth = new Uint32Array(n);
    // Children in the order of the list, as offsets into one array.
    const count = new Uint32Array(n + 1);
    for (let i = 1; i < n; i++) count[surveys[i].parent + 1]++;
    this.first = new Uint32Array(n + 1);
    for (let i = 0; i < n; i++) this.first[i + 1] = this.first[i] + count[i + 1];
    this.kids = new Uint32Array(Math.max(0, n - 1));
    const at = this.first.slice(0, n);
    this.open = new Uint8Array(n);
    if (n) this.open[0] = 1;
    for (let i = 1; i < n; i++) {
      const p = surveys[i].parent;
      this.kids[at[p]++] = i;
      this.depth[i] = this.depth[p] + 1;
      if (this.open[p] && this.depth[i] < openDepth && this.childCount(p) === 1) this.open[i] = 1;
    }
    this.rows = [];
    this.relist();
  }

  childCount(i) { return this.first[i + 1] - this.first[i]; }

  isOpen(i) { return this.open[i] === 1 && this.childCount(i) > 0; }

  // Opens or closes survey i (one with children); the list of rows follows.
  setOpen(i, on) {
    if (!this.childCount(i) || this.isOpen(i) === on) return;
    this.open[i] = on ? 1 : 0;
    this.relist();
  }

  relist() {
    const rows = [], todo = this.open.length ? [0] : [];
    while (todo.length) {
      const i = todo.pop();
      rows.push(i);
      if (this.open[i]) for (let k = this.first[i + 1]; k-- > this.first[i];) todo.push(this.kids[k]);
    }
    this.rows = rows;
  }
}
