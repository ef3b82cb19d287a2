import { describe, expect, it } from "vitest";
import type { EvalResponse, TraceStep } from "../../types/graph";
import { comparePaths, compareTraces } from "./compareView";

const answer = (nodes: string[], edges: string[]): EvalResponse => ({
  matchedNodeIds: nodes,
  matchedEdgeIds: edges,
  finalResultKey: "",
  trace: null,
});

const step = (nodeId: string, ruleIndex: number, resultKey?: string): TraceStep => ({
  nodeId,
  nodeLabel: nodeId.toUpperCase(),
  ruleIndex,
  matched: true,
  edgeId: `${nodeId}#${ruleIndex}`,
  ...(resultKey ? { resultKey } : {}),
});

describe("comparing two paths", () => {
  it("tells shared nodes and edges from those only one path takes", () => {
    const c = comparePaths(
      answer(["s", "a", "r", "e"], ["s-a", "a-r", "r-e"]),
      answer(["s", "b", "r", "e"], ["s-b", "b-r", "r-e"]),
    );
    expect(Object.fromEntries(c.nodes)).toEqual({ s: "both", a: "pinned", r: "both", e: "both", b: "current" });
    expect(Object.fromEntries(c.edges)).toEqual({
      "s-a": "pinned",
      "a-r": "pinned",
      "r-e": "both",
      "s-b": "current",
      "b-r": "current",
    });
  });

  it("leaves the pinned path on its own while there is no current answer", () => {
    const c = comparePaths(answer(["s", "a"], ["s-a"]), null);
    expect([...c.nodes.values()]).toEqual(["pinned", "pinned"]);
    expect(comparePaths({ ...answer([], []), matchedNodeIds: null, matchedEdgeIds: null }, null).nodes.size).toBe(0);
  });
});

describe("comparing two traces", () => {
  it("lists nothing for the same walk", () => {
    const t = [step("a", 0), step("b", 2, "x")];
    expect(
      compareTraces(
        t,
        t.map((s) => ({ ...s })),
      ),
    ).toEqual([]);
  });

  it("lists a decision that chose another rule or reached another result", () => {
    const pinned = [step("a", 0), step("b", 1, "x"), step("c", 0)];
    const current = [step("a", 0), step("b", 1, "y"), step("c", 3)];
    expect(compareTraces(pinned, current)).toEqual([
      { pinned: pinned[1], current: current[1] },
      { pinned: pinned[2], current: current[2] },
    ]);
  });

  it("sets the steps of two walks that part side by side, and lines them up again where they meet", () => {
    // The walks part after a, take two and one decisions of their own, and
    // meet at z with the same choice.
    const pinned = [step("a", 0), step("p1", 0), step("p2", 1), step("z", 0)];
    const current = [step("a", 1), step("c1", 2), step("z", 0), step("tail", 0)];
    expect(compareTraces(pinned, current)).toEqual([
      { pinned: pinned[0], current: current[0] },
      { pinned: pinned[1], current: current[1] },
      { pinned: pinned[2], current: null },
      { pinned: null, current: current[3] },
    ]);
  });

  it("handles an empty side", () => {
    const t = [step("a", 0)];
    expect(compareTraces([], t)).toEqual([{ pinned: null, current: t[0] }]);
    expect(compareTraces(t, [])).toEqual([{ pinned: t[0], current: null }]);
  });
});
