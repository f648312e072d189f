// The view: azimuth, tilt, scale and centre, and the one projection that both the GPU and the
// page's own screen-space work (labels, markers, project()) use. Everything is in the model's
// local frame (file coordinates minus the payload's origin), so Float32 keeps its precision.

const DEG = Math.PI / 180;
export const FOV = 40; // vertical field of view of the perspective camera, degrees

export function clampTilt(t) {
  return Math.max(-90, Math.min(90, t));
}

export function wrapAzimuth(a) {
  const w = a % 360;
  return w < 0 ? w + 360 : w;
}

// Screen axes in model coordinates: r to the right, u up the screen, d into the screen. With a
// vertical exaggeration e their z parts are multiplied by e, so that projecting with them
// stretches heights about the centre.
export function axes(azimuth, tilt, e = 1) {
  const a = azimuth * DEG, t = tilt * DEG;
  const sa = Math.sin(a), ca = Math.cos(a), st = Math.sin(t), ct = Math.cos(t);
  return {
    r: [ca, -sa, 0],
    u: [sa * st, ca * st, ct * e],
    d: [sa * ct, ca * ct, -st * e],
  };
}

// Vertical exaggerations the key and the menu step through; setView takes any in the range.
export const EXAGGERATIONS = [1, 2, 3, 5, 10];
export const MAX_EXAGGERATION = 100;

export class View {
  constructor() {
    this.azimuth = 0;
    this.tilt = 90;
    this.scale = 1;          // CSS pixels per metre at the centre
    this.center = [0, 0, 0]; // local frame
    this.perspective = false;
    this.exaggeration = 1;   // heights are drawn this many times taller
    this.width = 1;          // viewport, CSS pixels
    this.height = 1;
    this.radius = 1;         // of the survey about its centre; bounds the depth range
    this.middle = [0, 0, 0]; // centre of the survey's box, local frame
    this.update();
  }

  // Recomputes the derived terms; call after any change.
  update() {
    this.tilt = clampTilt(this.tilt);
    this.azimuth = wrapAzimuth(this.azimuth);
    const e = this.exaggeration;
    this.ax = axes(this.azimuth, this.tilt, e);
    // The inverse: screen directions back to model steps, heights shrunk by the exaggeration.
    this.back = axes(this.azimuth, this.tilt, 1 / e);
    const c = this.center, m = this.middle;
    const off = Math.hypot(c[0] - m[0], c[1] - m[1], c[2] - m[2]);
    this.depth = (off + this.radius) * Math.max(1, e) + 1;
    // Perspective: the eye stands back along -d so that the centre plane keeps the scale.
    this.tanHalf = Math.tan((FOV / 2) * DEG);
    this.distance = this.height / (2 * this.scale * this.tanHalf);
  }

  // Column-major 4×4 matrix from the local frame to clip space.
  matrix() {
    const { r, u, d } = this.ax, c = this.center, W = this.width, H = this.height;
    const dot = (v) => v[0] * c[0] + v[1] * c[1] + v[2] * c[2];
    if (!this.perspective) {
      const sx = (2 * this.scale) / W, sy = (2 * this.scale) / H, sz = 1 / this.depth;
      return new Float32Array([
        sx * r[0], sy * u[0], sz * d[0], 0,
        sx * r[1], sy * u[1], sz * d[1], 0,
        sx * r[2], sy * u[2], sz * d[2], 0,
        -sx * dot(r), -sy * dot(u), -sz * dot(d), 1,
      ]);
    }
    const D = this.distance, near = Math.max(D * 1e-3, D - this.depth, 1e-3), far = D + this.depth;
    const fy = 1 / this.tanHalf, fx = fy * (H / W);
    const A = (far + near) / (far - near), B = (-2 * far * near) / (far - near);
    // eye-space depth ze = dot(p - c, d) + D
    const zc = -dot(d) + D;
    return new Float32Array([
      fx * r[0], fy * u[0], A * d[0], d[0],
      fx * r[1], fy * u[1], A * d[1], d[1],
      fx * r[2], fy * u[2], A * d[2], d[2],
      -fx * dot(r), -fy * dot(u), A * zc + B, zc,
    ]);
  }

