// The decision graph screen's state: which graph is shown, its definition,
// the form values that an evaluation sends, the last answer and how it is
// drawn, the graph's saved cases with their last run, and an evaluation
// pinned for comparison. It outlives the screen, so the configuration panel
// stays as the user left it; the graph itself is reloaded on every visit.
import { create } from "zustand";
import { callBackend, errorText } from "../bridge";
import type {
  CaseRunReport,
  EvalResponse,
  GraphCase,
  GraphCaseFile,
  GraphDefinition,
  GraphInput,
  GraphMeta,
  JsonValue,
  PinnedEvaluation,
  ViewMode,
} from "../types/graph";

export const DEFAULT_GRAPH_KEY = "pk";

export type PanelTab = "form" | "cases";

export interface GraphState {
  availableGraphs: GraphMeta[];
  selectedGraphKey: string;
  definition: GraphDefinition | null;
  definitionLoading: boolean;
  userInput: GraphInput;
  evalResult: EvalResponse | null;
  evalLoading: boolean;
  viewMode: ViewMode;
  sidebarCollapsed: boolean;
  panelTab: PanelTab;
  cases: GraphCase[];
  caseRun: CaseRunReport | null;
  caseRunLoading: boolean;
  // Whether the chart marks what the last run did not reach.
  coverageShown: boolean;
  // The case whose input the form holds, until the form changes.
  selectedCaseId: string | null;
  pinned: PinnedEvaluation | null;
}

export interface GraphActions {
  loadGraphList: () => Promise<void>;
  selectGraph: (key: string) => Promise<void>;
  updateInput: (field: string, value: JsonValue) => void;
  evaluate: () => Promise<void>;
  setViewMode: (mode: ViewMode) => void;
  toggleSidebar: () => void;
  setSidebarCollapsed: (collapsed: boolean) => void;
  resetView: () => void;
  setPanelTab: (tab: PanelTab) => void;
  loadCases: () => Promise<void>;
  // The next three reject with the application's error text.
  saveCase: (graphCase: GraphCase) => Promise<GraphCase>;
  deleteCase: (id: string) => Promise<void>;
  runCases: () => Promise<void>;
  importCases: (file: GraphCaseFile) => Promise<number>;
  exportCases: () => GraphCaseFile;
  selectCase: (id: string) => Promise<void>;
  toggleCoverage: () => void;
  pinEvaluation: () => void;
  unpin: () => void;
  reset: () => void;
}

// A fresh copy of the starting state: nothing here is shared between two
// resets.
export function initialState(): GraphState {
  return {
    availableGraphs: [],
    selectedGraphKey: DEFAULT_GRAPH_KEY,
    definition: null,
    definitionLoading: false,
    userInput: {},
    evalResult: null,
    evalLoading: false,
    viewMode: "full",
    sidebarCollapsed: false,
    panelTab: "form",
    cases: [],
    caseRun: null,
    caseRunLoading: false,
    coverageShown: false,
    selectedCaseId: null,
    pinned: null,
  };
}

// Every item's default under its field name, in form order, so that a later
// item with the same field wins.
export function defaultInputOf(definition: GraphDefinition): GraphInput {
  const input: GraphInput = {};
  for (const section of definition.formSchema?.sections ?? []) {
    for (const item of section.items ?? []) input[item.field] = item.default ?? null;
  }
  return input;
}

// The cases with `saved` in place of the case with its id, or added last.
function withCase(cases: GraphCase[], saved: GraphCase): GraphCase[] {
  const at = cases.findIndex((c) => c.id === saved.id);
  return at < 0 ? [...cases, saved] : cases.map((c, i) => (i === at ? saved : c));
}

