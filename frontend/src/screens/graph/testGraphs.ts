// Small definitions for the graph screen's tests, written as rows.
import type { GraphDefinition, GraphEdge, GraphNode } from "../../types/graph";

type NodeRow = [id: string, type: string, label?: string];
type EdgeRow = [id: string, source: string, target: string, type?: string, label?: string];

export function definitionOf(nodes: NodeRow[], edges: EdgeRow[] = []): GraphDefinition {
  return {
    meta: { key: "t", name: "Test graph", description: "", version: "1" },
    formSchema: { sections: [] },
    nodes: nodes.map(([id, type, label]): GraphNode => ({ id, type, label: label ?? id })),
    edges: edges.map(([id, source, target, type, label]): GraphEdge => ({
      id,
      source,
      target,
      type: type ?? "default",
      ...(label ? { label } : {}),
    })),
    rules: {},
    results: {},
  };
}
