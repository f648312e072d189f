// The worker that makes the reduced still pictures of reduce.js, off the thread that draws: the
// model's arrays once per model (shared with the page where it is cross-origin isolated), then
// one picture per request, its arrays handed back.
import { reduceLegs } from './reduce.js';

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
    result = model && model.serial === m.serial ? reduceLegs(model, m.px, m.exaggeration, m.colours, m.most) : null;
    if (result) result.ms = performance.now() - t0;
  } catch (err) {
    self.postMessage({ id: m.id, error: String(err && err.message || err) });
    return;
  }
  self.postMessage({ id: m.id, result }, result
    ? [result.positions.buffer, result.source.buffer, result.chunks.starts.buffer, result.chunks.boxes.buffer] : []);
};
