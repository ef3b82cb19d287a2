import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { CaseRunReport, EvalResponse, GraphCase, GraphDefinition, GraphMeta } from "../types/graph";
import { defaultInputOf, initialState, useGraphStore } from "./graph";

const store = () => useGraphStore.getState();

const META: GraphMeta = { key: "pk", name: "PK 决策流程", description: "Torvane PK 决策流程图", version: "1.0.0" };

const DEFINITION: GraphDefinition = {
  meta: META,
  formSchema: {
    sections: [
      {
        title: "基础配置",
        items: [
          { type: "checkbox", field: "lockDomainSwitch", label: "开启锁域", default: false },
          { type: "select", field: "judgeDomain", label: "JudgeDomain", default: "" },
          { type: "select", field: "semantic", label: "语义结果", default: "direct" },
        ],
      },
      {
        title: "分类配置",
        items: [
          { type: "select", field: "semantic", label: "again", default: "rc4" },
          { type: "select", field: "unset", label: "no default", default: null },
        ],
      },
    ],
  },
  nodes: [{ id: "start", label: "开始", type: "start" }],
  edges: [],
  rules: {},
  results: {},
};

const ANSWER: EvalResponse = {
  matchedNodeIds: ["start"],
  matchedEdgeIds: null,
  finalResultKey: "",
  trace: null,
};

