import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "../bridge";
import { installFakeBridge } from "../test/fakeBridge";
import type { LoadProgress, LoadSummary } from "../types/load";
import type { CollectionNode } from "../types/request";
import { savedLoadTarget, useLoadStore, type LoadTarget } from "./load";
import { startPageStores, stopPageStores } from "./pageStores";

const target: LoadTarget = {
  name: "问候",
  url: "ws://127.0.0.1:9/ws",
  config: { headers: {}, parameters: {}, payload: {} },
  credentials: { appID: "a", apiKey: "k", apiSecret: "s" },
  requestId: "",
  checks: { expect: [], end: null, timeoutMs: 0 },
};

const progress = (runId: string, second: number): LoadProgress => ({
  runId,
  elapsedMs: second * 1000,
  open: 1,
  requests: second,
  rps: 1,
  errors: 0,
  firstReplyMs: { p50: 5, p95: 5, p99: 5 },
  lastReplyMs: { p50: 9, p95: 9, p99: 9 },
});

const finished = { state: "finished", requests: 1 } as LoadSummary;
const started = { host: "127.0.0.1:9", environmentName: "" };

beforeEach(() => {
  useLoadStore.getState().reset();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => stopPageStores());

describe("the load store", () => {
  it("keeps the events of a run that was over before its id arrived", async () => {
    let fake: ReturnType<typeof installFakeBridge> | null = null;
    fake = installFakeBridge({
      StartLoadRun: async () => {
        // A short run: all of it is told before the start answers.
        fake!.emit(EVENTS.loadProgress, progress("load_other", 1));
        fake!.emit(EVENTS.loadProgress, progress("load_9", 1));
        fake!.emit(EVENTS.loadFinished, { runId: "load_9", summary: finished });
        return "load_9";
      },
    });
    startPageStores();
    useLoadStore.getState().openFor(target);
    await useLoadStore.getState().start({ connections: 1 }, started);
    const current = useLoadStore.getState().current!;
    expect(current).toMatchObject({ id: "load_9", state: "finished", summary: finished, host: "127.0.0.1:9" });
    expect(current.series.seconds).toEqual([1]);
  });

  it("forgets what came while a start failed, and follows only its own run afterwards", async () => {
    let fake: ReturnType<typeof installFakeBridge> | null = null;
    let answers = 0;
    fake = installFakeBridge({
      StartLoadRun: async () => {
        answers++;
        if (answers === 1) {
          fake!.emit(EVENTS.loadProgress, progress("load_2", 1));
          throw "连接数须在 1 到 5000 之间";
        }
        return "load_2";
      },
    });
    startPageStores();
    useLoadStore.getState().openFor(target);
    await expect(useLoadStore.getState().start({ connections: 0 }, started)).rejects.toBe("连接数须在 1 到 5000 之间");
    await useLoadStore.getState().start({ connections: 1 }, started);
    expect(useLoadStore.getState().current?.series.seconds).toEqual([]);

    fake.emit(EVENTS.loadProgress, progress("load_2", 1));
    fake.emit(EVENTS.loadProgress, progress("load_elsewhere", 2));
    fake.emit(EVENTS.loadFinished, { runId: "load_2", summary: finished });
    // Nothing comes after the end, but a late one changes nothing.
    fake.emit(EVENTS.loadProgress, progress("load_2", 3));
    expect(useLoadStore.getState().current).toMatchObject({ state: "finished" });
    expect(useLoadStore.getState().current?.series.seconds).toEqual([1]);
  });

  it("takes a saved request's credentials and checks as the runner keeps them", () => {
    const node: CollectionNode = {
      id: "req-1",
      name: "问候",
      type: "request",
      request: {
        path: "ws://h/ws",
        systemConfig: { apiKey: "k" },
        end: { path: " ", op: "exists" },
        timeoutMs: -5,
      },
    };
    expect(savedLoadTarget(node)).toEqual({
      name: "问候",
      url: "ws://h/ws",
      config: { headers: {}, parameters: {}, payload: {} },
      credentials: { appID: "", apiKey: "k", apiSecret: "" },
      requestId: "req-1",
      savedUnder: undefined,
      checks: { expect: [], end: null, timeoutMs: 0 },
    });
  });

  it("keeps the settings for the same request, and starts another's from its own checks", () => {
    const end = { path: "header.status", op: "eq" as const, value: 2 };
    const saved = { ...target, requestId: "req-1", checks: { expect: [], end, timeoutMs: 1500 } };
    const cases: [string, LoadTarget, LoadTarget, boolean][] = [
      ["the same saved request", saved, { ...saved, url: "ws://elsewhere/ws" }, true],
      ["another saved request", saved, { ...saved, requestId: "req-2" }, false],
      ["the same request with another end", saved, { ...saved, checks: { ...saved.checks, end: null } }, false],
      ["the same request with another limit", saved, { ...saved, checks: { ...saved.checks, timeoutMs: 9 } }, false],
      ["the unsaved request at the same URL", target, { ...target, name: "改名" }, true],
      ["the unsaved request at another URL", target, { ...target, url: "ws://elsewhere/ws" }, false],
      ["a saved request after the unsaved one", target, { ...target, requestId: "req-1" }, false],
    ];
    for (const [name, first, second, kept] of cases) {
      useLoadStore.getState().reset();
      useLoadStore.getState().openFor(first);
      useLoadStore.getState().setForm({ connections: "300" });
      useLoadStore.getState().openFor(second);
      const form = useLoadStore.getState().form;
      expect(form.connections, name).toBe(kept ? "300" : "10");
      expect(form.end, name).toEqual(second.checks.end);
    }
    useLoadStore.getState().openFor(saved);
    expect(useLoadStore.getState().form).toMatchObject({ end, timeoutMs: "1500" });
  });
});
