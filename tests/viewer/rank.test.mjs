// The order of search results and the names behind them, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { matchRank, rankHits } from '../../static/viewer/js/rank.js';
import { NameIndex } from '../../static/viewer/js/worker.js';
import { StationNames } from '../../static/viewer/js/names.js';

// StationNames of full names, as api/names and api/survey send them: each first name's survey in
// a tree made of the names' levels (as the model makes it), and its own level; others are
// [station, name], whole when the tree has no survey for them.
function stationNames(first, others = [], sep = '.') {
  const tree = [{ label: '', parent: -1 }], index = new Map([['', 0]]);
  const surveyOf = (prefix, make) => {
    if (index.has(prefix)) return index.get(prefix);
    if (!make) return -1;
    const at = prefix.lastIndexOf(sep), parent = at < 0 ? 0 : surveyOf(prefix.slice(0, at), true);
    tree.push({ label: prefix.slice(at + 1), parent });
    index.set(prefix, tree.length - 1);
    return tree.length - 1;
  };
  const split = (name, make) => {
    const at = name.lastIndexOf(sep), s = at < 0 ? -1 : surveyOf(name.slice(0, at), make);
    return s < 0 ? [-1, name] : [s, name.slice(at + 1)];
  };
  const parts = first.map((n) => split(n, true));
  return new StationNames({ surveys: parts.map((p) => p[0]), levels: parts.map((p) => p[1]) },
    others.map(([st, n]) => [st, ...split(n, false)]), tree, sep);
}

test('matchRank: the name, its last levels, the start of a level, anywhere, or not at all', () => {
  const cases = [
    ['cave.a.2', 'cave.a.2', 0],
    ['cave.a.2', 'a.2', 1],
    ['cave.a.2', '2', 1],
    ['cave.a.12', '2', 3],
    ['cave.2.x', '2', 2],
    ['cave.a.2', 'cave', 2],
    ['cave.b2', '2', 3],
    ['cave.a.2', '.2', 3],
    ['cave.a.2', 'x', -1],
    ['cave.a.2', '', -1],
    ['a 2', '2', 1],   // a separator of its own (Compass plot: a blank)
  ];
  for (const [name, text, rank] of cases) {
    assert.equal(matchRank(name, text, name.includes(' ') ? ' ' : '.'), rank, `${text} in ${name}`);
  }
});

test('find ranks the groups in turn, each in station order, and lists a station once under its best name', () => {
  // Station 5 has a second name, "cave.z.2", that answers "2" better than its first.
  const names = stationNames(['cave.a.12', 'cave.b2', 'cave.2.x', 'cave.a.2', '2', 'cave.z.20', ''],
    [[5, 'cave.z.2'], [3, 'other.2']]);
  const index = new NameIndex(names.all, names.stationOf, '.');
  const found = index.find('2');
  const pairs = [];
  for (let k = 0; k < found.length; k += 2) pairs.push([found[k], names.all[found[k + 1]]]);
  assert.deepEqual(pairs, [[4, '2'], [3, 'cave.a.2'], [5, 'cave.z.2'], [2, 'cave.2.x'], [0, 'cave.a.12'], [1, 'cave.b2']]);
  assert.equal(index.find('2', 2).length, 4);
  assert.deepEqual(Array.from(index.find('OTHER')), [3, 8]);
  assert.deepEqual(Array.from(index.find('')), []);
  assert.deepEqual(Array.from(index.find('\n')), []);
  // rankHits on its own: ties between two names of one station go to the first.
  assert.deepEqual(rankHits([0, 1], () => 'a.x', () => 7, 'x', '.', 5, 8), [{ station: 7, name: 0 }]);
});

test('every name of a station leads to it; its names come first name first', () => {
  const names = stationNames(['a.1', 'b.1', ''], [[0, 'b.0'], [0, 'c.0'], [1, 'a.1']]);
  assert.deepEqual(names.of(0), ['a.1', 'b.0', 'c.0']);
  assert.deepEqual(names.of(2), []);
  assert.equal(names.station('c.0'), 0);
  assert.equal(names.station('a.1'), 0);   // a name that is some station's first name is that station's
  assert.equal(names.station('b.1'), 1);
  assert.equal(names.station(''), undefined);
  assert.equal(names.station('nothing'), undefined);
});

test('names are made from their survey and own level, a long one as its last levels, and found whole', () => {
  let deep = 'a0';
  for (let i = 1; i < 4000; i++) deep += `.a${i}`;
  const names = stationNames(['.lead', 'a..b', 'a.', 'plain', deep, 'a0.a1'], [[3, 'y.z.1']]);
  assert.deepEqual(names.all.slice(0, 4), ['.lead', 'a..b', 'a.', 'plain']);
  const shown = names.name(4);
  assert.ok(shown.startsWith('….') && shown.endsWith('.a3998.a3999') && shown.length <= 258, shown);
  assert.ok(deep.endsWith(shown.slice(1)));
  for (const [name, station] of [['.lead', 0], ['a..b', 1], ['a.', 2], ['plain', 3], [deep, 4], ['a0.a1', 5], ['y.z.1', 3], ['a0', undefined]])
    assert.equal(names.station(name), station, name);
  assert.equal(names.commonPrefix(), 0);
  assert.equal(stationNames(['cave.a.1', 'cave.a.2', 'cave.b.1']).commonPrefix(), 'cave.'.length);
  assert.equal(stationNames(['cave.a.1', 'cave.a.2']).commonPrefix(), 'cave.a.'.length);
});
