// The page's decoder on the bytes the server's writer makes, and on bytes that do not follow the
// layout: without a browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseModel, parseWalls } from '../../static/viewer/js/payload.js';
import layout from '../../static/viewer/js/layout.json' with { type: 'json' };

const writer = process.env.VORDA_PAYLOAD_WRITER, fixture = process.env.VORDA_FIXTURE;
const skip = !writer || !fixture ? 'VORDA_PAYLOAD_WRITER or VORDA_FIXTURE not set' : false;

// A cave of every kind of leg, station and cross-section the payload carries: dated and styled
// legs in two surveys, a splay, a surface and a duplicate leg, flagged stations, an unnamed
// point, a run of cross-sections with its last one and one whose station the file lacks; splays
// round a traverse for the splay walls.
const B = [412000, 5190000, 1500];
const pt = (x, y, z) => [B[0] + x, B[1] + y, B[2] + z].map((v) => v.toFixed(2)).join(' ');
const CAVE = `title Payload
date 1600000000 1600086400
style 1
move ${pt(0, 0, 0)}
line ${pt(10, 0, -2)} 0 cave.a
line ${pt(20, 1, -3.25)} 0 cave.a
date 0 0
style 0
line ${pt(30, 1, -3)} 2 cave.a
move ${pt(0, 0, 0)}
line ${pt(0, -15, 4)} 1 cave
move ${pt(10, 0, -2)}
line ${pt(10, 2.5, -2)} 4 cave.a
move ${pt(30, 1, -3)}
line ${pt(30, 1, -9)} 0 cave.b
line ${pt(33.5, 7, -9.5)} 0 cave.b
${[0, 1].map((k) => [[0, 2, 0], [0, -2, 0], [0, 0, 1.5], [0, 0, -1.5]].map(([dx, dy, dz]) =>
    `move ${pt(30 + 3.5 * k, 1 + 6 * k, -9 - 0.5 * k)}\nline ${pt(30 + 3.5 * k + dx, 1 + 6 * k + dy, -9 - 0.5 * k + dz)} 4 cave.b`).join('\n')).join('\n')}
label cave.a.0 ${pt(0, 0, 0)} 21
label cave.a.1 ${pt(10, 0, -2)} 2
label cave.a.2 ${pt(20, 1, -3.25)} 2
label cave.a.3 ${pt(30, 1, -3)} 66
label cave.b.1 ${pt(30, 1, -9)} 10
label cave.b.2 ${pt(33.5, 7, -9.5)} 2
xsect cave.a.0 1 1.5 2 0.5 0
xsect cave.a.1 1 -1 2 0.25 0
xsect cave.a.2 0.75 1 1 1 1
xsect cave.nowhere 1 1 1 1 1
`;

let dir;
before(() => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vorda-page-'));
  execFileSync(fixture, [join(dir, 'cave.3d')], { input: CAVE });
  execFileSync(writer, [join(dir, 'cave.3d'), dir]);
});
after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

// The file's bytes as an ArrayBuffer of their own.
const bytes = (name) => { const b = readFileSync(join(dir, name)); return b.buffer.slice(b.byteOffset, b.byteOffset + b.length); };
const expected = () => JSON.parse(readFileSync(join(dir, 'model.json'), 'utf8'));

test('the decoder reads every section of the model as the server wrote it', { skip }, () => {
  const m = parseModel(bytes('model.bin')), want = expected();
  for (const key of ['stations', 'legs', 'crossSections', 'surveys', 'origin']) assert.deepEqual(m[key], want[key], key);
  assert.ok(m.legs >= 9 && m.crossSections === 4 && m.surveys >= 4, 'the fixture has what it means to test');
  for (const { name, type } of layout.model.sections) {
    assert.equal(m[name].constructor.name.toLowerCase()[0], type[0] === 'f' ? 'f' : type[0] === 'u' ? 'u' : 'i', name);
    assert.deepEqual(Array.from(m[name]), want[name], name);
  }
  // A few values read straight from the fixture, so that writer and decoder cannot agree on a
  // wrong layout.
  const P = m.positions, at = (i) => [0, 1, 2].map((k) => P[3 * i + k] + m.origin[k]);
  assert.deepEqual(at(m.legEnds[3]).map((v) => +v.toFixed(2)), [B[0] + 20, B[1] + 1, B[2] - 3.25]);
  assert.deepEqual([...new Set(m.legFlags)].sort(), [0, 1, 2, 4]);
  assert.deepEqual(Array.from(m.legStyle.slice(0, 3)), [1, 1, 0]);
  assert.deepEqual(Array.from(m.legDays.slice(0, 2)), [25567 + 18518, 25567 + 18519]);
  assert.deepEqual(Array.from(m.legDays.slice(6, 8)), [-1, -1]);
  assert.deepEqual(Array.from(m.xsectLrud.slice(4, 8)).map((v) => Math.sign(v)), [1, -1, 1, 1]);
  assert.deepEqual(Array.from(m.stationFlags.slice(0, 4)), [21, 2, 2, 66]);
  assert.deepEqual(Array.from(m.xsectFlags), [0, 0, 1, 1]);
  assert.equal(m.xsectStation[3], 0xffffffff);
});

