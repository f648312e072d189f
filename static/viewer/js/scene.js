// The GPU side: one position texture and one index buffer shared by the legs (one draw call) and
// the station dots; layers are uniforms. The legs' colours by height are worked out in the shader,
// as modes.js would (no array of colours, no pass over the legs); other colours are one byte array
// that modes.js fills, refilled in place when the colour mode changes. Buffers are built once per
// load.
import * as THREE from 'three';
import { ENTRANCE, FIXED, SURFACE, HALF } from './colour.js';
import { vertexColours } from './modes.js';
import { LEG_SURFACE, LEG_DUPLICATE, LEG_SPLAY, STN_UNNAMED, STN_WALL, XSECT_LAST } from './flags.js';
import { tubeMesh, showsTubes } from './tubes.js';
import { hasSections } from './payload.js';
import { visibleRanges } from './chunks.js';

export { MODES } from './modes.js';
const TEX_WIDTH = 4096;
// The drawing buffer's size while coarse legs are drawn, as a share of the window's.
export const MOVING_RATIO = 0.5;
// How much of the ground's colour covers what lies under it.
export const TERRAIN_OPACITY = 0.45;

export const COMMON = `precision highp float;
precision highp int;
precision highp sampler2D;
precision highp usampler2D;
uniform mat4 uMatrix;
uniform sampler2D uPos;
ivec2 at(uint i, int w) { return ivec2(int(i % uint(w)), int(i / uint(w))); }
vec3 stationAt(uint i) { return texelFetch(uPos, at(i, textureSize(uPos, 0).x), 0).xyz; }
const vec4 OUTSIDE = vec4(2.0, 2.0, 2.0, 1.0);
`;

// The most stops a ramp of colour.js has.
const MAX_STOPS = 16;

// A leg end's colour by its height, as modes.js's ramp and rules make it, rounded to bytes where
// they round: surface legs in their colour, splays and duplicates halfway to the background.
const BY_HEIGHT = `
uniform bool uByHeight;
uniform vec3 uStops[${MAX_STOPS}];
uniform int uStopCount;
uniform vec2 uHeights; // the top, and 1 / (top - bottom) (0 where they are one)
uniform vec3 uSurface;
uniform uint uSurfaceFlag;
uniform uint uHalfFlags;
uniform float uHalf;
uniform vec3 uBackground;
vec3 heightColour(float z, uint flags) {
  vec3 c;
  if ((flags & uSurfaceFlag) != 0u) c = uSurface;
  else {
    float s = clamp((uHeights.x - z) * uHeights.y, 0.0, 1.0) * float(uStopCount - 1);
    int i = min(uStopCount - 2, int(floor(s)));
    vec3 a = uStops[i], b = uStops[i + 1];
    c = floor(a + (b - a) * (s - float(i)) + 0.5);
  }
  if ((flags & uHalfFlags) != 0u) c = floor(c + (uBackground - c) * uHalf + 0.5);
  return c / 255.0;
}
`;

const LEG_VERTEX = `${COMMON}
${BY_HEIGHT}
in uint station;
in vec3 colour;
uniform usampler2D uLegFlags;
uniform uint uHidden;
out vec3 vColour;
void main() {
  uint leg = uint(gl_VertexID) >> 1;
  uint flags = texelFetch(uLegFlags, at(leg, textureSize(uLegFlags, 0).x), 0).r;
  if ((flags & uHidden) != 0u) { gl_Position = OUTSIDE; return; }
  vec3 p = stationAt(station);
  gl_Position = uMatrix * vec4(p, 1.0);
  vColour = uByHeight ? heightColour(p.z, flags) : colour;
}`;

