// The page's worker: the model's transfer, name search, shortest paths along the legs and the
// walls' payloads, off the thread that draws.
// Messages are { id, type, ... }; each is answered with { id, result } or { id, error }.
import { rankHits } from './rank.js';
import { namesFrom } from './names.js';
import { loadWalls, fetchShared, fetchBytes } from './payload.js';

export const MAX_MATCHES = 50;

// Every name of every station, lower-cased one by one (so that a name's offsets stay its own
// whatever lower-casing does to its length) and joined by "\n", which no query holds. Name k
// belongs to station stations[k]; without stations, name k is station k's.
export class NameIndex {
  constructor(names, stations = null, separator = '.') {
    this.parts = null;
    this.stations = stations;
    this.separator = separator;
    const n = names.length, parts = new Array(n);
    this.starts = new Uint32Array(n + 1);
    let off = 0;
    for (let i = 0; i < n; i++) {
      const l = (names[i] || '').toLowerCase();
      parts[i] = l;
      this.starts[i] = off;
      off += l.length + 1;
    }
    this.starts[n] = off;
    this.text = parts.join('\n');
    this.parts = parts;
    this.count = n;
    this.stationCount = stations ? stations.reduce((m, x) => Math.max(m, x + 1), 0) : n;
  }

  // Names that hold the text, case-insensitively, in the order of their index.
  hits(q) {
    const out = [];
    if (!q || q.includes('\n')) return out;
    const { text, starts } = this;
    let pos = 0, k = 0;
    for (;;) {
      const at = text.indexOf(q, pos);
      if (at < 0) break;
      // The name holding the hit: starts is sorted, and hits come in order, so search from k.
      let lo = k, hi = this.count - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >>> 1;
        if (starts[mid] <= at) lo = mid; else hi = mid - 1;
      }
      k = lo;
      out.push(k);
      pos = starts[k + 1];
    }
    return out;
  }

  // Stations with a name that holds the text, case-insensitively, ranked as rankHits does, each
  // with the index of the name that matched: [station, name, station, name, ...], at most limit.
  find(query, limit = MAX_MATCHES) {
    const q = String(query).toLowerCase();
    const st = this.stations;
    const ranked = rankHits(this.hits(q), (k) => this.parts[k], (k) => (st ? st[k] : k), q, this.separator, limit,
      this.stationCount);
    return Uint32Array.from(ranked.flatMap((r) => [r.station, r.name]));
  }
}

// The legs as a graph in compressed rows, for shortest paths: A*, Dijkstra's search led by the
// straight distance to the goal, which no path along legs can beat, so the first path found is
// the shortest while far less of a large cave is searched.
export class LegGraph {
  constructor(positions, legEnds, legFlags, stations) {
    const L = legFlags.length, S = stations;
    const start = new Uint32Array(S + 1);
    for (let i = 0; i < L; i++) {
      const a = legEnds[2 * i], b = legEnds[2 * i + 1];
      if (a === b || a >= S || b >= S) continue;
      start[a + 1]++;
      start[b + 1]++;
    }
    for (let s = 0; s < S; s++) start[s + 1] += start[s];
    const fill = start.slice(0, S);
    const next = new Uint32Array(start[S]), via = new Uint32Array(start[S]);
    const length = new Float64Array(L);
    for (let i = 0; i < L; i++) {
      const a = legEnds[2 * i], b = legEnds[2 * i + 1];
      if (a === b || a >= S || b >= S) continue;
      length[i] = Math.hypot(positions[3 * b] - positions[3 * a], positions[3 * b + 1] - positions[3 * a + 1],
        positions[3 * b + 2] - positions[3 * a + 2]);
      next[fill[a]] = b; via[fill[a]++] = i;
      next[fill[b]] = a; via[fill[b]++] = i;
    }
    Object.assign(this, { S, start, next, via, length, flags: legFlags, P: positions });
    this.closed = new Uint8Array(S);
    this.dist = new Float64Array(S).fill(Infinity);
    this.prev = new Int32Array(S).fill(-1);
    this.heapKey = new Float64Array(1024);
    this.heapVal = new Uint32Array(1024);
  }

