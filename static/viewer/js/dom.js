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

// Sets an element's text only when it differs: a frame that leaves a text as it was leaves the
// page's layout alone.
export function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}
