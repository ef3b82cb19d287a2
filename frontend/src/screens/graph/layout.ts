// The layout of a decision graph as a left-to-right chart: the boxes and
// handles of each node, the graph handed to the layered layout engine, and
// the moves applied to the engine's answer (the results column at the right,
// result nodes level with what leads to them, the end node beside the first
// result). Pure: the engine itself runs elsewhere.
import type { ElkExtendedEdge, ElkNode, ElkPort, LayoutOptions } from "elkjs/lib/elk-api.js";
import type { GraphDefinition, GraphEdge, GraphNode, ViewMode } from "../../types/graph";

// Which of two compared paths takes a node or an edge.
export type CompareSide = "both" | "pinned" | "current";

export type RouteKind = "mindmap" | "leaf" | "result-exit";

export interface Outlet {
  edgeId: string;
  handleId: string;
  label: string;
  order: number;
  side: "right";
  // Pixels from the node's top.
  centerY: number;
  top: number;
}

// An invisible connection point on the left or right edge of a box, `top`
// pixels below the box's top.
export interface HandlePoint {
  id: string;
  top: number;
}

export type GraphNodeData = {
  label: string;
  nodeType: string;
  matched: boolean;
  dimmed: boolean;
  outlets: Outlet[];
  targetHandles: HandlePoint[];
  sourceHandles: HandlePoint[];
  activeOutletIds?: string[];
  title?: string;
  content?: string;
  // While an evaluation is pinned: which path takes the node, and which
  // takes each of a decision node's active outlets.
  compare?: CompareSide;
  outletSides?: Record<string, CompareSide>;
  // After a run of cases: no case reached the node.
  uncovered?: boolean;
};

export interface LaidOutNode {
  id: string;
  type: string;
  position: { x: number; y: number };
  data: GraphNodeData;
}

export type FlowEdgeData = {
  edgeType: string;
  routeKind: RouteKind;
  matched: boolean;
  label: string;
  viewMode: ViewMode;
  sourceType: string;
  compare?: CompareSide;
  uncovered?: boolean;
};

export interface LaidOutEdge {
  id: string;
  source: string;
  target: string;
  type: "condition" | "default";
  sourceHandle: string;
  targetHandle: string;
  data: FlowEdgeData;
}

export interface LaidOutGraph {
  nodes: LaidOutNode[];
  edges: LaidOutEdge[];
}

export const TARGET_HANDLE_ID = "target-left";
export const SOURCE_HANDLE_ID = "source-right";

// Decision outlets: the first ring's centre, and the step between rings.
export const OUTLET_FIRST_CENTER_Y = 62;
export const OUTLET_STEP = 36;
const OUTLET_ROW_HALF_HEIGHT = 12;

const BOXES: Record<string, { width: number; height: number }> = {
  start: { width: 56, height: 56 },
  end: { width: 56, height: 56 },
  process: { width: 216, height: 76 },
  result: { width: 320, height: 132 },
  decision: { width: 292, height: 124 },
};
const OTHER_BOX = { width: 160, height: 56 };

export function nodeBox(type: string, outletCount = 0): { width: number; height: number } {
  if (type === "decision") {
    return {
      width: BOXES.decision.width,
      height: BOXES.decision.height + (Math.max(outletCount, 1) - 1) * OUTLET_STEP,
    };
  }
  return BOXES[type] ?? OTHER_BOX;
}

// A decision node's outlets, one per outgoing edge: the fallback branches
// come last so that the named branches read from the top.
export function outletsOf(outgoing: readonly GraphEdge[], nodesById: ReadonlyMap<string, GraphNode>): Outlet[] {
  const ordered = [...outgoing.filter((e) => e.type !== "fallback"), ...outgoing.filter((e) => e.type === "fallback")];
  return ordered.map((edge, order) => {
    const centerY = OUTLET_FIRST_CENTER_Y + OUTLET_STEP * order;
    return {
      edgeId: edge.id,
      handleId: `outlet-${order}`,
      label: edge.label || nodesById.get(edge.target)?.label || `出口 ${order + 1}`,
      order,
      side: "right",
      centerY,
      top: centerY - OUTLET_ROW_HALF_HEIGHT,
    };
  });
}