export const useGraphStore = create<GraphState & GraphActions>()((set, get) => ({
  ...initialState(),

  loadGraphList: async () => {
    try {
      const list = await callBackend<GraphMeta[] | null>("ListDecisionGraphs", [], { fallback: [] });
      // An application with no graph at all answers null.
      set({ availableGraphs: list ?? [] });
    } catch (error) {
      console.error("Failed to load graph list:", error);
    }
  },

  selectGraph: async (key) => {
    // A new visit or another graph: answers, pins and runs of the graph as it
    // was shown before no longer belong to the chart.
    set({
      selectedGraphKey: key,
      definitionLoading: true,
      evalResult: null,
      viewMode: "full",
      pinned: null,
      caseRun: null,
      coverageShown: false,
      selectedCaseId: null,
    });
    void get().loadCases();
    try {
      const definition = await callBackend<GraphDefinition>("GetDecisionGraphDefinition", [key]);
      set({
        definition: definition ?? null,
        userInput: definition ? defaultInputOf(definition) : {},
        definitionLoading: false,
      });
    } catch (error) {
      console.error("Failed to load graph definition:", error);
      set({ definition: null, userInput: {}, definitionLoading: false });
    }
  },

  updateInput: (field, value) => {
    const pinned = get().pinned !== null;
    set((s) => ({
      userInput: { ...s.userInput, [field]: value },
      evalResult: null,
      selectedCaseId: null,
      // While an evaluation is pinned, every change is evaluated at once so
      // the chart keeps showing the two paths side by side.
      viewMode: pinned ? "highlightPath" : "full",
    }));
    if (pinned) void get().evaluate();
  },

  evaluate: async () => {
    const { selectedGraphKey, userInput } = get();
    set({ evalLoading: true });
    try {
      const answer = await callBackend<EvalResponse>("EvaluateDecisionGraph", [selectedGraphKey, userInput]);
      // The form or the graph may have changed while the call ran; an answer
      // for values that are no longer shown would mark a path they do not take.
      const now = get();
      if (now.userInput === userInput && now.selectedGraphKey === selectedGraphKey) set({ evalResult: answer });
    } catch (error) {
      console.error("Failed to evaluate graph:", error);
    } finally {
      set({ evalLoading: false });
    }
  },

  setViewMode: (mode) => set({ viewMode: mode }),
  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  setSidebarCollapsed: (collapsed) => set({ sidebarCollapsed: collapsed }),
  resetView: () => set({ evalResult: null, viewMode: "full", pinned: null, selectedCaseId: null }),
  setPanelTab: (tab) => set({ panelTab: tab }),

  loadCases: async () => {
    const key = get().selectedGraphKey;
    try {
      const cases = await callBackend<GraphCase[] | null>("ListGraphCases", [key], { fallback: [] });
      if (get().selectedGraphKey === key) set({ cases: cases ?? [] });
    } catch (error) {
      console.error("Failed to load graph cases:", error);
    }
  },

  saveCase: async (graphCase) => {
    const key = get().selectedGraphKey;
    const saved = await callBackend<GraphCase>("SaveGraphCase", [key, graphCase]);
    if (!saved) throw new Error("当前环境无法保存用例");
    if (get().selectedGraphKey === key) {
      set((s) => ({
        cases: withCase(s.cases, saved),
        // The last run's outcome of an edited case no longer says anything.
        caseRun: s.caseRun && {
          ...s.caseRun,
          results: (s.caseRun.results ?? []).filter((r) => r.caseId !== saved.id),
        },
      }));
    }
    return saved;
  },

  deleteCase: async (id) => {
    const key = get().selectedGraphKey;
    await callBackend("DeleteGraphCase", [key, id]);
    if (get().selectedGraphKey === key) {
      set((s) => ({
        cases: s.cases.filter((c) => c.id !== id),
        selectedCaseId: s.selectedCaseId === id ? null : s.selectedCaseId,
      }));
    }
  },

  runCases: async () => {
    const key = get().selectedGraphKey;
    set({ caseRunLoading: true });
    try {
      const report = await callBackend<CaseRunReport>("RunGraphCases", [key]);
      if (get().selectedGraphKey === key) set({ caseRun: report, coverageShown: report !== null });
    } finally {
      set({ caseRunLoading: false });
    }
  },

  // Saves every case of the file in order (a case whose id is stored
  // replaces it) and reloads the list; the count saved.
  importCases: async (file) => {
    const key = get().selectedGraphKey;
    if (file.graphKey && file.graphKey !== key) {
      throw new Error(`用例文件属于决策图 ${file.graphKey}，当前为 ${key}`);
    }
    let saved = 0;
    try {
      for (const graphCase of file.cases ?? []) {
        try {
          await callBackend("SaveGraphCase", [key, graphCase]);
        } catch (error) {
          throw new Error(`第 ${saved + 1} 个用例「${graphCase.name}」：${errorText(error)}`);
        }
        saved += 1;
      }
    } finally {
      await get().loadCases();
    }
    return saved;
  },

  exportCases: () => ({ graphKey: get().selectedGraphKey, cases: get().cases }),

  selectCase: async (id) => {
    const graphCase = get().cases.find((c) => c.id === id);
    if (!graphCase) return;
    set({ userInput: { ...graphCase.input }, evalResult: null, selectedCaseId: id });
    await get().evaluate();
    if (get().selectedCaseId === id) set({ viewMode: "highlightPath" });
  },

  toggleCoverage: () => set((s) => ({ coverageShown: s.caseRun !== null && !s.coverageShown })),

  pinEvaluation: () => {
    const { evalResult, userInput } = get();
    if (evalResult) set({ pinned: { input: userInput, answer: evalResult }, viewMode: "highlightPath" });
  },

  unpin: () => set({ pinned: null }),

  reset: () => set(initialState()),
}));
