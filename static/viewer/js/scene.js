// The GPU side: one position texture and one index buffer shared by the legs (one draw call) and
// the station dots; colour modes and layers are uniforms. Buffers are built once per load.
import * as THREE from 'three';
import { RAMP_STOPS, STYLE_COLOURS, SURFACE, NO_DATE, FADE, surveyColour } from './colour.js';
import { LEG_SURFACE, LEG_DUPLICATE, LEG_SPLAY, STN_UNNAMED, STN_WALL, XSECT_LAST } from './payload.js';

// The first four have their own colours in the shader; the rest put a figure of each leg on the
// ramp (measures.js).
export const MODES = ['depth', 'survey', 'date', 'style', 'gradient', 'length', 'error', 'belowSurface'];
const FIRST_VALUE_MODE = 4;
const TEX_WIDTH = 4096;
// How much of the ground's colour covers what lies under it.
export const TERRAIN_OPACITY = 0.45;

const COMMON = `precision highp float;
precision highp int;
precision highp sampler2D;
precision highp usampler2D;
uniform mat4 uMatrix;
uniform sampler2D uPos;
ivec2 at(uint i, int w) { return ivec2(int(i % uint(w)), int(i / uint(w))); }
vec3 stationAt(uint i) { return texelFetch(uPos, at(i, textureSize(uPos, 0).x), 0).xyz; }
const vec4 OUTSIDE = vec4(2.0, 2.0, 2.0, 1.0);
`;

