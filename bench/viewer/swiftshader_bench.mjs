// Where software WebGL (headless Chromium's SwiftShader) spends a frame of many legs: one page
// draws the same random cave passages in several ways, each timed as the median of a few frames
// (drawn, then one pixel read back), all in one browser, in turn, twice:
//   node bench/viewer/swiftshader_bench.mjs [LEGS...]          (default 1000000 5000000)
// The ways: the bare page's (float positions, 32-bit indices, GL_LINES, one draw call), then one
// thing changed at a time: positions as normalized 16-bit integers, 16-bit indices in draw calls
// of 65 536 stations, no indices (each leg's two ends in the vertex buffer), positions fetched from
// a texture (as the viewer does), many draw calls, the drawing buffer at a quarter of its area,
// points in place of lines, and legs off the screen (the vertex work alone).
import { chromium } from 'playwright-core';
import { findChromium } from '../../tests/chromium.mjs';

const legCounts = process.argv.slice(2).map(Number);
const executablePath = findChromium();
if (!executablePath) {
  console.log('SwiftShader benchmark skipped: no Chromium');
  process.exit(0);
}
const W = 1280, H = 800, FRAMES = 3;
const browser = await chromium.launch({
  executablePath, headless: true, chromiumSandbox: process.getuid() !== 0,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--disable-sync'],
});

