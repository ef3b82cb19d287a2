import { describe, expect, it } from "vitest";
import type { Coverage } from "../../types/graph";
import { coverageSummary, uncoveredOf, uncoveredOutlets } from "./coverageView";
import { definitionOf } from "./testGraphs";

const DEFINITION = definitionOf(
  [
    ["start", "start"],
    ["d", "decision", "锁域"],
    ["p", "process", "转RC4"],
    ["r", "result"],
    ["end", "end"],
  ],
  [
    ["e0", "start", "d"],
    ["e1", "d", "r", "condition", "直出"],
    ["e2", "d", "p"],
    ["e3", "d", "end", "fallback"],
    ["e4", "d", "r", "default"],
    ["e5", "p", "r"],
    ["e6", "r", "end"],
  ],
);

const coverage = (nodes: string[] | null, edges: string[] | null): Coverage => ({
  nodes,
  edges,
  totalNodes: 5,
  totalEdges: 7,
});

describe("coverage of a case run", () => {
  it("marks what no case reached", () => {
    const u = uncoveredOf(DEFINITION, coverage(["start", "d", "r", "end"], ["e0", "e1", "e6"]));
    expect([...u.nodes]).toEqual(["p"]);
    expect([...u.edges]).toEqual(["e2", "e3", "e4", "e5"]);
    const none = uncoveredOf(DEFINITION, coverage(null, null));
    expect(none.nodes.size).toBe(5);
  });

  it("reads nodes and branches as reached over the graph's totals", () => {
    expect(coverageSummary(coverage(["start", "d"], ["e0"]))).toBe("节点 2/5 · 分支 1/7");
    expect(coverageSummary(coverage(null, null))).toBe("节点 0/5 · 分支 0/7");
  });

  it("lists the decision outlets no case took, named as the node shows them", () => {
    expect(uncoveredOutlets(DEFINITION, coverage([], ["e0", "e1"]))).toEqual([
      // The edge's own label, then the target's label; the fallback goes last.
      { nodeId: "d", nodeLabel: "锁域", edgeId: "e2", label: "转RC4" },
      { nodeId: "d", nodeLabel: "锁域", edgeId: "e4", label: "r" },
      { nodeId: "d", nodeLabel: "锁域", edgeId: "e3", label: "end" },
    ]);
    expect(uncoveredOutlets(DEFINITION, coverage([], ["e1", "e2", "e3", "e4"]))).toEqual([]);
  });
});
