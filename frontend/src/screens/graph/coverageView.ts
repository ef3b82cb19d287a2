// What a run of saved cases left unreached: the nodes and edges the chart
// marks, the summary line, and the decision outlets no case took.
import type { Coverage, GraphDefinition, GraphEdge, GraphNode } from "../../types/graph";
import { outletsOf } from "./layout";

export interface Uncovered {
  nodes: Set<string>;
  edges: Set<string>;
}

export function uncoveredOf(definition: GraphDefinition, coverage: Coverage): Uncovered {
  const nodesReached = new Set(coverage.nodes ?? []);
  const edgesReached = new Set(coverage.edges ?? []);
  return {
    nodes: new Set((definition.nodes ?? []).map((n) => n.id).filter((id) => !nodesReached.has(id))),
    edges: new Set((definition.edges ?? []).map((e) => e.id).filter((id) => !edgesReached.has(id))),
  };
}

// "节点 x/y · 分支 x/y": edges count as branches.
export function coverageSummary(coverage: Coverage): string {
  const nodes = coverage.nodes?.length ?? 0;
  const edges = coverage.edges?.length ?? 0;
  return `节点 ${nodes}/${coverage.totalNodes} · 分支 ${edges}/${coverage.totalEdges}`;
}

export interface UncoveredOutlet {
  nodeId: string;
  nodeLabel: string;
  edgeId: string;
  // The outlet's name as the decision node shows it.
  label: string;
}

// Every outlet of every decision node whose edge no case took, in the
// order the chart draws them.
export function uncoveredOutlets(definition: GraphDefinition, coverage: Coverage): UncoveredOutlet[] {
  const nodes = definition.nodes ?? [];
  const nodesById = new Map<string, GraphNode>(nodes.map((n) => [n.id, n]));
  const outgoing = new Map<string, GraphEdge[]>();
  for (const edge of definition.edges ?? []) outgoing.set(edge.source, [...(outgoing.get(edge.source) ?? []), edge]);
  const reached = new Set(coverage.edges ?? []);
  const seen = new Set<string>();
  const out: UncoveredOutlet[] = [];
  for (const node of nodes) {
    if (node.type !== "decision" || seen.has(node.id)) continue;
    seen.add(node.id);
    for (const outlet of outletsOf(outgoing.get(node.id) ?? [], nodesById)) {
      if (!reached.has(outlet.edgeId)) {
        out.push({ nodeId: node.id, nodeLabel: node.label, edgeId: outlet.edgeId, label: outlet.label });
      }
    }
  }
  return out;
}
