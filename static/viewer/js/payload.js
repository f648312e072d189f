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

// The sections of api/model.bin the first frame does not need, by what asks for them: they lie
// at the payload's end, are left out of its first transfer and are fetched when a feature first
// needs them (needSections), so that a page that never shows them never holds them.
export const DEFERRED = { crossSections: ['xsectStation', 'xsectLrud', 'xsectFlags'] };
const FIRST_DEFERRED = layout.model.sections.findIndex((s) => s.name === DEFERRED.crossSections[0]);

// The offset of header field name of table in bytes (a Uint8Array of at least the header).
function headerU32(bytes, table, name, k = 0) {
  const field = table.header.find((f) => f.name === name);
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(field.offset + 4 * k, true);
}

// How many bytes of api/model.bin its first transfer keeps, from its header: up to the first
// deferred section (the whole payload when that offset makes no sense; the parse then says why).
function firstPartLength(header, total) {
  const cut = headerU32(header, layout.model, 'offsets', FIRST_DEFERRED);
  return cut >= layout.model.headerSize && cut <= total ? cut : total;
}

// Decodes a binary payload by its table (layout.model or layout.walls): the header's counts and
// origin, and each section as a typed array over the buffer. Throws with a short reason, naming
// the payload as what, when the bytes do not follow the layout. A buffer that ends where the
// first deferred section starts holds the model without those (its `deferred` says where they
// lie; needSections brings them).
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
  const cut = table === layout.model && buffer.byteLength < total ? offsets[FIRST_DEFERRED] : total;
  if (cut !== buffer.byteLength) throw new Error(`${what} payload size does not match its header`);
  const sections = table.sections.map(({ name, type, per, count }, i) => {
    const [Type] = TYPES[type], offset = offsets[i], n = per * out[count];
    if (offset % 8 || offset + n * Type.BYTES_PER_ELEMENT > total) {
      throw new Error(`${what} payload section ${name} lies outside the payload`);
    }
    return { name, Type, offset, n };
  });
  for (const { name, Type, offset, n } of sections.slice(0, cut < total ? FIRST_DEFERRED : undefined)) {
    if (offset + n * Type.BYTES_PER_ELEMENT > cut) throw new Error(`${what} payload section ${name} lies outside the payload`);
    out[name] = new Type(buffer, offset, n);
  }
  if (cut < total) {
    out.deferred = { from: cut, total, sections: sections.slice(FIRST_DEFERRED), header: new Uint8Array(buffer, 0, table.headerSize).slice(),
      url: null, pending: null };
  }
  return out;
}

// Decodes api/model.bin (whole, or up to its deferred sections); throws with a short reason when
// the bytes do not follow the layout.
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

async function fetchOk(url, kind, first = false) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  if (kind === 'json') return response.json();
  return kind === 'shared' || first ? readBody(url, response, kind === 'shared', first) : response.arrayBuffer();
}

// The size of the buffer a body is read through.
const BOUNCE_BYTES = 1 << 20;

// Hands each piece of the body to take until it returns false (the transfer is then ended) or
// the body ends. The body comes through one bounce buffer, read into and handed back each time,
// rather than in chunks of its own: those would stay garbage worth the whole body until the
// thread that read them collects it.
async function eachChunk(response, take) {
  let reader, bounce = null;
  try {
    reader = response.body.getReader({ mode: 'byob' });
    bounce = new ArrayBuffer(BOUNCE_BYTES);
  } catch {
    reader = response.body.getReader();
  }
  for (;;) {
    const { done, value } = await reader.read(...(bounce ? [new Uint8Array(bounce)] : []));
    if (done) return;
    let more;
    try {
      more = take(value);
    } catch (e) {
      reader.cancel().catch(() => {});
      throw e;
    }
    if (bounce) bounce = value.buffer;
    if (more === false) {
      reader.cancel().catch(() => {});
      return;
    }
  }
}