// The coarse legs drawn while the view moves (lod.js) and the reduced legs of still frames
// (reduce.js): their own positions, the colour and flags of the leg end each vertex stands for
// (by height, the colour of the vertex's own height).
const COARSE_VERTEX = `${COMMON}
${BY_HEIGHT}
in vec3 position;
in uint source;
in vec3 colour;
uniform usampler2D uLegFlags;
uniform uint uHidden;
out vec3 vColour;
void main() {
  uint flags = texelFetch(uLegFlags, at(source >> 1, textureSize(uLegFlags, 0).x), 0).r;
  if ((flags & uHidden) != 0u) { gl_Position = OUTSIDE; return; }
  gl_Position = uMatrix * vec4(position, 1.0);
  vColour = uByHeight ? heightColour(position.z, flags) : colour;
}`;

const COLOUR_FRAGMENT = `precision highp float;
in vec3 vColour;
out vec4 fragColour;
void main() { fragColour = vec4(vColour, 1.0); }`;

const STATION_VERTEX = `${COMMON}
uniform usampler2D uStationFlags;
uniform uint uHidden;
uniform float uSize;
uniform vec3 uColour;
out vec3 vColour;
void main() {
  uint i = uint(gl_VertexID);
  uint f = texelFetch(uStationFlags, at(i, textureSize(uStationFlags, 0).x), 0).r;
  if ((f & uHidden) != 0u) { gl_Position = OUTSIDE; return; }
  gl_Position = uMatrix * vec4(stationAt(i), 1.0);
  gl_PointSize = uSize;
  vColour = uColour / 255.0;
}`;

const MARKER_VERTEX = `${COMMON}
in uint station;
in uint kind;
uniform float uSize;
flat out uint vKind;
void main() {
  gl_Position = uMatrix * vec4(stationAt(station), 1.0);
  gl_PointSize = uSize;
  vKind = kind;
}`;

// Entrances: a filled triangle; fixed points: a hollow square; both: the triangle in the square.
const MARKER_FRAGMENT = `precision highp float;
precision highp int;
flat in uint vKind;
uniform vec3 uEntrance;
uniform vec3 uFixed;
out vec4 fragColour;
void main() {
  vec2 q = gl_PointCoord * 2.0 - 1.0;
  bool square = (vKind & 2u) != 0u && max(abs(q.x), abs(q.y)) > 0.72;
  bool triangle = (vKind & 1u) != 0u && q.y > -0.7 && q.y < 0.75 && abs(q.x) < (q.y + 0.7) * 0.6;
  if (square) fragColour = vec4(uFixed / 255.0, 1.0);
  else if (triangle) fragColour = vec4(uEntrance / 255.0, 1.0);
  else discard;
}`;

// The ground: each triangle in its light (terrain.js), see-through so the cave under it shows.
const TERRAIN_VERTEX = `${COMMON}
in uint station;
in float shade;
out float vShade;
void main() {
  vShade = shade;
  gl_Position = uMatrix * vec4(stationAt(station), 1.0);
}`;

const TERRAIN_FRAGMENT = `precision highp float;
in float vShade;
uniform vec3 uColour;
uniform float uOpacity;
out vec4 fragColour;
void main() { fragColour = vec4(uColour / 255.0 * vShade, uOpacity); }`;

const WALL_VERTEX = `precision highp float;
uniform mat4 uMatrix;
in vec3 position;
uniform float uWeight;
uniform vec3 uColour;
uniform vec3 uBackground;
out vec3 vColour;
void main() {
  float w = uWeight;
  gl_Position = uMatrix * vec4(position, 1.0);
  vColour = mix(uBackground, uColour, w) / 255.0;
}`;

function material(vertexShader, fragmentShader, uniforms) {
  return new THREE.RawShaderMaterial({
    glslVersion: THREE.GLSL3, vertexShader, fragmentShader, uniforms,
    depthTest: false, depthWrite: false,
  });
}

function dataTexture(data, width, height, format, type, internalFormat) {
  const t = new THREE.DataTexture(data, width, height, format, type);
  t.internalFormat = internalFormat;
  t.minFilter = t.magFilter = THREE.NearestFilter;
  t.generateMipmaps = false;
  t.needsUpdate = true;
  return t;
}

