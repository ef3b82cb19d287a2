import { describe, expect, it } from "vitest";
import type { CaseResult, EvalResponse, JsonValue } from "../../types/graph";
import {
  actualText,
  caseFileText,
  expectationFrom,
  expectedText,
  nodeLabelOf,
  parseCaseFile,
  parseExpectResult,
  resultLabel,
  resultNodeOf,
} from "./casesView";
import { definitionOf } from "./testGraphs";

const DEFINITION = definitionOf([
  ["start", "start"],
  ["d", "decision", "智能体分类"],
  ["r", "result", "点击高亮路径\n查看处理结果"],
  ["end", "end"],
]);

describe("the node a walk is judged by", () => {
  it.each<[string[] | null, string]>([
    [["start", "d", "r", "end"], "r"],
    [["start", "d"], "d"],
    [["start", "d", "ghost"], "ghost"],
    [["start"], "start"],
    [["end"], ""],
    [[], ""],
    [null, ""],
  ])("%j gives %j", (path, node) => {
    expect(resultNodeOf(DEFINITION, path)).toBe(node);
  });
});

describe("an expectation from an evaluation", () => {
  const answer: EvalResponse = {
    matchedNodeIds: ["start", "d", "r", "end"],
    matchedEdgeIds: null,
    finalResultKey: "direct",
    finalResult: { key: "direct", title: "直出技能", content: "PK=cbm_semantic" },
    trace: null,
  };

  it("takes the result node and the whole final result", () => {
    const filled = expectationFrom(DEFINITION, answer);
    expect(filled.expectNode).toBe("r");
    expect(JSON.parse(filled.expectResultText)).toEqual(answer.finalResult);
    expect(parseExpectResult(filled.expectResultText)).toEqual(answer.finalResult);
  });

  it("leaves the result empty when the walk reached none", () => {
    expect(expectationFrom(DEFINITION, { ...answer, finalResult: undefined }).expectResultText).toBe("");
  });
});

describe("the typed expected result", () => {
  it.each<[string, JsonValue | undefined]>([
    ["", undefined],
    ["  \n ", undefined],
    ['"direct"', "direct"],
    ['{"key":"a"}', { key: "a" }],
    ["null", null],
  ])("%j reads as %j", (text, value) => {
    expect(parseExpectResult(text)).toEqual(value);
  });

  it("refuses text that is not JSON", () => {
    expect(() => parseExpectResult("direct")).toThrow("预期结果不是有效的 JSON");
  });
});

describe("short forms", () => {
  it.each<[JsonValue | undefined, string | null]>([
    [undefined, null],
    [null, null],
    ["direct", "direct"],
    [{ key: "lock_agent", title: "锁域智能体" }, "lock_agent"],
    [{ title: "no key" }, '{"title":"no key"}'],
    [3, "3"],
  ])("of the result %j is %j", (value, label) => {
    expect(resultLabel(value)).toBe(label);
  });

  it("names nodes on one line, or by id when the graph has none", () => {
    expect(nodeLabelOf(DEFINITION, "r")).toBe("点击高亮路径 查看处理结果");
    expect(nodeLabelOf(DEFINITION, "ghost")).toBe("ghost");
    expect(expectedText(DEFINITION, { id: "1", name: "n", input: {}, expectNode: "d" })).toBe("智能体分类");
    expect(expectedText(DEFINITION, { id: "1", name: "n", input: {}, expectNode: "r", expectResult: "x" })).toBe("x");
    const result: CaseResult = { caseId: "1", name: "n", passed: false, actualNode: "d", path: [], edges: [] };
    expect(actualText(DEFINITION, result)).toBe("智能体分类");
    expect(actualText(DEFINITION, { ...result, actualResultKey: "fallback" })).toBe("fallback");
    expect(actualText(DEFINITION, { ...result, error: "no start node found" })).toBe("无法求值");
  });
});

describe("the cases file", () => {
  it("reads the cases in order and writes them back the same", () => {
    const text = caseFileText({
      graphKey: "pk",
      cases: [
        { id: "1", name: "a", input: { semantic: "rc4" }, expectNode: "r", expectResult: { key: "x" } },
        { id: "", name: "b", input: {}, expectNode: "d" },
      ],
    });
    expect(parseCaseFile(text)).toEqual(JSON.parse(text));
  });

  it("fills what a hand-written case may leave out", () => {
    expect(parseCaseFile('{"cases":[{"name":"a","expectNode":"r","expectResult":null}]}')).toEqual({
      graphKey: "",
      cases: [{ id: "", name: "a", input: {}, expectNode: "r" }],
    });
  });

  it.each([
    ["not json", "文件不是有效的 JSON"],
    ["[]", "文件中没有用例列表 cases"],
    ['{"cases":{}}', "文件中没有用例列表 cases"],
    ['{"cases":[1]}', "第 1 个用例不是对象"],
    ['{"cases":[{"name":"a","expectNode":"r"},{"expectNode":"r"}]}', "第 2 个用例缺少名称 name"],
    ['{"cases":[{"name":"a"}]}', "第 1 个用例缺少预期节点 expectNode"],
    ['{"cases":[{"name":"a","expectNode":"r","input":[1]}]}', "第 1 个用例的输入 input 不是对象"],
  ])("refuses %s", (text, reason) => {
    expect(() => parseCaseFile(text)).toThrow(reason);
  });
});
