import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENTS, createEventRouter } from "../bridge";
import { installFakeBridge } from "../test/fakeBridge";
import type { Environment, ResolvedRequest } from "../types/environment";
import { initialState as initialEnvironmentsState, useEnvironmentsStore } from "./environments";
import type { RequestConfig, SystemConfig } from "../types/request";
import { initialState, makeMessage, useWorkbenchStore, workbenchEventRoutes, type MessageEntry } from "./workbench";
import { builtInDefaultRequest } from "./workbenchDefaults";

const URL_A = "ws://127.0.0.1:9/v2.1/nevo/ws";
const CREDS: SystemConfig = { appID: "app1", apiKey: "key1", apiSecret: "secret1" };
const REQUEST: RequestConfig = {
  headers: { app_id: "app1", uid: "u" },
  parameters: { nlp: { new_session: true } },
  payload: { text: { compress: "raw", format: "plain", text: "hi", encoding: "utf8", status: 3 } },
};

const store = () => useWorkbenchStore.getState();
const { wsMessage: WS_MESSAGE, wsError: WS_ERROR } = EVENTS;

// What the user has in the editor when pressing send: the store's own state.
function sendRequest(url = URL_A, systemConfig = CREDS, requestConfig = REQUEST) {
  useWorkbenchStore.setState({ currentPath: url, systemConfig, requestConfig });
  return store().sendRequest();
}
const log = () => store().messages.map((m) => `${m.type} ${m.content}`);

// The store's own routes, as the page's router delivers them.
const router = createEventRouter([workbenchEventRoutes]);

beforeEach(() => {
  store().reset();
  useEnvironmentsStore.getState().reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  router.stop();
});

// A bridge whose workbench methods succeed unless a test replaces them.
function workbenchBridge(overrides: Record<string, (...args: unknown[]) => Promise<unknown>> = {}) {
  let next = 1;
  const app = {
    ConnectWebSocket: vi.fn(async () => `conn_${next++}`),
    SendWebSocketMessage: vi.fn(async () => null),
    DisconnectWebSocket: vi.fn(async () => null),
    SaveHistoryRequest: vi.fn(async () => null),
    ...overrides,
  };
  const fake = installFakeBridge(app);
  router.start();
  return { app, fake };
}

