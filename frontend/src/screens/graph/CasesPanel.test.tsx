import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../components/feedback/toast";
import { TooltipProvider } from "../../components/ui/tooltip";
import { initialState, useGraphStore, type GraphState } from "../../stores/graph";
import { useWindowSizeStore } from "../../stores/windowSize";
import { installFakeBridge } from "../../test/fakeBridge";
import type { CaseRunReport, EvalResponse, GraphCase } from "../../types/graph";
import { ConfigPanel } from "./ConfigPanel";
import { definitionOf } from "./testGraphs";

const DEFINITION = definitionOf(
  [
    ["start", "start"],
    ["d", "decision", "锁域"],
    ["r", "result", "点击高亮路径\n查看处理结果"],
    ["end", "end"],
  ],
  [
    ["e0", "start", "d"],
    ["e1", "d", "r", "condition", "锁域直出"],
    ["e2", "d", "end", "condition", "不锁域"],
    ["e3", "r", "end"],
  ],
);

const CASES: GraphCase[] = [
  { id: "a", name: "默认直出", input: { lock: false }, expectNode: "r", expectResult: "direct" },
  { id: "b", name: "锁域直出", input: { lock: true }, expectNode: "r", expectResult: { key: "lock_direct" } },
];

const ANSWER: EvalResponse = {
  matchedNodeIds: ["start", "d", "r", "end"],
  matchedEdgeIds: ["e0", "e1", "e3"],
  finalResultKey: "direct",
  finalResult: { key: "direct", title: "直出技能", content: "PK=cbm_semantic" },
  trace: [{ nodeId: "d", nodeLabel: "锁域", ruleIndex: 1, matched: true, edgeId: "e1", resultKey: "direct" }],
};

const RUN: CaseRunReport = {
  results: [
    { caseId: "a", name: "默认直出", passed: true, actualNode: "r", actualResultKey: "direct", path: [], edges: [] },
    { caseId: "b", name: "锁域直出", passed: false, actualNode: "r", actualResultKey: "direct", path: [], edges: [] },
  ],
  passed: 1,
  failed: 1,
  coverage: { nodes: ["start", "d", "r", "end"], edges: ["e0", "e1", "e3"], totalNodes: 4, totalEdges: 4 },
};

function showPanel(state: Partial<GraphState> = {}) {
  useGraphStore.setState({
    ...initialState(),
    definition: DEFINITION,
    selectedGraphKey: "t",
    panelTab: "cases",
    ...state,
  });
  return render(
    <TooltipProvider>
      <ToastProvider>
        <ConfigPanel />
      </ToastProvider>
    </TooltipProvider>,
  );
}

const table = () => screen.getByRole("table", { name: "用例列表" });
const rows = () => within(table()).getAllByRole("row").slice(1);
const cells = (row: HTMLElement) =>
  within(row)
    .getAllByRole("cell")
    .slice(0, 4)
    .map((c) => c.textContent);

