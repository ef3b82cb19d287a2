import { describe, expect, it } from "vitest";
import type { EvalResponse } from "../../types/graph";
import { applyAnswer } from "./answerView";
import { placeNodes, prepareGraph, nodeBox, type LaidOutGraph } from "./layout";
import { layoutPath, PATH_GAP_X } from "./pathLayout";
import { definitionOf } from "./testGraphs";
import { fitZoom } from "./viewport";

// start -> d1 -> d2 -> ... -> dN -> r -> end, each decision with two outlets
// (the path takes the second one of d1, the first of the others).
function chain(decisions: number): { graph: LaidOutGraph; answer: EvalResponse } {
  const nodes: [string, string][] = [["start", "start"]];
  const edges: [string, string, string][] = [];
  let previous = "start";
  for (let i = 1; i <= decisions; i++) {
    nodes.push([`d${i}`, "decision"]);
    edges.push([`to-d${i}`, previous, `d${i}`]);
    if (i === 1) edges.push([`side-${i}`, `d${i}`, "r"]);
    previous = `d${i}`;
  }
  nodes.push(["r", "result"], ["end", "end"]);
  edges.push(["to-r", previous, "r"], ["to-end", "r", "end"]);
  if (decisions > 1) edges.push(["side-last", previous, "end"]);
  const graph = placeNodes(prepareGraph(definitionOf(nodes, edges)), new Map());
  const pathEdges = edges.filter(([id]) => !id.startsWith("side")).map(([id]) => id);
  const answer: EvalResponse = {
    matchedNodeIds: nodes.map(([id]) => id),
    matchedEdgeIds: pathEdges,
    finalResultKey: "",
    trace: null,
  };
  return { graph: applyAnswer(graph, answer, "pathOnly"), answer };
}

const CANVAS = { width: 1000, height: 700 };

const boxOf = (n: LaidOutGraph["nodes"][number]) => nodeBox(n.type, n.data.outlets.length);

// Where each edge leaves and enters, from the handles' offsets.
function edgeEnds(graph: LaidOutGraph) {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  return graph.edges.map((e) => {
    const s = byId.get(e.source)!;
    const t = byId.get(e.target)!;
    const leave = s.data.sourceHandles.find((h) => h.id === e.sourceHandle)!;
    const enter = t.data.targetHandles[0];
    return {
      id: e.id,
      from: s.position.y + leave.top,
      to: t.position.y + enter.top,
      sx: s.position.x,
      tx: t.position.x,
    };
  });
}

describe("the path on its own", () => {
  it("lays a short walk out in one row, in walk order, with straight edges", () => {
    const { graph, answer } = chain(2);
    const laid = layoutPath(graph, answer.matchedNodeIds!, CANVAS);
    const xs = ["start", "d1", "d2", "r", "end"].map((id) => laid.nodes.find((n) => n.id === id)!.position.x);
    expect(xs).toEqual([...xs].sort((a, b) => a - b));
    expect(xs[1] - xs[0]).toBe(nodeBox("start").width + PATH_GAP_X);
    for (const end of edgeEnds(laid)) expect(end.from, end.id).toBeCloseTo(end.to, 10);
  });

  it("wraps a long walk into rows that a fit shows larger than one row would, the nodes still in order", () => {
    const { graph, answer } = chain(10);
    const laid = layoutPath(graph, answer.matchedNodeIds!, CANVAS);
    const inOrder = answer.matchedNodeIds!.map((id) => laid.nodes.find((n) => n.id === id)!);
    // Each next node stands to the right of the last, or opens a new row at
    // the left below everything before it.
    let rowCount = 1;
    for (let i = 1; i < inOrder.length; i++) {
      const [prev, next] = [inOrder[i - 1], inOrder[i]];
      if (next.position.x > prev.position.x) continue;
      rowCount += 1;
      expect(next.position.x).toBe(0);
      const above = inOrder.slice(0, i).map((n) => n.position.y + boxOf(n).height);
      expect(next.position.y).toBeGreaterThan(Math.max(...above));
    }
    expect(rowCount).toBeGreaterThan(1);

    const width = Math.max(...laid.nodes.map((n) => n.position.x + boxOf(n).width));
    const height = Math.max(...laid.nodes.map((n) => n.position.y + boxOf(n).height));
    const oneRowWidth = laid.nodes.reduce((sum, n) => sum + boxOf(n).width + PATH_GAP_X, 0);
    const zoom = fitZoom({ x: 0, y: 0, width, height }, CANVAS);
    expect(zoom).toBeGreaterThan(fitZoom({ x: 0, y: 0, width: oneRowWidth, height: 300 }, CANVAS));
    // A decision card of 292 px reads at least 100 px wide.
    expect(292 * zoom).toBeGreaterThanOrEqual(100);
  });

  it("puts a start node the answer left out first, and keeps nodes with no answer entry", () => {
    const { graph } = chain(1);
    const laid = layoutPath(graph, ["d1", "r", "end"], CANVAS);
    const start = laid.nodes.find((n) => n.id === "start")!;
    expect(start.position.x).toBe(0);
    expect(layoutPath({ nodes: [], edges: [] }, [], CANVAS)).toEqual({ nodes: [], edges: [] });
  });
});
