// What the stores keep while the user moves between screens: the page's event
// router feeds them whatever screen is shown, and nothing a screen does on
// its way in or out touches what the user was doing.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { AGENT_EVENT_TYPES, EVENTS, agentEvent } from "../bridge";
import { useAgentStore } from "../stores/agent";
import { useLibraryStore } from "../stores/library";
import { startPageStores, stopPageStores } from "../stores/pageStores";
import { useUpdateOfferStore } from "../stores/updateOffer";
import { useWorkbenchStore } from "../stores/workbench";
import { builtInDefaultRequest } from "../stores/workbenchDefaults";
import { installFakeBridge } from "../test/fakeBridge";
import type { AgentSession } from "../types/agent";

type Bound = (...args: unknown[]) => Promise<unknown>;

const URL_EDITED = "ws://127.0.0.1:9/v2.1/nevo/ws";
const CREDS = { appID: "app-e", apiKey: "key-e", apiSecret: "secret-e" };
const SESSION: AgentSession = {
  id: "s1",
  title: "Session s1",
  provider: "claude",
  workingDirectory: "/home/dev/s1",
  status: "idle",
  createdAt: new Date().toISOString(),
  updatedAt: new Date().toISOString(),
};

// The application as the page sees it: one WebSocket connection to open, an
// agent with one session, and empty libraries.
function pageBridge() {
  const methods: Record<string, Bound> = {
    GetAppVersion: async () => "2.2.12",
    GetPendingUpdateInfo: async () => null,
    GetDefaultRequestConfig: async () => builtInDefaultRequest(),
    ConnectWebSocket: async () => "conn_1",
    SendWebSocketMessage: async () => null,
    SaveHistoryRequest: async () => null,
    LoadCollections: async () => [],
    LoadHistoryRequests: async () => [],
    LoadSystemConfigs: async () => [],
    ListAgentSessions: async () => [SESSION],
    GetAgentWarmupStatus: async () => ({ status: "ready", message: "" }),
    LoadAgentMessages: async () => [],
    SendAgentMessage: async () => null,
  };
  const app = Object.fromEntries(Object.entries(methods).map(([name, fn]) => [name, vi.fn<Bound>(fn)]));
  const fake = installFakeBridge(app);
  return { app, fake, emit: (name: string, data: unknown) => act(() => fake.emit(name, data)) };
}

const workbench = () => useWorkbenchStore.getState();
const nav = (name: string) => within(screen.getByRole("navigation")).getByRole("button", { name });
const reply = (n: number) => ({ connectionId: "conn_1", type: "json", content: { n }, timestamp: `t${n}` });

