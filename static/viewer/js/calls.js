// Calls to the page's worker (worker.js), which searches names, finds paths along the legs and
// decodes the walls off the thread that draws.
export class WorkerCalls {
  constructor() {
    this.worker = null;
    this.calls = new Map();
    this.callId = 0;
    this.sent = new Map();
    // The error every call fails with once the worker could not start or broke: a worker in that
    // state answers nothing, and one that threw outside a call may hold anything.
    this.failed = null;
    // Told once, with that error, when it fails.
    this.onfail = null;
  }

  // Started on first use; calls answer in the order of their replies.
  call(type, message = {}, transfer = []) {
    if (this.failed) return Promise.reject(this.failed);
    if (!this.worker) {
      this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
      this.worker.onmessage = (e) => {
        const { id, result, error } = e.data, c = this.calls.get(id);
        this.calls.delete(id);
        if (c) error ? c.reject(new Error(error)) : c.resolve(result);
      };
      // A script that does not load, an exception the worker did not catch, or a reply that
      // cannot be read: a call waiting would never be answered.
      this.worker.onerror = (e) => {
        e.preventDefault();
        this.fail(e.message || 'it could not start');
      };
      this.worker.onmessageerror = () => this.fail('a reply could not be read');
    }
    const id = ++this.callId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject });
      this.worker.postMessage({ ...message, id, type }, transfer);
    });
  }

  // Every call waiting, and every later one, fails.
  fail(why) {
    if (this.failed) return;
    this.failed = new Error(`the page's worker failed (${why})`);
    this.worker.terminate();
    const waiting = [...this.calls.values()];
    this.calls.clear();
    for (const c of waiting) c.reject(this.failed);
    this.onfail?.(this.failed);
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