const LEG_VERTEX = `${COMMON}
in uint station;
uniform usampler2D uLeg;
uniform sampler2D uSurveyColour;
uniform int uMode;
uniform uint uHidden;
uniform vec2 uZRange;
uniform vec2 uDayRange;
uniform vec3 uRamp[9];
uniform vec3 uStyle[6];
uniform vec3 uSurface;
uniform vec3 uNoDate;
uniform vec3 uBackground;
uniform int uIsolating;
uniform sampler2D uValue;
uniform vec2 uValueRange;
out vec3 vColour;
vec3 ramp(float t) {
  float s = clamp(t, 0.0, 1.0) * 8.0;
  int i = min(int(floor(s)), 7);
  return mix(uRamp[i], uRamp[i + 1], s - float(i));
}
void main() {
  uint leg = uint(gl_VertexID) >> 1;
  uvec4 L = texelFetch(uLeg, at(leg, textureSize(uLeg, 0).x), 0);
  uint flags = L.x & 255u;
  if ((flags & uHidden) != 0u) { gl_Position = OUTSIDE; return; }
  vec3 p = stationAt(station);
  gl_Position = uMatrix * vec4(p, 1.0);
  // The survey's colour, and in alpha whether it lies in the isolated part of the tree.
  vec4 survey = texelFetch(uSurveyColour, at(L.y, textureSize(uSurveyColour, 0).x), 0);
  vec3 c;
  if ((flags & ${LEG_SURFACE}u) != 0u) {
    c = uSurface;
  } else if (uMode == 0) {
    c = ramp(uZRange.y > uZRange.x ? (uZRange.y - p.z) / (uZRange.y - uZRange.x) : 0.0);
  } else if (uMode == 1) {
    c = survey.rgb * 255.0;
  } else if (uMode == 2) {
    int first = int(L.z), last = int(L.w);
    if (first < 0) c = uNoDate;
    else {
      float day = 0.5 * (float(first) + float(max(first, last)));
      c = ramp(uDayRange.y > uDayRange.x ? (uDayRange.y - day) / (uDayRange.y - uDayRange.x) : 0.0);
    }
  } else if (uMode == 3) {
    uint s = (L.x >> 8) & 255u;
    c = uStyle[s <= 4u ? int(s) : 5];
  } else {
    float v = texelFetch(uValue, at(leg, textureSize(uValue, 0).x), 0).r;
    c = isnan(v) ? uNoDate : ramp((v - uValueRange.x) / (uValueRange.y - uValueRange.x));
  }
  if ((flags & ${LEG_SPLAY | LEG_DUPLICATE}u) != 0u) c = mix(c, uBackground, 0.5);
  if (uIsolating != 0 && survey.a < 0.5) c = mix(c, uBackground, ${FADE.toFixed(3)});
  vColour = c / 255.0;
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

// The ground: shaded by the slope of each triangle, lit from the north-west and above, and
// see-through so the cave under it shows.
const TERRAIN_VERTEX = `${COMMON}
in uint station;
out vec3 vPos;
void main() {
  vPos = stationAt(station);
  gl_Position = uMatrix * vec4(vPos, 1.0);
}`;

const TERRAIN_FRAGMENT = `precision highp float;
in vec3 vPos;
uniform vec3 uColour;
uniform float uOpacity;
out vec4 fragColour;
void main() {
  vec3 n = normalize(cross(dFdx(vPos), dFdy(vPos)));
  float light = 0.55 + 0.45 * abs(dot(n, normalize(vec3(-1.0, 1.0, 2.0))));
  fragColour = vec4(uColour / 255.0 * light, uOpacity);
}`;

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

function legTexture(model) {
  const n = model.legs, [w, h] = textureShape(n);
  const data = new Uint32Array(w * h * 4);
  const { legFlags, legStyle, legSurvey, legDays } = model;
  for (let i = 0, j = 0; i < n; i++, j += 4) {
    data[j] = legFlags[i] | (legStyle[i] << 8);
    data[j + 1] = legSurvey[i];
    data[j + 2] = legDays[2 * i];
    data[j + 3] = legDays[2 * i + 1];
  }
  return dropOnUpload(dataTexture(data, w, h, THREE.RGBAIntegerFormat, THREE.UnsignedIntType, 'RGBA32UI'));
}

// One float per leg: the figure a value mode puts on the ramp.
function valueTexture(values, n) {
  const [w, h] = textureShape(n);
  const data = new Float32Array(w * h);
  data.set(values.subarray(0, n));
  return dropOnUpload(dataTexture(data, w, h, THREE.RedFormat, THREE.FloatType, 'R32F'));
}

function stationFlagTexture(model) {
  const n = model.stations, [w, h] = textureShape(n);
  const data = new Uint8Array(w * h);
  data.set(model.stationFlags);
  return dropOnUpload(dataTexture(data, w, h, THREE.RedIntegerFormat, THREE.UnsignedByteType, 'R8UI'));
}

function surveyColourTexture(surveys) {
  const n = Math.max(1, surveys.length), [w, h] = textureShape(n);
  const data = new Uint8Array(w * h * 4);
  surveys.forEach((s, i) => {
    data.set(surveyColour(s.name), 4 * i);
    data[4 * i + 3] = 255;
  });
  return dataTexture(data, w, h, THREE.RGBAFormat, THREE.UnsignedByteType, 'RGBA8');
}

// Passage outlines from the cross-sections, joining the cross-sections of each run: left and right
// walls (seen in plan) and floor and ceiling (seen in elevation), as x y z pairs of segments.
export function wallSegments(model) {
  const { xsectStation: st, xsectLrud: lrud, xsectFlags: fl, positions: P } = model;
  const X = model.crossSections;
  const plan = new Float32Array(12 * X), elevation = new Float32Array(12 * X);
  let np = 0, ne = 0, start = 0;
  const put = (out, n, a, b) => { out.set(a, n); out.set(b, n + 3); return n + 6; };
  let prev = null;
  for (let k = 0; k < X; k++) {
    const s = st[k], p = [P[3 * s], P[3 * s + 1], P[3 * s + 2]];
    // direction of travel from the neighbours in the run
    const a = k > start ? st[k - 1] : s, b = k + 1 < X && !(fl[k] & XSECT_LAST) ? st[k + 1] : s;
    let dx = P[3 * b] - P[3 * a], dy = P[3 * b + 1] - P[3 * a + 1];
    const len = Math.hypot(dx, dy);
    if (len > 0) { dx /= len; dy /= len; } else { dx = 0; dy = 1; }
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
    if (fl[k] & XSECT_LAST) { prev = null; start = k + 1; }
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
  }

  setSize(width, height, ratio) {
    this.renderer.setPixelRatio(ratio);
    this.renderer.setSize(width, height, false);
  }

  setTheme(theme) {
    this.background.value.set(...theme.background);
    this.renderer.setClearColor(new THREE.Color(...theme.background.map((v) => v / 255)), 1);
    if (this.stations) this.stations.material.uniforms.uColour.value.set(...theme.station);
    for (const w of this.walls || []) w.material.uniforms.uColour.value.set(...theme.wall);
    if (this.ground) this.ground.material.uniforms.uColour.value.set(...theme.terrain);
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
    this.legs = this.stations = this.markers = this.walls = this.ground = this.valueTexture = this.model = null;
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

  // Builds the buffers of one model; z and day ranges for the colour ramps come with it.
  load(model, survey) {
    this.dispose();
    const theme = this.theme;
    const pos = positionTexture(model.positions, model.stations);
    const legTex = legTexture(model), flagTex = stationFlagTexture(model);
    const surveyTex = surveyColourTexture(survey.surveys || []);
    this.textures.push(pos, legTex, flagTex, surveyTex);
    this.posTexture.value = pos;
    const [zMin, zMax] = zRange(model);
    const days = dayRange(model);
    this.zRange = [zMin, zMax];
    this.dayRange = days;

    const legGeometry = new THREE.BufferGeometry();
    legGeometry.setAttribute('station', new THREE.BufferAttribute(model.legEnds, 1));
    legGeometry.setDrawRange(0, 2 * model.legs);
    this.legs = this.add(new THREE.LineSegments(legGeometry, material(LEG_VERTEX, COLOUR_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture,
      uLeg: { value: legTex }, uSurveyColour: { value: surveyTex },
      uMode: { value: 0 }, uHidden: { value: 0 },
      uZRange: { value: new THREE.Vector2(zMin, zMax) },
      uDayRange: { value: new THREE.Vector2(days[0], days[1]) },
      uRamp: { value: new Float32Array(RAMP_STOPS.flat()) },
      uStyle: { value: new Float32Array(STYLE_COLOURS.flat()) },
      uSurface: { value: rgb(SURFACE) }, uNoDate: { value: rgb(NO_DATE) },
      uBackground: this.background, uIsolating: { value: 0 },
      uValue: { value: null }, uValueRange: { value: new THREE.Vector2(0, 1) },
    })), 2);
    this.surveyTexture = surveyTex;

    const stationGeometry = new THREE.BufferGeometry();
    stationGeometry.setDrawRange(0, model.stations);
    this.stations = this.add(new THREE.Points(stationGeometry, material(STATION_VERTEX, COLOUR_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uStationFlags: { value: flagTex },
      uHidden: { value: 0 }, uSize: { value: 3 }, uColour: { value: rgb(theme.station) },
    })), 3);

    this.markers = null;
    this.model = model;
    this.walls = null;
    this.ground = null;
    this.valueTexture = null;
  }

  // The stations with a marker and their kinds (frame.js), in place of those before.
  setMarkers({ stations, kinds }) {
    const visible = this.markers ? this.markers.visible : true;
    if (this.markers) {
      this.scene.remove(this.markers);
      this.objects.splice(this.objects.indexOf(this.markers), 1);
      this.markers.geometry.dispose();
      this.markers.material.dispose();
    }
    this.markedStations = stations;
    const markerGeometry = new THREE.BufferGeometry();
    markerGeometry.setAttribute('station', new THREE.BufferAttribute(stations, 1));
    markerGeometry.setAttribute('kind', new THREE.BufferAttribute(kinds, 1));
    markerGeometry.setDrawRange(0, stations.length);
    this.markers = this.add(new THREE.Points(markerGeometry, material(MARKER_VERTEX, MARKER_FRAGMENT, {
      uMatrix: this.matrix, uPos: this.posTexture, uSize: { value: 11 },
      uEntrance: { value: rgb([220, 40, 40]) }, uFixed: { value: rgb([40, 110, 220]) },
    })), 4);
    this.markers.visible = visible;
  }

  // The figures of a value mode, one per leg, on the ramp from lo to hi.
  setValues(values, lo, hi) {
    if (!this.legs) return;
    if (this.valueTexture) {
      this.valueTexture.dispose();
      this.textures.splice(this.textures.indexOf(this.valueTexture), 1);
    }
    this.valueTexture = valueTexture(values, this.model.legs);
    this.textures.push(this.valueTexture);
    const u = this.legs.material.uniforms;
    u.uValue.value = this.valueTexture;
    u.uValueRange.value.set(lo, hi);
  }

  // The ground's triangles (station indices, 3 each), drawn over the legs.
  setTerrain(triangles) {
    if (this.ground || !this.model) return;
    const g = new THREE.BufferGeometry();
    g.setAttribute('station', new THREE.BufferAttribute(triangles, 1));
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

  // Fades the legs of every survey whose entry in inside is 0; null shows all alike.
  setIsolation(inside) {
    if (!this.legs) return;
    const data = this.surveyTexture.image.data;
    for (let i = 0; 4 * i + 3 < data.length; i++) data[4 * i + 3] = !inside || inside[i] ? 255 : 0;
    this.surveyTexture.needsUpdate = true;
    this.legs.material.uniforms.uIsolating.value = inside ? 1 : 0;
  }

  setMode(mode) {
    if (this.legs) this.legs.material.uniforms.uMode.value = Math.min(MODES.indexOf(mode), FIRST_VALUE_MODE);
  }

  setLayers(layers) {
    if (!this.legs) return;
    const hidden = (layers.splays ? 0 : LEG_SPLAY) | (layers.surface ? 0 : LEG_SURFACE) |
      (layers.duplicates ? 0 : LEG_DUPLICATE);
    this.legs.material.uniforms.uHidden.value = hidden;
    this.hiddenLegs = hidden;
    // Dots follow the legs: splay ends (unnamed or wall points) and surface-only points go too.
    this.stations.material.uniforms.uHidden.value = layers.splays ? 0 : STN_UNNAMED | STN_WALL;
    this.stations.visible = layers.stations;
    if (this.markers) this.markers.visible = layers.entrances;
    this.wallsOn = layers.walls;
    this.terrainOn = layers.terrain;
    if (this.ground) this.ground.visible = layers.terrain;
    if (layers.walls && !this.walls) this.buildWalls();
  }

  draw(view, ratio) {
    this.matrix.value.fromArray(view.matrix());
    if (this.walls) {
      const t = Math.abs(view.tilt) / 90;
      [t, 1 - t].forEach((w, i) => {
        this.walls[i].material.uniforms.uWeight.value = w;
        this.walls[i].visible = this.wallsOn && w >= 0.2;
      });
    }
    const sizes = this.sizes || { dot: 3, marker: 11 };
    if (this.stations) this.stations.material.uniforms.uSize.value = sizes.dot * ratio;
    if (this.markers) this.markers.material.uniforms.uSize.value = sizes.marker * ratio;
    this.renderer.render(this.scene, this.camera);
  }

  // Waits for the GPU: one pixel read back.
  finish() {
    const gl = this.renderer.getContext();
    const px = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  }
}

function zRange(model) {
  let lo = Infinity, hi = -Infinity;
  const p = model.positions;
  for (let i = 2; i < p.length; i += 3) {
    if (p[i] < lo) lo = p[i];
    if (p[i] > hi) hi = p[i];
  }
  return Number.isFinite(lo) ? [lo, hi] : [0, 0];
}

function dayRange(model) {
  let lo = Infinity, hi = -Infinity;
  const d = model.legDays;
  for (let i = 0; i < d.length; i += 2) {
    if (d[i] < 0) continue;
    const mid = 0.5 * (d[i] + Math.max(d[i], d[i + 1]));
    if (mid < lo) lo = mid;
    if (mid > hi) hi = mid;
  }
  return Number.isFinite(lo) ? [lo, hi] : [0, 0];
}
