// The first survey's payloads, asked for as soon as the page starts: this module is the page's
// first script, so the transfer runs while the rest of the page's modules load and WebGL starts.
import { loadSurvey } from './payload.js';
import { WorkerCalls } from './calls.js';

// The page's worker, started here so that it fetches the model from the first moment.
export const calls = new WorkerCalls();

let first = loadSurvey('', calls);
// Settled without an unhandled rejection; load() sees the failure when it takes the promise.
first.catch(() => {});

// The payloads asked for at start, once; null afterwards, when each load asks afresh.
export function takeFirst() {
  const p = first;
  first = null;
  return p;
}
