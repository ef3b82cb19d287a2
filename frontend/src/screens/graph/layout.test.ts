import { describe, expect, it } from "vitest";
import {
  ELK_LAYOUT_OPTIONS,
  nodeBox,
  placeNodes,
  positionsFromElk,
  prepareGraph,
  routeKindOf,
  toElkGraph,
  type LaidOutGraph,
} from "./layout";
import { layoutDefinition } from "./layoutEngine";
import { definitionOf } from "./testGraphs";

// Places a definition with the engine's positions given by node id.
function placeWith(definition: ReturnType<typeof definitionOf>, byId: Record<string, [number, number]>): LaidOutGraph {
  const prepared = prepareGraph(definition);
  const positions = new Map(
    prepared.nodes.map((p, i) => [i, { x: byId[p.node.id]?.[0] ?? 0, y: byId[p.node.id]?.[1] ?? 0 }] as const),
  );
  return placeNodes(prepared, positions);
}

const positionOf = (graph: LaidOutGraph, id: string) => graph.nodes.find((n) => n.id === id)?.position;

describe("moves after the engine", () => {
  const flow = definitionOf(
    [
      ["start", "start"],
      ["d", "decision"],
      ["p", "process"],
      ["r1", "result"],
      ["r2", "result"],
      ["lonely", "result"],
      ["end", "end"],
    ],
    [
      ["e0", "start", "d"],
      ["e1", "d", "r1"],
      ["e2", "d", "p"],
      ["e3", "p", "r1"],
      ["e4", "d", "r2"],
      ["e5", "r1", "end"],
      ["e6", "ghost", "r2"],
    ],
  );
  const engine: Record<string, [number, number]> = {
    start: [12, 200],
    d: [300, 100],
    p: [700, 340],
    r1: [1100, 10],
    r2: [1100, 500],
    lonely: [1100, 777],
    end: [1500, 0],
  };
  const graph = placeWith(flow, engine);

  it("puts result nodes in one column right of every other node and end nodes beyond it", () => {
    // The column starts 360 px right of the rightmost node that is neither a
    // result nor an end, whatever the engine chose for the results.
    for (const id of ["r1", "r2", "lonely"]) expect(positionOf(graph, id)?.x).toBe(700 + 360);
    expect(positionOf(graph, "end")?.x).toBe(700 + 360 + 440);
    expect(positionOf(graph, "start")).toEqual({ x: 12, y: 200 });
    expect(positionOf(graph, "p")).toEqual({ x: 700, y: 340 });
  });

  it("levels result nodes with what leads to them, never above 48 px", () => {
    // r1: from d (100) and p (340), mean 220, less half the box.
    expect(positionOf(graph, "r1")?.y).toBe(220 - 66);
    // r2: from d only; the edge from a node that does not exist has no position.
    expect(positionOf(graph, "r2")?.y).toBe(48);
    // No incoming edge: the engine's height stays.
    expect(positionOf(graph, "lonely")?.y).toBe(777);
  });

  it("centres end nodes on the first result node", () => {
    expect(positionOf(graph, "end")?.y).toBe(220 - 66 + 38);
  });

  it("leaves end nodes where the engine put them vertically when there is no result", () => {
    const noResult = placeWith(
      definitionOf(
        [
          ["s", "start"],
          ["x", "process"],
          ["end", "end"],
        ],
        [
          ["a", "s", "x"],
          ["b", "x", "end"],
        ],
      ),
      { s: [0, 10], x: [400, 20], end: [900, 30] },
    );
    expect(positionOf(noResult, "end")).toEqual({ x: 400 + 360 + 440, y: 30 });
  });

  it("draws only the edges that join two nodes, with their handles, types and route kinds", () => {
    expect(graph.edges.map((e) => [e.id, e.sourceHandle, e.targetHandle, e.data.routeKind])).toEqual([
      ["e0", "source-right", "target-left", "mindmap"],
      ["e1", "outlet-0", "target-left", "leaf"],
      ["e2", "outlet-1", "target-left", "mindmap"],
      ["e3", "source-right", "target-left", "leaf"],
      ["e4", "outlet-2", "target-left", "leaf"],
      ["e5", "source-right", "target-left", "result-exit"],
    ]);
    expect(graph.edges.every((e) => !e.data.matched && e.data.viewMode === "full")).toBe(true);
  });
});

describe("route kinds", () => {
  it.each([
    ["decision", "result", "leaf"],
    ["result", "result", "leaf"],
    ["result", "end", "result-exit"],
    ["result", "process", "result-exit"],
    ["start", "decision", "mindmap"],
    ["process", "end", "mindmap"],
  ])("%s to %s is %s", (source, target, kind) => {
    expect(routeKindOf(source, target)).toBe(kind);
  });
});