function handlesOf(type: string, height: number, outlets: readonly Outlet[]) {
  const middle = height / 2;
  const targetHandles: HandlePoint[] = type === "start" ? [] : [{ id: TARGET_HANDLE_ID, top: middle }];
  let sourceHandles: HandlePoint[];
  if (type === "end") sourceHandles = [];
  else if (type === "decision") sourceHandles = outlets.map((o) => ({ id: o.handleId, top: o.centerY }));
  else sourceHandles = [{ id: SOURCE_HANDLE_ID, top: middle }];
  return { targetHandles, sourceHandles };
}

interface PreparedNode {
  node: GraphNode;
  width: number;
  height: number;
  outlets: Outlet[];
  targetHandles: HandlePoint[];
  sourceHandles: HandlePoint[];
}

// An edge that joins two nodes of the graph; edges that name a missing node
// can be neither laid out nor drawn.
interface PreparedEdge {
  edge: GraphEdge;
  sourceHandle: string;
}

export interface PreparedGraph {
  nodes: PreparedNode[];
  edges: PreparedEdge[];
}

export function prepareGraph(definition: GraphDefinition): PreparedGraph {
  const graphNodes = definition.nodes ?? [];
  const graphEdges = definition.edges ?? [];
  const nodesById = new Map(graphNodes.map((n) => [n.id, n]));
  const outgoing = new Map<string, GraphEdge[]>();
  for (const edge of graphEdges) outgoing.set(edge.source, [...(outgoing.get(edge.source) ?? []), edge]);

  const nodes = graphNodes.map((node): PreparedNode => {
    const outlets = node.type === "decision" ? outletsOf(outgoing.get(node.id) ?? [], nodesById) : [];
    const { width, height } = nodeBox(node.type, outlets.length);
    return { node, width, height, outlets, ...handlesOf(node.type, height, outlets) };
  });
  const outletByEdge = new Map(nodes.flatMap((n) => n.outlets.map((o) => [o.edgeId, o.handleId] as const)));
  const edges = graphEdges
    .filter((e) => nodesById.has(e.source) && nodesById.has(e.target))
    .map((edge) => ({ edge, sourceHandle: outletByEdge.get(edge.id) ?? SOURCE_HANDLE_ID }));
  return { nodes, edges };
}

export const ELK_LAYOUT_OPTIONS: LayoutOptions = {
  "elk.algorithm": "layered",
  "elk.direction": "RIGHT",
  "elk.layered.spacing.nodeNodeBetweenLayers": "220",
  "elk.spacing.nodeNode": "72",
  "elk.layered.spacing.edgeNodeBetweenLayers": "34",
  "elk.layered.spacing.edgeEdgeBetweenLayers": "20",
  "elk.edgeRouting": "POLYLINE",
  "elk.layered.crossingMinimization.strategy": "LAYER_SWEEP",
  "elk.layered.crossingMinimization.greedySwitch.type": "TWO_SIDED",
  "elk.layered.nodePlacement.strategy": "BRANDES_KOEPF",
  "elk.layered.nodePlacement.bk.fixedAlignment": "BALANCED",
  "elk.layered.nodePlacement.favorStraightEdges": "true",
  "elk.layered.considerModelOrder.strategy": "NODES_AND_EDGES",
  "elk.layered.considerModelOrder.portModelOrder": "true",
};

// The engine's ids are made from positions, so that node ids which look like
// port ids, or repeat, cannot confuse it.
const elkNodeId = (index: number) => `n${index}`;
const elkPortId = (index: number, handleId: string) => `n${index}.${handleId}`;

export function toElkGraph(prepared: PreparedGraph): ElkNode {
  const indexById = new Map<string, number>();
  prepared.nodes.forEach((p, i) => {
    if (!indexById.has(p.node.id)) indexById.set(p.node.id, i);
  });

  const children = prepared.nodes.map((p, i): ElkNode => {
    // Left ports first, then the right ones from the top down. The engine
    // counts port indices clockwise, so the east side runs top to bottom.
    const ports: ElkPort[] = [
      ...p.targetHandles.map((h) => ({ h, side: "WEST", x: 0 })),
      ...p.sourceHandles.map((h) => ({ h, side: "EAST", x: p.width })),
    ].map(({ h, side, x }, index) => ({
      id: elkPortId(i, h.id),
      x,
      y: h.top,
      width: 0,
      height: 0,
      layoutOptions: { "elk.port.side": side, "elk.port.index": String(index) },
    }));
    return {
      id: elkNodeId(i),
      width: p.width,
      height: p.height,
      ports,
      layoutOptions: { "elk.portConstraints": "FIXED_ORDER" },
    };
  });

  const edges = prepared.edges.map(({ edge, sourceHandle }, i): ElkExtendedEdge => {
    const s = indexById.get(edge.source)!;
    const t = indexById.get(edge.target)!;
    const source = prepared.nodes[s].sourceHandles.some((h) => h.id === sourceHandle)
      ? elkPortId(s, sourceHandle)
      : elkNodeId(s);
    const target = prepared.nodes[t].targetHandles.length > 0 ? elkPortId(t, TARGET_HANDLE_ID) : elkNodeId(t);
    return { id: `e${i}`, sources: [source], targets: [target] };
  });

  return { id: "root", layoutOptions: ELK_LAYOUT_OPTIONS, children, edges };
}

