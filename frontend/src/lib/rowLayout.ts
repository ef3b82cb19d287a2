// Where the rows of a windowed list stand: offsets[i] is the top of row i and
// offsets[count] the end of the last row plus one gap.
export function rowOffsets(count: number, heightOf: (i: number) => number, gap: number, padding: number): Float64Array {
  const offsets = new Float64Array(count + 1);
  offsets[0] = padding;
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i) + gap;
  return offsets;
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