// Runs in the page: makes the passages and times each way of drawing them.
async function measure({ legs, frames, width, height }) {
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  document.body.append(canvas);
  const gl = canvas.getContext('webgl2', { antialias: false, alpha: false });
  // Random walks of 50 legs of a few metres from random starts in a 1 km cube, and as many legs
  // again as make 1.42 legs a station (as in the demo), each closing a loop of three stations.
  const S = Math.round(legs / 1.42), P = new Float32Array(3 * S), E = new Uint32Array(2 * legs);
  let seed = 1;
  const rnd = () => ((seed = Math.imul(seed, 48271) % 2147483647) & 0xffffff) / 0x1000000;
  for (let s = 0; s < S; s++) {
    const fresh = s % 50 === 0;
    for (let k = 0; k < 3; k++) P[3 * s + k] = fresh ? 1000 * rnd() - 500 : P[3 * (s - 1) + k] + 6 * rnd() - 3;
  }
  for (let l = 0; l < legs; l++) {
    const a = l < S - 1 ? l : 2 + Math.floor(rnd() * (S - 2));
    E[2 * l] = a; E[2 * l + 1] = l < S - 1 ? a + 1 : a - 2;
  }
  const compile = (vs, fs) => {
    const p = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
      const s = gl.createShader(type);
      gl.shaderSource(s, `#version 300 es\nprecision highp float;\nprecision highp int;\n${text}`);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      gl.attachShader(p, s);
    }
    gl.bindAttribLocation(p, 0, 'position');
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
    return p;
  };
  const FS = 'in float vH; out vec4 c; void main() { c = vec4(mix(vec3(0.1, 0.1, 0.5), vec3(1.0, 0.8, 0.2), vH), 1.0); }';
  const VS = (scale) => `in vec3 position; uniform float uOff; out float vH;
    void main() { vec3 p = position * ${scale}; vH = p.z * 0.001 + 0.5; gl_Position = vec4(p.xy * 0.0018 + uOff, 0.0, 1.0); }`;
  const floatProgram = compile(VS('1.0'), FS), shortProgram = compile(VS('500.0'), FS);
  const texProgram = compile(`uniform highp sampler2D uPos; uniform float uOff; out float vH;
    void main() { int i = gl_VertexID; vec3 p = texelFetch(uPos, ivec2(i % 4096, i / 4096), 0).xyz;
      vH = p.z * 0.001 + 0.5; gl_Position = vec4(p.xy * 0.0018 + uOff, 0.0, 1.0); gl_PointSize = 1.0; }`, FS);
  const buffer = (target, data) => { const b = gl.createBuffer(); gl.bindBuffer(target, b); gl.bufferData(target, data, gl.STATIC_DRAW); return b; };
  const vao = (setup) => { const v = gl.createVertexArray(); gl.bindVertexArray(v); setup(); gl.bindVertexArray(null); return v; };
  const floats = vao(() => { buffer(gl.ARRAY_BUFFER, P); gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0); buffer(gl.ELEMENT_ARRAY_BUFFER, E); });
  const shorts = vao(() => {
    const Q = new Int16Array(4 * S);
    for (let s = 0; s < S; s++) for (let k = 0; k < 3; k++) Q[4 * s + k] = Math.round((P[3 * s + k] / 500) * 32767);
    buffer(gl.ARRAY_BUFFER, Q); gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 3, gl.SHORT, true, 8, 0);
    buffer(gl.ELEMENT_ARRAY_BUFFER, E);
  });
  const flat = vao(() => {
    const F = new Float32Array(6 * legs);
    for (let j = 0; j < 2 * legs; j++) F.set(P.subarray(3 * E[j], 3 * E[j] + 3), 3 * j);
    buffer(gl.ARRAY_BUFFER, F); gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
  });
  // 16-bit indices: the legs in order of their lower station, in runs of draws whose stations
  // lie within 65 536 of the run's lowest (each leg here joins stations at most 2 apart).
  const runs = [];
  const short16 = vao(() => {
    buffer(gl.ARRAY_BUFFER, P); gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    const lower = (l) => Math.min(E[2 * l], E[2 * l + 1]);
    const order = Uint32Array.from({ length: legs }, (_, l) => l).sort((x, y) => lower(x) - lower(y));
    const I = new Uint16Array(2 * legs), RUN = 65536 - 4;
    let start = 0, base = lower(order[0]);
    for (let k = 0; k < legs; k++) {
      const l = order[k];
      if (lower(l) - base >= RUN) { runs.push({ base, start, count: 2 * k - start }); start = 2 * k; base = lower(l); }
      I[2 * k] = E[2 * l] - base; I[2 * k + 1] = E[2 * l + 1] - base;
    }
    runs.push({ base, start, count: 2 * legs - start });
    buffer(gl.ELEMENT_ARRAY_BUFFER, I);
  });
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  const rows = Math.ceil(S / 4096), T = new Float32Array(4096 * rows * 4);
  for (let s = 0; s < S; s++) T.set(P.subarray(3 * s, 3 * s + 3), 4 * s);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA32F, 4096, rows, 0, gl.RGBA, gl.FLOAT, T);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  const texIndexed = vao(() => buffer(gl.ELEMENT_ARRAY_BUFFER, E));
  const px = new Uint8Array(4);
  const time = (draw, { program = floatProgram, v = floats, off = 0, w = width, h = height } = {}) => {
    gl.useProgram(program);
    gl.uniform1f(gl.getUniformLocation(program, 'uOff'), off);
    gl.bindVertexArray(v);
    gl.viewport(0, 0, w, h);
    const ms = [];
    for (let f = 0; f <= frames; f++) {
      const t0 = performance.now();
      gl.clear(gl.COLOR_BUFFER_BIT);
      draw();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      if (f) ms.push(performance.now() - t0); // the first compiles the pipeline
    }
    return ms.sort((a, b) => a - b)[ms.length >> 1];
  };
  const lines = () => gl.drawElements(gl.LINES, 2 * legs, gl.UNSIGNED_INT, 0);
  const ways = [
    ['the bare page: float positions, 32-bit indices, GL_LINES, one draw', () => time(lines)],
    ['positions as normalized 16-bit integers', () => time(lines, { program: shortProgram, v: shorts })],
    [`16-bit indices (${runs.length} draws)`, () => time(() => {
      for (const r of runs) {
        gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 12 * r.base);
        gl.drawElements(gl.LINES, r.count, gl.UNSIGNED_SHORT, 2 * r.start);
      }
      gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    }, { v: short16 })],
    ['no indices (both ends of each leg in the vertex buffer)', () => time(() => gl.drawArrays(gl.LINES, 0, 2 * legs), { v: flat })],
    ['positions fetched from a texture', () => time(lines, { program: texProgram, v: texIndexed })],
    ['100 draw calls', () => time(() => {
      const per = 2 * Math.ceil(legs / 100);
      for (let j = 0; j < 2 * legs; j += per) gl.drawElements(gl.LINES, Math.min(per, 2 * legs - j), gl.UNSIGNED_INT, 4 * j);
    })],
    ['a quarter of the drawing buffer', () => time(lines, { w: width / 2, h: height / 2 })],
    ['points in place of lines', () => time(() => gl.drawElements(gl.POINTS, 2 * legs, gl.UNSIGNED_INT, 0), { program: texProgram, v: texIndexed })],
    ['every leg off the screen (vertex work alone)', () => time(lines, { off: 10 })],
  ];
  // Twice over, in turn, each way's median of both.
  const ms = ways.map(() => []);
  for (let round = 0; round < 2; round++) ways.forEach(([, run], i) => ms[i].push(run()));
  return ways.map(([name], i) => [name, (ms[i][0] + ms[i][1]) / 2]);
}

try {
  for (const legs of legCounts.length ? legCounts : [1000000, 5000000]) {
    const page = await (await browser.newContext({ viewport: { width: W, height: H } })).newPage();
    const results = await page.evaluate(measure, { legs, frames: FRAMES, width: W, height: H });
    const base = results[0][1];
    for (const [name, ms] of results) {
      console.log(`swiftshader ${legs} legs: ${name}: ${ms.toFixed(0)} ms (${(ms / base).toFixed(2)}x)`);
    }
    await page.context().close();
  }
} finally {
  await browser.close();
}
