// Where the canvas looks: fitting a box of the chart into the canvas, and
// the legible fit that never zooms out so far that the text cannot be read.
// Pure: the canvas hands in sizes and applies the answer.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

// The share of the canvas left free on each side by a fit: the chart takes
// 1 / 1.15 of the canvas, the 15 % margin of a whole-graph fit.
export const FIT_MARGIN = 0.15;
export const FIT_PADDING_SHARE = (1 - 1 / (1 + FIT_MARGIN)) / 2;

// The smallest zoom at which the cards' titles (13 to 14 px) still read on a
// desktop screen, about 7.5 px, chosen by looking at the PK flow: at 45 % the
// titles blur and the outlets cannot be read at all. Wider charts are shown
// from their start instead of whole.
export const LEGIBLE_ZOOM = 0.55;

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 2;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The zoom that fits `bounds` into `canvas` with the fit margin on each side.
export function fitZoom(bounds: Rect, canvas: Size, maxZoom = MAX_ZOOM): number {
  const width = canvas.width * (1 - 2 * FIT_PADDING_SHARE);
  const height = canvas.height * (1 - 2 * FIT_PADDING_SHARE);
  if (bounds.width <= 0 || bounds.height <= 0) return clamp(1, MIN_ZOOM, maxZoom);
  return clamp(Math.min(width / bounds.width, height / bounds.height), MIN_ZOOM, maxZoom);
}

// `bounds` fitted and centred.
export function fitViewport(bounds: Rect, canvas: Size, maxZoom = MAX_ZOOM): Viewport {
  const zoom = fitZoom(bounds, canvas, maxZoom);
  return {
    x: canvas.width / 2 - (bounds.x + bounds.width / 2) * zoom,
    y: canvas.height / 2 - (bounds.y + bounds.height / 2) * zoom,
    zoom,
  };
}

// Along one axis: the chart centred when it fits, else `focus` (a chart
// coordinate) centred but without showing empty canvas beyond either end.
function place(start: number, length: number, focus: number, zoom: number, canvasLength: number, pad: number) {
  if (length * zoom <= canvasLength - 2 * pad) return canvasLength / 2 - (start + length / 2) * zoom;
  const centred = canvasLength / 2 - focus * zoom;
  const lowest = canvasLength - pad - (start + length) * zoom; // the far end at the far margin
  const highest = pad - start * zoom; // the near end at the near margin
  return clamp(centred, lowest, highest);
}

// `bounds` fitted as a whole when that keeps the zoom legible; otherwise at
// the legible zoom, starting from the left end of the chart (where a
// left-to-right flow starts) and level with `anchor` (its start node).
export function legibleViewport(bounds: Rect, canvas: Size, anchor: Rect | null, maxZoom = MAX_ZOOM): Viewport {
  const fitted = fitViewport(bounds, canvas, maxZoom);
  if (fitted.zoom >= LEGIBLE_ZOOM) return fitted;
  const zoom = LEGIBLE_ZOOM;
  const padX = canvas.width * FIT_PADDING_SHARE;
  const padY = canvas.height * FIT_PADDING_SHARE;
  const focusY = anchor ? anchor.y + anchor.height / 2 : bounds.y + bounds.height / 2;
  return {
    x: padX - bounds.x * zoom,
    y: place(bounds.y, bounds.height, focusY, zoom, canvas.height, padY),
    zoom,
  };
}

// The smallest box holding all of `rects`, or null for none.
export function boundsOf(rects: readonly Rect[]): Rect | null {
  if (rects.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const r of rects) {
    left = Math.min(left, r.x);
    top = Math.min(top, r.y);
    right = Math.max(right, r.x + r.width);
    bottom = Math.max(bottom, r.y + r.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}
