import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "../../bridge";
import { useLibraryStore } from "../../stores/library";
import { startPageStores, stopPageStores } from "../../stores/pageStores";
import { useRunnerStore } from "../../stores/runner";
import { useWorkbenchStore } from "../../stores/workbench";
import { builtInDefaultRequest } from "../../stores/workbenchDefaults";
import { installFakeBridge } from "../../test/fakeBridge";
import type { CollectionNode } from "../../types/request";
import type { RequestResult, RunRecord } from "../../types/run";
import { WorkbenchScreen } from "./WorkbenchScreen";
import { renderInPage } from "../../test/renderInPage";

const saved: CollectionNode = {
  id: "req-1",
  name: "问候",
  type: "request",
  request: {
    path: "ws://127.0.0.1:1/x",
    config: { headers: { uid: "u" }, parameters: {}, payload: {} },
    systemConfig: { appID: "a", apiKey: "k", apiSecret: "s" },
    expect: [{ kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" }],
    end: { path: "header.status", op: "eq", value: 2 },
    timeoutMs: 1500,
  },
};
const tree: CollectionNode[] = [{ id: "personal-root", name: "Personal", type: "folder", children: [saved] }];

const failed: RequestResult = {
  id: "req-1",
  name: "问候",
  passed: false,
  error: "",
  firstReplyMs: 12,
  lastReplyMs: 40,
  frames: 2,
  expectations: [
    {
      expectation: { kind: "frame", path: "header.code", op: "eq", value: 0, scope: "every" },
      passed: false,
      actual: 10163,
    },
  ],
  replies: [
    { ms: 12, type: "json", content: '{"header":{"code":0,"status":1}}' },
    { ms: 40, type: "json", content: '{"header":{"code":10163,"status":2}}' },
  ],
};

function record(state: RunRecord["state"], results: RequestResult[]): RunRecord {
  return {
    id: "run_1",
    name: "问候",
    target: "req-1",
    environment: "",
    environmentName: "测试",
    startedAt: "2026-12-16T02:00:00Z",
    finishedAt: state === "running" ? "" : "2026-12-16T02:00:01Z",
    state,
    parallel: 1,
    timeoutMs: 30000,
    summary: { total: 1, passed: 0, failed: results.length, errors: 0, skipped: 1 - results.length, durationMs: 900 },
    results,
  };
}

function renderScreen() {
  startPageStores();
  return renderInPage(<WorkbenchScreen />);
}

beforeEach(() => {
  useWorkbenchStore.getState().reset();
  useLibraryStore.getState().reset();
  useRunnerStore.getState().reset();
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => stopPageStores());

describe("the 断言 tab", () => {
  it("shows the checks of the saved request loaded, and saves what is edited", async () => {
    const saveChecks = vi.fn(async () => null);
    installFakeBridge({
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => tree,
      SaveRequestChecks: saveChecks,
    });
    const user = renderScreen();
    await user.click(await screen.findByRole("treeitem", { name: /问候/ }));
    await user.click(screen.getByRole("tab", { name: "断言" }));
    expect(await screen.findByText("集合请求: 问候")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "断言 1 键路径" })).toHaveProperty("value", "header.code");
    expect(screen.getByRole("textbox", { name: "超时毫秒" })).toHaveProperty("value", "1500");

    await user.click(screen.getByRole("button", { name: "删除断言 1" }));
    await user.click(screen.getByRole("button", { name: "添加断言" }));
    const value = screen.getByRole("textbox", { name: "断言 1 值" });
    await user.clear(value);
    await user.type(value, "你好");
    await user.tab();
    await user.click(screen.getByRole("button", { name: "保存断言" }));
    await waitFor(() => expect(saveChecks).toHaveBeenCalledTimes(1));
    expect(saveChecks).toHaveBeenCalledWith("req-1", {
      expect: [{ kind: "frame", path: "header.code", op: "eq", value: "你好", scope: "any" }],
      end: { path: "header.status", op: "eq", value: 2 },
      timeoutMs: 1500,
    });
  }, 60000);

  it("turns a chosen reply into expectations", async () => {
    installFakeBridge({
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => [],
    });
    useWorkbenchStore.getState().addMessage({
      type: "RECEIVE",
      content: "{}",
      json: { value: { header: { code: 0, sid: "s1" } } },
    });
    const user = renderScreen();
    const log = screen.getByRole("list", { name: "消息列表" });
    await user.click(within(log).getAllByRole("button", { expanded: false })[0]);
    await user.click(screen.getByRole("button", { name: "从此回复生成" }));
    expect(useRunnerStore.getState().checks.expect).toEqual([
      { kind: "frame", path: "header.code", op: "eq", value: 0, scope: "any" },
      { kind: "frame", path: "header.sid", op: "eq", value: "s1", scope: "any" },
    ]);
    await user.click(screen.getByRole("tab", { name: "断言" }));
    expect(screen.getByText("未保存到集合: 保存后可保存断言并运行")).toBeTruthy();
    expect(screen.getByRole("button", { name: "运行" })).toHaveProperty("disabled", true);
  });
});

describe("the results panel", () => {
  it("follows a run and opens a failure in the workbench with its replies", async () => {
    const runRequests = vi.fn(async () => "run_1");
    let stored = record("running", []);
    const fake = installFakeBridge({
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      LoadCollections: async () => tree,
      RunRequests: runRequests,
      GetRun: async () => stored,
      ListRuns: async () => [stored],
      ExportRunJUnit: async () => "<testsuites/>",
    });
    const user = renderScreen();
    await user.click(await screen.findByRole("treeitem", { name: /问候/ }));
    await user.click(screen.getByRole("tab", { name: "断言" }));
    await screen.findByText("集合请求: 问候");
    await user.click(screen.getByRole("button", { name: "运行" }));
    expect(runRequests).toHaveBeenCalledWith("req-1", { parallel: 1 });
    const dialog = await screen.findByRole("dialog", { name: "运行结果" });
    expect(within(dialog).getByText("运行中")).toBeTruthy();

    act(() => fake.emit(EVENTS.runProgress, { runId: "run_1", done: 1, total: 1, result: failed }));
    expect(await within(dialog).findByText("首个回复 12 ms · 最后回复 40 ms · 2 帧")).toBeTruthy();
    expect(within(dialog).getByText("10163")).toBeTruthy();

    stored = record("finished", [failed]);
    act(() => fake.emit(EVENTS.runFinished, { runId: "run_1", summary: stored.summary, state: "finished" }));
    expect(await within(dialog).findByText("已完成")).toBeTruthy();
    expect(within(dialog).getByText("1 失败")).toBeTruthy();

    await user.click(within(dialog).getByRole("button", { name: "在工作台打开" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "运行结果" })).toBeNull());
    const messages = useWorkbenchStore.getState().messages;
    expect(messages.map((m) => m.type)).toEqual(["SEND", "RECEIVE", "RECEIVE"]);
    expect(messages[2].json).toEqual({ value: { header: { code: 10163, status: 2 } } });
    expect(messages[2].at! - messages[0].at!).toBe(40);
    expect(useWorkbenchStore.getState().activeRequestId).toBe("req-1");
  });
});
