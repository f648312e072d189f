// The layers a viewer shows or hides (S U D T E F N W Y G H), as the menu lists them.
export const LAYERS = ['splays', 'surface', 'duplicates', 'stations', 'entrances', 'gridPoints', 'labels', 'walls',
  'splayWalls', 'grid', 'terrain'];

// Which are shown when a viewer opens.
export function firstLayers() {
  return { splays: true, surface: true, duplicates: true, stations: false, entrances: true,
    gridPoints: false, labels: false, walls: false, splayWalls: false, grid: false, terrain: false };
}

const LAYER_WORDS = { gridPoints: 'terrain and grid points', splayWalls: 'walls from splays', terrain: 'terrain surface' };

// A layer's name in a note.
export function layerWords(layer) {
  return LAYER_WORDS[layer] || layer;
}
