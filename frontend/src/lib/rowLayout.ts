// Where the rows of a windowed list stand: offsets[i] is the top of row i and
// offsets[count] the end of the last row plus one gap.
export function rowOffsets(count: number, heightOf: (i: number) => number, gap: number, padding: number): Float64Array {
  const offsets = new Float64Array(count + 1);
  offsets[0] = padding;
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  return offsets;
}

// The height of the whole list: its rows with the gaps between them and the
// padding at both ends; an empty list has none.
export function listHeight(offsets: Float64Array, count: number, gap: number, padding: number): number {
  return count === 0 ? 0 : offsets[count] - gap + padding;
}

// The first row whose bottom lies below the given offset.
export function firstRowEndingAfter(offsets: Float64Array, count: number, top: number, gap: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] - gap <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface RowRange {
  // The first row drawn, and the one after the last.
  first: number;
  end: number;
}

// The rows a windowed list draws, in order: those the viewport shows and up
// to `overscan` more on either side, so that a short scroll never uncovers
// an empty band before the next frame has drawn it.
export function visibleRowRange(
  offsets: Float64Array,
  count: number,
  viewport: { top: number; height: number },
  gap: number,
  overscan: number,
): RowRange {
  const first = Math.max(0, firstRowEndingAfter(offsets, count, viewport.top, gap) - overscan);
  let end = first;
  while (end < count && offsets[end] < viewport.top + viewport.height) end++;
  return { first, end: Math.min(count, end + overscan) };
}