// For textures whose data is the page's own copy: the GPU keeps it, the page lets it go.
function dropOnUpload(t) {
  t.onUpdate = () => { t.image.data = null; };
  return t;
}

// Rows of TEX_WIDTH texels, enough for n items.
function textureShape(n) {
  const width = Math.max(1, Math.min(TEX_WIDTH, n));
  return [width, Math.max(1, Math.ceil(n / width))];
}

function positionTexture(positions, n) {
  const [w, h] = textureShape(n);
  if (positions.length === w * h * 3) return dataTexture(positions, w, h, THREE.RGBFormat, THREE.FloatType, 'RGB32F');
  const data = new Float32Array(w * h * 3);
  data.set(positions);
  return dropOnUpload(dataTexture(data, w, h, THREE.RGBFormat, THREE.FloatType, 'RGB32F'));
}

function legFlagTexture(model) {
  const n = model.legs, [w, h] = textureShape(n);
  const data = new Uint8Array(w * h);
  data.set(model.legFlags);
  return dropOnUpload(dataTexture(data, w, h, THREE.RedIntegerFormat, THREE.UnsignedByteType, 'R8UI'));
}

function stationFlagTexture(model) {
  const n = model.stations, [w, h] = textureShape(n);
  const data = new Uint8Array(w * h);
  data.set(model.stationFlags);
  return dropOnUpload(dataTexture(data, w, h, THREE.RedIntegerFormat, THREE.UnsignedByteType, 'R8UI'));
}

// Passage outlines from the cross-sections, joining the cross-sections of each run: left and right
// walls (seen in plan) and floor and ceiling (seen in elevation), as x y z pairs of segments.
export function wallSegments(model) {
  const { xsectStation: st, xsectLrud: lrud, xsectFlags: fl, positions: P } = model;
  const X = model.crossSections;
  const plan = new Float32Array(12 * X), elevation = new Float32Array(12 * X);
  let np = 0, ne = 0, start = 0;
  const put = (out, n, a, b) => { out.set(a, n); out.set(b, n + 3); return n + 6; };
  let prev = null, way = null;
  const along = (a, b) => {
    const dx = P[3 * b] - P[3 * a], dy = P[3 * b + 1] - P[3 * a + 1], len = Math.hypot(dx, dy);
    return len > 0 ? [dx / len, dy / len] : null;
  };
  for (let k = 0; k < X; k++) {
    const s = st[k], p = [P[3 * s], P[3 * s + 1], P[3 * s + 2]];
    // direction of travel from the neighbours in the run; where they lie at the same point (a
    // station given many cross-sections) the way the run last went, or at its start the way to
    // its first other point, once for all of them
    const a = k > start ? st[k - 1] : s, b = k + 1 < X && !(fl[k] & XSECT_LAST) ? st[k + 1] : s;
    let dir = along(a, b);
    if (!dir && !way) {
      let j = k;
      while (!(fl[j] & XSECT_LAST) && j + 1 < X && !along(s, st[j + 1])) j++;
      dir = !(fl[j] & XSECT_LAST) && j + 1 < X ? along(s, st[j + 1]) : null;
      way = dir || [0, 1];
    }
    if (dir) way = dir;
    const [dx, dy] = way;
    const l = lrud[4 * k], r = lrud[4 * k + 1], u = lrud[4 * k + 2], d = lrud[4 * k + 3];
    const cur = {
      left: l >= 0 ? [p[0] - dy * l, p[1] + dx * l, p[2]] : null,
      right: r >= 0 ? [p[0] + dy * r, p[1] - dx * r, p[2]] : null,
      up: u >= 0 ? [p[0], p[1], p[2] + u] : null,
      down: d >= 0 ? [p[0], p[1], p[2] - d] : null,
    };
    if (prev) {
      if (prev.left && cur.left) np = put(plan, np, prev.left, cur.left);
      if (prev.right && cur.right) np = put(plan, np, prev.right, cur.right);
      if (prev.up && cur.up) ne = put(elevation, ne, prev.up, cur.up);
      if (prev.down && cur.down) ne = put(elevation, ne, prev.down, cur.down);
    }
    prev = cur;
    if (fl[k] & XSECT_LAST) { prev = null; way = null; start = k + 1; }
  }
  return { plan: plan.slice(0, np), elevation: elevation.slice(0, ne) };
}

