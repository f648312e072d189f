// Loading the server's payloads: the survey description (JSON), the model (binary, typed arrays
// laid over one buffer without copying) and, only when asked, the station names (the first of
// each station, and the others).

export const MAGIC = 'VORDAMB\0';
export const HEADER_SIZE = 128;
export const LAYOUT_VERSION = 1;

const SECTIONS = [
  ['positions', Float32Array, 3, 'S'],
  ['legEnds', Uint32Array, 2, 'L'],
  ['legFlags', Uint8Array, 1, 'L'],
  ['legStyle', Uint8Array, 1, 'L'],
  ['legSurvey', Uint32Array, 1, 'L'],
  ['legDays', Int32Array, 2, 'L'],
  ['stationFlags', Uint8Array, 1, 'S'],
  ['stationSurvey', Uint32Array, 1, 'S'],
  ['xsectStation', Uint32Array, 1, 'X'],
  ['xsectLrud', Float32Array, 4, 'X'],
  ['xsectFlags', Uint8Array, 1, 'X'],
];

export const LEG_SURFACE = 0x01, LEG_DUPLICATE = 0x02, LEG_SPLAY = 0x04;
export const STN_SURFACE = 0x01, STN_UNDERGROUND = 0x02, STN_ENTRANCE = 0x04, STN_FIXED = 0x10,
  STN_UNNAMED = 0x20, STN_WALL = 0x40;
export const XSECT_LAST = 0x01;

// Decodes api/model.bin; throws with a short reason when the bytes do not follow the layout.
export function parseModel(buffer) {
  if (buffer.byteLength < HEADER_SIZE) throw new Error('model payload too short');
  const dv = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 8));
  if (magic !== MAGIC) throw new Error('model payload has a wrong magic');
  const version = dv.getUint32(8, true);
  if (version !== LAYOUT_VERSION) throw new Error(`model payload layout ${version} is not supported`);
  const counts = { S: dv.getUint32(16, true), L: dv.getUint32(20, true), X: dv.getUint32(24, true) };
  const model = {
    stations: counts.S,
    legs: counts.L,
    crossSections: counts.X,
    surveys: dv.getUint32(28, true),
    origin: [dv.getFloat64(32, true), dv.getFloat64(40, true), dv.getFloat64(48, true)],
  };
  const total = dv.getUint32(100, true);
  if (total !== buffer.byteLength) throw new Error('model payload size does not match its header');
  SECTIONS.forEach(([name, Type, per, count], i) => {
    const offset = dv.getUint32(56 + 4 * i, true);
    const n = per * counts[count];
    if (offset % 8 || offset + n * Type.BYTES_PER_ELEMENT > total) {
      throw new Error(`model payload section ${name} lies outside the payload`);
    }
    model[name] = new Type(buffer, offset, n);
  });
  return model;
}

export const WALLS_MAGIC = 'VORDAWB\0';
export const WALLS_HEADER_SIZE = 80;
export const WALLS_LAYOUT_VERSION = 1;
const WALL_SECTIONS = [
  ['positions', Float32Array, 3, 'V'],
  ['normals', Int8Array, 4, 'V'],
  ['vertexLeg', Uint32Array, 1, 'V'],
  ['indices', Uint32Array, 3, 'T'],
];

// Decodes api/walls.bin or api/splay-walls.bin; throws with a short reason when the bytes do
// not follow the layout.
export function parseWalls(buffer) {
  if (buffer.byteLength < WALLS_HEADER_SIZE) throw new Error('walls payload too short');
  const dv = new DataView(buffer);
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 8));
  if (magic !== WALLS_MAGIC) throw new Error('walls payload has a wrong magic');
  const version = dv.getUint32(8, true);
  if (version !== WALLS_LAYOUT_VERSION) throw new Error(`walls payload layout ${version} is not supported`);
  const counts = { V: dv.getUint32(24, true), T: dv.getUint32(28, true) };
  const walls = {
    stations: dv.getUint32(16, true), legs: dv.getUint32(20, true),
    vertices: counts.V, triangles: counts.T,
    origin: [dv.getFloat64(32, true), dv.getFloat64(40, true), dv.getFloat64(48, true)],
  };
  const total = dv.getUint32(72, true);
  if (total !== buffer.byteLength) throw new Error('walls payload size does not match its header');
  WALL_SECTIONS.forEach(([name, Type, per, count], i) => {
    const offset = dv.getUint32(56 + 4 * i, true), n = per * counts[count];
    if (offset % 8 || offset + n * Type.BYTES_PER_ELEMENT > total) {
      throw new Error(`walls payload section ${name} lies outside the payload`);
    }
    walls[name] = new Type(buffer, offset, n);
  });
  for (const v of walls.indices) if (v >= counts.V) throw new Error('walls payload has a triangle beyond its vertices');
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
  return kind === 'json' ? response.json() : response.arrayBuffer();
}

// Both payloads of one generation of the file.
export async function loadSurvey(base = '') {
  const [survey, bin] = await Promise.all([
    fetchOk(`${base}api/survey`, 'json'),
    fetchOk(`${base}api/model.bin`, 'bin'),
  ]);
  const model = parseModel(bin);
  return { survey, model };
}

// The model of the survey shown now, when its description came another way (a dropped file).
export async function loadModel(base = '') {
  return parseModel(await fetchOk(`${base}api/model.bin`, 'bin'));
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
