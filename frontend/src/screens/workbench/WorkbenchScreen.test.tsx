import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS } from "../../bridge";
import { useLibraryStore } from "../../stores/library";
import { startPageStores, stopPageStores } from "../../stores/pageStores";
import { useWorkbenchStore, type MessageEntry } from "../../stores/workbench";
import { builtInDefaultRequest } from "../../stores/workbenchDefaults";
import { installFakeBridge } from "../../test/fakeBridge";
import { WorkbenchScreen } from "./WorkbenchScreen";
import { renderInPage } from "../../test/renderInPage";

const store = () => useWorkbenchStore.getState();

// The screen as the page shows it: the stores started with the bridge the
// test installed, the default request loading.
function renderScreen({ tab }: { tab?: "config" } = {}) {
  startPageStores();
  if (tab) useWorkbenchStore.setState({ activeTab: tab });
  return renderInPage(<WorkbenchScreen />);
}

const sendButton = () => screen.getByRole("button", { name: "发送" });
const logList = () => screen.getByRole("list", { name: "消息列表" });
const logRows = () => within(logList()).getAllByRole("listitem");

beforeEach(() => {
  useWorkbenchStore.getState().reset();
  useLibraryStore.getState().reset();
  Object.assign(window, { innerWidth: 1280, innerHeight: 800 });
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  stopPageStores();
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

describe("signing tab", () => {
  const inspection = (url: string, key: string) => ({
    host: new URL(url).host,
    date: "Sun, 13 Dec 2026 22:40:05 UTC",
    requestLine: `GET ${new URL(url).pathname} HTTP/1.1`,
    signedText: `host: ${new URL(url).host}\ndate: Sun, 13 Dec 2026 22:40:05 UTC\nGET ${new URL(url).pathname} HTTP/1.1`,
    authorization: `api_key="${key}", algorithm="hmac-sha256", headers="host date request-line", signature="c2ln"`,
    url: `${url}?authorization=x&date=y&host=z`,
    unsigned: key === "",
  });

  it("follows the URL and credentials, hides the secret and copies the signed text and URL", async () => {
    const inspect = vi.fn(async (url: unknown, key: unknown) => inspection(String(url), String(key)));
    installFakeBridge({ InspectSignedUrl: inspect });
    useWorkbenchStore.setState({
      currentPath: "ws://h.example.com/v2.1/nevo/ws",
      systemConfig: { appID: "", apiKey: "key7", apiSecret: "s3cret-value" },
    });
    const user = renderScreen();
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    await user.click(screen.getByRole("tab", { name: "签名" }));
    const signed = await screen.findByRole("region", { name: "签名原文" });
    expect(signed.querySelector("pre")?.textContent).toBe(
      "host: h.example.com\ndate: Sun, 13 Dec 2026 22:40:05 UTC\nGET /v2.1/nevo/ws HTTP/1.1",
    );
    expect(screen.getByLabelText("ApiSecret（已隐藏）").textContent).toBe("••••••••");
    expect(document.body.textContent).not.toContain("s3cret-value");
    expect(inspect).toHaveBeenLastCalledWith("ws://h.example.com/v2.1/nevo/ws", "key7", "s3cret-value");

    await user.click(screen.getByRole("button", { name: "复制签名原文" }));
    expect(writeText).toHaveBeenLastCalledWith(inspection("ws://h.example.com/v2.1/nevo/ws", "key7").signedText);
    await user.click(screen.getByRole("button", { name: "复制最终 URL" }));
    expect(writeText).toHaveBeenLastCalledWith("ws://h.example.com/v2.1/nevo/ws?authorization=x&date=y&host=z");

    act(() => store().setCurrentPath("ws://other.example.com:8080/x"));
    await waitFor(() =>
      expect(screen.getByRole("region", { name: "签名原文" }).querySelector("pre")?.textContent).toMatch(
        /^host: other\.example\.com:8080\n.*\nGET \/x HTTP\/1\.1$/,
      ),
    );
  });

  it("says when the connection goes unsigned", async () => {
    installFakeBridge({ InspectSignedUrl: async (url: unknown) => ({ ...inspection(String(url), ""), url }) });
    const user = renderScreen();
    await user.click(screen.getByRole("tab", { name: "签名" }));
    expect(await screen.findByText("ApiKey 与 ApiSecret 均为空：不签名，按原 URL 连接")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "签名原文" })).toBeNull();
    expect(screen.getByRole("region", { name: "最终 URL" }).textContent).toContain(store().currentPath);
  });
});

