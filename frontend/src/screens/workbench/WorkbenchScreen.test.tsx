import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../App";
import { EVENTS } from "../../bridge";
import { ConfirmDialogProvider } from "../../components/feedback/confirm-dialog";
import { ToastProvider } from "../../components/feedback/toast";
import { initialLibraryState, useLibraryStore } from "../../stores/library";
import { initialWorkbenchState, useWorkbenchStore, type MessageEntry } from "../../stores/workbench";
import { builtInDefaultRequest } from "../../stores/workbenchDefaults";
import { installFakeBridge } from "../../test/fakeBridge";
import { WorkbenchScreen } from "./WorkbenchScreen";

const store = () => useWorkbenchStore.getState();

function renderScreen({ tab }: { tab?: "config" } = {}) {
  if (tab) useWorkbenchStore.setState({ activeTab: tab });
  const user = userEvent.setup();
  render(
    <ToastProvider>
      <ConfirmDialogProvider>
        <WorkbenchScreen />
      </ConfirmDialogProvider>
    </ToastProvider>,
  );
  return user;
}

const sendButton = () => screen.getByRole("button", { name: "发送" });
const logList = () => screen.getByRole("list", { name: "消息列表" });
const logRows = () => within(logList()).getAllByRole("listitem");

beforeEach(() => {
  useWorkbenchStore.setState(initialWorkbenchState());
  useLibraryStore.setState(initialLibraryState());
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("sending from the header bar", () => {
  it("stays disabled until the URL, the key and the secret are all there", async () => {
    const user = renderScreen({ tab: "config" });
    expect(sendButton()).toHaveProperty("disabled", true);
    await user.type(screen.getByPlaceholderText("输入 ApiKey"), "k");
    expect(sendButton()).toHaveProperty("disabled", true);
    await user.type(screen.getByPlaceholderText("输入 ApiSecret"), "s");
    expect(sendButton()).toHaveProperty("disabled", false);
    await user.clear(screen.getByRole("textbox", { name: "WebSocket URL" }));
    expect(sendButton()).toHaveProperty("disabled", true);
  });

  it("sends the edited request with the typed credentials, logs the replies and disconnects", async () => {
    const connect = vi.fn(async () => "conn_1");
    const send = vi.fn(async () => null);
    const disconnect = vi.fn(async () => null);
    const fake = installFakeBridge({
      GetDefaultRequestConfig: async () => builtInDefaultRequest(),
      ConnectWebSocket: connect,
      SendWebSocketMessage: send,
      DisconnectWebSocket: disconnect,
      SaveHistoryRequest: async () => null,
    });
    store().addMessage({ content: "from an earlier send" });
    const user = renderScreen({ tab: "config" });
    await user.type(screen.getByPlaceholderText("输入 AppID"), "app9");
    await user.type(screen.getByPlaceholderText("输入 ApiKey"), "key9");
    await user.type(screen.getByPlaceholderText("输入 ApiSecret"), "sec9");
    // The secret is hidden until the eye shows it.
    expect(screen.getByPlaceholderText("输入 ApiSecret")).toHaveProperty("type", "password");
    await user.click(screen.getByRole("button", { name: "显示 ApiSecret" }));
    expect(screen.getByPlaceholderText("输入 ApiSecret")).toHaveProperty("type", "text");

    await user.click(sendButton());
    await screen.findByText("已连接");
    const url = store().currentPath;
    expect(connect).toHaveBeenCalledWith(url, "key9", "sec9");
    const sent = send.mock.calls[0] as unknown[];
    expect(sent[0]).toBe("conn_1");
    expect((sent[1] as { headers: Record<string, unknown> }).headers.app_id).toBe("app9");

    act(() =>
      fake.emit(EVENTS.wsMessage, {
        connectionId: "conn_1",
        type: "json",
        content: { ok: true },
        timestamp: new Date().toISOString(),
      }),
    );
    // The log is drawn at most once a frame.
    expect(await screen.findByText("4 条消息")).toBeTruthy();
    expect(logRows().map((r) => r.querySelector(".msg-row__preview")?.textContent)).toEqual([
      `正在连接到: ${url}`,
      "连接成功，连接ID: conn_1",
      `已发送请求到: ${url}`,
      '{\n  "ok": true\n}',
    ]);

    await user.click(screen.getByRole("button", { name: "断开" }));
    expect(disconnect).toHaveBeenCalledWith("conn_1");
    await screen.findByText("未连接");
    expect(sendButton()).toBeTruthy();
  });

  it("offers the presets that match what is typed and takes the chosen one", async () => {
    const user = renderScreen();
    const field = screen.getByRole("textbox", { name: "WebSocket URL" });
    await user.clear(field);
    await user.click(field);
    const list = screen.getByRole("listbox");
    expect(
      within(list)
        .getAllByRole("option")
        .map((o) => o.firstElementChild?.textContent),
    ).toEqual(["Production", "Gray", "AutoTest"]);
    await user.type(field, "gRaY");
    expect(within(screen.getByRole("listbox")).getAllByRole("option")).toHaveLength(1);
    await user.clear(field);
    fireEvent.mouseDown(screen.getAllByRole("option")[2]);
    expect(store().currentPath).toBe(store().environmentOptions[2].url);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("request editor", () => {
  it("keeps the credentials' AppID in the headers, also after the header is deleted", async () => {
    installFakeBridge({ GetDefaultRequestConfig: async () => builtInDefaultRequest() });
    const user = renderScreen();
    await waitFor(() => expect(store().requestConfig.headers.uid).toBe("Dunmere"));
    act(() => store().updateSystemConfig({ appID: "A1" }));
    await waitFor(() => expect(store().requestConfig.headers.app_id).toBe("A1"));

    const appIdRow = screen
      .getByText("app_id", { selector: ".json-field__key" })
      .closest(".json-field__row") as HTMLElement;
    await user.click(within(appIdRow).getByRole("button", { name: "删除字段" }));
    expect(store().requestConfig.headers.app_id).toBe("A1");
    expect(Object.keys(store().requestConfig.headers).at(-1)).toBe("app_id");
  });

  it("adds payload services by name, refusing names of other characters", async () => {
    const user = renderScreen();
    await waitFor(() => expect(store().requestConfig.payload.text).toBeDefined());
    await user.click(screen.getByRole("tab", { name: "Payload" }));
    await user.type(screen.getByRole("textbox", { name: "text 文本" }), "你好");
    expect(store().requestConfig.payload.text.text).toBe("你好");

    await user.click(screen.getByRole("button", { name: "添加 Service" }));
    await user.type(screen.getByRole("textbox", { name: "请输入 service 名称:" }), "bad name{Enter}");
    expect(await screen.findByText("名称只能包含字母、数字和下划线")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "添加 Service" }));
    await user.type(screen.getByRole("textbox", { name: "请输入 service 名称:" }), "text{Enter}");
    await waitFor(() => expect(store().requestConfig.payload.text.text).toBe(""));

    await user.click(screen.getByRole("button", { name: "删除 text" }));
    expect(await screen.findByText("暂无 Payload 项目")).toBeTruthy();
    expect(store().requestConfig.payload).toEqual({});
  });

  it("a return to the workbench brings back the default request and keeps the rest", async () => {
    installFakeBridge({ GetDefaultRequestConfig: async () => builtInDefaultRequest() });
    const user = userEvent.setup();
    render(<App />);
    await waitFor(() => expect(store().requestConfig.headers.uid).toBe("Dunmere"));
    act(() => {
      store().updateRequestConfig({ headers: { edited: "yes" } });
      store().setRequestTitle("我的请求");
      store().addMessage({ content: "kept" });
      useWorkbenchStore.setState({ connectionStatus: "connected", activeConnectionId: "conn_7" });
    });
    await user.click(screen.getByRole("button", { name: "PK" }));
    await user.click(screen.getByRole("button", { name: "Torvane" }));
    await waitFor(() => expect(store().requestConfig).toEqual(builtInDefaultRequest()));
    expect(store()).toMatchObject({
      requestTitle: "我的请求",
      connectionStatus: "disconnected",
      activeConnectionId: "conn_7",
      messages: [expect.objectContaining({ content: "kept" })],
    });
  });
});

describe("message log", () => {
  const entries = (n: number): MessageEntry[] =>
    Array.from({ length: n }, (_, i) => ({
      type: i % 2 ? "RECEIVE" : "SEND",
      content: i === 1 ? '{"n":1}' : `message ${i}`,
      timestamp: new Date().toISOString(),
    }));

  it("draws only a screenful of rows out of 10,000 entries", () => {
    useWorkbenchStore.setState({ messages: entries(10000) });
    renderScreen();
    expect(screen.getByText("10000 条消息")).toBeTruthy();
    expect(logRows().length).toBeLessThan(40);
  });

  it("opens a row to show its content re-indented and copies it", async () => {
    useWorkbenchStore.setState({ messages: entries(3) });
    // The user-event set-up gives the page a clipboard of its own.
    const user = renderScreen();
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    const row = logRows()[1];
    await user.click(within(row).getByRole("button", { expanded: false }));
    expect(row.querySelector("pre")?.textContent).toBe('{\n  "n": 1\n}');
    await user.click(within(row).getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith('{\n  "n": 1\n}');
    expect(await screen.findByText("已复制")).toBeTruthy();
  });

  it("filters by type and shows the empty state when nothing is left", async () => {
    useWorkbenchStore.setState({ messages: entries(4) });
    const user = renderScreen();
    await user.click(screen.getByRole("button", { name: "消息类型" }));
    await user.click(screen.getByRole("menuitemradio", { name: "错误" }));
    expect(screen.getByText("暂无消息")).toBeTruthy();
    expect(screen.getByText("4 条消息")).toBeTruthy();
  });

  it("exports every entry whatever the filter, and cannot export an empty log", async () => {
    const blobs: Blob[] = [];
    const createObjectURL = vi.fn((b: Blob) => {
      blobs.push(b);
      return "blob:x";
    });
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    const user = renderScreen();
    expect(screen.getByRole("button", { name: "导出消息" })).toHaveProperty("disabled", true);

    act(() => useWorkbenchStore.setState({ messages: [{ type: "INFO", content: "only", timestamp: "T" }] }));
    await user.click(screen.getByRole("button", { name: "消息类型" }));
    await user.click(screen.getByRole("menuitemradio", { name: "发送" }));
    await user.click(screen.getByRole("button", { name: "导出消息" }));
    expect(click).toHaveBeenCalledTimes(1);
    const anchor = click.mock.contexts[0] as HTMLAnchorElement;
    expect(anchor.download).toMatch(/^messages_\d+\.txt$/);
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(blobs[0]);
    });
    expect(text).toBe("[T] [INFO] only");
  });
});
