// How an evaluation's answer shows on the laid-out graph, and how each edge
// is stroked. Evaluations, view-mode changes, a pinned evaluation and the
// coverage of a case run only restyle or filter what the layout produced;
// nothing here moves a node.
import type { EvalResponse, ViewMode } from "../../types/graph";
import type { PathComparison } from "./compareView";
import type { Uncovered } from "./coverageView";
import type { CompareSide, LaidOutEdge, LaidOutGraph, LaidOutNode, RouteKind } from "./layout";

// What is drawn over the answer: a pinned evaluation compared with it, and
// what a run of cases did not reach.
export interface Overlay {
  comparison?: PathComparison | null;
  uncovered?: Uncovered | null;
}

export function applyAnswer(
  graph: LaidOutGraph,
  answer: EvalResponse | null,
  mode: ViewMode,
  overlay: Overlay = {},
): LaidOutGraph {
  const { uncovered } = overlay;
  // In the path-only view the current path is drawn on its own.
  const comparison = mode === "pathOnly" ? null : (overlay.comparison ?? null);
  if (!answer && !comparison) {
    // Plain: even a mode chosen before a failed first evaluation dims nothing.
    return {
      nodes: uncovered
        ? graph.nodes.map((n) => ({ ...n, data: { ...n.data, uncovered: uncovered.nodes.has(n.id) } }))
        : graph.nodes,
      edges: graph.edges.map((e) => ({
        ...e,
        data: { ...e.data, matched: false, viewMode: "full", uncovered: uncovered?.edges.has(e.id) ?? false },
      })),
    };
  }
  const nodeSide = (id: string): CompareSide | undefined => comparison?.nodes.get(id);
  const edgeSide = (id: string): CompareSide | undefined => comparison?.edges.get(id);
  const matchedNodes = comparison ? new Set(comparison.nodes.keys()) : new Set(answer?.matchedNodeIds ?? []);
  const matchedEdges = comparison ? new Set(comparison.edges.keys()) : new Set(answer?.matchedEdgeIds ?? []);
  const currentNodes = new Set(answer?.matchedNodeIds ?? []);

  let nodes = graph.nodes.map((node): LaidOutNode => {
    const matched = matchedNodes.has(node.id);
    const data = { ...node.data, matched, dimmed: !matched && mode !== "pathOnly" };
    if (comparison) data.compare = nodeSide(node.id);
    if (uncovered) data.uncovered = uncovered.nodes.has(node.id);
    if (node.type === "decision") {
      data.activeOutletIds = node.data.outlets.filter((o) => matchedEdges.has(o.edgeId)).map((o) => o.edgeId);
      if (comparison) {
        data.outletSides = Object.fromEntries(data.activeOutletIds.map((id) => [id, edgeSide(id) ?? "both"]));
      }
    }
    // The result shown is the current walk's; a node only the pinned walk
    // reached shows the pinned result.
    const shown = answer && currentNodes.has(node.id) ? answer : (comparison?.pinned ?? null);
    if (node.type === "result" && matched && shown?.finalResult) {
      data.title = shown.finalResult.title;
      data.content = shown.finalResult.content;
    }
    return { ...node, data };
  });
  let edges = graph.edges.map((edge): LaidOutEdge => ({
    ...edge,
    data: {
      ...edge.data,
      matched: matchedEdges.has(edge.id),
      viewMode: mode,
      ...(comparison ? { compare: edgeSide(edge.id) } : {}),
      ...(uncovered ? { uncovered: uncovered.edges.has(edge.id) } : {}),
    },
  }));

  if (mode === "pathOnly") {
    // The start node anchors the path even when the answer leaves it out.
    const startId = graph.nodes.find((n) => n.type === "start")?.id;
    nodes = nodes.filter((n) => n.data.matched || n.id === startId);
    edges = edges.filter((e) => e.data.matched);
  }
  return { nodes, edges };
}

export interface EdgeStroke {
  curvature: number;
  width: number;
  opacity: number;
  color: string;
  filter?: string;
  dash?: string;
}

// The design tokens of the graph's colours, so the page's theme decides them.
export const MATCHED_EDGE_COLOR = "var(--graph-path)";
export const PLAIN_EDGE_COLOR = "var(--graph-edge)";
export const COMPARE_EDGE_COLORS: Record<CompareSide, string> = {
  both: MATCHED_EDGE_COLOR,
  pinned: "var(--graph-compare-pinned)",
  current: "var(--graph-compare-current)",
};
const MATCHED_EDGE_FILTER = "drop-shadow(0 0 7px var(--graph-path-glow))";
// An edge no case reached is dashed.
const UNCOVERED_DASH = "5 5";
// Unmatched edges fade further while the path is highlighted.
const HIGHLIGHT_FADE = 0.55;

type StrokeRow = { curvature: number; width: number; opacity: number };
const STROKES: Record<RouteKind, { matched: StrokeRow; plain: StrokeRow }> = {
  mindmap: {
    matched: { curvature: 0.24, width: 2.6, opacity: 1 },
    plain: { curvature: 0.22, width: 1.15, opacity: 0.24 },
  },
  leaf: {
    matched: { curvature: 0.3, width: 2.45, opacity: 1 },
    plain: { curvature: 0.28, width: 1.05, opacity: 0.18 },
  },
  "result-exit": {
    matched: { curvature: 0.36, width: 2.3, opacity: 1 },
    plain: { curvature: 0.34, width: 0.95, opacity: 0.12 },
  },
};

export function edgeStroke(
  routeKind: RouteKind,
  matched: boolean,
  mode: ViewMode,
  marks: { compare?: CompareSide; uncovered?: boolean } = {},
): EdgeStroke {
  const row = STROKES[routeKind] ?? STROKES.mindmap;
  const dash = marks.uncovered ? UNCOVERED_DASH : undefined;
  if (matched) {
    const color = marks.compare ? COMPARE_EDGE_COLORS[marks.compare] : MATCHED_EDGE_COLOR;
    const filter = color === MATCHED_EDGE_COLOR ? MATCHED_EDGE_FILTER : undefined;
    return { ...row.matched, color, filter, dash };
  }
  const fade = mode === "highlightPath" ? HIGHLIGHT_FADE : 1;
  return { ...row.plain, opacity: row.plain.opacity * fade, color: PLAIN_EDGE_COLOR, dash };
}

// A cubic curve that leaves the source level to the right and enters the
// target level from the left; an edge that runs backwards swings out by an
// amount that grows with the square root of how far back it goes.
export function bezierPath(sx: number, sy: number, tx: number, ty: number, curvature: number): string {
  const d = tx - sx;
  const offset = d >= 0 ? d / 2 : curvature * 25 * Math.sqrt(-d);
  return `M${sx},${sy} C${sx + offset},${sy} ${tx - offset},${ty} ${tx},${ty}`;
}
