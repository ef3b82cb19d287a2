import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { EvalResponse, GraphDefinition, GraphMeta } from "../types/graph";
import { defaultInputOf, initialGraphState, useGraphStore } from "./graph";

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
  useGraphStore.setState(initialGraphState);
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
