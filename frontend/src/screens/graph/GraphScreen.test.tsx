import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../components/feedback/toast";
import { TooltipProvider } from "../../components/ui/tooltip";
import { useGraphStore } from "../../stores/graph";
import { installFakeBridge } from "../../test/fakeBridge";
import type { EvalResponse, GraphMeta } from "../../types/graph";
import { GraphScreen } from "./GraphScreen";
import { definitionOf } from "./testGraphs";

const PK: GraphMeta = { key: "pk", name: "PK 决策流程", description: "", version: "1.0.0" };
const OTHER: GraphMeta = { key: "other", name: "Other flow", description: "", version: "1" };
const DEFINITION = { ...definitionOf([["start", "start"]]), meta: PK };
const ANSWER: EvalResponse = { matchedNodeIds: ["start"], matchedEdgeIds: null, finalResultKey: "", trace: null };

function showScreen() {
  return render(
    <TooltipProvider>
      <ToastProvider>
        <GraphScreen />
      </ToastProvider>
    </TooltipProvider>,
  );
}

const toolbar = () => screen.getByRole("toolbar", { name: "决策图工具栏" });

beforeEach(() => {
  useGraphStore.getState().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("graph screen", () => {
  it("loads the list and the PK graph on start, showing the loading text meanwhile", async () => {
    let answer!: (d: typeof DEFINITION) => void;
    const get = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    installFakeBridge({ ListDecisionGraphs: async () => [PK], GetDecisionGraphDefinition: get });
    showScreen();
    expect(screen.getByText("正在加载...")).toBeTruthy();
    expect(get).toHaveBeenCalledWith("pk");
    await act(async () => answer(DEFINITION));
    expect(screen.queryByText("正在加载...")).toBeNull();
    expect(within(toolbar()).getByText("— PK 决策流程")).toBeTruthy();
    // One graph needs no picker.
    expect(within(toolbar()).queryByRole("button", { name: "选择决策图" })).toBeNull();
  });

  it("offers a picker when there is more than one graph", async () => {
    const get = vi.fn(async () => DEFINITION);
    installFakeBridge({ ListDecisionGraphs: async () => [PK, OTHER], GetDecisionGraphDefinition: get });
    const user = userEvent.setup();
    showScreen();
    const picker = await within(toolbar()).findByRole("button", { name: "选择决策图" });
    await user.click(picker);
    await user.click(screen.getByRole("menuitemradio", { name: "Other flow" }));
    expect(get).toHaveBeenLastCalledWith("other");
  });

  it("disables both evaluate buttons while evaluating and applies the mode when it ends, failed or not", async () => {
    let settle!: (fail: boolean) => void;
    installFakeBridge({
      GetDecisionGraphDefinition: async () => DEFINITION,
      EvaluateDecisionGraph: () =>
        new Promise((resolve, reject) => (settle = (fail) => (fail ? reject("boom") : resolve(ANSWER)))),
    });
    const user = userEvent.setup();
    showScreen();
    await waitFor(() => expect(useGraphStore.getState().definition).not.toBeNull());

    await user.click(screen.getByRole("button", { name: "高亮路径" }));
    expect(screen.getByRole("button", { name: "高亮路径" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "只显示路径" })).toHaveProperty("disabled", true);
    expect(useGraphStore.getState().viewMode).toBe("full");
    await act(async () => settle(false));
    expect(useGraphStore.getState()).toMatchObject({ viewMode: "highlightPath", evalResult: ANSWER });

    await user.click(screen.getByRole("button", { name: "只显示路径" }));
    await act(async () => settle(true));
    expect(useGraphStore.getState()).toMatchObject({ viewMode: "pathOnly", evalResult: ANSWER });
    expect(screen.getByRole("button", { name: "高亮路径" })).toHaveProperty("disabled", false);

    await user.click(screen.getByRole("button", { name: "重置" }));
    expect(useGraphStore.getState()).toMatchObject({ viewMode: "full", evalResult: null });
  });
});