beforeEach(() => {
  useGraphStore.getState().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("default input", () => {
  it("takes every item's default in form order, a later item winning", () => {
    expect(defaultInputOf(DEFINITION)).toEqual({
      lockDomainSwitch: false,
      judgeDomain: "",
      semantic: "rc4",
      unset: null,
    });
    expect(defaultInputOf({ ...DEFINITION, formSchema: { sections: null } })).toEqual({});
  });
});

describe("graph list", () => {
  it.each<[string, () => Promise<unknown>, GraphMeta[]]>([
    ["stores the application's graphs", async () => [META], [META]],
    ["reads null, an application without graphs, as none", async () => null, []],
  ])("%s", async (_, answer, expected) => {
    installFakeBridge({ ListDecisionGraphs: answer });
    await store().loadGraphList();
    expect(store().availableGraphs).toEqual(expected);
  });

  it("is empty without the bridge, and a failure is logged and changes nothing", async () => {
    await store().loadGraphList();
    expect(store().availableGraphs).toEqual([]);

    useGraphStore.setState({ availableGraphs: [META] });
    installFakeBridge({ ListDecisionGraphs: () => Promise.reject("boom") });
    await store().loadGraphList();
    expect(store().availableGraphs).toEqual([META]);
    expect(console.error).toHaveBeenCalledWith("Failed to load graph list:", "boom");
  });
});

describe("selecting a graph", () => {
  it("loads the definition and resets the form, the answer and the view", async () => {
    let answer!: (d: GraphDefinition) => void;
    const get = vi.fn(() => new Promise<GraphDefinition>((resolve) => (answer = resolve)));
    installFakeBridge({ GetDecisionGraphDefinition: get });
    useGraphStore.setState({ evalResult: ANSWER, viewMode: "pathOnly", userInput: { old: true } });

    const loading = store().selectGraph("pk");
    expect(store()).toMatchObject({
      selectedGraphKey: "pk",
      definitionLoading: true,
      evalResult: null,
      viewMode: "full",
    });
    answer(DEFINITION);
    await loading;
    expect(get).toHaveBeenCalledWith("pk");
    expect(store()).toMatchObject({ definition: DEFINITION, definitionLoading: false });
    expect(store().userInput).toEqual(defaultInputOf(DEFINITION));
  });

  it.each<[string, () => Promise<unknown>]>([
    ["a failed load", () => Promise.reject("graph not found: x")],
    ["a missing bridge method", () => Promise.resolve(null)],
  ])("leaves no definition and an empty form after %s", async (_, get) => {
    installFakeBridge({ GetDecisionGraphDefinition: get });
    useGraphStore.setState({ definition: DEFINITION, userInput: { a: 1 } });
    await store().selectGraph("x");
    expect(store()).toMatchObject({ definition: null, userInput: {}, definitionLoading: false });
  });

  it("logs a failed load", async () => {
    installFakeBridge({ GetDecisionGraphDefinition: () => Promise.reject("graph not found: x") });
    await store().selectGraph("x");
    expect(console.error).toHaveBeenCalledWith("Failed to load graph definition:", "graph not found: x");
  });
});

describe("evaluating", () => {
  it("sends the graph key and the form values and keeps the answer", async () => {
    const evaluate = vi.fn(async () => ANSWER);
    installFakeBridge({ EvaluateDecisionGraph: evaluate });
    useGraphStore.setState({ selectedGraphKey: "pk", userInput: { semantic: "rc4" } });
    const running = store().evaluate();
    expect(store().evalLoading).toBe(true);
    await running;
    expect(evaluate).toHaveBeenCalledWith("pk", { semantic: "rc4" });
    expect(store()).toMatchObject({ evalResult: ANSWER, evalLoading: false });
  });

  it("keeps the previous answer when the evaluation fails", async () => {
    installFakeBridge({ EvaluateDecisionGraph: () => Promise.reject("no start node found") });
    useGraphStore.setState({ evalResult: ANSWER });
    await store().evaluate();
    expect(store()).toMatchObject({ evalResult: ANSWER, evalLoading: false });
    expect(console.error).toHaveBeenCalledWith("Failed to evaluate graph:", "no start node found");
  });

  it("drops an answer for form values that changed while it was computed", async () => {
    let answer!: (r: EvalResponse) => void;
    installFakeBridge({ EvaluateDecisionGraph: () => new Promise<EvalResponse>((resolve) => (answer = resolve)) });
    const running = store().evaluate();
    store().updateInput("semantic", "carMaster");
    answer(ANSWER);
    await running;
    expect(store()).toMatchObject({ evalResult: null, evalLoading: false });
  });
});

describe("form and view", () => {
  it("clears the answer and returns to the full view on every form change", () => {
    useGraphStore.setState({ evalResult: ANSWER, viewMode: "highlightPath", userInput: { a: 1 } });
    store().updateInput("b", "");
    expect(store()).toMatchObject({ evalResult: null, viewMode: "full", userInput: { a: 1, b: "" } });
  });

  it("resets the view but keeps the form values", () => {
    useGraphStore.setState({ evalResult: ANSWER, viewMode: "pathOnly", userInput: { a: 1 } });
    store().resetView();
    expect(store()).toMatchObject({ evalResult: null, viewMode: "full", userInput: { a: 1 } });
  });
});

describe("starting state", () => {
  it("gives a fresh copy each time, and reset brings the store back to it", () => {
    const first = initialState();
    first.cases.push({ id: "x", name: "x", input: {}, expectNode: "start" });
    expect(initialState().cases).toEqual([]);

    useGraphStore.setState({ evalResult: ANSWER, sidebarCollapsed: true, panelTab: "cases", cases: first.cases });
    store().reset();
    const { ...state } = store();
    for (const [key, value] of Object.entries(initialState())) {
      expect(state[key as keyof typeof state], key).toEqual(value);
    }
  });
});

const CASE_A: GraphCase = {
  id: "a",
  name: "默认直出",
  input: { semantic: "direct" },
  expectNode: "r",
  expectResult: "direct",
};
const CASE_B: GraphCase = { id: "b", name: "锁域", input: { lock: true }, expectNode: "r" };
const RUN: CaseRunReport = {
  results: [
    { caseId: "a", name: "默认直出", passed: true, actualNode: "r", actualResultKey: "direct", path: [], edges: [] },
    { caseId: "b", name: "锁域", passed: false, actualNode: "d", path: [], edges: [] },
  ],
  passed: 1,
  failed: 1,
  coverage: { nodes: ["start"], edges: [], totalNodes: 3, totalEdges: 2 },
};

describe("saved cases", () => {
  it("loads the selected graph's cases, null as none", async () => {
    const list = vi.fn(async () => [CASE_A]);
    installFakeBridge({ ListGraphCases: list });
    await store().loadCases();
    expect(list).toHaveBeenCalledWith("pk");
    expect(store().cases).toEqual([CASE_A]);

    installFakeBridge({ ListGraphCases: async () => null });
    await store().loadCases();
    expect(store().cases).toEqual([]);
  });

  it("adds a new case, replaces an edited one in place and forgets the edited case's last outcome", async () => {
    const save = vi.fn(async (...args: unknown[]) => {
      const c = args[1] as GraphCase;
      return { ...c, id: c.id || "new" };
    });
    installFakeBridge({ SaveGraphCase: save });
    useGraphStore.setState({ cases: [CASE_A, CASE_B], caseRun: RUN });

    const added = await store().saveCase({ ...CASE_B, id: "", name: "新" });
    expect(added.id).toBe("new");
    expect(store().cases.map((c) => c.id)).toEqual(["a", "b", "new"]);

    await store().saveCase({ ...CASE_A, expectResult: "lock_direct" });
    expect(save).toHaveBeenLastCalledWith("pk", { ...CASE_A, expectResult: "lock_direct" });
    expect(store().cases[0].expectResult).toBe("lock_direct");
    expect(store().caseRun?.results?.map((r) => r.caseId)).toEqual(["b"]);
  });

  it("passes a refused save on with the application's text", async () => {
    installFakeBridge({ SaveGraphCase: () => Promise.reject("用例名称不能为空") });
    await expect(store().saveCase({ ...CASE_A, name: "" })).rejects.toBe("用例名称不能为空");
    expect(store().cases).toEqual([]);
  });

  it("deletes a case and lets go of it when it was the selected one", async () => {
    const remove = vi.fn(async () => null);
    installFakeBridge({ DeleteGraphCase: remove });
    useGraphStore.setState({ cases: [CASE_A, CASE_B], selectedCaseId: "a" });
    await store().deleteCase("a");
    expect(remove).toHaveBeenCalledWith("pk", "a");
    expect(store()).toMatchObject({ cases: [CASE_B], selectedCaseId: null });
  });

  it("runs the cases and shows their coverage; a failed run leaves the last one", async () => {
    let settle!: (fail: boolean) => void;
    installFakeBridge({
      RunGraphCases: () =>
        new Promise((resolve, reject) => (settle = (fail) => (fail ? reject("boom") : resolve(RUN)))),
    });
    const running = store().runCases();
    expect(store().caseRunLoading).toBe(true);
    settle(false);
    await running;
    expect(store()).toMatchObject({ caseRun: RUN, coverageShown: true, caseRunLoading: false });

    store().toggleCoverage();
    expect(store().coverageShown).toBe(false);
    const failing = store().runCases();
    settle(true);
    await expect(failing).rejects.toBe("boom");
    expect(store()).toMatchObject({ caseRun: RUN, caseRunLoading: false });
  });

  it("loads a case's input, evaluates it and highlights its path", async () => {
    const evaluate = vi.fn(async () => ANSWER);
    installFakeBridge({ EvaluateDecisionGraph: evaluate });
    useGraphStore.setState({ cases: [CASE_A], userInput: { semantic: "rc4", other: 1 } });
    await store().selectCase("a");
    expect(evaluate).toHaveBeenCalledWith("pk", { semantic: "direct" });
    expect(store()).toMatchObject({
      userInput: { semantic: "direct" },
      selectedCaseId: "a",
      evalResult: ANSWER,
      viewMode: "highlightPath",
    });
    // Any change of the form lets go of the case.
    store().updateInput("semantic", "rc4");
    expect(store().selectedCaseId).toBeNull();
  });

  it("imports a file's cases in order for its own graph only, naming the case that was refused", async () => {
    const saved: string[] = [];
    installFakeBridge({
      SaveGraphCase: async (...args: unknown[]) => {
        const c = args[1] as GraphCase;
        if (c.name === "bad") throw "预期节点不存在: nowhere";
        saved.push(c.name);
        return c;
      },
      ListGraphCases: async () => [CASE_A, CASE_B],
    });
    expect(await store().importCases({ graphKey: "pk", cases: [CASE_A, CASE_B] })).toBe(2);
    expect(saved).toEqual(["默认直出", "锁域"]);
    expect(store().cases).toEqual([CASE_A, CASE_B]);

    await expect(store().importCases({ graphKey: "other", cases: [CASE_A] })).rejects.toThrow(
      "用例文件属于决策图 other，当前为 pk",
    );
    await expect(store().importCases({ graphKey: "", cases: [CASE_A, { ...CASE_B, name: "bad" }] })).rejects.toThrow(
      "第 2 个用例「bad」：预期节点不存在: nowhere",
    );
    expect(store().exportCases()).toEqual({ graphKey: "pk", cases: [CASE_A, CASE_B] });
  });
});

describe("pinning an evaluation", () => {
  const OTHER: EvalResponse = { ...ANSWER, matchedNodeIds: ["start", "d"] };

  it("keeps the answer with its input, evaluates every later change at once, and goes with a reset", async () => {
    const evaluate = vi.fn(async () => OTHER);
    installFakeBridge({ EvaluateDecisionGraph: evaluate });
    store().pinEvaluation();
    expect(store().pinned).toBeNull();

    useGraphStore.setState({ evalResult: ANSWER, userInput: { a: 1 } });
    store().pinEvaluation();
    expect(store()).toMatchObject({ pinned: { input: { a: 1 }, answer: ANSWER }, viewMode: "highlightPath" });

    store().updateInput("a", 2);
    expect(store()).toMatchObject({ evalResult: null, viewMode: "highlightPath" });
    await vi.waitFor(() => expect(store().evalResult).toEqual(OTHER));
    expect(evaluate).toHaveBeenCalledWith("pk", { a: 2 });

    store().resetView();
    expect(store()).toMatchObject({ pinned: null, evalResult: null, viewMode: "full" });
  });

  it("is dropped, with the case run, when the graph is loaded again", async () => {
    installFakeBridge({ GetDecisionGraphDefinition: async () => DEFINITION, ListGraphCases: async () => [CASE_A] });
    useGraphStore.setState({ pinned: { input: {}, answer: ANSWER }, caseRun: RUN, coverageShown: true });
    await store().selectGraph("pk");
    expect(store()).toMatchObject({ pinned: null, caseRun: null, coverageShown: false });
    await vi.waitFor(() => expect(store().cases).toEqual([CASE_A]));
  });
});
