// Runs of saved requests from the page: the checks of the saved request in
// the editor (the "断言" tab), the runs started from the page or the
// command line, and the one run the results panel shows. It follows the
// run events through the page's event router (runnerEventRoutes) and lives
// as long as the page.
import { create } from "zustand";
import { EVENTS, callBackend, type EventRoutes } from "../bridge";
import { mergeExpectations, normalizedChecks } from "../screens/workbench/checks";
import type { CollectionNode } from "../types/request";
import {
  NO_CHECKS,
  type Expectation,
  type RequestChecks,
  type RequestResult,
  type RunFinishedEvent,
  type RunListItem,
  type RunOptions,
  type RunProgressEvent,
  type RunRecord,
} from "../types/run";
import { pageClock, useWorkbenchStore } from "./workbench";

export interface RunnerState {
  checks: RequestChecks;
  // The saved request the checks belong to; "" when the request in the
  // editor is not one of the collections tree.
  checksRequestId: string;
  checksRequestName: string;
  checksChanged: boolean;
  // How many requests a run sends at a time.
  parallel: number;
  runs: RunListItem[];
  // The run the results panel shows.
  current: RunRecord | null;
  panelOpen: boolean;
}

export interface RunnerActions {
  // Takes the checks of the saved request `requestId`, or none when it is
  // not a saved request.
  loadChecksFor: (requestId: string) => Promise<void>;
  setChecks: (checks: RequestChecks) => void;
  addExpectations: (added: readonly Expectation[]) => void;
  // Stores the checks in their saved request; rejects with the error.
  saveChecks: () => Promise<void>;
  // The checks to save with a new request (left out when empty).
  checksForNewRequest: () => Partial<RequestChecks>;
  setParallel: (n: number) => void;
  // Starts a run of a folder or request and shows it; rejects with the error.
  run: (targetId: string, name: string, options?: RunOptions) => Promise<string>;
  stop: () => Promise<void>;
  loadRuns: () => Promise<void>;
  showRun: (runId: string) => Promise<void>;
  setPanelOpen: (open: boolean) => void;
  exportJUnit: () => Promise<string>;
  // Puts a request of a run into the workbench with the replies it got.
  openInWorkbench: (result: RequestResult) => Promise<void>;
  receiveProgress: (event: RunProgressEvent) => void;
  receiveFinished: (event: RunFinishedEvent) => void;
  reset: () => void;
}

export type RunnerStore = RunnerState & RunnerActions;

export function initialRunnerState(): RunnerState {
  return {
    checks: NO_CHECKS,
    checksRequestId: "",
    checksRequestName: "",
    checksChanged: false,
    parallel: 1,
    runs: [],
    current: null,
    panelOpen: false,
  };
}

function findNode(nodes: readonly CollectionNode[] | null | undefined, id: string): CollectionNode | null {
  for (const node of nodes ?? []) {
    if (node.id === id) return node;
    const found = findNode(node.children, id);
    if (found) return found;
  }
  return null;
}

function checksOf(node: CollectionNode): RequestChecks {
  const r = node.request ?? {};
  return { expect: r.expect ?? [], end: r.end ?? null, timeoutMs: r.timeoutMs ?? 0 };
}

// A run's results as they arrive: each finished request in place of an
// earlier report of it, then the others in the order they finished.
function withResult(results: readonly RequestResult[] | null, result: RequestResult): RequestResult[] {
  const list = [...(results ?? [])];
  const at = list.findIndex((r) => r.id === result.id);
  if (at >= 0) list[at] = result;
  else list.push(result);
  return list;
}

function prettyContent(type: string, content: string): { text: string; json?: { value: unknown } } {
  if (type !== "json") return { text: content };
  try {
    const value: unknown = JSON.parse(content);
    return { text: JSON.stringify(value, null, 2), json: { value } };
  } catch {
    return { text: content };
  }
}

