// A line diff of two texts: two replies side by side, or an edit the agent
// asks to make. Myers' algorithm finds the fewest lines to remove and add in
// time proportional to the texts' length times the number of edits; past
// `maxEdits` edits it stops and shows the differing middle as one removed
// block and one added block, so two large and very different texts never
// hold the page.

export type DiffKind = "same" | "removed" | "added";

export interface DiffLine {
  kind: DiffKind;
  text: string;
  // Line numbers from 1, on the side or sides the line belongs to.
  left?: number;
  right?: number;
}

export interface LineDiff {
  lines: DiffLine[];
  added: number;
  removed: number;
  // False when the edits ran past the limit and the middle is shown whole.
  exact: boolean;
}

export const MAX_EDITS = 1000;

export function splitLines(text: string): string[] {
  return text === "" ? [] : text.split("\n");
}

export function diffLines(leftText: string, rightText: string, maxEdits = MAX_EDITS): LineDiff {
  const a = splitLines(leftText);
  const b = splitLines(rightText);

  // Replies of one service share most of their lines, often all of the
  // start and the end; only the middle goes through the search.
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < a.length - prefix &&
    suffix < b.length - prefix &&
    a[a.length - 1 - suffix] === b[b.length - 1 - suffix]
  )
    suffix++;

  const lines: DiffLine[] = [];
  for (let i = 0; i < prefix; i++) lines.push({ kind: "same", text: a[i], left: i + 1, right: i + 1 });

  const aEnd = a.length - suffix;
  const bEnd = b.length - suffix;
  const edits = shortestEdits(a, b, prefix, aEnd, prefix, bEnd, maxEdits);
  const exact = edits !== null;
  if (edits) {
    lines.push(...edits);
  } else {
    for (let i = prefix; i < aEnd; i++) lines.push({ kind: "removed", text: a[i], left: i + 1 });
    for (let j = prefix; j < bEnd; j++) lines.push({ kind: "added", text: b[j], right: j + 1 });
  }

  for (let s = suffix; s > 0; s--) {
    const i = a.length - s;
    const j = b.length - s;
    lines.push({ kind: "same", text: a[i], left: i + 1, right: j + 1 });
  }

  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.kind === "added") added++;
    else if (line.kind === "removed") removed++;
  }
  return { lines, added, removed, exact };
}

// Myers' greedy search over a[aStart, aEnd) and b[bStart, bEnd), null when
// more than maxEdits edits are needed. Lines are compared as numbers.
function shortestEdits(
  a: readonly string[],
  b: readonly string[],
  aStart: number,
  aEnd: number,
  bStart: number,
  bEnd: number,
  maxEdits: number,
): DiffLine[] | null {
  const n = aEnd - aStart;
  const m = bEnd - bStart;
  const ids = new Map<string, number>();
  const idOf = (line: string) => {
    let id = ids.get(line);
    if (id === undefined) ids.set(line, (id = ids.size));
    return id;
  };
  const x0 = Int32Array.from({ length: n }, (_, i) => idOf(a[aStart + i]));
  const y0 = Int32Array.from({ length: m }, (_, j) => idOf(b[bStart + j]));

  const limit = Math.min(n + m, maxEdits);
  const offset = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  // The furthest x on each diagonal after each number of edits: only the
  // diagonals reachable so far, so the record grows with the edits squared.
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= limit && found < 0; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && x0[x] === y0[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) found = d;
    }
    trace.push(v.slice(offset - d, offset + d + 1));
  }
  if (found < 0) return null;

  const out: DiffLine[] = [];
  const same = (x: number, y: number) =>
    out.push({ kind: "same", text: a[aStart + x], left: aStart + x + 1, right: bStart + y + 1 });
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = trace[d - 1];
    const at = (k: number) => prev[k + d - 1];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = down ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    const snakeStart = down ? prevX : prevX + 1;
    while (x > snakeStart) same(--x, --y);
    if (down) out.push({ kind: "added", text: b[bStart + prevY], right: bStart + prevY + 1 });
    else out.push({ kind: "removed", text: a[aStart + prevX], left: aStart + prevX + 1 });
    x = prevX;
    y = prevY;
  }
  while (x > 0) same(--x, --y);
  return out.reverse();
}

export interface SideBySideRow {
  // "changed" pairs a removed line with the added line in its place.
  kind: DiffKind | "changed";
  left: { number: number; text: string } | null;
  right: { number: number; text: string } | null;
}

// The diff as rows of two columns: unchanged lines side by side, and within
// each run of edits the removed lines beside the added ones.
export function sideBySide(diff: LineDiff): SideBySideRow[] {
  const rows: SideBySideRow[] = [];
  const lines = diff.lines;
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.kind === "same") {
      rows.push({
        kind: "same",
        left: { number: line.left!, text: line.text },
        right: { number: line.right!, text: line.text },
      });
      i++;
      continue;
    }
    const removed: DiffLine[] = [];
    const added: DiffLine[] = [];
    while (i < lines.length && lines[i].kind !== "same") {
      (lines[i].kind === "removed" ? removed : added).push(lines[i]);
      i++;
    }
    for (let r = 0; r < Math.max(removed.length, added.length); r++) {
      const left = removed[r];
      const right = added[r];
      rows.push({
        kind: left && right ? "changed" : left ? "removed" : "added",
        left: left ? { number: left.left!, text: left.text } : null,
        right: right ? { number: right.right!, text: right.text } : null,
      });
    }
  }
  return rows;
}
