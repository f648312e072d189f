// Mouse and keys.
import { MODES } from './modes.js';

export const KEYS = {
  layers: { splays: 'S', surface: 'U', duplicates: 'D', stations: 'T', entrances: 'E', gridPoints: 'F',
    labels: 'N', walls: 'W', splayWalls: 'Y', grid: 'G', terrain: 'H' },
};

const TURN_STEP = 15; // degrees per arrow key (3 with Shift)
const ZOOM_STEP = 1.25;

export function bindControls(app) {
  const canvas = app.canvas, view = app.view;
  let drag = null, hoverPending = null;

  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    // An extended elevation has nothing to turn to: every drag pans it.
    const pan = e.button === 1 || e.button === 2 || e.shiftKey || !app.turns;
    drag = { x: e.clientX, y: e.clientY, x0: e.clientX, y0: e.clientY, moved: false, pan, id: e.pointerId };
    app.hover(null);
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add(pan ? 'panning' : 'turning');
    e.preventDefault();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) {
      // Names under the pointer, once a frame at most.
      if (!hoverPending) requestAnimationFrame(() => { app.hover(hoverPending); hoverPending = null; });
      hoverPending = [e.clientX, e.clientY];
      return;
    }
    if (e.pointerId !== drag.id) return;
    // A click may wobble by a pixel or two; it turns nothing until it is a drag.
    if (!drag.moved && Math.hypot(e.clientX - drag.x0, e.clientY - drag.y0) < 4) return;
    drag.moved = true;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (drag.pan) view.pan(dx, dy);
    else {
      view.azimuth -= dx * 0.4;
      view.tilt += dy * 0.4;
      view.update();
    }
    app.invalidate();
  });
  const end = (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const click = !drag.moved && e.type === 'pointerup' && e.button === 0 && !e.shiftKey;
    drag = null;
    canvas.classList.remove('panning', 'turning');
    if (click) app.clickAt(e.clientX, e.clientY);
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointerleave', () => app.hover(null));
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const lines = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 400 : 1;
    view.zoomAt(Math.exp(-e.deltaY * lines * 0.0015), e.clientX, e.clientY);
    app.invalidate();
  }, { passive: false });

  window.addEventListener('keydown', (e) => {
    const t = e.target;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
      app.search.open();
      e.preventDefault();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    // The search box keeps its own keys.
    if (t && t.tagName === 'INPUT' && t.type === 'search') return;
    if (e.key === '/') { app.search.open(); e.preventDefault(); return; }
    if (t && (t.tagName === 'INPUT' && (e.key === ' ' || e.key === 'Enter') || t.tagName === 'TEXTAREA')) return;
    if (t && (t.tagName === 'BUTTON' || t.tagName === 'SUMMARY') && (e.key === ' ' || e.key === 'Enter')) return;
    const step = e.shiftKey ? 3 : TURN_STEP;
    const k = e.key.length === 1 ? e.key.toUpperCase() : e.key;
    const layer = Object.keys(KEYS.layers).find((l) => KEYS.layers[l] === k);
    if (layer) { app.toggleLayer(layer); e.preventDefault(); return; }
    const turns = app.turns;
    switch (k) {
      case 'P': app.plan(); break;
      case 'L': if (turns) view.tilt = 0; break;
      case 'ArrowLeft': if (turns) view.azimuth -= step; break;
      case 'ArrowRight': if (turns) view.azimuth += step; break;
      case 'ArrowUp': if (turns) view.tilt += step; break;
      case 'ArrowDown': if (turns) view.tilt -= step; break;
      case '+': case '=': view.zoomAt(ZOOM_STEP, view.width / 2, view.height / 2); break;
      case '-': case '_': view.zoomAt(1 / ZOOM_STEP, view.width / 2, view.height / 2); break;
      case 'R': app.spin(); break;
      case 'O': if (turns) view.perspective = !view.perspective; break;
      case 'Home': case ' ': app.home(); break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (+k > MODES.length) return;
        app.setMode(MODES[+k - 1]);
        break;
      case 'C': app.setMode(MODES[(MODES.indexOf(app.mode) + 1) % MODES.length]); break;
      case 'X': app.stepExaggeration(e.shiftKey); break;
      case 'M': app.measure.start(); break;
      case 'V': app.tree.toggle(); break;
      case '?': app.menu.open = !app.menu.open; break;
      case 'Escape': app.escape(); break;
      default: return;
    }
    e.preventDefault();
    view.update();
    app.invalidate();
  });
}
