// Load runs ("压测") from the page: the request the panel is open for, the
// run it shows with its live series, and the kept runs. It follows the load
// events through the page's event router (loadEventRoutes) and lives as long
// as the page, so a run keeps its chart while the panel is closed or
// another screen is shown. The panel itself loads only when first opened.
import { create } from "zustand";
import { EVENTS, callBackend, type EventRoutes } from "../bridge";
import { defaultLoadForm, type LoadForm } from "../screens/load/loadFormState";
import { emptySeries, seriesOf, withProgress, type LoadSeries } from "../screens/load/loadSeries";
import { normalizedChecks } from "../screens/workbench/checks";
import type {
  ArtilleryScenario,
  LoadFinishedEvent,
  LoadOptions,
  LoadProgress,
  LoadRunHead,
  LoadRunListItem,
  LoadRunRecord,
  LoadRunState,
  LoadSummary,
} from "../types/load";
import { requestConfigOf, type CollectionNode, type RequestConfig, type SystemConfig } from "../types/request";
import { NO_CHECKS, type RequestChecks } from "../types/run";
import { useRunnerStore } from "./runner";
import { useWorkbenchStore } from "./workbench";
import { UNTITLED_REQUEST } from "./workbenchDefaults";

// The request a run sends, as written: the application resolves its
// references for every connection.
export interface LoadTarget {
  name: string;
  url: string;
  config: RequestConfig;
  credentials: SystemConfig;
  // The saved request it is, "" for the workbench's unsaved one.
  requestId: string;
  // The environment it was saved under, if any.
  savedUnder?: string;
  checks: RequestChecks;
}

// The run the panel shows: one started here, or a kept one chosen.
export interface LoadRunView extends LoadRunHead {
  options?: LoadOptions;
  // The final summary; a kept run under way has its summary so far.
  summary: LoadSummary | null;
  // The latest progress, for the figures over the chart.
  last: LoadProgress | null;
  series: LoadSeries;
}

// What the page knows of a run it starts, until the application's record
// says better.
export interface StartedRun {
  host: string;
  environmentName: string;
}

export interface LoadState {
  open: boolean;
  target: LoadTarget | null;
  // Counts the targets, so that the panel shows each one's settings first.
  targetSerial: number;
  // The settings as edited, kept while the panel is closed and when it is
  // opened again for the same request; another starts from its own end
  // condition and time limit.
  form: LoadForm;
  current: LoadRunView | null;
  runs: LoadRunListItem[];
}

export interface LoadActions {
  openFor: (target: LoadTarget) => void;
  setOpen: (open: boolean) => void;
  setForm: (part: Partial<LoadForm>) => void;
  // Starts a run of the target under the active environment and shows it;
  // rejects with the application's error.
  start: (options: LoadOptions, started: StartedRun) => Promise<string>;
  stop: () => Promise<void>;
  loadRuns: () => Promise<void>;
  showRun: (runId: string) => Promise<void>;
  // A kept run's record, for the comparison; null when there is none.
  getRun: (runId: string) => Promise<LoadRunRecord | null>;
  exportArtillery: (options: LoadOptions) => Promise<ArtilleryScenario>;
  receiveProgress: (event: LoadProgress) => void;
  receiveFinished: (event: LoadFinishedEvent) => void;
  reset: () => void;
}

export type LoadStore = LoadState & LoadActions;

export function initialLoadState(): LoadState {
  return { open: false, target: null, targetSerial: 0, form: defaultLoadForm(), current: null, runs: [] };
}

// The request in the workbench's editor, with the checks of the "断言" tab.
export function workbenchLoadTarget(): LoadTarget {
  const w = useWorkbenchStore.getState();
  return {
    name: w.requestTitle || UNTITLED_REQUEST,
    url: w.currentPath,
    config: w.requestConfig,
    credentials: w.systemConfig,
    requestId: w.activeRequestId,
    checks: normalizedChecks(useRunnerStore.getState().checks),
  };
}

// A saved request of the collections tree, with its own checks.
export function savedLoadTarget(node: CollectionNode): LoadTarget {
  const r = node.request ?? {};
  const c = r.systemConfig ?? {};
  return {
    name: node.name,
    url: r.path ?? "",
    config: requestConfigOf(r.config),
    credentials: { appID: c.appID ?? "", apiKey: c.apiKey ?? "", apiSecret: c.apiSecret ?? "" },
    requestId: node.id,
    savedUnder: r.environment,
    checks: normalizedChecks({ ...NO_CHECKS, expect: r.expect ?? [], end: r.end ?? null, timeoutMs: r.timeoutMs ?? 0 }),
  };
}

// Whether a target is the one the settings were made for: the same
// request, whose end condition and time limit, which the settings start
// from, have not changed meanwhile. The settings then stay as edited.
function sameSettingsSource(before: LoadTarget, after: LoadTarget): boolean {
  const same =
    before.requestId !== "" ? before.requestId === after.requestId : after.requestId === "" && before.url === after.url;
  return (
    same &&
    before.checks.timeoutMs === after.checks.timeoutMs &&
    JSON.stringify(before.checks.end) === JSON.stringify(after.checks.end)
  );
}

