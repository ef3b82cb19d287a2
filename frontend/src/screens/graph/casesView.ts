// Saved cases as the panel shows them: the node a walk is judged by, the
// short form of an expected or reached result, and the cases file that is
// imported and exported.
import type { CaseResult, EvalResponse, GraphCase, GraphCaseFile, GraphDefinition, JsonValue } from "../../types/graph";

// The node a walk is judged by: the last node before the end node, or the
// last node of a walk that stopped short of it.
export function resultNodeOf(definition: GraphDefinition | null, path: readonly string[] | null): string {
  const ids = path ?? [];
  if (ids.length === 0) return "";
  const last = ids[ids.length - 1];
  const types = new Map((definition?.nodes ?? []).map((n) => [n.id, n.type]));
  if (types.get(last) !== "end") return last;
  return ids.length >= 2 ? ids[ids.length - 2] : "";
}

// An expectation filled from an evaluation: its result node and, when it
// reached one, its final result entry as indented JSON.
export function expectationFrom(
  definition: GraphDefinition | null,
  answer: EvalResponse,
): { expectNode: string; expectResultText: string } {
  return {
    expectNode: resultNodeOf(definition, answer.matchedNodeIds),
    expectResultText: answer.finalResult ? JSON.stringify(answer.finalResult, null, 2) : "",
  };
}

// The expected result typed in the dialog: empty is "not checked".
export function parseExpectResult(text: string): JsonValue | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  try {
    return JSON.parse(trimmed) as JsonValue;
  } catch {
    throw new Error("预期结果不是有效的 JSON");
  }
}

// A result in a few characters: a key as it is, an entry by its key, any
// other value as JSON; null when nothing is expected or reached.
export function resultLabel(value: JsonValue | undefined): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === "string") return value;
  if (typeof value === "object" && !Array.isArray(value) && typeof value.key === "string") return value.key;
  return JSON.stringify(value);
}

// A node's label on one line, or its id when the graph has no such node.
export function nodeLabelOf(definition: GraphDefinition | null, id: string): string {
  const node = (definition?.nodes ?? []).find((n) => n.id === id);
  return node ? node.label.replace(/\s*\n\s*/g, " ") : id;
}

export function expectedText(definition: GraphDefinition | null, graphCase: GraphCase): string {
  return resultLabel(graphCase.expectResult) ?? nodeLabelOf(definition, graphCase.expectNode);
}

export function actualText(definition: GraphDefinition | null, result: CaseResult): string {
  if (result.error) return "无法求值";
  if (result.actualResultKey) return result.actualResultKey;
  return result.actualNode ? nodeLabelOf(definition, result.actualNode) : "—";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A cases file read back: its cases in order, each checked for the members
// the application needs. Throws with the reason in the user's words.
export function parseCaseFile(text: string): GraphCaseFile {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error("文件不是有效的 JSON");
  }
  if (!isObject(value) || !Array.isArray(value.cases)) throw new Error("文件中没有用例列表 cases");
  const graphKey = typeof value.graphKey === "string" ? value.graphKey : "";
  const cases = value.cases.map((item, index): GraphCase => {
    const at = `第 ${index + 1} 个用例`;
    if (!isObject(item)) throw new Error(`${at}不是对象`);
    if (typeof item.name !== "string") throw new Error(`${at}缺少名称 name`);
    if (typeof item.expectNode !== "string") throw new Error(`${at}缺少预期节点 expectNode`);
    if (item.input !== undefined && item.input !== null && !isObject(item.input)) {
      throw new Error(`${at}的输入 input 不是对象`);
    }
    const graphCase: GraphCase = {
      id: typeof item.id === "string" ? item.id : "",
      name: item.name,
      input: (item.input ?? {}) as GraphCase["input"],
      expectNode: item.expectNode,
    };
    if (item.expectResult !== undefined && item.expectResult !== null) {
      graphCase.expectResult = item.expectResult as JsonValue;
    }
    return graphCase;
  });
  return { graphKey, cases };
}

export function caseFileText(file: GraphCaseFile): string {
  return JSON.stringify(file, null, 2);
}

export function caseFileName(graphKey: string): string {
  return `graph-cases-${graphKey}.json`;
}