beforeEach(() => {
  act(() => useWindowSizeStore.setState({ windowWidth: 1440, isCompact: false, isNarrow: false }));
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("the cases tab", () => {
  it("sits beside the form, and says there are no cases yet", async () => {
    const user = userEvent.setup();
    showPanel({ panelTab: "form" });
    await user.click(screen.getByRole("tab", { name: "用例" }));
    expect(useGraphStore.getState().panelTab).toBe("cases");
    expect(screen.getByText("暂无用例")).toBeTruthy();
    expect(screen.getByRole("button", { name: "运行全部用例" })).toHaveProperty("disabled", true);
  });

  it("lists the cases with what they expect, and after a run what they reached, whether they passed, and the coverage", async () => {
    const run = vi.fn(async () => RUN);
    installFakeBridge({ RunGraphCases: run });
    const user = userEvent.setup();
    showPanel({ cases: CASES });
    expect(rows().map(cells)).toEqual([
      ["默认直出", "direct", "—", "未运行"],
      ["锁域直出", "lock_direct", "—", "未运行"],
    ]);

    await user.click(screen.getByRole("button", { name: "运行全部用例" }));
    expect(run).toHaveBeenCalledWith("t");
    expect(rows().map(cells)).toEqual([
      ["默认直出", "direct", "direct", "通过"],
      ["锁域直出", "lock_direct", "direct", "失败"],
    ]);
    expect(screen.getByRole("status").textContent).toBe("通过 1 · 失败 1");

    const coverage = screen.getByRole("region", { name: "覆盖率" });
    expect(within(coverage).getByText("节点 4/4 · 分支 3/4")).toBeTruthy();
    expect(
      within(coverage)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["锁域→不锁域"]);
    expect(useGraphStore.getState().coverageShown).toBe(true);
    await user.click(within(coverage).getByRole("button", { name: "隐藏未覆盖标记" }));
    expect(useGraphStore.getState().coverageShown).toBe(false);
  });

  it("loads a case's input and highlights its path when its row is clicked or chosen with the keyboard", async () => {
    const evaluate = vi.fn(async () => ANSWER);
    installFakeBridge({ EvaluateDecisionGraph: evaluate });
    const user = userEvent.setup();
    showPanel({ cases: CASES, selectedGraphKey: "t" });
    await user.click(within(rows()[1]).getByText("锁域直出", { selector: "td" }));
    expect(evaluate).toHaveBeenCalledWith("t", { lock: true });
    await waitFor(() => expect(useGraphStore.getState().viewMode).toBe("highlightPath"));
    expect(rows()[1].getAttribute("aria-selected")).toBe("true");

    rows()[0].focus();
    await user.keyboard("{Enter}");
    expect(evaluate).toHaveBeenLastCalledWith("t", { lock: false });
  });

  it("saves the form as a case, filled from the last evaluation, and shows a refusal in the dialog", async () => {
    const save = vi
      .fn()
      .mockRejectedValueOnce("用例名称不能为空")
      .mockImplementation(async (_key: string, c: GraphCase) => ({ ...c, id: "new" }));
    installFakeBridge({ SaveGraphCase: save });
    const user = userEvent.setup();
    showPanel({ evalResult: ANSWER, userInput: { lock: false, semantic: "direct" }, selectedGraphKey: "t" });

    await user.click(screen.getByRole("button", { name: "保存为用例" }));
    const dialog = screen.getByRole("dialog", { name: "保存为用例" });
    await user.click(within(dialog).getByRole("button", { name: "从当前结果生成" }));
    expect(within(dialog).getByRole("button", { name: "预期节点" }).textContent).toBe("点击高亮路径 查看处理结果 · r");
    expect(
      JSON.parse((within(dialog).getByLabelText("预期结果（JSON，可不填）") as HTMLTextAreaElement).value),
    ).toEqual(ANSWER.finalResult);

    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("用例名称不能为空");

    await user.type(within(dialog).getByLabelText("用例名称"), "默认直出");
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(save).toHaveBeenLastCalledWith("t", {
      id: "",
      name: "默认直出",
      input: { lock: false, semantic: "direct" },
      expectNode: "r",
      expectResult: ANSWER.finalResult,
    });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(rows().map((r) => cells(r)[0])).toEqual(["默认直出"]);
  });

  it("edits a case's expectation and keeps its input", async () => {
    const save = vi.fn(async (...args: unknown[]) => args[1] as GraphCase);
    installFakeBridge({ SaveGraphCase: save });
    const user = userEvent.setup();
    showPanel({ cases: CASES, caseRun: RUN, userInput: { other: "form" } });

    await user.click(screen.getByRole("button", { name: "编辑用例 默认直出" }));
    const dialog = screen.getByRole("dialog", { name: "编辑用例" });
    const result = within(dialog).getByLabelText("预期结果（JSON，可不填）");
    expect((result as HTMLTextAreaElement).value).toBe('"direct"');
    await user.clear(result);
    await user.type(result, "not json");
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("预期结果不是有效的 JSON");
    expect(save).not.toHaveBeenCalled();

    await user.clear(result);
    await user.type(result, '"lock_direct"');
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(save).toHaveBeenCalledWith("t", { ...CASES[0], expectResult: "lock_direct" });
    // The edited case waits for the next run.
    await waitFor(() => expect(cells(rows()[0])).toEqual(["默认直出", "lock_direct", "—", "未运行"]));
  });

  it("deletes a case", async () => {
    const remove = vi.fn(async () => null);
    installFakeBridge({ DeleteGraphCase: remove });
    const user = userEvent.setup();
    showPanel({ cases: CASES });
    await user.click(screen.getByRole("button", { name: "删除用例 锁域直出" }));
    expect(remove).toHaveBeenCalledWith("t", "b");
    await waitFor(() => expect(rows()).toHaveLength(1));
  });

  it("imports a cases file and reports a broken one", async () => {
    const save = vi.fn(async (...args: unknown[]) => args[1] as GraphCase);
    installFakeBridge({ SaveGraphCase: save, ListGraphCases: async () => CASES });
    const user = userEvent.setup();
    showPanel();
    const input = screen.getByLabelText("选择用例文件");
    const file = (text: string) => new File([text], "cases.json", { type: "application/json" });

    await user.upload(input, file(JSON.stringify({ graphKey: "t", cases: CASES })));
    await screen.findByText("已导入 2 个用例");
    expect(save.mock.calls.map(([, c]) => (c as GraphCase).name)).toEqual(["默认直出", "锁域直出"]);
    expect(rows()).toHaveLength(2);

    await user.upload(input, file("{"));
    await screen.findByText("导入失败：文件不是有效的 JSON");
  });
});

describe("comparing with a pinned evaluation", () => {
  it("lists the steps that differ side by side", () => {
    const other: EvalResponse = {
      ...ANSWER,
      trace: [{ nodeId: "d", nodeLabel: "锁域", ruleIndex: 2, matched: true, edgeId: "e2" }],
    };
    showPanel({ panelTab: "form", evalResult: other, pinned: { input: {}, answer: ANSWER } });
    const block = screen.getByRole("region", { name: "对比" });
    const [head, row] = within(block).getAllByRole("row");
    expect(head.textContent).toBe("固定的当前的");
    expect(
      within(row)
        .getAllByRole("cell")
        .map((c) => c.textContent),
    ).toEqual(["锁域规则 2 → direct", "锁域规则 3"]);
  });
});