export const useRunnerStore = create<RunnerStore>()((set, get) => {
  // Counts loads of checks, so that a slow one does not land on a later one.
  let checkLoads = 0;

  const refreshCurrent = async (runId: string) => {
    const run = await callBackend<RunRecord>("GetRun", [runId]);
    if (run && get().current?.id === runId) set({ current: run });
  };

  return {
    ...initialRunnerState(),

    loadChecksFor: async (requestId) => {
      const load = ++checkLoads;
      if (!requestId) {
        set({ checks: NO_CHECKS, checksRequestId: "", checksRequestName: "", checksChanged: false });
        return;
      }
      let node: CollectionNode | null = null;
      try {
        node = findNode(await callBackend<CollectionNode[]>("LoadCollections", [], { fallback: [] }), requestId);
      } catch (error) {
        console.error("Failed to load checks:", error);
      }
      if (load !== checkLoads) return;
      if (node && node.type === "request") {
        set({ checks: checksOf(node), checksRequestId: node.id, checksRequestName: node.name, checksChanged: false });
      } else {
        set({ checks: NO_CHECKS, checksRequestId: "", checksRequestName: "", checksChanged: false });
      }
    },

    setChecks: (checks) => set({ checks, checksChanged: true }),
    addExpectations: (added) => {
      const checks = get().checks;
      set({ checks: { ...checks, expect: mergeExpectations(checks.expect, added) }, checksChanged: true });
    },

    saveChecks: async () => {
      const { checksRequestId, checks } = get();
      if (!checksRequestId) throw new Error("请先把请求保存到集合");
      const saved = normalizedChecks(checks);
      await callBackend("SaveRequestChecks", [checksRequestId, saved]);
      set({ checks: saved, checksChanged: false });
    },

    checksForNewRequest: () => {
      const c = normalizedChecks(get().checks);
      const out: Partial<RequestChecks> = {};
      if (c.expect.length > 0) out.expect = c.expect;
      if (c.end) out.end = c.end;
      if (c.timeoutMs > 0) out.timeoutMs = c.timeoutMs;
      return out;
    },

    setParallel: (n) => set({ parallel: Math.min(64, Math.max(1, Math.floor(n) || 1)) }),

    run: async (targetId, name, options) => {
      const runOptions: RunOptions = { parallel: get().parallel, ...options };
      const runId = await callBackend<string>("RunRequests", [targetId, runOptions]);
      if (!runId) throw new Error("运行不可用");
      const startedAt = new Date().toISOString();
      // Shown at once; progress fills it, and the record replaces it at the end.
      const current: RunRecord = {
        id: runId,
        name,
        target: targetId,
        environment: "",
        environmentName: "",
        startedAt,
        finishedAt: "",
        state: "running",
        parallel: runOptions.parallel ?? 1,
        timeoutMs: runOptions.timeoutMs ?? 0,
        summary: { total: 0, passed: 0, failed: 0, errors: 0, skipped: 0, durationMs: 0 },
        results: [],
      };
      set({ current, panelOpen: true });
      void refreshCurrent(runId);
      return runId;
    },

    stop: async () => {
      const current = get().current;
      if (!current || current.state !== "running") return;
      await callBackend("StopRun", [current.id]);
    },

    loadRuns: async () => {
      try {
        const runs = await callBackend<RunListItem[]>("ListRuns", [], { fallback: [] });
        set({ runs: runs ?? [] });
      } catch (error) {
        console.error("Failed to load runs:", error);
      }
    },

    showRun: async (runId) => {
      const run = await callBackend<RunRecord>("GetRun", [runId]);
      if (run) set({ current: run, panelOpen: true });
    },

    setPanelOpen: (open) => set({ panelOpen: open }),

    exportJUnit: async () => {
      const current = get().current;
      if (!current) return "";
      return (await callBackend<string>("ExportRunJUnit", [current.id])) ?? "";
    },

    openInWorkbench: async (result) => {
      const workbench = useWorkbenchStore.getState();
      let node: CollectionNode | null = null;
      try {
        node = findNode(await callBackend<CollectionNode[]>("LoadCollections", [], { fallback: [] }), result.id);
      } catch (error) {
        console.error("Failed to load the request:", error);
      }
      if (node?.request) {
        workbench.loadRequest({
          id: node.id,
          name: node.name,
          path: node.request.path,
          config: node.request.config,
          userConfig: node.request.systemConfig,
        });
      }
      // The log shows the request's replies as if just received, timed from
      // a send entry, so their times since the send read as in the run.
      workbench.clearMessages();
      const sentAt = pageClock();
      workbench.addMessage({ type: "SEND", content: `运行中的请求: ${result.name}`, at: sentAt });
      for (const reply of result.replies ?? []) {
        const shown = prettyContent(reply.type, reply.content);
        workbench.addMessage({ type: "RECEIVE", content: shown.text, json: shown.json, at: sentAt + reply.ms });
      }
      if (result.repliesCut) workbench.addMessage({ type: "INFO", content: "后面的回复未保留" });
      if (result.error) workbench.addMessage({ type: "ERROR", content: result.error });
      set({ panelOpen: false });
    },

    receiveProgress: (event) => {
      const current = get().current;
      if (!event || !current || current.id !== event.runId) return;
      const results = withResult(current.results, event.result);
      const summary = { ...current.summary, total: event.total };
      set({ current: { ...current, results, summary } });
    },

    receiveFinished: (event) => {
      if (!event) return;
      void get().loadRuns();
      if (get().current?.id === event.runId) void refreshCurrent(event.runId);
    },

    reset: () => {
      checkLoads++;
      set(initialRunnerState());
    },
  };
});

// The checks follow the request in the editor: a saved request brings its
// own, anything else starts with none.
useWorkbenchStore.subscribe((state, previous) => {
  if (state.activeRequestId !== previous.activeRequestId) {
    void useRunnerStore.getState().loadChecksFor(state.activeRequestId);
  }
});

// The run events, for the page's event router.
export const runnerEventRoutes: EventRoutes = {
  [EVENTS.runProgress]: (data) => useRunnerStore.getState().receiveProgress(data as RunProgressEvent),
  [EVENTS.runFinished]: (data) => useRunnerStore.getState().receiveFinished(data as RunFinishedEvent),
};
