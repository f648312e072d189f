// The flags of legs, stations and cross-sections as api/model.bin carries them, by the names of
// its table (layout.json), with the words the page shows for them; the leg style of legs that are
// no survey shots, and the index that stands for none.
import layout from './layout.json' with { type: 'json' };

const { leg, station, xsect } = layout.flags;

export const LEG_SURFACE = leg.surface, LEG_DUPLICATE = leg.duplicate, LEG_SPLAY = leg.splay;
export const STN_SURFACE = station.surface, STN_UNDERGROUND = station.underground, STN_ENTRANCE = station.entrance,
  STN_EXPORTED = station.exported, STN_FIXED = station.fixed, STN_UNNAMED = station.unnamed, STN_WALL = station.wall;
export const XSECT_LAST = xsect.last;

// A terrain grid's lines, for one, are of the style "nosurvey".
export const STYLE_NOSURVEY = layout.styles.nosurvey;
// The names of the leg styles, style k's at k, then the words for a style not set (or unknown).
export const STYLE_NAMES = [...Object.entries(layout.styles).filter(([, v]) => v !== layout.styles.none)
  .sort((a, b) => a[1] - b[1]).map(([name]) => name), 'not set'];

// The index into STYLE_NAMES (and the colours that go with them) of a leg's style.
export function styleIndex(style) {
  return style < STYLE_NAMES.length - 1 ? style : STYLE_NAMES.length - 1;
}
// A cross-section of no station, a wall vertex of no leg.
export const NO_INDEX = layout.none;

// The names of the bits, lowest first: word k names the flag 1 << k.
function wordsOf(flags) {
  const words = [];
  for (const [name, bit] of Object.entries(flags)) words[Math.log2(bit)] = name;
  return words;
}

export const STATION_FLAG_WORDS = wordsOf(station);
export const LEG_FLAG_WORDS = wordsOf(leg);

// The words of the flags set in flags.
export function flagWords(flags, words) {
  return words.filter((_, i) => flags & (1 << i));
}