// Where the engine put each node, by the node's position in the definition.
export function positionsFromElk(answer: ElkNode): Map<number, { x: number; y: number }> {
  const positions = new Map<number, { x: number; y: number }>();
  for (const child of answer.children ?? []) {
    const index = Number(child.id.slice(1));
    if (child.id.startsWith("n") && Number.isInteger(index)) positions.set(index, { x: child.x ?? 0, y: child.y ?? 0 });
  }
  return positions;
}

export const RESULTS_COLUMN_GAP = 360;
export const END_COLUMN_GAP = 440;
export const RESULT_CENTER_OFFSET = 66;
export const MIN_RESULT_Y = 48;
export const END_BESIDE_RESULT_OFFSET = 38;

export function routeKindOf(sourceType: string | undefined, targetType: string | undefined): RouteKind {
  if (targetType === "result") return "leaf";
  if (sourceType === "result") return "result-exit";
  return "mindmap";
}

// Moves the engine's positions into the chart's shape and builds what the
// canvas draws.
export function placeNodes(
  prepared: PreparedGraph,
  positions: ReadonlyMap<number, { x: number; y: number }>,
): LaidOutGraph {
  const placed = prepared.nodes.map((p, i) => ({ ...p, position: { ...(positions.get(i) ?? { x: 0, y: 0 }) } }));
  const isColumnNode = (type: string) => type === "result" || type === "end";

  const others = placed.filter((p) => !isColumnNode(p.node.type));
  const columnX = (others.length > 0 ? Math.max(...others.map((p) => p.position.x)) : 0) + RESULTS_COLUMN_GAP;
  for (const p of placed) {
    if (p.node.type === "result") p.position.x = columnX;
    if (p.node.type === "end") p.position.x = columnX + END_COLUMN_GAP;
  }

  // Result nodes sit level with the mean of what leads to them, read from
  // the engine's heights so the order of the moves does not matter.
  const engineY = new Map(placed.map((p) => [p.node.id, p.position.y] as const));
  for (const p of placed) {
    if (p.node.type !== "result") continue;
    const sourcesY = prepared.edges
      .filter(({ edge }) => edge.target === p.node.id)
      .map(({ edge }) => engineY.get(edge.source))
      .filter((y): y is number => y !== undefined);
    if (sourcesY.length === 0) continue;
    const mean = sourcesY.reduce((a, b) => a + b, 0) / sourcesY.length;
    p.position.y = Math.max(mean - RESULT_CENTER_OFFSET, MIN_RESULT_Y);
  }

  const firstResult = placed.find((p) => p.node.type === "result");
  if (firstResult) {
    for (const p of placed) {
      if (p.node.type === "end") p.position.y = firstResult.position.y + END_BESIDE_RESULT_OFFSET;
    }
  }

  const typeById = new Map(placed.map((p) => [p.node.id, p.node.type] as const));
  const nodes = placed.map((p): LaidOutNode => ({
    id: p.node.id,
    type: p.node.type,
    position: p.position,
    data: {
      label: p.node.label,
      nodeType: p.node.type,
      matched: false,
      dimmed: false,
      outlets: p.outlets,
      targetHandles: p.targetHandles,
      sourceHandles: p.sourceHandles,
    },
  }));
  const edges = prepared.edges.map(({ edge, sourceHandle }): LaidOutEdge => ({
    id: edge.id,
    source: edge.source,
    target: edge.target,
    type: edge.type === "condition" ? "condition" : "default",
    sourceHandle,
    targetHandle: TARGET_HANDLE_ID,
    data: {
      edgeType: edge.type,
      routeKind: routeKindOf(typeById.get(edge.source), typeById.get(edge.target)),
      matched: false,
      label: edge.label ?? "",
      viewMode: "full",
      sourceType: typeById.get(edge.source) ?? "",
    },
  }));
  return { nodes, edges };
}
