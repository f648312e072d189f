// The order of search results: pure functions over lower-cased names, with no DOM and no worker,
// so that they can be tested on their own.

// How well a name answers the text (both lower-cased), best first: 0 the name itself, 1 its last
// levels, 2 the text starts one of its levels, 3 the text is elsewhere in it; -1 not in it.
export function matchRank(name, text, sep = '.') {
  if (!text) return -1;
  const at = name.indexOf(text);
  if (at < 0) return -1;
  if (name.length === text.length) return 0;
  const end = name.length - text.length;
  if (name.startsWith(text, end) && name[end - 1] === sep && text[0] !== sep) return 1;
  if (at === 0 || name.includes(sep + text)) return 2;
  return 3;
}

// Ranks the names that hold the text, each station once under its best name (the first of its
// names on a tie): the groups of matchRank in turn, each in station order, at most limit.
// hits: name indices in ascending order; nameOf(k) the lower-cased name, stationOf(k) its station,
// below stations. Returns [{ station, name }] with name the index of the name that matched.
export function rankHits(hits, nameOf, stationOf, text, sep, limit, stations) {
  // Per station its best rank so far (NONE: no name matched) and that name: typed arrays, so that
  // a short text that most names hold costs passes over arrays rather than a map and a sort.
  const NONE = 255, best = new Uint8Array(stations).fill(NONE), by = new Int32Array(stations);
  const seen = [0, 0, 0, 0];
  for (const k of hits) {
    const rank = matchRank(nameOf(k), text, sep);
    if (rank < 0) continue;
    const s = stationOf(k);
    if (rank < best[s]) {
      if (best[s] !== NONE) seen[best[s]]--;
      best[s] = rank;
      by[s] = k;
      seen[rank]++;
    }
  }
  const out = [];
  for (let rank = 0; rank < 4 && out.length < limit; rank++) {
    if (!seen[rank]) continue;
    for (let s = 0; s < stations && out.length < limit; s++) if (best[s] === rank) out.push({ station: s, name: by[s] });
  }
  return out;
}