describe("decision outlets", () => {
  it("orders fallback branches last and names each by its edge, its target, or its position", () => {
    const prepared = prepareGraph(
      definitionOf(
        [
          ["d", "decision"],
          ["a", "process", "Target A"],
          ["b", "process", ""],
          ["c", "process", "Target C"],
        ],
        [
          ["to-c", "d", "c", "fallback", "其他"],
          ["to-a", "d", "a", "condition", "Rule A"],
          ["to-b", "d", "b"],
          ["to-a2", "d", "a"],
        ],
      ),
    );
    const decision = prepared.nodes[0];
    expect(decision.outlets.map((o) => [o.edgeId, o.handleId, o.label, o.order, o.centerY, o.top])).toEqual([
      ["to-a", "outlet-0", "Rule A", 0, 62, 50],
      ["to-b", "outlet-1", "出口 2", 1, 98, 86],
      ["to-a2", "outlet-2", "Target A", 2, 134, 122],
      ["to-c", "outlet-3", "其他", 3, 170, 158],
    ]);
    expect(decision.height).toBe(124 + 3 * 36);
    expect(decision.sourceHandles).toEqual(decision.outlets.map((o) => ({ id: o.handleId, top: o.centerY })));
    expect(decision.targetHandles).toEqual([{ id: "target-left", top: decision.height / 2 }]);
  });

  it("sizes a decision node by its outlets, with room for one at least", () => {
    expect(nodeBox("decision", 0)).toEqual({ width: 292, height: 124 });
    expect(nodeBox("decision", 1)).toEqual({ width: 292, height: 124 });
    expect(nodeBox("decision", 5)).toEqual({ width: 292, height: 268 });
  });

  it("puts the rings of five outlets 36 px apart from 62 px", () => {
    const targets = ["t1", "t2", "t3", "t4", "t5"];
    const prepared = prepareGraph(
      definitionOf(
        [["d", "decision"], ...targets.map((id): [string, string] => [id, "result"])],
        targets.map((t): [string, string, string] => [`to-${t}`, "d", t]),
      ),
    );
    expect(prepared.nodes[0].outlets.map((o) => o.centerY)).toEqual([62, 98, 134, 170, 206]);
  });
});

describe("boxes and handles", () => {
  it.each([
    ["start", 56, 56, [], ["source-right"]],
    ["end", 56, 56, ["target-left"], []],
    ["process", 216, 76, ["target-left"], ["source-right"]],
    ["result", 320, 132, ["target-left"], ["source-right"]],
    ["note", 160, 56, ["target-left"], ["source-right"]],
  ])("%s is %i by %i", (type, width, height, targets, sources) => {
    const [node] = prepareGraph(definitionOf([["n", type]])).nodes;
    expect([node.width, node.height]).toEqual([width, height]);
    expect(node.targetHandles.map((h) => h.id)).toEqual(targets);
    expect(node.sourceHandles.map((h) => h.id)).toEqual(sources);
    expect([...node.targetHandles, ...node.sourceHandles].every((h) => h.top === height / 2)).toBe(true);
  });
});

describe("the engine's graph", () => {
  const definition = definitionOf(
    [
      ["start", "start"],
      ["d", "decision"],
      ["r", "result"],
      ["end", "end"],
    ],
    [
      ["e0", "start", "d"],
      ["e1", "d", "r", "fallback"],
      ["e2", "d", "end"],
      ["e3", "r", "end"],
      ["dangling", "r", "nowhere"],
    ],
  );

  it("gives each node its box and its ports in a fixed order, left port first", () => {
    const graph = toElkGraph(prepareGraph(definition));
    expect(graph.layoutOptions).toEqual(ELK_LAYOUT_OPTIONS);
    const decision = graph.children![1];
    expect([decision.width, decision.height]).toEqual([292, 160]);
    expect(decision.layoutOptions).toEqual({ "elk.portConstraints": "FIXED_ORDER" });
    expect(
      decision.ports!.map((p) => [p.id, p.layoutOptions!["elk.port.side"], p.layoutOptions!["elk.port.index"]]),
    ).toEqual([
      ["n1.target-left", "WEST", "0"],
      ["n1.outlet-0", "EAST", "1"],
      ["n1.outlet-1", "EAST", "2"],
    ]);
  });

  it("joins edges port to port in definition order, leaving out edges to missing nodes", () => {
    const graph = toElkGraph(prepareGraph(definition));
    expect(graph.edges!.map((e) => [e.sources[0], e.targets[0]])).toEqual([
      ["n0.source-right", "n1.target-left"],
      // The fallback branch is the decision's last outlet.
      ["n1.outlet-1", "n2.target-left"],
      ["n1.outlet-0", "n3.target-left"],
      ["n2.source-right", "n3.target-left"],
    ]);
  });

  it("reads positions back by node position", () => {
    expect(
      positionsFromElk({
        id: "root",
        children: [
          { id: "n1", x: 5, y: 6 },
          { id: "n0", x: 1, y: 2 },
        ],
      }),
    ).toEqual(
      new Map([
        [1, { x: 5, y: 6 }],
        [0, { x: 1, y: 2 }],
      ]),
    );
  });
});

describe("layout with the real engine", () => {
  it("lays a small flow out left to right with the results column", async () => {
    const graph = await layoutDefinition(
      definitionOf(
        [
          ["start", "start"],
          ["d", "decision"],
          ["p", "process"],
          ["r", "result"],
          ["end", "end"],
        ],
        [
          ["e0", "start", "d"],
          ["e1", "d", "p", "condition", "走流程"],
          ["e2", "d", "r", "condition", "直出"],
          ["e3", "p", "r"],
          ["e4", "r", "end"],
        ],
      ),
    );
    const at = (id: string) => positionOf(graph, id)!;
    expect(at("start").x).toBeLessThan(at("d").x);
    // Layers are 220 px apart beyond the widest box of the layer before.
    expect(at("p").x - at("d").x).toBeGreaterThanOrEqual(292 + 220);
    expect(at("r").x).toBe(at("p").x + 360);
    expect(at("end")).toEqual({ x: at("r").x + 440, y: at("r").y + 38 });
    expect(at("r").y).toBe(Math.max((at("d").y + at("p").y) / 2 - 66, 48));
  });

  it("gives an empty graph without asking the engine", async () => {
    expect(await layoutDefinition(definitionOf([]))).toEqual({ nodes: [], edges: [] });
  });
});