// The body in one buffer: in memory the page's worker can share where shared is asked, the page
// is cross-origin isolated (the server says so) and the length is known, so that both use one
// copy of the model's arrays; else an ArrayBuffer. With first (api/model.bin), only its bytes up
// to the first deferred section: the transfer is ended there.
async function readBody(url, response, shared, first) {
  const n = Number(response.headers.get('Content-Length'));
  if (!response.body || !Number.isSafeInteger(n) || response.headers.get('Content-Encoding') ||
    (!first && !globalThis.crossOriginIsolated)) {
    return response.arrayBuffer();
  }
  const Buffer = shared && globalThis.crossOriginIsolated ? SharedArrayBuffer : ArrayBuffer;
  // The header is gathered first where the length kept depends on it.
  const headerSize = layout.model.headerSize, head = new Uint8Array(first ? Math.min(n, headerSize) : 0);
  let bytes = null, want = n, at = 0;
  const start = () => {
    if (first && at === headerSize) want = firstPartLength(head, n);
    bytes = new Uint8Array(new Buffer(want));
    bytes.set(head);
  };
  if (!head.length) start();
  await eachChunk(response, (value) => {
    let chunk = value;
    if (!bytes) {
      const k = Math.min(head.length - at, chunk.length);
      head.set(chunk.subarray(0, k), at);
      at += k;
      chunk = chunk.subarray(k);
      if (at < head.length) return true;
      start();
    }
    if (at + chunk.length > n) throw new Error(`${url}: more bytes than its length`);
    bytes.set(chunk.subarray(0, Math.max(0, Math.min(want - at, chunk.length))), at);
    at += chunk.length;
    // The rest is fetched when a feature needs it.
    return !(at >= want && want < n);
  });
  if (at < want || (want === n && at !== n)) throw new Error(`${url}: ${at} bytes of ${n}`);
  return bytes.buffer;
}

// The bytes of a binary payload, shared with the page's worker where the page allows it; with
// first, api/model.bin without its deferred sections.
export function fetchShared(url, first = false) {
  return fetchOk(url, 'shared', first);
}

// The bytes of a payload, in an ArrayBuffer of their own; with first, as for fetchShared.
export function fetchBytes(url, first = false) {
  return fetchOk(url, 'bin', first);
}

// The model's bytes up to its deferred sections, fetched by the page's worker when calls
// (calls.js) are given: the transfer then goes on while the page's own thread loads its modules
// and starts WebGL, rather than waiting between them for each chunk. The worker hands the bytes
// over (shared, or transferred), never a copy.
function modelBytes(base, calls) {
  const url = `${base}api/model.bin`;
  if (!calls || calls.failed) return fetchShared(url, true);
  // Without a worker the page fetches the model itself, and only what the worker does is lost.
  return calls.call('fetch', { url: new URL(url, location.href).href, first: true }).catch((e) => {
    if (calls.failed) return fetchShared(url, true);
    throw e;
  });
}

// The model of api/model.bin as it came: its deferred sections to be fetched from there.
function modelOf(buffer, base) {
  const model = parseModel(buffer);
  if (model.deferred) model.deferred.url = new URL(`${base}api/model.bin`, location.href).href;
  return model;
}

// Whether the model holds the sections of a feature of DEFERRED.
export function hasSections(model, feature) {
  return DEFERRED[feature].every((name) => model[name] !== undefined);
}

// The deferred sections of the model, fetched once (again after a failure) and laid into it: a
// promise of the model once it holds them. The server sends the whole payload: its bytes before
// the deferred sections are read past, and its header must be the one loaded, or the file has
// changed since (the page then loads it afresh).
export function needSections(model) {
  const d = model.deferred;
  if (!d || hasSections(model, 'crossSections')) return Promise.resolve(model);
  d.pending ??= deferredSections(model).catch((e) => { d.pending = null; throw e; });
  return d.pending;
}

async function deferredSections(model) {
  const d = model.deferred, response = await fetch(d.url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${d.url}: ${response.status} ${response.statusText}`);
  const head = new Uint8Array(d.header.length), tail = new ArrayBuffer(d.total - d.from), bytes = new Uint8Array(tail);
  let at = 0;
  await eachChunk(response, (value) => {
    if (at < head.length) {
      const v = value.subarray(0, head.length - at);
      head.set(v, at);
      if (at + v.length === head.length && head.some((b, i) => b !== d.header[i])) {
        throw new Error('the file has changed since it was loaded');
      }
    }
    const end = at + value.length;
    if (end > d.total) throw new Error(`${d.url}: more bytes than its header says`);
    if (end > d.from) {
      const start = Math.max(at, d.from);
      bytes.set(value.subarray(start - at), start - d.from);
    }
    at = end;
    return true;
  });
  if (at !== d.total) throw new Error(`${d.url}: ${at} bytes of ${d.total}`);
  for (const { name, Type, offset, n } of d.sections) {
    if (offset < d.from) throw new Error(`model payload section ${name} lies outside the payload`);
    model[name] = new Type(tail, offset - d.from, n);
  }
  return model;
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
  return { survey, model: modelOf(bin, base) };
}

// The model of the survey shown now, when its description came another way (a dropped file).
export async function loadModel(base = '', calls = null) {
  return modelOf(await modelBytes(base, calls), base);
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