  // The shortest path from a to b over the legs that carry none of the flags in skip: its length,
  // its stations from a to b and its legs; null when b cannot be reached.
  path(a, b, skip) {
    const { start, next, via, length, flags, dist, prev, closed, P } = this;
    const bx = P[3 * b], by = P[3 * b + 1], bz = P[3 * b + 2];
    const h = (t) => Math.hypot(P[3 * t] - bx, P[3 * t + 1] - by, P[3 * t + 2] - bz);
    const touched = [];
    let hk = this.heapKey, hv = this.heapVal, n = 0;
    const push = (key, val) => {
      if (n === hk.length) {
        const k2 = new Float64Array(2 * n), v2 = new Uint32Array(2 * n);
        k2.set(hk); v2.set(hv);
        hk = this.heapKey = k2; hv = this.heapVal = v2;
      }
      let i = n++;
      while (i > 0) {
        const p = (i - 1) >> 1;
        if (hk[p] <= key) break;
        hk[i] = hk[p]; hv[i] = hv[p]; i = p;
      }
      hk[i] = key; hv[i] = val;
    };
    const pop = () => {
      const top = hv[0], key = hk[--n], val = hv[n];
      let i = 0;
      for (;;) {
        let c = 2 * i + 1;
        if (c >= n) break;
        if (c + 1 < n && hk[c + 1] < hk[c]) c++;
        if (hk[c] >= key) break;
        hk[i] = hk[c]; hv[i] = hv[c]; i = c;
      }
      hk[i] = key; hv[i] = val;
      return top;
    };
    dist[a] = 0;
    touched.push(a);
    push(h(a), a);
    let found = a === b;
    while (n > 0 && !found) {
      const s = pop();
      if (closed[s]) continue;
      closed[s] = 1;
      if (s === b) { found = true; break; }
      const d0 = dist[s];
      for (let e = start[s]; e < start[s + 1]; e++) {
        const leg = via[e];
        if (flags[leg] & skip) continue;
        const t = next[e], d = d0 + length[leg];
        if (d < dist[t] && !closed[t]) {
          if (dist[t] === Infinity) touched.push(t);
          dist[t] = d;
          prev[t] = e;
          push(d + h(t), t);
        }
      }
    }
    let result = null;
    if (found) {
      const stations = [b], legs = [];
      for (let s = b; s !== a;) {
        const e = prev[s];
        legs.push(via[e]);
        // the edge e leads into s from the station whose row holds it
        let lo = 0, hi = this.S - 1;
        while (lo < hi) {
          const mid = (lo + hi + 1) >>> 1;
          if (start[mid] <= e) lo = mid; else hi = mid - 1;
        }
        s = lo;
        stations.push(s);
      }
      stations.reverse();
      legs.reverse();
      result = { length: dist[b], stations: Uint32Array.from(stations), legs: Uint32Array.from(legs) };
    }
    for (const s of touched) { dist[s] = Infinity; prev[s] = -1; closed[s] = 0; }
    return result;
  }
}

// Only when loaded as a worker: the same module is imported by tests and benchmarks.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  let names = null, graph = null;
  self.onmessage = async (e) => {
    const m = e.data;
    try {
      let result = null, transfer = [];
      if (m.type === 'names') names = new NameIndex(namesFrom(m.names), m.stations, m.separator);
      else if (m.type === 'find') result = names ? names.find(m.text) : new Uint32Array(0);
      else if (m.type === 'graph') graph = new LegGraph(m.positions, m.legEnds, m.legFlags, m.stations);
      else if (m.type === 'path') {
        const t0 = performance.now();
        result = graph.path(m.a, m.b, m.skip);
        if (result) result.ms = performance.now() - t0;
      }
      else if (m.type === 'fetch') {
        result = await (m.shared === false ? fetchBytes(m.url, m.first) : fetchShared(m.url, m.first));
        // A page that is not cross-origin isolated has no SharedArrayBuffer at all.
        if (!globalThis.SharedArrayBuffer || !(result instanceof SharedArrayBuffer)) transfer = [result];
      }
      else if (m.type === 'walls') {
        // Fetched and decoded here, once per model: a large cave's walls are tens of megabytes.
        result = await loadWalls(m.url);
        transfer = [result.positions.buffer];
      }
      self.postMessage({ id: m.id, result }, transfer);
    } catch (err) {
      self.postMessage({ id: m.id, error: String(err && err.message || err) });
    }
  };
}
