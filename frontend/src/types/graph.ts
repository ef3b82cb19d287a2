// Decision graphs as the application sends them: the definition that the
// screen draws and whose form it renders, and the answer to one evaluation.

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export interface GraphMeta {
  key: string;
  name: string;
  description: string;
  version: string;
}

export interface FormOption {
  label: string;
  // May be the empty string: choosing "nothing" is a real choice.
  value: string;
  tooltip?: string;
}

// Show an item only while another field holds exactly this value.
export interface FormVisibility {
  field: string;
  value: JsonValue;
}

export interface FormItem {
  // "checkbox" or "select"; the page shows no other kind.
  type: string;
  field: string;
  label: string;
  options?: FormOption[];
  default: JsonValue;
  visible?: FormVisibility;
}

export interface FormSection {
  title: string;
  items: FormItem[] | null;
}

export interface FormSchema {
  sections: FormSection[] | null;
}

export type GraphNodeType = "start" | "end" | "decision" | "process" | "result";

export interface GraphNode {
  id: string;
  label: string;
  // One of GraphNodeType, though a definition may name others.
  type: string;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  label?: string;
  // "default", "condition" when a rule's caption names it, or "fallback".
  type: string;
}

export interface DecisionAction {
  nextNodeId: string;
  resultKey?: string;
  edgeLabel?: string;
}

export interface DecisionRule {
  when: Record<string, JsonValue>;
  then: DecisionAction;
}

export interface ResultEntry {
  key: string;
  title: string;
  content: string;
}

export interface GraphDefinition {
  meta: GraphMeta;
  formSchema: FormSchema;
  nodes: GraphNode[] | null;
  edges: GraphEdge[] | null;
  rules: Record<string, DecisionRule[] | null> | null;
  results: Record<string, ResultEntry> | null;
}

export interface TraceStep {
  nodeId: string;
  nodeLabel: string;
  ruleIndex: number;
  matched: boolean;
  edgeId: string;
  resultKey?: string;
}

export interface EvalResponse {
  matchedNodeIds: string[] | null;
  matchedEdgeIds: string[] | null;
  finalResultKey: string;
  finalResult?: ResultEntry;
  trace: TraceStep[] | null;
}

// Form values by field name: what an evaluation sends.
export type GraphInput = Record<string, JsonValue>;

export type ViewMode = "full" | "highlightPath" | "pathOnly";

// A saved case of a graph: form values and the outcome they should reach.
export interface GraphCase {
  id: string;
  name: string;
  input: GraphInput;
  // The result node of the walk: the last node before the end node.
  expectNode: string;
  // The final result the walk should reach (the answer's result entry, or
  // only its key as a string); absent when only the node is checked.
  expectResult?: JsonValue;
}

// Cases as a file holds them (import, export and the command line).
export interface GraphCaseFile {
  graphKey: string;
  cases: GraphCase[] | null;
}

export interface CaseResult {
  caseId: string;
  name: string;
  passed: boolean;
  actualNode: string;
  actualResultKey?: string;
  actualResult?: ResultEntry;
  path: string[] | null;
  edges: string[] | null;
  // Set when the graph could not be walked at all.
  error?: string;
}

// The node and edge ids a run of cases reached, over the whole graph.
export interface Coverage {
  nodes: string[] | null;
  edges: string[] | null;
  totalNodes: number;
  totalEdges: number;
}

export interface CaseRunReport {
  results: CaseResult[] | null;
  passed: number;
  failed: number;
  coverage: Coverage;
}

// An evaluation kept aside to compare the next ones with.
export interface PinnedEvaluation {
  input: GraphInput;
  answer: EvalResponse;
}
