// A DOM element with a class and its text or children.
export function el(tag, content, className) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (Array.isArray(content)) e.append(...content);
  else if (content !== undefined) e.textContent = content;
  return e;
}

// A table of rows [heading, value] (the info panel's figures).
export function factTable() {
  const t = el('table');
  const row = (k, v) => t.append(el('tr', [el('th', k), el('td', v)]));
  return { table: t, row };
}

// Makes only the rows of a long list that lie in a scrolled box's view, and overscan more beyond
// each end: a list may hold 100 000 rows, which as elements take seconds to make. Each row is
// rowPx high (as the CSS makes it); body, inside scroller, holds the rows made (make(k) gives
// row k) and is padded above and below for the rest. With shown false none is made.
export function drawRowsInView({ scroller, body, count, rowPx, overscan, make, shown = true }) {
  let from = 0, to = 0;
  if (shown) {
    // Where the view lies along the list, from its top: row k lies k rows below it.
    const top = scroller.getBoundingClientRect().top + scroller.clientTop - body.getBoundingClientRect().top;
    from = Math.max(0, Math.floor(top / rowPx) - overscan);
    to = Math.min(count, Math.ceil((top + scroller.clientHeight) / rowPx) + overscan);
    from = Math.min(from, to);
  }
  const made = [];
  for (let k = from; k < to; k++) made.push(make(k));
  body.style.paddingTop = `${from * rowPx}px`;
  body.style.paddingBottom = `${(count - to) * rowPx}px`;
  body.replaceChildren(...made);
}

// Sets an element's text only when it differs: a frame that leaves a text as it was leaves the
// page's layout alone.
export function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

// The gap kept between a box placed by placeNear and the window's edges.
const EDGE_PX = 4;

// Shows a fixed box (as the CSS makes it: at most the window's width less the gaps, wrapping a
// longer text) below and to the right of the point [x, y] by gap [dx, dy], or on the other side
// of it where that would run off the window, and never beyond the window's edges.
export function placeNear(box, [x, y], [dx, dy]) {
  // Measured at the window's corner, where nothing narrows it.
  box.style.left = '0px';
  box.style.top = '0px';
  box.hidden = false;
  const { width: w, height: h } = box.getBoundingClientRect();
  const place = (at, d, size, room) => {
    const p = at + d + size <= room - EDGE_PX ? at + d : at - d - size;
    return Math.max(EDGE_PX, Math.min(p, room - EDGE_PX - size));
  };
  box.style.left = `${place(x, dx, w, innerWidth)}px`;
  box.style.top = `${place(y, dy, h, innerHeight)}px`;
}