  // A local-frame point to CSS pixels of the viewport; null behind the eye.
  toScreen(x, y, z, out = [0, 0]) {
    const { r, u, d } = this.ax, c = this.center;
    const px = x - c[0], py = y - c[1], pz = z - c[2];
    let k = this.scale;
    if (this.perspective) {
      const ze = px * d[0] + py * d[1] + pz * d[2] + this.distance;
      if (ze <= 1e-6) return null;
      k = this.height / (2 * this.tanHalf * ze);
    }
    out[0] = this.width / 2 + k * (px * r[0] + py * r[1] + pz * r[2]);
    out[1] = this.height / 2 - k * (px * u[0] + py * u[1] + pz * u[2]);
    return out;
  }

  // The local-frame point on the plane through the centre (facing the viewer) under a pixel.
  fromScreen(sx, sy) {
    const { r, u } = this.back, c = this.center;
    const ex = (sx - this.width / 2) / this.scale, ey = (this.height / 2 - sy) / this.scale;
    return [c[0] + ex * r[0] + ey * u[0], c[1] + ex * r[1] + ey * u[1], c[2] + ex * r[2] + ey * u[2]];
  }

  // Moves the centre so the picture shifts by (dx, dy) CSS pixels.
  pan(dx, dy) {
    const { r, u } = this.back, s = this.scale;
    for (let i = 0; i < 3; i++) this.center[i] += (-dx * r[i] + dy * u[i]) / s;
    this.update();
  }

  // Zooms by a factor keeping the point under (sx, sy) in place.
  zoomAt(factor, sx, sy) {
    const before = this.fromScreen(sx, sy);
    this.scale = Math.max(1e-6, Math.min(1e7, this.scale * factor));
    this.update();
    const after = this.fromScreen(sx, sy);
    for (let i = 0; i < 3; i++) this.center[i] += before[i] - after[i];
    this.update();
  }

  // Centre and scale that show every point of a Float32 x y z array (or the points of index,
  // when given), with a margin.
  fitPoints(P, index = null) {
    const { r, u, d } = this.ax;
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity, z0 = Infinity, z1 = -Infinity;
    const n = index ? index.length : P.length / 3;
    for (let k = 0; k < n; k++) {
      const i = 3 * (index ? index[k] : k);
      const x = P[i], y = P[i + 1], z = P[i + 2];
      const a = x * r[0] + y * r[1] + z * r[2], b = x * u[0] + y * u[1] + z * u[2], c = x * d[0] + y * d[1] + z * d[2];
      if (a < x0) x0 = a; if (a > x1) x1 = a;
      if (b < y0) y0 = b; if (b > y1) y1 = b;
      if (c < z0) z0 = c; if (c > z1) z1 = c;
    }
    if (!(x1 >= x0)) return;
    const a = (x0 + x1) / 2, b = (y0 + y1) / 2, c = (z0 + z1) / 2;
    const back = this.back;
    this.center = [0, 1, 2].map((i) => a * back.r[i] + b * back.u[i] + c * back.d[i]);
    const sw = x1 > x0 ? (this.width * 0.42) / ((x1 - x0) / 2) : Infinity;
    const sh = y1 > y0 ? (this.height * 0.42) / ((y1 - y0) / 2) : Infinity;
    const s = Math.min(sw, sh);
    this.scale = Number.isFinite(s) ? s : 10;
    this.update();
  }

  // Centre and scale that show the whole box [min, max] (local frame) with a margin.
  fit(min, max) {
    if (!min || !max) return;
    this.center = [0, 1, 2].map((i) => (min[i] + max[i]) / 2);
    const { r, u } = this.ax;
    let w = 0, h = 0;
    for (let k = 0; k < 8; k++) {
      const p = [0, 1, 2].map((i) => ((k >> i) & 1 ? max[i] : min[i]) - this.center[i]);
      w = Math.max(w, Math.abs(p[0] * r[0] + p[1] * r[1] + p[2] * r[2]));
      h = Math.max(h, Math.abs(p[0] * u[0] + p[1] * u[1] + p[2] * u[2]));
    }
    const sw = w > 0 ? (this.width * 0.42) / w : Infinity, sh = h > 0 ? (this.height * 0.42) / h : Infinity;
    const s = Math.min(sw, sh);
    this.scale = Number.isFinite(s) ? s : 10;
    this.update();
  }
}
