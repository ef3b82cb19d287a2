// The path on its own: in the path-only view the few nodes of one walk are
// laid out again as a compact chart, so that a fit shows them near full size
// instead of far apart at their places in the whole graph. The walk runs left
// to right in rows; each node sits level with the outlet its edge enters by,
// so the edges along a row are straight; a walk too long for one row at a
// comfortable size wraps into the rows that show it largest.
import { nodeBox, type LaidOutGraph, type LaidOutNode } from "./layout";
import { fitZoom, type Size } from "./viewport";

export const PATH_GAP_X = 96;
export const PATH_GAP_Y = 88;
// One row is kept while a fit shows it at least this large.
export const COMFORTABLE_ZOOM = 0.6;

interface Placed {
  node: LaidOutNode;
  width: number;
  height: number;
  x: number;
  y: number;
}

function boxOf(node: LaidOutNode) {
  return nodeBox(node.type, node.data.outlets.length);
}

function middleOf(handles: { top: number }[], height: number) {
  return handles[0]?.top ?? height / 2;
}

// The nodes in walk order: the order of `order` (the answer's node ids,
// each once), then any drawn node it does not name (the start node an
// answer left out goes first).
function walkOrder(graph: LaidOutGraph, order: readonly string[]): LaidOutNode[] {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const seen = new Set<string>();
  const ordered: LaidOutNode[] = [];
  const start = graph.nodes.find((n) => n.type === "start");
  if (start && !order.includes(start.id)) {
    ordered.push(start);
    seen.add(start.id);
  }
  for (const id of order) {
    const node = byId.get(id);
    if (node && !seen.has(id)) {
      ordered.push(node);
      seen.add(id);
    }
  }
  for (const node of graph.nodes) if (!seen.has(node.id)) ordered.push(node);
  return ordered;
}

// Rows of at most `perRow` nodes. Within a row the next node's target handle
// is level with the handle the previous node's edge leaves from.
function placeRows(graph: LaidOutGraph, nodes: LaidOutNode[], perRow: number): Placed[] {
  const sourceHandleOf = new Map<string, string>();
  for (const e of graph.edges) sourceHandleOf.set(`${e.source}->${e.target}`, e.sourceHandle);

  const placed: Placed[] = [];
  let rowTop = 0;
  for (let first = 0; first < nodes.length; first += perRow) {
    const row: Placed[] = [];
    let x = 0;
    let y = 0;
    for (let i = first; i < Math.min(first + perRow, nodes.length); i++) {
      const node = nodes[i];
      const { width, height } = boxOf(node);
      if (row.length > 0) {
        const prev = row[row.length - 1];
        const handleId = sourceHandleOf.get(`${prev.node.id}->${node.id}`);
        const leaves =
          prev.node.data.sourceHandles.find((h) => h.id === handleId)?.top ??
          middleOf(prev.node.data.sourceHandles, prev.height);
        y = prev.y + leaves - middleOf(node.data.targetHandles, height);
      }
      row.push({ node, width, height, x, y });
      x += width + PATH_GAP_X;
    }
    const top = Math.min(...row.map((p) => p.y));
    const bottom = Math.max(...row.map((p) => p.y + p.height));
    for (const p of row) p.y += rowTop - top;
    rowTop += bottom - top + PATH_GAP_Y;
    placed.push(...row);
  }
  return placed;
}

function extentOf(placed: Placed[]) {
  const width = Math.max(...placed.map((p) => p.x + p.width));
  const height = Math.max(...placed.map((p) => p.y + p.height));
  return { width, height };
}

// The drawn path (what the path-only view keeps of the graph) with new
// positions for a canvas of the given size: the fewest rows that a fit shows
// at a comfortable zoom, or else the rows that it shows largest.
export function layoutPath(graph: LaidOutGraph, order: readonly string[], canvas: Size): LaidOutGraph {
  if (graph.nodes.length === 0) return graph;
  const nodes = walkOrder(graph, order);
  let best: Placed[] = [];
  let bestZoom = -Infinity;
  for (let perRow = nodes.length; perRow >= 1; perRow--) {
    const placed = placeRows(graph, nodes, perRow);
    const { width, height } = extentOf(placed);
    const zoom = fitZoom({ x: 0, y: 0, width, height }, canvas);
    if (zoom > bestZoom + 1e-9) {
      best = placed;
      bestZoom = zoom;
    }
    if (zoom >= COMFORTABLE_ZOOM) break;
  }
  const positionOf = new Map(best.map((p) => [p.node.id, { x: p.x, y: p.y }]));
  return {
    nodes: graph.nodes.map((n) => ({ ...n, position: positionOf.get(n.id) ?? n.position })),
    edges: graph.edges,
  };
}