beforeEach(() => {
  for (const store of [useWorkbenchStore, useLibraryStore, useAgentStore, useUpdateOfferStore])
    store.getState().reset();
  Object.assign(window, { innerWidth: 1440, innerHeight: 810 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  stopPageStores();
});

describe("switching screens", () => {
  it("the workbench records every reply, in order, while other screens are shown, and keeps the edited request", async () => {
    const { app, emit } = pageBridge();
    startPageStores();
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(workbench().requestConfig.headers.uid).toBe("Dunmere"));

    // The user edits the request and sends it.
    act(() => {
      workbench().setRequestTitle("我的请求");
      workbench().setCurrentPath(URL_EDITED);
      workbench().updateSystemConfig(CREDS);
      workbench().updateRequestConfig({ headers: { ...workbench().requestConfig.headers, uid: "edited-uid" } });
    });
    await user.click(screen.getByRole("button", { name: "发送" }));
    await screen.findByText("已连接");
    emit(EVENTS.wsMessage, reply(1));

    // The library's history, then the agent and the settings, while replies arrive.
    await user.click(within(screen.getByRole("complementary", { name: "资源库" })).getByRole("tab", { name: "历史" }));
    emit(EVENTS.wsMessage, reply(2));
    await user.click(nav("Agent"));
    await screen.findByText("Session s1", {}, { timeout: 20_000 });
    emit(EVENTS.wsMessage, reply(3));
    await user.click(nav("Setting"));
    emit(EVENTS.wsMessage, reply(4));
    await user.click(nav("Torvane"));
    emit(EVENTS.wsMessage, reply(5));

    const received = workbench().messages.filter((m) => m.type === "RECEIVE");
    expect(received.map((m) => m.timestamp)).toEqual(["t1", "t2", "t3", "t4", "t5"]);
    // Drawing the workbench again, with its editor, is slow on a busy machine.
    expect(await screen.findByText("8 条消息", {}, { timeout: 15000 })).toBeTruthy();
    expect(screen.getByText("已连接")).toBeTruthy();

    // The edit is still there, and the default request was loaded once.
    expect(workbench()).toMatchObject({ requestTitle: "我的请求", currentPath: URL_EDITED, systemConfig: CREDS });
    expect(workbench().requestConfig.headers).toMatchObject({ uid: "edited-uid", app_id: "app-e" });
    expect((screen.getByRole("textbox", { name: "WebSocket URL" }) as HTMLInputElement).value).toBe(URL_EDITED);
    expect((screen.getByRole("textbox", { name: "请求名称" }) as HTMLInputElement).value).toBe("我的请求");
    expect(app.GetDefaultRequestConfig).toHaveBeenCalledTimes(1);
  }, 60000);

  it("a new request is the only thing that brings back the default request", async () => {
    const { app } = pageBridge();
    startPageStores();
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(workbench().requestConfig.headers.uid).toBe("Dunmere"));
    act(() => {
      workbench().setRequestTitle("我的请求");
      workbench().updateRequestConfig({ headers: { edited: true } });
    });
    await user.click(nav("Agent"));
    await user.click(nav("Torvane"));
    expect(workbench().requestConfig.headers).toEqual({ edited: true });

    await user.click(screen.getByRole("button", { name: "新建请求" }));
    await waitFor(() => expect(workbench().requestConfig).toEqual(builtInDefaultRequest()));
    expect(workbench().requestTitle).toBe("未命名请求");
    expect(app.GetDefaultRequestConfig).toHaveBeenCalledTimes(2);
  });

  it("the agent follows a turn to its end while the chat is not shown: the answer is whole, without its caret", async () => {
    const { emit } = pageBridge();
    startPageStores();
    const user = userEvent.setup();
    render(<App />);
    await user.click(nav("Agent"));
    await user.click(await screen.findByRole("button", { name: /Session s1/ }, { timeout: 20_000 }));
    await user.type(await screen.findByRole("textbox", { name: "消息" }), "hello{Enter}");
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "Half " });
    await waitFor(() => expect(document.querySelector(".chat-caret")).not.toBeNull());

    // The user leaves mid-turn; the rest of the turn arrives meanwhile.
    await user.click(nav("Torvane"));
    emit(agentEvent("message.delta"), { sessionId: "s1", data: "and the rest." });
    emit(agentEvent("tool.started"), { sessionId: "s1", toolName: "Read", input: "{}" });
    emit(agentEvent("tool.finished"), { sessionId: "s1", toolName: "Read", output: "text" });
    emit(agentEvent("message.completed"), { sessionId: "s1" });
    emit(agentEvent("run.completed"), { sessionId: "s1" });

    await user.click(nav("Agent"));
    const answer = await screen.findByText("Half and the rest.");
    expect(document.querySelector(".chat-caret")).toBeNull();
    expect(answer.closest("[role=listitem]")?.textContent).toContain("done");
    expect(await screen.findByText("空闲")).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "消息" }) as HTMLTextAreaElement).disabled).toBe(false);
  });

  it("screens subscribe to nothing: one subscription per event, for the page's whole life", async () => {
    const { fake } = pageBridge();
    startPageStores();
    const user = userEvent.setup();
    const names = [...Object.values(EVENTS), ...AGENT_EVENT_TYPES.map(agentEvent)];
    const counts = () => Object.fromEntries(names.map((n) => [n, fake.listenerCount(n)]));
    const atStart = counts();
    const view = render(<App />);
    for (const name of ["Agent", "Setting", "PK", "Torvane"]) {
      await user.click(nav(name));
      // Screens other than the first load their code when first shown.
      await waitFor(() => expect(screen.getByRole("main").childElementCount).toBeGreaterThan(0), { timeout: 20_000 });
      expect(counts()).toEqual(atStart);
    }
    view.unmount();
    expect(counts()).toEqual(atStart);
    expect(atStart[EVENTS.wsMessage]).toBe(1);
    expect(atStart[agentEvent("run.completed")]).toBe(1);
    expect(atStart[EVENTS.appUpdateAvailable]).toBe(1);
  });
});