describe("send", () => {
  it("connects, sends and records the request, logging each step", async () => {
    const { app } = workbenchBridge();
    store().setRequestTitle("");
    await sendRequest();

    expect(log()).toEqual([
      `INFO 正在连接到: ${URL_A}`,
      "INFO 连接成功，连接ID: conn_1",
      `SEND 已发送请求到: ${URL_A}`,
    ]);
    expect(store()).toMatchObject({ connectionStatus: "connected", activeConnectionId: "conn_1", currentPath: URL_A });
    expect(app.ConnectWebSocket).toHaveBeenCalledWith(URL_A, "key1", "secret1");
    expect(app.SendWebSocketMessage).toHaveBeenCalledWith("conn_1", REQUEST);
    expect(app.SaveHistoryRequest).toHaveBeenCalledWith("未命名请求", REQUEST, CREDS, URL_A, "local", "");
  });

  it("shows connecting while the connection is being opened", async () => {
    let open!: (id: string) => void;
    workbenchBridge({ ConnectWebSocket: () => new Promise((r) => (open = r)) });
    const sending = sendRequest();
    await vi.waitFor(() => expect(open).toBeTypeOf("function"));
    expect(store().connectionStatus).toBe("connecting");
    open("conn_9");
    await sending;
    expect(store().connectionStatus).toBe("connected");
  });

  it("sends the store's request, credentials and URL as they were when it was called", async () => {
    let open!: (id: string) => void;
    const { app } = workbenchBridge({ ConnectWebSocket: vi.fn(() => new Promise((r) => (open = r))) });
    const sending = sendRequest();
    await vi.waitFor(() => expect(open).toBeTypeOf("function"));
    store().updateSystemConfig({ apiKey: "edited" });
    store().updateRequestConfig({ headers: { edited: true } });
    store().setCurrentPath("ws://edited/x");
    open("conn_1");
    await sending;
    expect(app.ConnectWebSocket).toHaveBeenCalledWith(URL_A, "key1", "secret1");
    expect(app.SendWebSocketMessage).toHaveBeenCalledWith("conn_1", REQUEST);
    expect(app.SaveHistoryRequest).toHaveBeenCalledWith("未命名请求", REQUEST, CREDS, URL_A, "local", "");
  });

  it.each([
    {
      name: "no bridge",
      install: () => {},
      entries: [`INFO 正在连接到: ${URL_A}`, "ERROR 发送失败: Torvane bindings not available"],
    },
    {
      name: "connect refused",
      install: () => workbenchBridge({ ConnectWebSocket: () => Promise.reject("连接失败: dial tcp: refused") }),
      entries: [`INFO 正在连接到: ${URL_A}`, "ERROR 发送失败: 连接失败: dial tcp: refused"],
    },
    {
      name: "send fails",
      install: () => workbenchBridge({ SendWebSocketMessage: () => Promise.reject(new Error("broken pipe")) }),
      entries: [`INFO 正在连接到: ${URL_A}`, "INFO 连接成功，连接ID: conn_1", "ERROR 发送失败: broken pipe"],
    },
  ])("$name: logs the failure after what was written and forgets the connection", async ({ install, entries }) => {
    install();
    await sendRequest();
    expect(log()).toEqual(entries);
    expect(store()).toMatchObject({ connectionStatus: "disconnected", activeConnectionId: "" });
  });

  describe("a connection the server refused", () => {
    const SERVICE_URL = initialState().environmentOptions[0].url;
    const refusedWith = (details: Record<string, unknown>) =>
      Object.assign(new Error("连接失败: websocket: bad handshake"), { details });
    const answered = {
      httpStatus: 401,
      httpStatusLine: "HTTP/1.1 401 Unauthorized",
      httpBody: '{"message":"HMAC signature cannot be verified"}',
      serverDate: "Tue, 02 Jun 2026 11:00:00 GMT",
      clockSkewSeconds: 3600,
    };

    it.each([
      {
        name: "a skewed clock, to a host that is not the service's",
        url: URL_A,
        creds: CREDS,
        details: answered,
        explanation: [
          "服务器拒绝了连接: HTTP/1.1 401 Unauthorized",
          '响应内容: {"message":"HMAC signature cannot be verified"}',
          "服务器时间: Tue, 02 Jun 2026 11:00:00 GMT（服务器比本机快 1 小时）",
          expect.stringMatching(/^提示: 本机时钟与服务器相差 1 小时，超过 5 分钟/),
          expect.stringMatching(/^提示: 签名的 host 是 127\.0\.0\.1:9，不是服务的地址/),
        ],
      },
      {
        name: "an empty secret, to the service's own host",
        url: SERVICE_URL,
        creds: { ...CREDS, apiSecret: "" },
        details: { httpStatus: 403, httpStatusLine: "HTTP/1.1 403 Forbidden" },
        explanation: [
          "服务器拒绝了连接: HTTP/1.1 403 Forbidden",
          "响应内容: （空）",
          "提示: ApiSecret 为空：签名用空密钥算出，服务器不会认可",
        ],
      },
    ])("$name: the error as it was, then what the server answered", async ({ url, creds, details, explanation }) => {
      const inspect = vi.fn(async (u: unknown) => ({ host: new URL(String(u)).host }));
      workbenchBridge({ ConnectWebSocket: () => Promise.reject(refusedWith(details)), InspectSignedUrl: inspect });
      await sendRequest(url, creds);
      expect(log().slice(0, 2)).toEqual([
        `INFO 正在连接到: ${url}`,
        "ERROR 发送失败: 连接失败: websocket: bad handshake",
      ]);
      const last = store().messages[2];
      expect(last.type).toBe("ERROR");
      expect(last.content.split("\n")).toEqual(explanation);
      expect(inspect).toHaveBeenCalledWith(url, creds.apiKey, creds.apiSecret);
      expect(store()).toMatchObject({ connectionStatus: "disconnected", activeConnectionId: "" });
    });

    it("a dial that got no answer adds nothing", async () => {
      workbenchBridge({ ConnectWebSocket: () => Promise.reject(refusedWith({ reason: "timeout" })) });
      await sendRequest();
      expect(log()).toHaveLength(2);
    });

    it("without the signing answer the explanation only lacks the host hint", async () => {
      workbenchBridge({
        ConnectWebSocket: () => Promise.reject(refusedWith(answered)),
        InspectSignedUrl: () => Promise.reject("application context is not ready"),
      });
      await sendRequest();
      expect(store().messages[2].content).not.toContain("签名的 host");
      expect(store().messages[2].content).toContain("本机时钟");
    });

    it("is dropped when another send started while it was written", async () => {
      let inspected!: (answer: unknown) => void;
      let connects = 0;
      workbenchBridge({
        ConnectWebSocket: async () => {
          if (++connects === 1) throw refusedWith(answered);
          return "conn_2";
        },
        InspectSignedUrl: () => new Promise((r) => (inspected = r)),
      });
      const first = sendRequest();
      await vi.waitFor(() => expect(inspected).toBeTypeOf("function"));
      store().clearMessages();
      await sendRequest();
      inspected({ host: "127.0.0.1:9" });
      await first;
      expect(log().some((l) => l.startsWith("ERROR 服务器拒绝了连接"))).toBe(false);
    });
  });

  it("times the send from before the frame is handed over", async () => {
    let sentAt = 0;
    workbenchBridge({
      SendWebSocketMessage: async () => {
        sentAt = performance.now();
        return null;
      },
    });
    await sendRequest();
    const send = store().messages.at(-1)!;
    expect(send.type).toBe("SEND");
    expect(send.at).toBeLessThanOrEqual(sentAt);
  });

  it("does not record a request that could not be sent", async () => {
    const { app } = workbenchBridge({ SendWebSocketMessage: () => Promise.reject("连接不存在") });
    await sendRequest();
    expect(app.SaveHistoryRequest).not.toHaveBeenCalled();
  });

  it("the send is done without waiting for the history, whose failure stays on the console", async () => {
    let refuse: (reason: unknown) => void = () => {};
    workbenchBridge({ SaveHistoryRequest: () => new Promise((_, reject) => (refuse = reject)) });
    await sendRequest();
    expect(console.error).not.toHaveBeenCalled();
    refuse("disk full");
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to save history:", "disk full"));
    expect(log().at(-1)).toBe(`SEND 已发送请求到: ${URL_A}`);
    expect(store().connectionStatus).toBe("connected");
  });

  describe("under an environment", () => {
    const TEMPLATE_URL = "ws://{{host}}/v2.1/nevo/ws";
    const TEMPLATE_CREDS: SystemConfig = { appID: "{{appId}}", apiKey: "{{apiKey}}", apiSecret: "{{apiSecret}}" };
    const TEMPLATE_REQUEST: RequestConfig = { ...REQUEST, headers: { uid: "{{uid}}", token: "{{token}}" } };
    const DEV: Environment = {
      id: "env-dev",
      name: "开发",
      variables: [{ name: "token", value: "tok-secret-9", enabled: true, kind: "secret" }],
    };
    const resolved = (missing: string[] = []): ResolvedRequest => ({
      url: "ws://127.0.0.1:9/v2.1/nevo/ws?t=tok-secret-9",
      config: { ...REQUEST, headers: { uid: "u-9", token: "tok-secret-9" } },
      credentials: { appID: "app-9", apiKey: "key-9", apiSecret: "sec-9" },
      used: ["host", "appId", "apiKey", "apiSecret", "uid", "token"],
      missing,
    });

    beforeEach(() => {
      useEnvironmentsStore.setState({
        environments: [...initialEnvironmentsState().environments, DEV],
        activeId: DEV.id,
      });
    });

    it("connects and writes the resolved request, and records it as written with its environment", async () => {
      const resolve = vi.fn(async () => resolved());
      const { app } = workbenchBridge({ ResolveRequest: resolve });
      await sendRequest(TEMPLATE_URL, TEMPLATE_CREDS, TEMPLATE_REQUEST);
      expect(resolve).toHaveBeenCalledWith(TEMPLATE_URL, TEMPLATE_REQUEST, TEMPLATE_CREDS);
      expect(app.ConnectWebSocket).toHaveBeenCalledWith(resolved().url, "key-9", "sec-9");
      expect(app.SendWebSocketMessage).toHaveBeenCalledWith("conn_1", resolved().config);
      expect(app.SaveHistoryRequest).toHaveBeenCalledWith(
        "未命名请求",
        TEMPLATE_REQUEST,
        TEMPLATE_CREDS,
        TEMPLATE_URL,
        "local",
        "env-dev",
      );
      // The log shows where it went, the secret value masked.
      expect(log()[0]).toBe("INFO 正在连接到: ws://127.0.0.1:9/v2.1/nevo/ws?t=****");
      expect(log().join("\n")).not.toContain("tok-secret-9");
    });

    it.each([
      {
        name: "a name that is not defined",
        resolve: async () => resolved(["nope", "$later"]),
        entry: "ERROR 未定义的变量: nope, $later",
      },
      {
        name: "a resolution that fails",
        resolve: () => Promise.reject("environments.json: syntax error at line 1"),
        entry: "ERROR 发送失败: environments.json: syntax error at line 1",
      },
    ])("$name stops the send before anything connects", async ({ resolve, entry }) => {
      const { app } = workbenchBridge({ ResolveRequest: resolve });
      await sendRequest(TEMPLATE_URL, TEMPLATE_CREDS, TEMPLATE_REQUEST);
      expect(log()).toEqual([entry]);
      expect(app.ConnectWebSocket).not.toHaveBeenCalled();
      expect(app.SaveHistoryRequest).not.toHaveBeenCalled();
      expect(store()).toMatchObject({ connectionStatus: "disconnected", activeConnectionId: "" });
    });
  });

  it("closes the previous connection first", async () => {
    const { app } = workbenchBridge();
    await sendRequest();
    store().clearMessages();
    await sendRequest();
    expect(app.DisconnectWebSocket).toHaveBeenCalledWith("conn_1");
    expect(log().slice(0, 2)).toEqual(["INFO 连接已断开", `INFO 正在连接到: ${URL_A}`]);
    expect(store().activeConnectionId).toBe("conn_2");
  });
});

