// The rows the survey tree shows, on hand-made trees, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TreeRows } from '../../static/viewer/js/treerows.js';
import { SurveyNames } from '../../static/viewer/js/surveys.js';

const tree = (parents) => parents.map((parent) => ({ parent }));

test('rows: in tree order, a lone child open down to the depth given, opening and closing', () => {
  // 0 ─ 1 ─ 2 ─ 3 ─ {4, 5}; 0's only child 1, whose only child 2, whose only child 3.
  const t = new TreeRows(tree([-1, 0, 1, 2, 3, 3]), 2);
  assert.deepEqual(t.rows, [0, 1, 2]);
  assert.deepEqual([...t.depth], [0, 1, 2, 3, 4, 4]);
  t.setOpen(2, true);
  t.setOpen(3, true);
  assert.deepEqual(t.rows, [0, 1, 2, 3, 4, 5]);
  t.setOpen(1, false);
  assert.deepEqual(t.rows, [0, 1]);
  // Opening again shows what was open below.
  t.setOpen(1, true);
  assert.deepEqual(t.rows, [0, 1, 2, 3, 4, 5]);
  // A leaf has nothing to open.
  t.setOpen(4, true);
  assert.equal(t.isOpen(4), false);

  // Siblings keep the list's order, each below its parent.
  const s = new TreeRows(tree([-1, 0, 0, 1, 2, 1]), 8);
  assert.deepEqual(s.rows, [0, 1, 2]);
  s.setOpen(1, true);
  assert.deepEqual(s.rows, [0, 1, 3, 5, 2]);
  assert.deepEqual(new TreeRows([], 8).rows, []);
});

test('rows: 100 000 surveys side by side and 100 000 levels deep', () => {
  const wide = new TreeRows(tree([-1, ...Array(100000).fill(0)]), 8);
  assert.equal(wide.rows.length, 100001);
  assert.equal(wide.rows.at(-1), 100000);
  const deep = new TreeRows(tree([-1, ...Array.from({ length: 100000 }, (_, i) => i)]), 8);
  assert.equal(deep.rows.length, 9);
  for (let i = 8; i < 100000; i++) deep.open[i] = 1;
  deep.relist();
  assert.equal(deep.rows.length, 100001);
  assert.equal(deep.depth[100000], 100000);
});

test('survey names: a full name 100 000 levels deep, built without recursion', () => {
  const surveys = [{ label: '', parent: -1 }, ...Array.from({ length: 100000 }, (_, i) => ({ label: `a${i}`, parent: i }))];
  const names = new SurveyNames(surveys, '.');
  assert.equal(names.name(100000).split('.').length, 100000);
  assert.equal(names.name(3), 'a0.a1.a2');
  assert.equal(names.find(names.name(100000)), 100000);
});

test('survey names: a list shows a name of more than 256 characters as its last levels', () => {
  const surveys = [{ label: '', parent: -1 }, ...Array.from({ length: 1000 }, (_, i) => ({ label: `a${i}`, parent: i }))];
  const names = new SurveyNames(surveys, '.');
  assert.equal(names.shown(3), 'a0.a1.a2');
  const tail = names.shown(1000);
  assert.ok(tail.startsWith('….') && tail.endsWith('.a998.a999') && tail.length <= 258, tail);
  assert.equal(names.name(1000).endsWith(tail.slice(1)), true);
  // A level longer than that, whole after the mark, as the model writes it; at the top, whole.
  const level = `${'x'.repeat(1000)}y`;
  const long = [{ label: '', parent: -1 }, { label: 'cave', parent: 0 }, { label: level, parent: 1 }, { label: level, parent: 0 }];
  assert.equal(new SurveyNames(long, '.').shown(2), `….${level}`);
  assert.equal(new SurveyNames(long, '.').shown(3), level);
});
