// The chunks of the reduced still picture (chunks.js), without a browser: every segment lands in
// exactly one chunk whose box holds it, and a chunk is left out of a view only when it lies wholly
// outside the view and its margin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chunkSegments, visibleRanges } from '../../static/viewer/js/chunks.js';

// n segments of random length (up to long ones) scattered over a box of 1000 x 600 x 80 m, their
// sources numbered so that each can be found again after the sort.
function segments(n, seed = 11) {
  const rnd = () => ((seed = Math.imul(seed, 48271) % 2147483647) & 0xffffff) / 0x1000000;
  const positions = new Float32Array(6 * n), source = new Uint32Array(2 * n);
  for (let s = 0; s < n; s++) {
    const a = [1000 * rnd(), 600 * rnd(), 80 * rnd()], len = rnd() < 0.05 ? 200 : 3;
    positions.set([...a, a[0] + len * (rnd() - 0.5), a[1] + len * (rnd() - 0.5), a[2] + rnd()], 6 * s);
    source[2 * s] = 2 * s;
    source[2 * s + 1] = 2 * s + 1;
  }
  return { positions, source };
}

// A column-major orthographic matrix: plan (x right, y up) or turned about the vertical and tipped,
// scale pixels a metre in a W x H buffer, about centre.
function ortho({ scale, W, H, centre, azimuth = 0, tilt = 90 }) {
  const az = (azimuth * Math.PI) / 180, t = (tilt * Math.PI) / 180;
  const r = [Math.cos(az), -Math.sin(az), 0];
  const u = [Math.sin(az) * Math.sin(t), Math.cos(az) * Math.sin(t), Math.cos(t)];
  const d = [r[1] * u[2] - r[2] * u[1], r[2] * u[0] - r[0] * u[2], r[0] * u[1] - r[1] * u[0]];
  const sx = (2 * scale) / W, sy = (2 * scale) / H, sz = 1 / 2000;
  const dot = (v) => v[0] * centre[0] + v[1] * centre[1] + v[2] * centre[2];
  return [sx * r[0], sy * u[0], sz * d[0], 0, sx * r[1], sy * u[1], sz * d[1], 0, sx * r[2], sy * u[2], sz * d[2], 0,
    -sx * dot(r), -sy * dot(u), -sz * dot(d), 1];
}

const clip = (m, p) => [0, 1, 2].map((r) => m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);

// Whether the segment a–b comes within the margin of the view (clip x, y in ±(1 + margin)), as a
// line is clipped: sampled finely enough for these lengths.
function reaches(m, a, b, mx, my) {
  for (let k = 0; k <= 400; k++) {
    const t = k / 400, c = clip(m, [0, 1, 2].map((i) => a[i] + t * (b[i] - a[i])));
    if (Math.abs(c[0]) <= 1 + mx && Math.abs(c[1]) <= 1 + my && Math.abs(c[2]) <= 1) return true;
  }
  return false;
}

test('every segment lies in exactly one chunk, whose box holds it, with its source', () => {
  for (const [n, size] of [[0, 64], [1, 64], [1000, 64], [5000, 100], [4096, 512]]) {
    const { positions, source } = segments(n);
    const out = chunkSegments(positions, source, n, size);
    const { starts, boxes } = out.chunks;
    assert.equal(starts[0], 0);
    assert.equal(starts[starts.length - 1], n);
    const seen = new Uint8Array(n);
    for (let c = 0; c + 1 < starts.length; c++) {
      assert.ok(starts[c + 1] > starts[c] && starts[c + 1] - starts[c] <= size, `chunk ${c} of ${n}`);
      for (let s = starts[c]; s < starts[c + 1]; s++) {
        const i = out.source[2 * s] >> 1;
        assert.equal(seen[i], 0, `segment ${i} twice`);
        seen[i] = 1;
        assert.equal(out.source[2 * s + 1], 2 * i + 1);
        for (let k = 0; k < 6; k++) {
          assert.equal(out.positions[6 * s + k], positions[6 * i + k]);
          const v = out.positions[6 * s + k], axis = k % 3;
          assert.ok(v >= boxes[6 * c + axis] && v <= boxes[6 * c + 3 + axis], `segment ${i} outside its box`);
        }
      }
    }
    assert.equal(seen.reduce((a, b) => a + b, 0), n);
  }
});

test('a chunk is culled only when it lies wholly outside the view and its margin', () => {
  const { positions, source } = segments(20000);
  const out = chunkSegments(positions, source, 20000, 256);
  const W = 1280, H = 800, mx = 4 / W, my = 4 / H;
  const views = [
    { scale: 1, centre: [500, 300, 40] }, // all of it
    { scale: 8, centre: [500, 300, 40] },
    { scale: 32, centre: [120, 500, 10] },
    { scale: 32, centre: [995, 5, 70] }, // a corner
    { scale: 16, centre: [400, 200, 40], azimuth: 30, tilt: 40 },
    { scale: 24, centre: [700, 100, 40], azimuth: 200, tilt: 0 },
    { scale: 20, centre: [5000, 5000, 0] }, // nowhere near
  ];
  for (const v of views) {
    const m = ortho({ ...v, W, H }), ranges = visibleRanges(out.chunks, m, mx, my);
    const drawn = new Uint8Array(20000);
    for (let i = 0; i < ranges.length; i += 2) {
      assert.ok(i === 0 || ranges[i] > ranges[i - 2] + ranges[i - 1], 'ranges apart and in order');
      drawn.fill(1, ranges[i], ranges[i] + ranges[i + 1]);
    }
    let shown = 0, kept = 0;
    for (let s = 0; s < 20000; s++) {
      const a = out.positions.subarray(6 * s, 6 * s + 3), b = out.positions.subarray(6 * s + 3, 6 * s + 6);
      if (reaches(m, a, b, mx, my)) {
        shown++;
        assert.equal(drawn[s], 1, `segment ${s} in view ${JSON.stringify(v)} was culled`);
      }
      kept += drawn[s];
    }
    // Zoomed in on a plan, culling leaves out most (chunks are small and close).
    if (v.scale >= 16 && v.tilt === undefined) assert.ok(kept < 0.25 * 20000, `${kept} kept for ${shown} seen`);
    else if (v.scale === 1) assert.equal(kept, 20000);
  }
  // A perspective matrix culls nothing.
  const m = ortho({ scale: 32, centre: [0, 0, 0], W, H });
  m[11] = 1;
  assert.equal(visibleRanges(out.chunks, m, mx, my), null);
});

test('a box just past the margin is culled, one within it is not', () => {
  // One segment per chunk, along x at clip x 1 + margin + e and 1 + margin - e.
  const W = 1000, mx = 4 / W, e = 1e-3;
  const m = ortho({ scale: 1, W, H: W, centre: [0, 0, 0] });
  const at = (cx) => (cx * W) / 2;
  const positions = Float32Array.from([at(1 + mx + e), 0, 0, at(1 + mx + 2 * e), 0, 0,
    at(1 + mx - e), 0, 0, at(1.2), 0, 0, -at(1 + mx + e), 0, 0, -at(1.5), 0, 0]);
  const source = Uint32Array.from([0, 1, 2, 3, 4, 5]);
  const out = chunkSegments(positions, source, 3, 1);
  const ranges = visibleRanges(out.chunks, m, mx, mx);
  const kept = [];
  for (let i = 0; i < ranges.length; i += 2) for (let s = ranges[i]; s < ranges[i] + ranges[i + 1]; s++) kept.push(out.source[2 * s] >> 1);
  assert.deepEqual(kept, [1]);
});
