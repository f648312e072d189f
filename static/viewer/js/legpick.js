// The leg drawn nearest to a point of the screen: each shown leg's segment on the screen, tested
// once per click.

// The leg within radius CSS pixels of (x, y) nearest to it, or -1; legs with a flag in hidden
// are not drawn and are not picked.
export function pickLeg(view, model, hidden, x, y, radius = 4) {
  const P = model.positions, E = model.legEnds, F = model.legFlags;
  const a = [0, 0], b = [0, 0];
  let best = -1, bestD = radius * radius;
  for (let l = 0; l < model.legs; l++) {
    if (F[l] & hidden) continue;
    const i = 3 * E[2 * l], j = 3 * E[2 * l + 1];
    if (!view.toScreen(P[i], P[i + 1], P[i + 2], a) || !view.toScreen(P[j], P[j + 1], P[j + 2], b)) continue;
    const dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
    const t = len2 > 0 ? Math.max(0, Math.min(1, ((x - a[0]) * dx + (y - a[1]) * dy) / len2)) : 0;
    const ex = a[0] + t * dx - x, ey = a[1] + t * dy - y, d = ex * ex + ey * ey;
    if (d <= bestD) { bestD = d; best = l; }
  }
  return best;
}
