import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { TooltipProvider } from "../../components/ui/tooltip";
import { defaultInputOf, initialState, useGraphStore, type GraphState } from "../../stores/graph";
import { useWindowSizeStore } from "../../stores/windowSize";
import type { EvalResponse, GraphDefinition } from "../../types/graph";
import { ConfigPanel } from "./ConfigPanel";
import { definitionOf } from "./testGraphs";

const DEFINITION: GraphDefinition = {
  ...definitionOf([["start", "start"]]),
  formSchema: {
    sections: [
      {
        title: "基础配置",
        items: [
          { type: "checkbox", field: "lockDomainSwitch", label: "开启锁域", default: false },
          {
            type: "select",
            field: "lockDomainType",
            label: "锁域类型",
            default: "direct",
            options: [
              { label: "锁域直出技能", value: "direct" },
              { label: "其他锁域技能", value: "other" },
            ],
            visible: { field: "lockDomainSwitch", value: true },
          },
          {
            type: "select",
            field: "judgeDomain",
            label: "JudgeDomain判断结果",
            default: "",
            options: [
              { label: "空（无判断结果）", value: "" },
              { label: "本车弱相关", value: "carMaster_weak" },
            ],
          },
          { type: "text", field: "note", label: "备注", default: "" },
        ],
      },
    ],
  },
};

const ANSWER: EvalResponse = {
  matchedNodeIds: ["start", "decision_lock_domain", "decision_semantic", "result_display", "end"],
  matchedEdgeIds: ["e0"],
  finalResultKey: "direct",
  finalResult: { key: "direct", title: "直出技能", content: "PK=cbm_semantic\nNext=风格/NLP" },
  trace: [
    { nodeId: "decision_lock_domain", nodeLabel: "锁域", ruleIndex: 3, matched: true, edgeId: "e1" },
    { nodeId: "x", nodeLabel: "不算", ruleIndex: 0, matched: false, edgeId: "" },
    {
      nodeId: "decision_semantic",
      nodeLabel: "语义",
      ruleIndex: 2,
      matched: true,
      edgeId: "e2",
      resultKey: "direct",
    },
  ],
};

function showPanel(state: Partial<GraphState> = {}) {
  useGraphStore.setState({
    ...initialState(),
    definition: DEFINITION,
    userInput: defaultInputOf(DEFINITION),
    ...state,
  });
  return render(
    <TooltipProvider>
      <ConfigPanel />
    </TooltipProvider>,
  );
}

const panel = () => screen.getByRole("complementary", { name: "配置面板" });
const traceBlock = () => screen.queryByRole("region", { name: "求值过程" });

beforeEach(() => {
  act(() => useWindowSizeStore.setState({ windowWidth: 1440, isCompact: false, isNarrow: false }));
});

describe("form", () => {
  it("says there is nothing to configure without sections", () => {
    showPanel({ definition: null, userInput: {} });
    expect(within(panel()).getByText("暂无配置项")).toBeTruthy();
  });

  it("shows an item with a condition only while its field holds the value, and no unknown kinds", async () => {
    const user = userEvent.setup();
    showPanel();
    expect(screen.queryByText("锁域类型")).toBeNull();
    expect(screen.queryByText("备注")).toBeNull();

    // Clicking the label ticks the box, and the dependent select appears.
    await user.click(screen.getByText("开启锁域"));
    expect(useGraphStore.getState().userInput.lockDomainSwitch).toBe(true);
    expect(screen.getByRole("checkbox", { name: "开启锁域" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("button", { name: "锁域类型" }).textContent).toBe("锁域直出技能");

    // The text "true" is not the boolean true.
    act(() => useGraphStore.getState().updateInput("lockDomainSwitch", "true"));
    expect(screen.queryByText("锁域类型")).toBeNull();
  });

  it("shows the empty option for an empty value and stores the empty string when it is chosen", async () => {
    const user = userEvent.setup();
    showPanel();
    const judge = screen.getByRole("button", { name: "JudgeDomain判断结果" });
    expect(judge.textContent).toBe("空（无判断结果）");

    await user.click(judge);
    await user.click(screen.getByRole("menuitemradio", { name: "本车弱相关" }));
    expect(useGraphStore.getState().userInput.judgeDomain).toBe("carMaster_weak");

    await user.click(screen.getByRole("button", { name: "JudgeDomain判断结果" }));
    await user.click(screen.getByRole("menuitemradio", { name: "空（无判断结果）" }));
    expect(useGraphStore.getState().userInput.judgeDomain).toBe("");
  });
});

describe("trace", () => {
  it("numbers the matched steps with their result keys and shows the final result", () => {
    showPanel({ evalResult: ANSWER });
    const block = traceBlock()!;
    const steps = within(block)
      .getAllByRole("listitem")
      .map((li) => li.textContent);
    expect(steps).toEqual(["1锁域", "2语义 → direct"]);
    const final = within(block).getByLabelText("最终结果");
    expect(within(final).getByText("直出技能")).toBeTruthy();
    expect(within(final).getByText(/PK=cbm_semantic/).textContent).toBe("PK=cbm_semantic\nNext=风格/NLP");
  });

  it("shows the hint when the answer has no trace", () => {
    showPanel({ evalResult: { ...ANSWER, trace: null } });
    expect(within(traceBlock()!).getByText('调整配置后点击"高亮路径"查看求值过程')).toBeTruthy();
    expect(within(traceBlock()!).queryByLabelText("最终结果")).toBeNull();
  });

  it("goes away with the answer when any form value changes", async () => {
    const user = userEvent.setup();
    showPanel({ evalResult: ANSWER, viewMode: "highlightPath" });
    await user.click(screen.getByRole("checkbox", { name: "开启锁域" }));
    expect(traceBlock()).toBeNull();
    expect(useGraphStore.getState()).toMatchObject({ evalResult: null, viewMode: "full" });
  });
});

describe("collapsing", () => {
  it("folds by itself when the window becomes compact and opens only on request", async () => {
    const user = userEvent.setup();
    showPanel();
    expect(screen.getByText("配置面板")).toBeTruthy();

    act(() => useWindowSizeStore.setState({ windowWidth: 900, isCompact: true }));
    expect(screen.queryByText("配置面板")).toBeNull();
    expect(useGraphStore.getState().sidebarCollapsed).toBe(true);

    await user.click(screen.getByRole("button", { name: "展开面板" }));
    expect(screen.getByText("配置面板")).toBeTruthy();
    expect(panel().className).toContain("graph-panel--compact");
    await user.click(screen.getByRole("button", { name: "收起面板" }));
    expect(useGraphStore.getState().sidebarCollapsed).toBe(true);
  });
});
