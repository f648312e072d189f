// The bare WebGL2 page the viewer benchmark measures against (bare.html), and its one payload:
// the positions and leg ends of the viewer's own model.bin, behind a header of the counts and the
// box, served from memory by a server of its own. It is served cross-origin isolated as the
// viewer is, so that both pages get the same kind of renderer process, and /blank is a document of
// its origin to start from, as the viewer's own 404 is.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { parseModel } from '../../static/viewer/js/payload.js';
import { boxOf } from '../../static/viewer/js/frame.js';

const page = readFileSync(new URL('./bare.html', import.meta.url));

// u32 S, u32 L, f32 min x y z, f32 max x y z, then Float32 [3·S] positions, Uint32 [2·L] leg ends.
export function barePayload(modelBin) {
  const m = parseModel(modelBin);
  const out = Buffer.alloc(32 + m.positions.byteLength + m.legEnds.byteLength);
  out.writeUInt32LE(m.stations, 0);
  out.writeUInt32LE(m.legs, 4);
  const P = m.positions, [min, max] = boxOf(P);
  [...min, ...max].forEach((v, i) => out.writeFloatLE(Number.isFinite(v) ? v : 0, 8 + 4 * i));
  Buffer.from(P.buffer, P.byteOffset, P.byteLength).copy(out, 32);
  Buffer.from(m.legEnds.buffer, m.legEnds.byteOffset, m.legEnds.byteLength).copy(out, 32 + P.byteLength);
  return { bytes: out, legs: m.legs };
}

// Serves the page and the payload on a port the system picks; resolves to { url, close }.
export function serveBare(payload) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const body = path === '/' ? page : path === '/legs.bin' ? payload : path === '/blank' ? Buffer.from('blank') : null;
    const isolated = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
    if (!body) { res.writeHead(404, isolated).end(); return; }
    res.writeHead(200, {
      ...isolated,
      'Content-Type': path === '/' ? 'text/html; charset=utf-8' : path === '/blank' ? 'text/plain' : 'application/octet-stream',
      'Content-Length': body.length, 'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}