function viewOf(record: LoadRunRecord): LoadRunView {
  const timeline = record.timeline ?? [];
  return {
    id: record.id,
    name: record.name,
    host: record.host ?? "",
    environmentName: record.environmentName ?? "",
    startedAt: record.startedAt ?? "",
    finishedAt: record.finishedAt ?? "",
    state: record.state,
    options: record.options,
    summary: record.summary ?? null,
    last: timeline.length > 0 ? timeline[timeline.length - 1] : null,
    series: seriesOf(timeline),
  };
}

// Events of a run whose id the start has not answered yet: a short run can
// be over before its id reaches the page.
const EARLY_EVENTS_KEPT = 64;

export const useLoadStore = create<LoadStore>()((set, get) => {
  let starting = 0;
  let early: { kind: "progress" | "finished"; event: LoadProgress | LoadFinishedEvent }[] = [];

  // The record's account of who the run is, over what the page guessed; the
  // live series stays, as the record's timeline holds the same points.
  const refreshFacts = async (runId: string) => {
    let record: LoadRunRecord | null = null;
    try {
      record = await callBackend<LoadRunRecord>("GetLoadRun", [runId], { silent: true });
    } catch (error) {
      console.error("Failed to load the load run:", error);
    }
    const current = get().current;
    if (!record || current?.id !== runId) return;
    set({
      current: {
        ...current,
        name: record.name || current.name,
        host: record.host || current.host,
        // Fields left out when empty, as the application writes its records.
        environmentName: record.environmentName ?? current.environmentName,
        startedAt: record.startedAt || current.startedAt,
        finishedAt: record.finishedAt ?? "",
        options: record.options ?? current.options,
      },
    });
  };

  const keepEarly = (kind: "progress" | "finished", event: LoadProgress | LoadFinishedEvent) => {
    if (early.length < EARLY_EVENTS_KEPT) early.push({ kind, event });
  };

  return {
    ...initialLoadState(),

    openFor: (target) =>
      set((s) => ({
        target,
        targetSerial: s.targetSerial + 1,
        form: s.target && sameSettingsSource(s.target, target) ? s.form : defaultLoadForm(target.checks),
        open: true,
      })),
    setOpen: (open) => set({ open }),
    setForm: (part) => set((s) => ({ form: { ...s.form, ...part } })),

    start: async (options, started) => {
      const target = get().target;
      if (!target) throw new Error("没有要压测的请求");
      const attempt = ++starting;
      let runId: string | null;
      try {
        runId = await callBackend<string>("StartLoadRun", [target.url, target.config, target.credentials, options]);
      } catch (error) {
        early = [];
        throw error;
      } finally {
        if (attempt === starting) starting = 0;
      }
      if (!runId) {
        early = [];
        throw new Error("压测不可用");
      }
      set({
        current: {
          id: runId,
          name: options.name ?? target.name,
          host: started.host,
          environmentName: started.environmentName,
          startedAt: new Date().toISOString(),
          finishedAt: "",
          state: "running",
          options,
          summary: null,
          last: null,
          series: emptySeries(),
        },
      });
      const waiting = early;
      early = [];
      for (const { kind, event } of waiting) {
        if (event.runId !== runId) continue;
        if (kind === "progress") get().receiveProgress(event as LoadProgress);
        else get().receiveFinished(event as LoadFinishedEvent);
      }
      void refreshFacts(runId);
      return runId;
    },

    stop: async () => {
      const current = get().current;
      if (!current || current.state !== "running") return;
      await callBackend("StopLoadRun", [current.id]);
    },

    loadRuns: async () => {
      try {
        const runs = await callBackend<LoadRunListItem[]>("ListLoadRuns", [], { fallback: [] });
        set({ runs: runs ?? [] });
      } catch (error) {
        console.error("Failed to load the load runs:", error);
      }
    },

    showRun: async (runId) => {
      const record = await get().getRun(runId);
      if (record) set({ current: viewOf(record) });
    },

    getRun: (runId) => callBackend<LoadRunRecord>("GetLoadRun", [runId]),

    exportArtillery: async (options) => {
      const target = get().target;
      if (!target) throw new Error("没有要导出的请求");
      const files = await callBackend<ArtilleryScenario>("ExportArtilleryScenario", [
        target.url,
        target.config,
        target.credentials,
        options,
      ]);
      if (!files) throw new Error("导出不可用");
      return files;
    },

    receiveProgress: (event) => {
      if (!event) return;
      const current = get().current;
      if (!current || current.id !== event.runId) {
        if (starting) keepEarly("progress", event);
        return;
      }
      if (current.state !== "running") return;
      set({ current: { ...current, last: event, series: withProgress(current.series, event) } });
    },

    receiveFinished: (event) => {
      if (!event) return;
      void get().loadRuns();
      const current = get().current;
      if (!current || current.id !== event.runId) {
        if (starting) keepEarly("finished", event);
        return;
      }
      const state: LoadRunState = event.summary?.state === "stopped" ? "stopped" : "finished";
      set({ current: { ...current, state, summary: event.summary ?? null } });
      void refreshFacts(event.runId);
    },

    reset: () => {
      starting = 0;
      early = [];
      set(initialLoadState());
    },
  };
});

// The load events, for the page's event router.
export const loadEventRoutes: EventRoutes = {
  [EVENTS.loadProgress]: (data) => useLoadStore.getState().receiveProgress(data as LoadProgress),
  [EVENTS.loadFinished]: (data) => useLoadStore.getState().receiveFinished(data as LoadFinishedEvent),
};