describe("disconnect", () => {
  it("does nothing without a connection", async () => {
    const { app } = workbenchBridge();
    await store().disconnect();
    expect(app.DisconnectWebSocket).not.toHaveBeenCalled();
    expect(store().messages).toEqual([]);
  });

  it.each([
    { failure: undefined, entry: "INFO 连接已断开" },
    { failure: new Error("closed twice"), entry: "ERROR 断开失败: closed twice" },
    { failure: "连接不存在", entry: "ERROR 断开失败: 连接不存在" },
  ])("forgets the connection either way: $entry", async ({ failure, entry }) => {
    workbenchBridge({ DisconnectWebSocket: async () => (failure === undefined ? null : Promise.reject(failure)) });
    useWorkbenchStore.setState({ activeConnectionId: "conn_5", connectionStatus: "connected" });
    await store().disconnect();
    expect(log()).toEqual([entry]);
    expect(store()).toMatchObject({ connectionStatus: "disconnected", activeConnectionId: "" });
  });
});

describe("connection events", () => {
  it("records replies of the active connection only, JSON re-indented and text as it came", () => {
    const { fake } = workbenchBridge();
    useWorkbenchStore.setState({ activeConnectionId: "conn_2", connectionStatus: "connected" });

    fake.emit(WS_MESSAGE, { connectionId: "conn_1", type: "text", content: "stale", timestamp: "t0" });
    fake.emit(WS_MESSAGE, {
      connectionId: "conn_2",
      type: "json",
      content: { a: [1, { b: null }] },
      timestamp: "t1",
    });
    fake.emit(WS_MESSAGE, { connectionId: "conn_2", type: "text", content: '{"looks":"json"}', timestamp: "t2" });
    fake.emit(WS_MESSAGE, { connectionId: "conn_2", type: "json", content: 42, timestamp: "t3" });
    fake.emit(WS_ERROR, { connectionId: "conn_1", error: "EOF", timestamp: "t4" });

    // A JSON reply also keeps its value for key paths; every entry has the
    // page's time of arrival.
    const at = expect.any(Number) as number;
    expect(store().messages).toEqual<MessageEntry[]>([
      {
        type: "RECEIVE",
        content: '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}',
        timestamp: "t1",
        at,
        json: { value: { a: [1, { b: null }] } },
      },
      { type: "RECEIVE", content: '{"looks":"json"}', timestamp: "t2", at },
      { type: "RECEIVE", content: "42", timestamp: "t3", at, json: { value: 42 } },
    ]);
    expect(store().connectionStatus).toBe("connected");
  });

  it("an error of the active connection ends it", () => {
    const { fake } = workbenchBridge();
    useWorkbenchStore.setState({ activeConnectionId: "conn_2", connectionStatus: "connected" });
    fake.emit(WS_ERROR, { connectionId: "conn_2", error: "websocket: close 1006", timestamp: "t9" });
    expect(store().messages).toEqual([
      { type: "ERROR", content: "连接错误: websocket: close 1006", timestamp: "t9", at: expect.any(Number) },
    ]);
    expect(store()).toMatchObject({ connectionStatus: "disconnected", activeConnectionId: "" });
    // Nothing is active any more, so nothing more is recorded.
    fake.emit(WS_MESSAGE, { connectionId: "conn_2", type: "text", content: "late", timestamp: "t10" });
    expect(store().messages).toHaveLength(1);
  });

  it("the reader's end after a disconnect is not reported as an error", async () => {
    const { fake } = workbenchBridge({
      DisconnectWebSocket: async (id) => {
        // The shell may deliver the reader's end before the call's answer.
        fake.emit(WS_ERROR, { connectionId: id, error: "use of closed network connection", timestamp: "t" });
        return null;
      },
    });
    useWorkbenchStore.setState({ activeConnectionId: "conn_3", connectionStatus: "connected" });
    await store().disconnect();
    expect(log()).toEqual(["INFO 连接已断开"]);
  });
});

