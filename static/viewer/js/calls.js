// Calls to the page's worker (worker.js), which searches names, finds paths along the legs and
// decodes the walls off the thread that draws.
export class WorkerCalls {
  constructor() {
    this.worker = null;
    this.calls = new Map();
    this.callId = 0;
    this.sent = new Map();
  }

  // Started on first use; calls answer in the order of their replies.
  call(type, message = {}, transfer = []) {
    if (!this.worker) {
      this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
      this.worker.onmessage = (e) => {
        const { id, result, error } = e.data, c = this.calls.get(id);
        this.calls.delete(id);
        if (c) error ? c.reject(new Error(error)) : c.resolve(result);
      };
    }
    const id = ++this.callId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      this.worker.postMessage({ ...message, id, type }, transfer);
    });
  }

  // The worker's copy of what (the names, the legs) of the model shown, sent by send() once per
  // model: a promise of its arrival.
  has(what, model, send) {
    const had = this.sent.get(what);
    if (had && had.model === model) return had.ready;
    const ready = send();
    this.sent.set(what, { model, ready });
    return ready;
  }
}
