// The menu (? or the ☰ button): layers, colour modes, vertical exaggeration, fitting everything
// and saving the view.
import { MODES } from './modes.js';
import { KEYS } from './controls.js';
import { EXAGGERATIONS } from './view.js';
import { LAYERS } from './layers.js';
import { exportView } from './export.js';

// The words of the menu and the legend for each colour mode.
export const MODE_NAMES = { belowSurface: 'below surface' };

export class Menu {
  constructor(app) {
    this.app = app;
    const menu = document.getElementById('menu');
    this.element = menu;
    const list = menu.querySelector('.layers');
    for (const layer of LAYERS) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.name = layer;
      box.addEventListener('change', () => app.setLayer(layer, box.checked));
      const key = document.createElement('kbd');
      key.textContent = KEYS.layers[layer];
      label.append(box, ` ${layer} `, key);
      list.append(label);
    }
    const modes = menu.querySelector('.modes');
    MODES.forEach((mode, i) => {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'mode';
      radio.value = mode;
      radio.addEventListener('change', () => app.setMode(mode));
      const key = document.createElement('kbd');
      key.textContent = String(i + 1);
      label.append(radio, ` ${MODE_NAMES[mode] || mode} `, key);
      modes.append(label);
    });
    const ex = menu.querySelector('.exaggeration select');
    for (const e of EXAGGERATIONS) ex.append(new Option(`×${e}`, String(e)));
    ex.addEventListener('change', () => app.setExaggeration(+ex.value));
    menu.querySelector('[data-fit="all"]').addEventListener('click', () => app.fit(true));
    for (const b of menu.querySelectorAll('.export button')) {
      b.addEventListener('click', () => exportView(app, b.dataset.format, +(b.dataset.scale || 1)).catch((e) => app.showNotice(e.message)));
    }
    this.sync();
  }

  get open() { return this.element.open; }
  set open(on) { this.element.open = on; }

  // The boxes, the mode and the exaggeration as the page has them now.
  sync() {
    const menu = this.element, app = this.app;
    for (const box of menu.querySelectorAll('.layers input')) box.checked = app.layers[box.name];
    for (const r of menu.querySelectorAll('.modes input')) r.checked = r.value === app.mode;
    const ex = menu.querySelector('.exaggeration select'), e = String(app.view.exaggeration);
    if (ex && ![...ex.options].some((o) => o.value === e)) ex.append(new Option(`×${e}`, e));
    if (ex) ex.value = e;
  }
}
