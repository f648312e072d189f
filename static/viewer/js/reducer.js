// The worker that makes the reduced still pictures of reduce.js, off the thread that draws: the
// model's arrays once per model (shared with the page where it is cross-origin isolated), then
// one picture per request, its arrays handed back; and the coarse legs of moving frames (lod.js)
// when they are made again.
import { reduceLegs, legsWithin } from './reduce.js';
import { coarseLegs } from './lod.js';

let model = null;
self.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'model') {
    model = m.model;
    return;
  }
  let result = null;
  try {
    const t0 = performance.now();
    if (m.type === 'coarse') {
      result = model && model.serial === m.serial ? coarseLegs(model, m.budget) : undefined;
      self.postMessage({ id: m.id, result }, result ? [result.positions.buffer, result.source.buffer] : []);
      return;
    }
    if (model && model.serial === m.serial) {
      // Zoomed in, the legs that may show in a region around the view; their ends' numbers are
      // the model's again.
      const sub = m.region ? legsWithin(model, m.region.rows, m.region.reach, m.colours) : null;
      result = reduceLegs(sub ? sub.model : model, m.px, m.exaggeration, sub ? sub.colours : m.colours, m.most);
      if (result && sub) {
        const src = result.source;
        for (let i = 0; i < src.length; i++) src[i] = 2 * sub.legs[src[i] >> 1] + (src[i] & 1);
      }
    }
    if (result) result.ms = performance.now() - t0;
  } catch (err) {
    self.postMessage({ id: m.id, error: String(err && err.message || err) });
    return;
  }
  self.postMessage({ id: m.id, result }, result
    ? [result.positions.buffer, result.source.buffer, result.chunks.starts.buffer, result.chunks.boxes.buffer] : []);
};
