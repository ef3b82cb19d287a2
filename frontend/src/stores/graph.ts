// The decision graph screen's state: which graph is shown, its definition,
// the form values that an evaluation sends, the last answer and how it is
// drawn. It outlives the screen, so the configuration panel stays as the
// user left it; the graph itself is reloaded on every visit.
import { create } from "zustand";
import { callBackend } from "../bridge";
import type { EvalResponse, GraphDefinition, GraphInput, GraphMeta, JsonValue, ViewMode } from "../types/graph";

export const DEFAULT_GRAPH_KEY = "pk";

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
}

export const initialGraphState: GraphState = {
  availableGraphs: [],
  selectedGraphKey: DEFAULT_GRAPH_KEY,
  definition: null,
  definitionLoading: false,
  userInput: {},
  evalResult: null,
  evalLoading: false,
  viewMode: "full",
  sidebarCollapsed: false,
};

// Every item's default under its field name, in form order, so that a later
// item with the same field wins.
export function defaultInputOf(definition: GraphDefinition): GraphInput {
  const input: GraphInput = {};
  for (const section of definition.formSchema?.sections ?? []) {
    for (const item of section.items ?? []) input[item.field] = item.default ?? null;
  }
  return input;
}

export const useGraphStore = create<GraphState & GraphActions>()((set, get) => ({
  ...initialGraphState,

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
    set({ selectedGraphKey: key, definitionLoading: true, evalResult: null, viewMode: "full" });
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

  updateInput: (field, value) =>
    set((s) => ({ userInput: { ...s.userInput, [field]: value }, evalResult: null, viewMode: "full" })),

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
  resetView: () => set({ evalResult: null, viewMode: "full" }),
}));
