// What the first view frames, which stations get a marker and how large dots and markers are,
// on a hand-made model, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gridPoints, markers, cavePoints, markSizes, meanSpacing, legLength } from '../../static/viewer/js/frame.js';
import { LEG_SURFACE, STN_SURFACE, STN_UNDERGROUND, STN_ENTRANCE, STN_FIXED, STYLE_NOSURVEY } from '../../static/viewer/js/flags.js';

// Stations: 0–2 a cave (0 its entrance), 3 a fix joined to the cave by a surface leg, 4–5 a
// terrain grid (fixed, joined by a surface leg), 6 a far GPS entrance on the surface with no leg,
// 7–8 a grid of no-survey legs.
function model() {
  const pts = [[0, 0, 0], [5, 0, -5], [10, 0, -10], [0, 20, 5], [100, 100, 50], [125, 100, 50], [5000, 0, 0],
    [-100, 0, 0], [-125, 0, 0]];
  const legs = [[0, 1, 0, 0], [1, 2, 0, 0], [0, 3, LEG_SURFACE, 0], [4, 5, LEG_SURFACE, 0], [7, 8, 0, STYLE_NOSURVEY]];
  const F = STN_FIXED | STN_SURFACE;
  return {
    stations: pts.length, legs: legs.length, positions: Float32Array.from(pts.flat()),
    legEnds: Uint32Array.from(legs.flatMap((l) => [l[0], l[1]])), legFlags: Uint8Array.from(legs.map((l) => l[2])),
    legStyle: Uint8Array.from(legs.map((l) => l[3])),
    stationFlags: Uint8Array.from([STN_ENTRANCE | STN_UNDERGROUND, STN_UNDERGROUND, STN_UNDERGROUND, F, F, F,
      STN_ENTRANCE | F, STN_FIXED | STN_UNDERGROUND, STN_FIXED | STN_UNDERGROUND]),
  };
}

test('grid points get no marker unless asked for; the first view frames the cave and its entrances', () => {
  const m = model(), grid = gridPoints(m);
  assert.deepEqual(Array.from(grid), [0, 0, 0, 0, 1, 1, 0, 1, 1]);
  assert.deepEqual(Array.from(markers(m, grid, false).stations), [0, 3, 6]);
  assert.deepEqual(Array.from(markers(m, grid, true).stations), [0, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual(Array.from(markers(m, grid, false).kinds), [1, 2, 3]);
  // The cave's three stations; the fix, the grids and the far GPS entrance stay out.
  assert.deepEqual(Array.from(cavePoints(m, grid)), [0, 1, 2]);
  // A survey that is nothing but its terrain frames all of it.
  const terrain = { stations: 2, legs: 1, positions: Float32Array.from([0, 0, 0, 25, 0, 1]), legEnds: Uint32Array.from([0, 1]),
    legFlags: Uint8Array.from([0]), legStyle: Uint8Array.from([STYLE_NOSURVEY]),
    stationFlags: Uint8Array.from([STN_FIXED | STN_UNDERGROUND, STN_FIXED | STN_UNDERGROUND]) };
  assert.equal(cavePoints(terrain, gridPoints(terrain)), null);
});

test('dots and markers shrink where they crowd on the screen, to a size that still reads', () => {
  assert.equal(legLength(model()), Math.hypot(5, 5));   // the cave's shots, not the surface or grid legs
  assert.equal(meanSpacing(Float32Array.from([0, 0, 0, 30, 0, 0, 60, 0, 0])), 30);
  assert.equal(meanSpacing(Float32Array.from([0, 0, 0])), Infinity);
  assert.deepEqual(markSizes(10, { dots: 5, markers: 100 }), { dot: 3, marker: 11 });
  assert.deepEqual(markSizes(0.01, { dots: 5, markers: 100 }), { dot: 1.5, marker: 5 });
  assert.deepEqual(markSizes(1, { dots: Infinity, markers: Infinity }), { dot: 3, marker: 11 });
});

test("the corner's summary gives the cave's altitudes, not those of far surface points", async () => {
  const { summaryOf, caveAltitudes } = await import('../../static/viewer/js/furniture.js');
  const survey = { title: 'Cave', figures: { length: 120, zMin: 0, zMax: 2089 } };
  // The cave spans 878 to 2089 m about an origin at 1478 m; a terrain point lies at 0 m.
  const app = { ranges: { z: [-600, 611] }, model: { origin: [0, 0, 1478] }, cavePoints: new Uint32Array(2) };
  assert.equal(summaryOf(survey, true, caveAltitudes(app)), 'Cave · length 120 m · altitude 2089 to 878 m (1.21 km deep)');
  // Before a survey is framed, or where every station is the cave, the file's own figures.
  assert.equal(caveAltitudes({ ...app, cavePoints: null }), null);
  assert.equal(summaryOf(survey, false), 'length 120 m · altitude 2089 to 0 m (2.09 km deep)');
});
