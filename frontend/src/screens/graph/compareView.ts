// Two evaluations side by side: which nodes and edges both paths share and
// which only one of them takes, and the trace steps in which they differ.
import type { EvalResponse, TraceStep } from "../../types/graph";
import type { CompareSide } from "./layout";

export interface PathComparison {
  pinned: EvalResponse;
  nodes: Map<string, CompareSide>;
  edges: Map<string, CompareSide>;
}

function sidesOf(pinned: readonly string[], current: readonly string[]): Map<string, CompareSide> {
  const sides = new Map<string, CompareSide>();
  const inCurrent = new Set(current);
  for (const id of pinned) sides.set(id, inCurrent.has(id) ? "both" : "pinned");
  for (const id of current) if (!sides.has(id)) sides.set(id, "current");
  return sides;
}

// The pinned path against the current one; no current answer yet (the form
// just changed) leaves the pinned path on its own.
export function comparePaths(pinned: EvalResponse, current: EvalResponse | null): PathComparison {
  return {
    pinned,
    nodes: sidesOf(pinned.matchedNodeIds ?? [], current?.matchedNodeIds ?? []),
    edges: sidesOf(pinned.matchedEdgeIds ?? [], current?.matchedEdgeIds ?? []),
  };
}

// One line of the side-by-side list: a step of each trace at the same
// decision that chose differently, or a step that only one trace has.
export interface TraceDifference {
  pinned: TraceStep | null;
  current: TraceStep | null;
}

const sameChoice = (a: TraceStep, b: TraceStep) =>
  a.ruleIndex === b.ruleIndex && a.edgeId === b.edgeId && (a.resultKey ?? "") === (b.resultKey ?? "");

// The steps in which two traces differ, in walk order. The traces are
// aligned on the decisions they both pass (the longest common run of node
// ids), so two walks that part and meet again line up where they meet.
export function compareTraces(pinned: readonly TraceStep[], current: readonly TraceStep[]): TraceDifference[] {
  const n = pinned.length;
  const m = current.length;
  // common[i][j]: the longest common run of node ids of pinned[i..] and current[j..].
  const common = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      common[i][j] =
        pinned[i].nodeId === current[j].nodeId
          ? common[i + 1][j + 1] + 1
          : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const rows: TraceDifference[] = [];
  // Steps that only one side takes between two shared decisions stand
  // beside each other, in order.
  let onlyPinned: TraceStep[] = [];
  let onlyCurrent: TraceStep[] = [];
  const flush = () => {
    for (let k = 0; k < Math.max(onlyPinned.length, onlyCurrent.length); k++) {
      rows.push({ pinned: onlyPinned[k] ?? null, current: onlyCurrent[k] ?? null });
    }
    onlyPinned = [];
    onlyCurrent = [];
  };
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && pinned[i].nodeId === current[j].nodeId) {
      flush();
      if (!sameChoice(pinned[i], current[j])) rows.push({ pinned: pinned[i], current: current[j] });
      i++;
      j++;
    } else if (j >= m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      onlyPinned.push(pinned[i++]);
    } else {
      onlyCurrent.push(current[j++]);
    }
  }
  flush();
  return rows;
}
