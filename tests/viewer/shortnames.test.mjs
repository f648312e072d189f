// Names too long to list whole, on the page as in the model: "…", the separator and the last
// levels, the own level however long; a shortened name never reads as another whole one, and
// only whole names find a station.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { StationNames } from '../../static/viewer/js/names.js';
import { SurveyNames } from '../../static/viewer/js/surveys.js';

const huge = 'y'.repeat(300);

// A tree of cave, cave.deep, top, and a chain c0.c1.… of `levels` levels below cave.
function tree(levels) {
  const t = [{ label: '', parent: -1 }, { label: 'cave', parent: 0 }, { label: 'deep', parent: 1 }, { label: 'top', parent: 0 }];
  for (let i = 0; i < levels; i++) t.push({ label: `c${i}`, parent: i ? t.length - 1 : 1 });
  return t;
}

test('a long own level keeps its survey mark, and a shortened name finds no station', () => {
  const surveys = new SurveyNames(tree(0), '.');
  // cave.huge, top.huge, huge, cave.short, .(256 r), cave.deep.short
  const names = new StationNames({ surveys: [1, 3, -1, 1, 0, 2], levels: [huge, huge, huge, 'short', 'r'.repeat(256), 'short'] }, [], surveys);
  assert.deepEqual(names.all, [`….${huge}`, `….${huge}`, huge, 'cave.short', `….${'r'.repeat(256)}`, 'cave.deep.short']);
  assert.equal(names.station(`cave.${huge}`), 0);
  assert.equal(names.station(`top.${huge}`), 1);
  assert.equal(names.station(huge), 2);
  assert.equal(names.station(`.${'r'.repeat(256)}`), 4);
  for (const shown of [`….${huge}`, `…${huge}`]) assert.equal(names.station(shown), undefined, shown);
  // Survey names by the same rule.
  const long = new SurveyNames([...tree(0), { label: huge, parent: 1 }, { label: huge, parent: 0 }], '.');
  assert.equal(long.shown(4), `….${huge}`);
  assert.equal(long.shown(5), huge);
  assert.equal(long.shown(2), 'cave.deep');
});

test('a chain of levels, each with a station: names end with their own levels within the bound', () => {
  const levels = 3000, t = tree(levels), surveys = new SurveyNames(t, '.');
  const first = { surveys: Array.from({ length: levels }, (_, i) => 4 + i), levels: Array.from({ length: levels }, (_, i) => `s${i}`) };
  const names = new StationNames(first, [], surveys);
  const deepest = names.name(levels - 1);
  assert.ok(deepest.startsWith('….') && deepest.endsWith(`.c${levels - 2}.c${levels - 1}.s${levels - 1}`) && deepest.length <= 260, deepest);
  assert.equal(names.name(1), 'cave.c0.c1.s1');
  let whole = 'cave';
  for (let i = 0; i < levels; i++) whole += `.c${i}`;
  assert.equal(names.station(`${whole}.s${levels - 1}`), levels - 1);
});

// The levels every first name begins with, however the names lie in the tree.
test('commonPrefix: the deepest survey every first name is in', () => {
  const t = tree(50), c = (i) => 4 + i;
  const cases = [
    [[c(49), c(10), c(30)], 'cave.c0.c1.c2.c3.c4.c5.c6.c7.c8.c9.c10.'],
    [[c(0), c(49)], 'cave.c0.'],
    [[c(49), c(48), c(47)], `cave.${Array.from({ length: 48 }, (_, i) => `c${i}`).join('.')}.`],
    [[c(49), 2], 'cave.'],
    [[c(5), 3], ''],
    [[c(5), -1], ''],
    [[c(5)], `cave.${Array.from({ length: 6 }, (_, i) => `c${i}`).join('.')}.`],
  ];
  for (const [ss, want] of cases) {
    const names = new StationNames({ surveys: ss, levels: ss.map(() => 'p') }, [], new SurveyNames(t, '.'));
    assert.equal(names.commonPrefix(), want.length, `${ss}: ${want}`);
  }
});
