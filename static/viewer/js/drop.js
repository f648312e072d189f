// A file dropped on the window opens in place of the survey shown; one that does not read leaves
// the survey on screen and says why.
import { load } from './load.js';

// The largest file a drop opens (the server takes no more).
export const DROP_LIMIT = 2 * 1024 ** 3;

export function bindDrop(app) {
  const body = document.body;
  window.addEventListener('dragover', (e) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files')) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    body.classList.add('dropping');
  });
  window.addEventListener('dragleave', (e) => { if (!e.relatedTarget) body.classList.remove('dropping'); });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    body.classList.remove('dropping');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) openFile(app, file);
  });
}

// Sends a dropped file to the server and shows it. Resolves to { ok, error }.
export async function openFile(app, file) {
  const name = file.name || 'dropped file';
  const fail = (why) => {
    app.showNotice(`${why}. The survey on screen stays.`);
    return { ok: false, error: why };
  };
  const tooLarge = `${name} is larger than 2 GiB, the most the viewer opens`;
  if (file.size > DROP_LIMIT) return fail(tooLarge);
  app.showNotice(`opening ${name}…`);
  let response;
  app.watch.reloading = true;
  try {
    response = await fetch('api/open', {
      method: 'POST', body: file, cache: 'no-store',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Vorda-Name': encodeURIComponent(name) },
    });
    if (!response.ok) {
      let why = `${name}: the viewer answered ${response.status}`;
      if (response.status === 413) why = tooLarge;
      try { why = (await response.json()).error || why; } catch {}
      return fail(why);
    }
    const survey = await response.json();
    app.newReady();
    await load(app, survey);
    await app.watch.resync();
  } catch (e) {
    return fail(`${name}: ${e.message}`);
  } finally {
    app.watch.reloading = false;
  }
  app.showNotice('');
  return { ok: true, error: null };
}