// The GPU keeps its own copy; the page's is dropped once uploaded.
function dropAfterUpload(attribute) {
  attribute.onUpload(function () { this.array = null; });
  return attribute;
}

function rgb(c) {
  return new THREE.Vector3(c[0], c[1], c[2]);
}

export class Scene {
  constructor(canvas) {
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, alpha: false, powerPreference: 'high-performance' });
    this.renderer.autoClear = true;
    // Colours are sRGB bytes from end to end: no conversion of the clear colour either.
    THREE.ColorManagement.enabled = false;
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.scene = new THREE.Scene();
    this.camera = new THREE.OrthographicCamera();
    this.objects = [];
    this.textures = [];
    this.matrix = { value: new THREE.Matrix4() };
    this.background = { value: rgb([255, 255, 255]) };
    this.posTexture = { value: null };
    // The uniforms of colours by height, shared by the legs and the coarse legs.
    this.byHeight = {
      uByHeight: { value: false }, uStops: { value: Array.from({ length: MAX_STOPS }, () => new THREE.Vector3()) },
      uStopCount: { value: 2 }, uHeights: { value: new THREE.Vector2() }, uSurface: { value: rgb(SURFACE) },
      uSurfaceFlag: { value: LEG_SURFACE }, uHalfFlags: { value: LEG_SPLAY | LEG_DUPLICATE }, uHalf: { value: HALF },
      uBackground: this.background,
    };
    this.tubes = {};
    this.tubesOn = {};
    this.reduced = new Map();
    this.kind = 'webgl2';
    const gl = this.renderer.getContext(), debug = gl.getExtension('WEBGL_debug_renderer_info');
    this.device = String(debug ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
  }

  setSize(width, height, ratio) {
    this.renderer.setPixelRatio(ratio);
    this.renderer.setSize(width, height, false);
    this.drawRatio = ratio;
  }

  setTheme(theme) {
    this.background.value.set(...theme.background);
    this.renderer.setClearColor(new THREE.Color(...theme.background.map((v) => v / 255)), 1);
    if (this.stations) this.stations.material.uniforms.uColour.value.set(...theme.station);
    for (const w of this.walls || []) w.material.uniforms.uColour.value.set(...theme.wall);
    if (this.ground) this.ground.material.uniforms.uColour.value.set(...theme.terrain);
    for (const t of Object.values(this.tubes)) t.material.uniforms.uWall.value.set(...theme.wall);
    this.theme = theme;
  }

  dispose() {
    for (const o of this.objects) {
      this.scene.remove(o);
      o.geometry.dispose();
      o.material.dispose();
    }
    for (const t of this.textures) t.dispose();
    this.objects = [];
    this.textures = [];
    this.legs = this.stations = this.markers = this.walls = this.ground = this.model = this.legColourTexture = null;
    this.coarse = null;
    this.reduced = new Map();
    this.tubes = {};
  }

  add(object, order) {
    object.frustumCulled = false;
    object.matrixAutoUpdate = false;
    object.renderOrder = order;
    // Sorting by renderOrder wants a bounding sphere; culling is off, so any will do, and
    // computing one would walk arrays the page no longer holds.
    object.geometry.boundingSphere = new THREE.Sphere();
    this.scene.add(object);
    this.objects.push(object);
    return object;
  }

  // Takes an object that add() put in out of the scene, and frees its buffers.
  remove(object) {
    this.scene.remove(object);
    this.objects.splice(this.objects.indexOf(object), 1);
    object.geometry.dispose();
    for (const m of [].concat(object.material)) m.dispose();
  }


  // Compiles the programs of a survey's first frame (legs, station dots, markers, the segments of
  // reduced and coarse legs) while its payloads are on their way, so that the first frame does not
  // wait for them. The objects compiled stay, unused: the programs are shared by matching shaders
  // and last only while some object holds them.
  prepare() {
    if (this.warm) return;
    const warm = new THREE.Scene();
    const line = (vertex) => new THREE.LineSegments(new THREE.BufferGeometry(), material(vertex, COLOUR_FRAGMENT, {}));
    const point = (vertex, fragment) => new THREE.Points(new THREE.BufferGeometry(), material(vertex, fragment, {}));
    warm.add(line(LEG_VERTEX), line(COARSE_VERTEX), point(STATION_VERTEX, COLOUR_FRAGMENT), point(MARKER_VERTEX, MARKER_FRAGMENT));
    const materials = this.renderer.compile(warm, this.camera);
    // Asking for a program's uniforms waits for its link (and checks it), here rather than in the
    // first frame, where that wait was most of the time it spent before drawing.
    for (const m of materials) this.renderer.properties.get(m).currentProgram?.getUniforms();
    this.warm = warm;
  }

  // Builds the buffers of one model. The legs' colours come with setColours.
  load(model) {
    this.dispose();
    const theme = this.theme;
    const pos = positionTexture(model.positions, model.stations);
    const legTex = legFlagTexture(model), flagTex = stationFlagTexture(model);
    this.textures.push(pos, legTex, flagTex);
    this.posTexture.value = pos;

    const legGeometry = new THREE.BufferGeometry();
    legGeometry.setAttribute('station', new THREE.BufferAttribute(model.legEnds, 1));
    // The colours' array comes with the first colours not by height.
    this.colours = null;
    this.painted = null;
    legGeometry.setDrawRange(0, 2 * model.legs);
    this.legs = this.add(new THREE.LineSegments(legGeometry, material(LEG_VERTEX, COLOUR_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uLegFlags: { value: legTex }, uHidden: { value: 0 },
      ...this.byHeight,
    })), 2);

    const stationGeometry = new THREE.BufferGeometry();
    stationGeometry.setDrawRange(0, model.stations);
    this.stations = this.add(new THREE.Points(stationGeometry, material(STATION_VERTEX, COLOUR_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uStationFlags: { value: flagTex },
      uHidden: { value: 0 }, uSize: { value: 3 }, uColour: { value: rgb(theme.station) },
    })), 3);

    this.markers = null;
    this.model = model;
    this.walls = null;
    this.tubes = {};
    this.ground = null;
  }

  // The ground (terrain.js): its triangles, drawn over the legs.
  setTerrain({ triangles, shades }) {
    if (this.ground || !this.model) return;
    const g = new THREE.BufferGeometry();
    g.setAttribute('station', new THREE.BufferAttribute(triangles, 1));
    const perVertex = new Float32Array(triangles.length);
    for (let t = 0; t < shades.length; t++) perVertex.fill(shades[t], 3 * t, 3 * t + 3);
    g.setAttribute('shade', dropAfterUpload(new THREE.BufferAttribute(perVertex, 1)));
    g.setDrawRange(0, triangles.length);
    const m = material(TERRAIN_VERTEX, TERRAIN_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture,
      uColour: { value: rgb(this.theme.terrain) }, uOpacity: { value: TERRAIN_OPACITY },
    });
    m.transparent = true;
    m.side = THREE.DoubleSide;
    this.ground = this.add(new THREE.Mesh(g, m), 5);
    this.ground.visible = !!this.terrainOn;
  }

  // The stations with a marker and their kinds (frame.js), in place of those before.
  setMarkers({ stations, kinds }) {
    const visible = this.markers ? this.markers.visible : true;
    if (this.markers) this.remove(this.markers);
    this.markedStations = stations;
    const markerGeometry = new THREE.BufferGeometry();
    markerGeometry.setAttribute('station', new THREE.BufferAttribute(stations, 1));
    markerGeometry.setAttribute('kind', new THREE.BufferAttribute(kinds, 1));
    markerGeometry.setDrawRange(0, stations.length);
    this.markers = this.add(new THREE.Points(markerGeometry, material(MARKER_VERTEX, MARKER_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uSize: { value: 11 },
      uEntrance: { value: rgb(ENTRANCE) }, uFixed: { value: rgb(FIXED) },
    })), 4);
    this.markers.visible = visible;
  }

  // Outlines in plan and in elevation, built the first time they are shown, each drawn only when
  // the view is near enough to it.
  buildWalls() {
    const walls = wallSegments(this.model), theme = this.theme;
    this.walls = ['plan', 'elevation'].map((kind) => {
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', dropAfterUpload(new THREE.BufferAttribute(walls[kind], 3)));
      g.setDrawRange(0, walls[kind].length / 3);
      return this.add(new THREE.LineSegments(g, material(WALL_VERTEX, COLOUR_FRAGMENT, {
        uMatrix: this.matrix, uWeight: { value: 1 },
        uColour: { value: rgb(theme.wall) }, uBackground: this.background,
      })), 1);
    });
  }

  // The legs' colours in the mode and context of modes.js, written over the same buffer.
  // The tubes of a walls layer ('walls' or 'splayWalls'), decoded from their payload; drawn
  // first, with depth, so that the legs stay visible over them. They take their legs' colours
  // from a texture of the legs' colour buffer.
  setTubes(kind, walls) {
    if (!this.model || this.tubes[kind]) return;
    if (!this.legColourTexture) {
      const [w, h] = textureShape(2 * this.model.legs), data = new Uint8Array(w * h * 3);
      data.set(this.legEndColours());
      const t = dataTexture(data, w, h, THREE.RGBFormat, THREE.UnsignedByteType, 'RGB8');
      t.unpackAlignment = 1;
      this.textures.push(t);
      this.legColourTexture = t;
    }
    const mesh = tubeMesh(walls, { uPos: this.posTexture, uLegColour: { value: this.legColourTexture } },
      this.matrix, this.theme.wall);
    this.tubes[kind] = this.add(mesh, 0);
  }

  // The legs drawn while the view moves (lod.js), or none.
  setCoarse(lod) {
    if (this.coarse) this.remove(this.coarse);
    this.coarse = this.segmentsObject(lod);
  }

  // The reduced legs of still frames (reduce.js) under a key of the caller's, for the colours
  // the legs have now; replaced when the colours change (colourKey()).
  putReduced(key, lod) {
    this.dropReduced(key);
    const o = this.segmentsObject(lod);
    if (!o) return;
    o.userData.colourKey = this.colourKey();
    this.reduced.set(key, o);
  }

  dropReduced(key) {
    const o = this.reduced.get(key);
    if (o) { this.remove(o); this.reduced.delete(key); }
  }

  hasReduced(key) {
    return this.reduced.has(key);
  }

  // Segments of their own positions, each vertex in the colour and flags of the leg end it stands
  // for (lod.js, reduce.js); hidden until draw() shows it.
  segmentsObject(lod) {
    if (!lod || !this.legs) return null;
    const g = new THREE.BufferGeometry(), n = 2 * lod.segments;
    g.setAttribute('position', dropAfterUpload(new THREE.BufferAttribute(lod.positions, 3)));
    g.setAttribute('source', new THREE.BufferAttribute(lod.source, 1));
    g.setDrawRange(0, n);
    const u = this.legs.material.uniforms;
    const o = this.add(new THREE.LineSegments(g, material(COARSE_VERTEX, COLOUR_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uLegFlags: u.uLegFlags, uHidden: u.uHidden, ...this.byHeight,
    })), 2);
    o.visible = false;
    o.userData.source = lod.source;
    // Segments in chunks (chunks.js) are drawn as the ranges of those in the view, each a group
    // of the one material.
    if (lod.chunks) {
      o.userData.chunks = lod.chunks;
      o.material = [o.material];
    }
    if (this.colours && !this.byHeight.uByHeight.value) gatherColours(o, this.colours.array);
    return o;
  }

  // The legs' colours in a mode of modes.js: by height in the shader where the mode is the ramp of
  // the height and no survey is isolated, else in the array of colours.
  setColours(mode, context) {
    if (!this.legs) return;
    this.painted = { mode, context };
    const byHeight = !!mode.byHeight && !context.isolation, u = this.byHeight;
    u.uByHeight.value = byHeight;
    if (byHeight) {
      const stops = context.theme.ramp, [lo, hi] = context.ranges.z;
      stops.forEach((c, i) => u.uStops.value[i].set(c[0], c[1], c[2]));
      u.uStopCount.value = stops.length;
      u.uHeights.value.set(hi, hi > lo ? 1 / (hi - lo) : 0);
    } else {
      if (!this.colours) {
        this.colours = new THREE.BufferAttribute(new Uint8Array(6 * this.model.legs), 3, true);
        this.legs.geometry.setAttribute('colour', this.colours);
      }
      vertexColours(mode, context, this.colours.array);
      this.colours.needsUpdate = true;
      if (this.coarse) gatherColours(this.coarse, this.colours.array);
    }
    this.colourVersion = (this.colourVersion || 0) + 1;
    // Reduced legs merged by colours the legs no longer have are of no use.
    for (const [key, o] of this.reduced) if (o.userData.colourKey !== this.colourKey()) this.dropReduced(key);
    if (this.legColourTexture) {
      this.legColourTexture.image.data.set(this.legEndColours());
      this.legColourTexture.needsUpdate = true;
    }
  }

  // What the legs' colours depend on: 'height' where the shader works them out from the vertices'
  // heights, else the version of the array of colours.
  colourKey() {
    return this.byHeight.uByHeight.value ? 'height' : `c${this.colourVersion}`;
  }

  // The array of the leg ends' colours (3 bytes each), or null where they are by height.
  colourArray() {
    return this.byHeight.uByHeight.value || !this.colours ? null : this.colours.array;
  }

  // Every leg end's colour as drawn, 3 bytes each (modes.js's vertexColours).
  legEndColours() {
    const { mode, context } = this.painted;
    return this.byHeight.uByHeight.value ? vertexColours(mode, context) : this.colours.array;
  }

  setLayers(layers) {
    if (!this.legs) return;
    this.legs.material.uniforms.uHidden.value = hiddenLegs(layers);
    this.stations.material.uniforms.uHidden.value = hiddenStations(layers);
    this.stationsOn = layers.stations;
    if (this.markers) this.markers.visible = layers.entrances;
    this.wallsOn = layers.walls;
    this.terrainOn = layers.terrain;
    if (this.ground) this.ground.visible = layers.terrain;
    this.tubesOn = { walls: layers.walls, splayWalls: layers.splayWalls };
    // The outlines once the cross-sections are in (fetched when first shown).
    if (layers.walls && !this.walls && hasSections(this.model, 'crossSections')) this.buildWalls();
  }

  // With coarse, a moving frame: the coarse legs in place of the legs, and no station dots or tubes,
  // which would cost as much again, in a drawing buffer of MOVING_RATIO the size (the coarse legs
  // are long, and software WebGL pays for each of their pixels). With reduced, the key of
  // putReduced, a still frame of those reduced legs in place of the legs.
  draw(view, ratio, coarse = false, reduced = null) {
    this.matrix.value.fromArray(view.matrix());
    const d = view.ax.d;
    coarse = coarse && !!this.coarse;
    reduced = coarse ? null : reduced;
    for (const [key, o] of this.reduced) o.visible = key === reduced;
    const shown = this.reduced.get(reduced);
    reduced = !!shown;
    const r = coarse ? ratio * MOVING_RATIO : ratio;
    if (r !== this.drawRatio) this.setSize(view.width, view.height, r);
    ratio = r;
    if (this.legs) this.legs.visible = !coarse && !reduced;
    if (this.coarse) this.coarse.visible = coarse;
    if (this.stations) this.stations.visible = !!this.stationsOn && !coarse;
    for (const [kind, mesh] of Object.entries(this.tubes)) {
      mesh.visible = !!this.tubesOn[kind] && showsTubes(kind, view.tilt) && !coarse;
      mesh.material.uniforms.uLight.value.set(-d[0], -d[1], -d[2]);
    }
    if (this.walls) {
      // Outlines where tubes are not drawn: in plan and elevation, and until the tubes come.
      const outlines = !(this.tubes.walls && this.tubes.walls.visible);
      const t = Math.abs(view.tilt) / 90;
      [t, 1 - t].forEach((w, i) => {
        this.walls[i].material.uniforms.uWeight.value = w;
        this.walls[i].visible = this.wallsOn && outlines && w >= 0.2;
      });
    }
    const sizes = this.sizes || { dot: 3, marker: 11 };
    if (this.stations) this.stations.material.uniforms.uSize.value = sizes.dot * ratio;
    if (this.markers) this.markers.material.uniforms.uSize.value = sizes.marker * ratio;
    // The segments of the reduced picture in view, of the last still frame.
    if (!coarse) this.reducedDrawn = shown ? this.cull(shown) : null;
    this.renderer.render(this.scene, this.camera);
  }

  // The chunks of reduced legs that reach into the view, as groups of their geometry, with a
  // margin of two pixels of the drawing buffer for the lines' width: the segments drawn.
  cull(o) {
    const g = o.geometry, chunks = o.userData.chunks, n = g.drawRange.count >> 1;
    g.clearGroups();
    if (!chunks) return n;
    const size = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    const ranges = visibleRanges(chunks, this.matrix.value.elements, 4 / size.x, 4 / size.y);
    if (!ranges) {
      g.addGroup(0, 2 * n, 0);
      return n;
    }
    let drawn = 0;
    for (let i = 0; i < ranges.length; i += 2) {
      g.addGroup(2 * ranges[i], 2 * ranges[i + 1], 0);
      drawn += ranges[i + 1];
    }
    return drawn;
  }

  // Waits for the GPU: one pixel read back.
  finish() {
    const gl = this.renderer.getContext();
    const px = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  }
}

// Each vertex of segments made by segmentsObject in the colour of the leg end it stands for.
function gatherColours(object, from) {
  const src = object.userData.source, g = object.geometry;
  let colours = g.getAttribute('colour');
  if (!colours) {
    colours = new THREE.BufferAttribute(new Uint8Array(3 * src.length), 3, true);
    g.setAttribute('colour', colours);
  }
  const to = colours.array;
  for (let v = 0; v < src.length; v++) {
    const i = 3 * src[v];
    to[3 * v] = from[i]; to[3 * v + 1] = from[i + 1]; to[3 * v + 2] = from[i + 2];
  }
  colours.needsUpdate = true;
}

// The leg flags whose legs the layers hide.
export function hiddenLegs(layers) {
  return (layers.splays ? 0 : LEG_SPLAY) | (layers.surface ? 0 : LEG_SURFACE) | (layers.duplicates ? 0 : LEG_DUPLICATE);
}

// Dots follow the legs: splay ends (unnamed or wall points) go with the splays.
export function hiddenStations(layers) {
  return layers.splays ? 0 : STN_UNNAMED | STN_WALL;
}
