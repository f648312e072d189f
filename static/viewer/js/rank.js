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
// hits: name indices in ascending order; nameOf(k) the lower-cased name, stationOf(k) its station.
// Returns [{ station, name }] with name the index of the name that matched.
export function rankHits(hits, nameOf, stationOf, text, sep, limit) {
  const best = new Map();
  for (const k of hits) {
    const rank = matchRank(nameOf(k), text, sep);
    if (rank < 0) continue;
    const s = stationOf(k), had = best.get(s);
    if (!had || rank < had.rank) best.set(s, { rank, name: k });
  }
  const order = [...best.entries()].sort((a, b) => a[1].rank - b[1].rank || a[0] - b[0]);
  return order.slice(0, limit).map(([station, { name }]) => ({ station, name }));
}
