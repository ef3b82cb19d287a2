import { describe, expect, it } from "vitest";
import type { EvalResponse, ViewMode } from "../../types/graph";
import { applyAnswer, bezierPath, edgeStroke } from "./answerView";
import { comparePaths } from "./compareView";
import { placeNodes, prepareGraph, type LaidOutGraph, type RouteKind } from "./layout";
import { definitionOf } from "./testGraphs";

const laidOut: LaidOutGraph = placeNodes(
  prepareGraph(
    definitionOf(
      [
        ["start", "start"],
        ["d", "decision"],
        ["p", "process"],
        ["r", "result", "点击高亮路径"],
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
  ),
  new Map(),
);

const answer = (part: Partial<EvalResponse>): EvalResponse => ({
  matchedNodeIds: ["start", "d", "r", "end"],
  matchedEdgeIds: ["e0", "e2", "e4"],
  finalResultKey: "direct",
  finalResult: { key: "direct", title: "直出技能", content: "PK=cbm_semantic\nNext=风格/NLP" },
  trace: [],
  ...part,
});

const byId = (graph: LaidOutGraph, id: string) => graph.nodes.find((n) => n.id === id)!;
const ids = (items: { id: string }[]) => items.map((i) => i.id);

describe("applying an answer", () => {
  it("draws everything plain without an answer, whatever the mode", () => {
    for (const mode of ["full", "highlightPath", "pathOnly"] as ViewMode[]) {
      const drawn = applyAnswer(laidOut, null, mode);
      expect(ids(drawn.nodes)).toEqual(["start", "d", "p", "r", "end"]);
      expect(drawn.nodes.every((n) => !n.data.matched && !n.data.dimmed)).toBe(true);
      expect(drawn.edges.every((e) => !e.data.matched && e.data.viewMode === "full")).toBe(true);
    }
  });

  it("marks the path and dims the rest while highlighting", () => {
    const drawn = applyAnswer(laidOut, answer({}), "highlightPath");
    expect(drawn.nodes.map((n) => [n.id, n.data.matched, n.data.dimmed])).toEqual([
      ["start", true, false],
      ["d", true, false],
      ["p", false, true],
      ["r", true, false],
      ["end", true, false],
    ]);
    expect(drawn.edges.map((e) => [e.id, e.data.matched, e.data.viewMode])).toEqual([
      ["e0", true, "highlightPath"],
      ["e1", false, "highlightPath"],
      ["e2", true, "highlightPath"],
      ["e3", false, "highlightPath"],
      ["e4", true, "highlightPath"],
    ]);
    expect(byId(drawn, "d").data.activeOutletIds).toEqual(["e2"]);
  });

  it("writes the final result into the matched result node only", () => {
    const drawn = applyAnswer(laidOut, answer({}), "full");
    expect(byId(drawn, "r").data).toMatchObject({ title: "直出技能", content: "PK=cbm_semantic\nNext=风格/NLP" });
    const missed = applyAnswer(laidOut, answer({ matchedNodeIds: ["start", "d", "p"] }), "full");
    expect(byId(missed, "r").data.title).toBeUndefined();
    const noResult = applyAnswer(laidOut, answer({ finalResult: undefined }), "full");
    expect(byId(noResult, "r").data.title).toBeUndefined();
  });

  it("highlights the matched nodes only when the answer lists no edges", () => {
    const drawn = applyAnswer(laidOut, answer({ matchedEdgeIds: null, trace: null }), "highlightPath");
    expect(drawn.nodes.filter((n) => n.data.matched)).toHaveLength(4);
    expect(drawn.edges.some((e) => e.data.matched)).toBe(false);
    expect(byId(drawn, "d").data.activeOutletIds).toEqual([]);
  });

  it("draws only the path in path-only mode, the start node always, and dims nothing", () => {
    const drawn = applyAnswer(laidOut, answer({ matchedNodeIds: ["d", "r"], matchedEdgeIds: ["e2"] }), "pathOnly");
    expect(ids(drawn.nodes)).toEqual(["start", "d", "r"]);
    expect(ids(drawn.edges)).toEqual(["e2"]);
    expect(drawn.nodes.some((n) => n.data.dimmed)).toBe(false);
    // Positions stay as laid out.
    expect(byId(drawn, "r").position).toEqual(byId(laidOut, "r").position);
  });

  it("treats missing lists as empty", () => {
    const drawn = applyAnswer(laidOut, answer({ matchedNodeIds: null, matchedEdgeIds: null }), "pathOnly");
    expect(ids(drawn.nodes)).toEqual(["start"]);
    expect(drawn.edges).toEqual([]);
  });
});

describe("edge strokes", () => {
  it.each<[RouteKind, boolean, ViewMode, number, number, number]>([
    ["mindmap", true, "highlightPath", 0.24, 2.6, 1],
    ["leaf", true, "full", 0.3, 2.45, 1],
    ["result-exit", true, "pathOnly", 0.36, 2.3, 1],
    ["mindmap", false, "full", 0.22, 1.15, 0.24],
    ["leaf", false, "pathOnly", 0.28, 1.05, 0.18],
    ["result-exit", false, "full", 0.34, 0.95, 0.12],
    ["mindmap", false, "highlightPath", 0.22, 1.15, 0.24 * 0.55],
    ["leaf", false, "highlightPath", 0.28, 1.05, 0.18 * 0.55],
    ["result-exit", false, "highlightPath", 0.34, 0.95, 0.12 * 0.55],
  ])("%s, matched %s, in %s mode", (kind, matched, mode, curvature, width, opacity) => {
    const stroke = edgeStroke(kind, matched, mode);
    expect(stroke.curvature).toBe(curvature);
    expect(stroke.width).toBe(width);
    expect(stroke.opacity).toBeCloseTo(opacity, 10);
    expect(stroke.color).toBe(matched ? "var(--graph-path)" : "var(--graph-edge)");
    expect(stroke.filter).toBe(matched ? "drop-shadow(0 0 7px var(--graph-path-glow))" : undefined);
  });
});

describe("edge curves", () => {
  it("reaches halfway across for a forward edge", () => {
    expect(bezierPath(0, 10, 200, 50, 0.25)).toBe("M0,10 C100,10 100,50 200,50");
  });

  it("swings out by the curvature and the square root of the distance for a backward edge", () => {
    // d = -100: offset 0.3 × 25 × 10 = 75.
    expect(bezierPath(300, 0, 200, 40, 0.3)).toBe("M300,0 C375,0 125,40 200,40");
  });
});

describe("overlays", () => {
  const pinnedAnswer = answer({
    matchedNodeIds: ["start", "d", "p", "r", "end"],
    matchedEdgeIds: ["e0", "e1", "e3", "e4"],
    finalResult: { key: "lock", title: "锁域", content: "" },
  });

  it("draws two compared paths: shared, only pinned, only current", () => {
    const comparison = comparePaths(pinnedAnswer, answer({}));
    const drawn = applyAnswer(laidOut, answer({}), "highlightPath", { comparison });
    expect(drawn.nodes.map((n) => [n.id, n.data.matched, n.data.compare, n.data.dimmed])).toEqual([
      ["start", true, "both", false],
      ["d", true, "both", false],
      ["p", true, "pinned", false],
      ["r", true, "both", false],
      ["end", true, "both", false],
    ]);
    expect(drawn.edges.map((e) => [e.id, e.data.compare])).toEqual([
      ["e0", "both"],
      ["e1", "pinned"],
      ["e2", "current"],
      ["e3", "pinned"],
      ["e4", "both"],
    ]);
    expect(byId(drawn, "d").data.outletSides).toEqual({ e1: "pinned", e2: "current" });
    // The shared result node shows the current walk's result.
    expect(byId(drawn, "r").data.title).toBe("直出技能");
  });

  it("shows the pinned path alone while the current answer is on its way, and only the current one in path-only mode", () => {
    const comparison = comparePaths(pinnedAnswer, null);
    const waiting = applyAnswer(laidOut, null, "highlightPath", { comparison });
    expect(waiting.nodes.filter((n) => n.data.matched).map((n) => n.data.compare)).toEqual(Array(5).fill("pinned"));
    expect(byId(waiting, "r").data.title).toBe("锁域");
    const pathOnly = applyAnswer(laidOut, answer({}), "pathOnly", {
      comparison: comparePaths(pinnedAnswer, answer({})),
    });
    expect(ids(pathOnly.nodes)).toEqual(["start", "d", "r", "end"]);
    expect(pathOnly.nodes.every((n) => n.data.compare === undefined)).toBe(true);
  });

  it("marks what a case run did not reach, with or without an answer", () => {
    const uncovered = { nodes: new Set(["p"]), edges: new Set(["e1", "e3"]) };
    for (const a of [null, answer({})]) {
      const drawn = applyAnswer(laidOut, a, "full", { uncovered });
      expect(drawn.nodes.filter((n) => n.data.uncovered).map((n) => n.id)).toEqual(["p"]);
      expect(drawn.edges.filter((e) => e.data.uncovered).map((e) => e.id)).toEqual(["e1", "e3"]);
    }
  });

  it("strokes compared edges in their path's colour and dashes uncovered ones", () => {
    expect(edgeStroke("mindmap", true, "highlightPath", { compare: "pinned" })).toMatchObject({
      color: "var(--graph-compare-pinned)",
      filter: undefined,
    });
    expect(edgeStroke("leaf", true, "highlightPath", { compare: "current" }).color).toBe(
      "var(--graph-compare-current)",
    );
    expect(edgeStroke("leaf", true, "highlightPath", { compare: "both" }).color).toBe("var(--graph-path)");
    expect(edgeStroke("leaf", false, "full", { uncovered: true }).dash).toBe("5 5");
    expect(edgeStroke("leaf", false, "full").dash).toBeUndefined();
  });
});
