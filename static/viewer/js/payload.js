// Loading the server's payloads: the survey description (JSON), the model (binary, typed arrays
// laid over one buffer without copying) and, only when asked, the station names (the first of
// each station, and the others).
// The binary payloads are laid out by one table, which the server writes them by.
import layout from './layout.json' with { type: 'json' };

// The table's types: the typed array of a section, and the DataView getter of a header field.
const TYPES = {
  u8: [Uint8Array, 'getUint8'], i8: [Int8Array, 'getInt8'], u32: [Uint32Array, 'getUint32'], i32: [Int32Array, 'getInt32'],
  f32: [Float32Array, 'getFloat32'], f64: [Float64Array, 'getFloat64'],
};

// Decodes a binary payload by its table (layout.model or layout.walls): the header's counts and
// origin, and each section as a typed array over the buffer. Throws with a short reason, naming
// the payload as what, when the bytes do not follow the layout.
function parsePayload(buffer, table, what) {
  if (buffer.byteLength < table.headerSize) throw new Error(`${what} payload too short`);
  const dv = new DataView(buffer), out = {};
  let offsets = null, total = 0;
  for (const { name, offset, type, length } of table.header) {
    if (name === 'magic') {
      const magic = String.fromCharCode(...new Uint8Array(buffer, offset, length));
      if (magic !== `${table.magic}\0`) throw new Error(`${what} payload has a wrong magic`);
      continue;
    }
    const [Type, getter] = TYPES[type], get = (k) => dv[getter](offset + k * Type.BYTES_PER_ELEMENT, true);
    const value = length === undefined ? get(0) : Array.from({ length }, (_, k) => get(k));
    if (name === 'version') {
      if (value !== table.version) throw new Error(`${what} payload layout ${value} is not supported`);
    } else if (name === 'offsets') offsets = value;
    else if (name === 'total') total = value;
    else if (name !== 'headerSize') out[name] = value;
  }
  if (total !== buffer.byteLength) throw new Error(`${what} payload size does not match its header`);
  table.sections.forEach(({ name, type, per, count }, i) => {
    const [Type] = TYPES[type], offset = offsets[i], n = per * out[count];
    if (offset % 8 || offset + n * Type.BYTES_PER_ELEMENT > total) {
      throw new Error(`${what} payload section ${name} lies outside the payload`);
    }
    out[name] = new Type(buffer, offset, n);
  });
  return out;
}

// Decodes api/model.bin; throws with a short reason when the bytes do not follow the layout.
export function parseModel(buffer) {
  return parsePayload(buffer, layout.model, 'model');
}

// Decodes api/walls.bin or api/splay-walls.bin; throws with a short reason when the bytes do
// not follow the layout.
export function parseWalls(buffer) {
  const walls = parsePayload(buffer, layout.walls, 'walls');
  for (const v of walls.indices) if (v >= walls.vertices) throw new Error('walls payload has a triangle beyond its vertices');
  return walls;
}

// The walls from the cross-sections ('walls') or from the splays ('splayWalls'), fetched and
// decoded; the arrays share one buffer.
export async function loadWalls(url) {
  return parseWalls(await fetchOk(url, 'bin'));
}

async function fetchOk(url, kind) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return kind === 'json' ? response.json() : kind === 'shared' ? sharedBytes(url, response) : response.arrayBuffer();
}

// The size of the buffer a shared body is read through.
const BOUNCE_BYTES = 1 << 20;

// The body in memory the page's worker can share, so that both use one copy of the model's
// arrays: where the page is cross-origin isolated (the server says so) and the length is known;
// else an ArrayBuffer.
async function sharedBytes(url, response) {
  const n = Number(response.headers.get('Content-Length'));
  if (!globalThis.crossOriginIsolated || !response.body || !Number.isSafeInteger(n) || response.headers.get('Content-Encoding')) {
    return response.arrayBuffer();
  }
  const buffer = new SharedArrayBuffer(n), bytes = new Uint8Array(buffer);
  // The body comes through one bounce buffer, read into and handed back each time, rather than
  // in chunks of its own: those would stay garbage worth the whole model until the thread that
  // read them collects it.
  let reader, bounce = null;
  try {
    reader = response.body.getReader({ mode: 'byob' });
    bounce = new ArrayBuffer(BOUNCE_BYTES);
  } catch {
    reader = response.body.getReader();
  }
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read(...(bounce ? [new Uint8Array(bounce)] : []));
    if (done) break;
    if (at + value.length > n) throw new Error(`${url}: more bytes than its length`);
    bytes.set(value, at);
    at += value.length;
    if (bounce) bounce = value.buffer;
  }
  if (at !== n) throw new Error(`${url}: ${at} bytes of ${n}`);
  return buffer;
}

// The bytes of a binary payload, shared with the page's worker where the page allows it.
export function fetchShared(url) {
  return fetchOk(url, 'shared');
}

// The bytes of a payload, in an ArrayBuffer of their own.
export function fetchBytes(url) {
  return fetchOk(url, 'bin');
}

// The model's bytes, fetched by the page's worker when calls (calls.js) are given: the transfer
// then goes on while the page's own thread loads its modules and starts WebGL, rather than
// waiting between them for each chunk. The worker hands the bytes over (shared, or transferred),
// never a copy.
function modelBytes(base, calls) {
  const url = `${base}api/model.bin`;
  if (!calls || calls.failed) return fetchShared(url);
  // Without a worker the page fetches the model itself, and only what the worker does is lost.
  return calls.call('fetch', { url: new URL(url, location.href).href }).catch((e) => {
    if (calls.failed) return fetchShared(url);
    throw e;
  });
}

// The survey's description. Its body (tens of megabytes for millions of stations) comes in on the
// page's worker where there is one, handed over without a copy: a body read on the page's own
// thread waits between its chunks while that thread loads its modules and starts WebGL. The
// parsing stays here, where the objects are used.
async function surveyDescription(base, calls) {
  const url = `${base}api/survey`;
  if (!calls || calls.failed) return fetchOk(url, 'json');
  let bytes;
  try {
    bytes = await calls.call('fetch', { url: new URL(url, location.href).href, shared: false });
  } catch (e) {
    if (calls.failed) return fetchOk(url, 'json');
    throw e;
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

// Both payloads of one generation of the file.
export async function loadSurvey(base = '', calls = null) {
  const [survey, bin] = await Promise.all([surveyDescription(base, calls), modelBytes(base, calls)]);
  const model = parseModel(bin);
  return { survey, model };
}

// The model of the survey shown now, when its description came another way (a dropped file).
export async function loadModel(base = '', calls = null) {
  return parseModel(await modelBytes(base, calls));
}

export function loadNames(base = '') {
  return fetchOk(`${base}api/names`, 'json');
}

// [station, name] for each name after a station's first.
export function loadOtherNames(base = '') {
  return fetchOk(`${base}api/other-names`, 'json');
}

// The file's generation; null when the server cannot tell.
export async function fetchGeneration(base = '') {
  try {
    const response = await fetch(`${base}api/version`, { cache: 'no-store' });
    if (!response.ok) return null;
    const { generation } = await response.json();
    return Number.isFinite(generation) ? generation : null;
  } catch {
    return null;
  }
}