test('the decoder reads both kinds of walls as the server wrote them', { skip }, () => {
  const want = expected(), model = parseModel(bytes('model.bin'));
  for (const [file, kind] of [['walls.bin', 'walls'], ['splay-walls.bin', 'splayWalls']]) {
    const w = parseWalls(bytes(file)), e = want[kind];
    assert.ok(w.vertices > 0 && w.triangles > 0, `${kind}: the fixture has some`);
    assert.deepEqual([w.stations, w.legs, w.vertices, w.triangles], [model.stations, model.legs, e.vertices, e.triangles], kind);
    assert.deepEqual(w.origin, model.origin, kind);
    assert.deepEqual(Array.from(w.vertexLeg), e.vertexLeg, kind);
    assert.deepEqual(Array.from(w.indices), e.indices, kind);
    assert.equal(w.positions.length, 3 * w.vertices);
    for (let v = 0; v < w.vertices; v++) {
      const n = [0, 1, 2].map((k) => w.normals[4 * v + k] / 127);
      assert.ok(Math.abs(Math.hypot(...n) - 1) < 0.02 && w.normals[4 * v + 3] === 0, `${kind}: normal ${v}`);
    }
  }
});

// A copy of a payload with the u32 at an offset set to a value, or cut or grown to a length.
function damaged(buffer, { at, value, length }) {
  const out = new Uint8Array(length ?? buffer.byteLength);
  out.set(new Uint8Array(buffer, 0, Math.min(buffer.byteLength, out.length)));
  if (at !== undefined) new DataView(out.buffer).setUint32(at, value, true);
  return out.buffer;
}

test('bytes that do not follow the layout are refused with the reason', { skip }, () => {
  const model = bytes('model.bin'), walls = bytes('walls.bin'), M = layout.model, W = layout.walls;
  const field = (table, name) => table.header.find((f) => f.name === name).offset;
  const total = (buffer) => new DataView(buffer).getUint32(field(M, 'total'), true);
  const cases = [
    [parseModel, damaged(model, { length: M.headerSize - 1 }), /^model payload too short$/],
    [parseModel, damaged(model, { at: 0, value: 0x58585858 }), /^model payload has a wrong magic$/],
    [parseModel, damaged(model, { at: field(M, 'version'), value: 2 }), /^model payload layout 2 is not supported$/],
    [parseModel, damaged(model, { length: model.byteLength + 8 }), /^model payload size does not match its header$/],
    [parseModel, damaged(model, { at: field(M, 'total'), value: total(model) - 1 }), /^model payload size does not match/],
    [parseModel, damaged(model, { at: field(M, 'offsets') + 4, value: 132 }), /^model payload section legEnds lies outside the payload$/],
    [parseModel, damaged(model, { at: field(M, 'legs'), value: 1e6 }), /^model payload section legEnds lies outside the payload$/],
    [parseModel, damaged(model, { at: field(M, 'offsets'), value: total(model) }), /^model payload section positions lies outside/],
    [parseWalls, damaged(walls, { length: 40 }), /^walls payload too short$/],
    [parseWalls, damaged(walls, { at: field(W, 'version'), value: 9 }), /^walls payload layout 9 is not supported$/],
    [parseWalls, damaged(walls, { at: field(W, 'vertices'), value: 3 }), /^walls payload has a triangle beyond its vertices$/],
  ];
  cases.forEach(([parse, buffer, message], k) => assert.throws(() => parse(buffer), { message }, `case ${k}`));
  // A payload of nothing: an empty survey.
  const empty = damaged(model, { length: M.headerSize });
  for (const name of ['stations', 'legs', 'crossSections']) new DataView(empty).setUint32(field(M, name), 0, true);
  new DataView(empty).setUint32(field(M, 'total'), M.headerSize, true);
  M.sections.forEach((_, i) => new DataView(empty).setUint32(field(M, 'offsets') + 4 * i, M.headerSize, true));
  const m = parseModel(empty);
  assert.deepEqual([m.stations, m.legs, m.crossSections, m.positions.length, m.xsectFlags.length], [0, 0, 0, 0, 0]);
});
