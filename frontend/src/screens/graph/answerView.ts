// How an evaluation's answer shows on the laid-out graph, and how each edge
// is stroked. Evaluations and view-mode changes only restyle or filter what
// the layout produced; nothing here moves a node.
import type { EvalResponse, ViewMode } from "../../types/graph";
import type { LaidOutEdge, LaidOutGraph, LaidOutNode, RouteKind } from "./layout";

export function applyAnswer(graph: LaidOutGraph, answer: EvalResponse | null, mode: ViewMode): LaidOutGraph {
  if (!answer) {
    // Plain: even a mode chosen before a failed first evaluation dims nothing.
    return {
      nodes: graph.nodes,
      edges: graph.edges.map((e) => ({ ...e, data: { ...e.data, matched: false, viewMode: "full" } })),
    };
  }
  const matchedNodes = new Set(answer.matchedNodeIds ?? []);
  const matchedEdges = new Set(answer.matchedEdgeIds ?? []);

  let nodes = graph.nodes.map((node): LaidOutNode => {
    const matched = matchedNodes.has(node.id);
    const data = { ...node.data, matched, dimmed: !matched && mode !== "pathOnly" };
    if (node.type === "decision") {
      data.activeOutletIds = node.data.outlets.filter((o) => matchedEdges.has(o.edgeId)).map((o) => o.edgeId);
    }
    if (node.type === "result" && matched && answer.finalResult) {
      data.title = answer.finalResult.title;
      data.content = answer.finalResult.content;
    }
    return { ...node, data };
  });
  let edges = graph.edges.map((edge): LaidOutEdge => ({
    ...edge,
    data: { ...edge.data, matched: matchedEdges.has(edge.id), viewMode: mode },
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
}

export const MATCHED_EDGE_COLOR = "#EF4444";
export const PLAIN_EDGE_COLOR = "#8D9A8F";
const MATCHED_EDGE_FILTER = "drop-shadow(0 0 7px rgba(239,68,68,0.14))";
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

export function edgeStroke(routeKind: RouteKind, matched: boolean, mode: ViewMode): EdgeStroke {
  const row = STROKES[routeKind] ?? STROKES.mindmap;
  if (matched) return { ...row.matched, color: MATCHED_EDGE_COLOR, filter: MATCHED_EDGE_FILTER };
  const fade = mode === "highlightPath" ? HIGHLIGHT_FADE : 1;
  return { ...row.plain, opacity: row.plain.opacity * fade, color: PLAIN_EDGE_COLOR };
}

// A cubic curve that leaves the source level to the right and enters the
// target level from the left; an edge that runs backwards swings out by an
// amount that grows with the square root of how far back it goes.
export function bezierPath(sx: number, sy: number, tx: number, ty: number, curvature: number): string {
  const d = tx - sx;
  const offset = d >= 0 ? d / 2 : curvature * 25 * Math.sqrt(-d);
  return `M${sx},${sy} C${sx + offset},${sy} ${tx - offset},${ty} ${tx},${ty}`;
}