describe("finding and comparing replies", () => {
  const reply = (i: number, at: number): MessageEntry => {
    const value = {
      header: { sid: `sid-${i}`, code: 0 },
      data: { items: [`a${i}`, `b${i}`], text: i === 2 ? "Needle" : "hay" },
    };
    return {
      type: "RECEIVE",
      content: JSON.stringify(value, null, 2),
      timestamp: new Date().toISOString(),
      at,
      json: { value },
    };
  };
  const log = (): MessageEntry[] => [
    { type: "INFO", content: "正在连接到: ws://h/p", timestamp: new Date().toISOString(), at: 0 },
    { type: "SEND", content: "已发送请求到: ws://h/p", timestamp: new Date().toISOString(), at: 1000 },
    reply(1, 1120),
    reply(2, 1250),
    reply(3, 1480),
  ];
  const search = () => screen.getByRole("textbox", { name: "搜索消息" });
  const matches = () => screen.getByLabelText("匹配数").textContent;

  it("shows each reply's time since the send and the latest send's first and last", () => {
    useWorkbenchStore.setState({ messages: log() });
    renderScreen();
    expect(logRows().map((r) => r.querySelector(".msg-row__elapsed")?.textContent ?? null)).toEqual([
      null,
      null,
      "+120 ms",
      "+250 ms",
      "+480 ms",
    ]);
    expect(screen.getByLabelText("回复用时").textContent).toBe("首个回复 120 ms · 最后回复 480 ms");
  });

  it.each([
    { query: "needle", count: "1 / 5", marked: ["Needle"] },
    { query: '/sid-[12]"/', count: "2 / 5", marked: ['sid-1"', 'sid-2"'] },
    { query: "SID-", count: "3 / 5", marked: ["sid-", "sid-", "sid-"] },
  ])("searches the content for $query and marks the matches", async ({ query, count, marked }) => {
    useWorkbenchStore.setState({ messages: log() });
    const user = renderScreen();
    await user.type(
      search(),
      query.replace(/[[{]/g, (c) => c + c),
    );
    expect(matches()).toBe(count);
    expect(Array.from(logList().querySelectorAll("mark"), (m) => m.textContent)).toEqual(marked);
  });

  it("keeps an opened reply open, and no other row, as the search changes the rows shown", async () => {
    useWorkbenchStore.setState({ messages: log() });
    const user = renderScreen();
    const opened = () => logRows().map((r) => within(r).getAllByRole("button")[0].getAttribute("aria-expanded"));
    await user.click(within(logRows()[4]).getByRole("button", { expanded: false }));
    await user.type(search(), "sid-3");
    expect(opened()).toEqual(["true"]);
    await user.clear(search());
    expect(opened()).toEqual(["false", "false", "false", "false", "true"]);
  });

  it("shows an invalid regular expression as an error and keeps the log", async () => {
    useWorkbenchStore.setState({ messages: log() });
    const user = renderScreen();
    await user.type(search(), "/(sid/");
    expect(screen.getByRole("alert").textContent).toMatch(/^正则表达式无效: .*Unterminated group/);
    expect(logRows()).toHaveLength(5);
    expect(screen.queryByLabelText("匹配数")).toBeNull();
  });

  it.each([
    { path: "header.sid", values: ['"sid-1"', '"sid-2"', '"sid-3"'] },
    { path: "data.items[1]", values: ['"b1"', '"b2"', '"b3"'] },
    { path: "data.items.0", values: ['"a1"', '"a2"', '"a3"'] },
    { path: "header.missing", values: [] },
  ])("a key path $path shows its value in each reply's row", async ({ path, values }) => {
    useWorkbenchStore.setState({ messages: log() });
    const user = renderScreen();
    await user.type(search(), path.replace(/\[/g, "[["));
    const shown = screen.queryAllByText((_, el) => el?.classList.contains("msg-row__keyval-value") ?? false);
    expect(shown.map((el) => el.textContent)).toEqual(values);
    expect(matches()).toBe(`${values.length} / 5`);
    if (values.length === 0) expect(screen.getByText("没有匹配的消息")).toBeTruthy();
  });

  it("compares two marked replies line by line", async () => {
    useWorkbenchStore.setState({ messages: log() });
    const user = renderScreen();
    const compare = screen.getByRole("button", { name: "对比标记的消息" });
    expect(compare).toHaveProperty("disabled", true);
    // Only replies can be marked.
    expect(within(logRows()[1]).queryByRole("button", { name: "标记对比" })).toBeNull();
    await user.click(within(logRows()[4]).getByRole("button", { name: "标记对比" }));
    await user.click(within(logRows()[2]).getByRole("button", { name: "标记对比" }));
    expect(compare.textContent).toBe("对比 2/2");
    await user.click(compare);

    const dialog = await screen.findByRole("dialog", { name: "对比消息" });
    expect(dialog.textContent).toMatch(/左: #3 .*右: #5 /);
    const changed = (await within(dialog).findAllByRole("row"))
      .filter((r) => r.classList.contains("diff__row--changed"))
      .map((r) => Array.from(r.querySelectorAll(".diff__text"), (c) => c.textContent));
    expect(changed).toEqual([
      ['    "sid": "sid-1",', '    "sid": "sid-3",'],
      ['      "a1",', '      "a3",'],
      ['      "b1"', '      "b3"'],
    ]);
  });
});
