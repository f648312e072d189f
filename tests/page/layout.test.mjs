// docs/model-bin.md follows the table the server writes the binary payloads by and the page reads
// them with (layout.json): the header's fields, the sections in order and the flags.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import layout from '../../static/viewer/js/layout.json' with { type: 'json' };
import * as flags from '../../static/viewer/js/flags.js';

const doc = readFileSync(new URL('../../docs/model-bin.md', import.meta.url), 'utf8');
const ARRAYS = { u8: 'Uint8', i8: 'Int8', u32: 'Uint32', i32: 'Int32', f32: 'Float32', f64: 'Float64' };

// The part of the document under a heading, to the next heading of its level.
function part(heading) {
  const at = doc.indexOf(`\n## ${heading}`);
  assert.ok(at >= 0, `the document has "${heading}"`);
  const end = doc.indexOf('\n## ', at + 1);
  return doc.slice(at, end < 0 ? undefined : end);
}

// The rows of the header table: offset -> [type, field].
function headerRows(text) {
  const rows = new Map();
  for (const m of text.matchAll(/^\| (\d+) \| ([^|]+) \| ([^|]+) \|$/gm)) rows.set(+m[1], [m[2].trim(), m[3].trim()]);
  return rows;
}

// The numbered list of sections: [name, array type, per, count letter, text].
function sectionItems(text) {
  const items = [];
  for (const m of text.matchAll(/^(\d+)\. (\w+): (\w+) \[(?:(\d+)·)?(\w)\]((?:.|\n(?!\d+\. |\n))*)/gm)) {
    items.push({ k: +m[1], name: m[2], array: m[3], per: m[4] ? +m[4] : 1, letter: m[5], text: m[6] });
  }
  return items;
}

for (const [key, heading] of [['model', '`api/model.bin`'], ['walls', '`api/walls.bin` and `api/splay-walls.bin`']]) {
  test(`the document of ${key} follows its table`, () => {
    const table = layout[key], text = part(heading);
    assert.match(text, new RegExp(`Layout version ${table.version}, little-endian\\.\\s+Header, ${table.headerSize} bytes:`));
    const rows = headerRows(text);
    for (const f of table.header) {
      const row = rows.get(f.offset);
      assert.ok(row, `${key}: a row at offset ${f.offset} (${f.name})`);
      const type = f.name === 'magic' ? `${f.length} bytes` : f.length ? `${f.type} ×${f.length}` : f.type;
      assert.equal(row[0], type, `${key}: the type of ${f.name}`);
    }
    assert.match(rows.get(0)[1], new RegExp(`magic \`${table.magic}\` followed by one NUL byte`));
    const at = (name) => rows.get(table.header.find((f) => f.name === name).offset)[1];
    assert.equal(at('version'), `layout version, ${table.version}`);
    assert.equal(at('headerSize'), `header size, ${table.headerSize}`);
    // Each count's letter, as the header's row names it ("station count S").
    const letter = (name) => rows.get(table.header.find((f) => f.name === name).offset)[1].match(/ ([A-Z])\b/)[1];
    const items = sectionItems(text);
    assert.deepEqual(items.map((s) => s.name), table.sections.map((s) => s.name), `${key}: the sections in order`);
    table.sections.forEach((s, i) => {
      assert.deepEqual([items[i].k, items[i].array, items[i].per, items[i].letter], [i + 1, ARRAYS[s.type], s.per, letter(s.count)],
        `${key}: section ${s.name}`);
    });
  });
}

test('the document names the flags, styles and none of the table, which the page names in flags.js', () => {
  const items = Object.fromEntries(sectionItems(part('`api/model.bin`')).map((s) => [s.name, s.text.replace(/\s+/g, ' ')]));
  for (const [kind, section] of [['leg', 'legFlags'], ['station', 'stationFlags']]) {
    const named = [...items[section].matchAll(/0x([0-9a-f]{2}) (\w+)/g)].map((m) => [m[2], parseInt(m[1], 16)]);
    assert.deepEqual(Object.fromEntries(named), layout.flags[kind], section);
  }
  assert.match(items.xsectFlags, new RegExp(`0x0${layout.flags.xsect.last} when the cross-section is the last of its run`));
  const { styles } = layout;
  assert.match(items.legStyle, new RegExp(`\\(${styles.normal} default, ${styles.diving} to ${styles.nosurvey} the others; ${styles.none} when not set\\)`));
  const none = `0x${layout.none.toString(16).toUpperCase()}`;
  assert.match(part('`api/model.bin`'), new RegExp(`xsectStation is ${none} for a cross-section whose name no station`));
  assert.match(part('`api/walls.bin` and `api/splay-walls.bin`'), new RegExp(`; ${none} for none`));
  assert.deepEqual([flags.LEG_SPLAY, flags.STN_WALL, flags.XSECT_LAST, flags.STYLE_NOSURVEY, flags.NO_INDEX],
    [layout.flags.leg.splay, layout.flags.station.wall, 1, 4, 0xffffffff]);
  assert.deepEqual(flags.STATION_FLAG_WORDS, ['surface', 'underground', 'entrance', 'exported', 'fixed', 'unnamed', 'wall']);
  assert.deepEqual(flags.flagWords(0x15, flags.STATION_FLAG_WORDS), ['surface', 'entrance', 'fixed']);
});