describe("default request", () => {
  it.each([
    {
      name: "the application's answer, absent parts as empty objects",
      install: () =>
        installFakeBridge({ GetDefaultRequestConfig: async () => ({ headers: { a: 1 }, parameters: null }) }),
      expected: { headers: { a: 1 }, parameters: {}, payload: {} },
    },
    { name: "the built-in request without a bridge", install: () => {}, expected: builtInDefaultRequest() },
    {
      name: "the built-in request when the call fails",
      install: () => installFakeBridge({ GetDefaultRequestConfig: () => Promise.reject("boom") }),
      expected: builtInDefaultRequest(),
    },
  ])("$name; the connection is left as it is", async ({ install, expected }) => {
    install();
    useWorkbenchStore.setState({ connectionStatus: "connected", activeConnectionId: "conn_1" });
    await store().loadDefaultConfig();
    expect(store().requestConfig).toEqual(expected);
    // Its replies are still being recorded, so it is still shown as connected.
    expect(store()).toMatchObject({ connectionStatus: "connected", activeConnectionId: "conn_1" });
  });

  // A default request that answers late never replaces what the user did
  // while it loaded.
  it.each([
    { name: "an edit", change: () => store().updateRequestConfig({ headers: { typed: 1 } }) },
    {
      name: "a history entry loaded",
      change: () => store().loadRequest({ id: "h1", name: "n", path: URL_A, config: { headers: { typed: 1 } } }),
    },
  ])("a late default request keeps $name made while it loaded", async ({ change }) => {
    let answer!: (config: unknown) => void;
    installFakeBridge({ GetDefaultRequestConfig: () => new Promise((r) => (answer = r)) });
    const loading = store().loadDefaultConfig();
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    change();
    answer(builtInDefaultRequest());
    await loading;
    expect(store().requestConfig.headers).toEqual({ typed: 1 });
  });

  it("reset goes back to a page just loaded, and a default load still running lands nowhere", async () => {
    let answer!: (config: unknown) => void;
    installFakeBridge({ GetDefaultRequestConfig: () => new Promise((r) => (answer = r)) });
    const loading = store().loadDefaultConfig();
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    useWorkbenchStore.setState({ requestTitle: "登录", currentPath: URL_A, systemConfig: CREDS });
    store().addMessage({ content: "gone" });
    store().reset();
    answer({ headers: { late: true } });
    await loading;
    expect(store()).toMatchObject(initialState());
  });

  it("a new request puts the default request under the untitled name and keeps the rest", async () => {
    const { app } = workbenchBridge({ GetDefaultRequestConfig: async () => ({ headers: { fresh: true } }) });
    useWorkbenchStore.setState({
      requestTitle: "登录",
      activeRequestId: "h1",
      currentPath: URL_A,
      systemConfig: CREDS,
      requestConfig: REQUEST,
      activeConnectionId: "conn_1",
      connectionStatus: "connected",
    });
    store().addMessage({ content: "kept" });
    await store().newRequest();
    expect(store()).toMatchObject({
      requestTitle: "未命名请求",
      activeRequestId: "",
      requestConfig: { headers: { fresh: true }, parameters: {}, payload: {} },
      currentPath: URL_A,
      systemConfig: CREDS,
      activeConnectionId: "conn_1",
      connectionStatus: "connected",
    });
    expect(log()).toEqual(["INFO kept"]);
    expect(app.DisconnectWebSocket).not.toHaveBeenCalled();
  });

  it("the built-in request lists its headers in order and is a fresh copy each time", () => {
    const a = builtInDefaultRequest();
    expect(Object.keys(a.headers)).toEqual(["app_id", "uid", "schema_name", "stmid", "status", "test", "scene"]);
    (a.parameters.nlp as { new_session: boolean }).new_session = false;
    expect(builtInDefaultRequest().parameters).toEqual({ nlp: { new_session: true } });
  });
});

describe("loading into the editor", () => {
  it("a history entry sets the title, URL, credentials and request, and nothing else", () => {
    useWorkbenchStore.setState({ activeConnectionId: "conn_1", connectionStatus: "connected" });
    store().loadRequest({ id: "h1", name: "登录", path: URL_A, config: { headers: { x: "1" } }, userConfig: CREDS });
    expect(store()).toMatchObject({
      activeRequestId: "h1",
      requestTitle: "登录",
      currentPath: URL_A,
      systemConfig: CREDS,
      requestConfig: { headers: { x: "1" }, parameters: {}, payload: {} },
      activeConnectionId: "conn_1",
      connectionStatus: "connected",
    });
  });

  it("a record without credentials or request keeps the current ones", () => {
    store().updateSystemConfig(CREDS);
    store().updateRequestConfig(REQUEST);
    store().loadRequest({ name: "n", path: URL_A });
    expect(store()).toMatchObject({ activeRequestId: "", systemConfig: CREDS, requestConfig: REQUEST });
  });

  it("a replay fills the title, the logged credentials and the request, and keeps the URL", async () => {
    installFakeBridge({
      LoadReplayRequestBySID: async () => ({
        sid: "abc",
        title: "",
        config: { headers: { uid: "u9" }, parameters: { nlp: {} }, payload: null },
        systemConfig: { appID: "logged", apiKey: "", apiSecret: "" },
      }),
    });
    store().updateSystemConfig(CREDS);
    useWorkbenchStore.setState({ activeRequestId: "h1", currentPath: URL_A });
    const answer = await store().loadReplayRequest("abc");
    expect(answer.sid).toBe("abc");
    expect(store()).toMatchObject({
      activeRequestId: "",
      requestTitle: "复现: abc",
      currentPath: URL_A,
      systemConfig: { appID: "logged", apiKey: "key1", apiSecret: "secret1" },
      requestConfig: { headers: { uid: "u9" }, parameters: { nlp: {} }, payload: {} },
    });
  });

  it("a replay with no answer fails and changes nothing", async () => {
    store().setRequestTitle("kept");
    await expect(store().loadReplayRequest("abc")).rejects.toThrow("未获取到复现请求");
    expect(store().requestTitle).toBe("kept");
  });
});

describe("message entries", () => {
  it("default to INFO, empty content and the current time in ISO form", () => {
    const entry = makeMessage({});
    expect(entry.type).toBe("INFO");
    expect(entry.content).toBe("");
    expect(entry.timestamp).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  });
});
