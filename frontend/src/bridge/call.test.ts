import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { callBackend, errorDetails, errorText } from "./call";
import { getShellKind, hasEvents, isAvailable, isServedByShell } from "./runtime";

describe("callBackend in a plain browser or browser mode", () => {
  let info: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    info = vi.spyOn(console, "info").mockImplementation(() => {});
    error = vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("never waits outside the shell and resolves to the fallback with an informational line", async () => {
    expect(isServedByShell()).toBe(false);
    vi.useFakeTimers();
    try {
      // Resolves without any timer being advanced; a given fallback keeps
      // the result's type free of null.
      const collections: string[] = await callBackend<string[]>("LoadCollections", [], { fallback: [] });
      expect(collections).toEqual([]);
      await expect(callBackend("GetPendingUpdateInfo")).resolves.toBeNull();
    } finally {
      vi.useRealTimers();
    }
    expect(info).toHaveBeenCalledWith("[Torvane] bindings not available, skipping LoadCollections");
    expect(info).toHaveBeenCalledWith("[Torvane] bindings not available, skipping GetPendingUpdateInfo");
  });

  it.each([
    { silent: false, lines: 1 },
    { silent: true, lines: 0 },
  ])("gives the fallback for a method the application lacks (silent: $silent)", async ({ silent, lines }) => {
    installFakeBridge({});
    await expect(callBackend("SaveDecisionGraphSvg", ["a.svg", "PHN2Zy8+"], { fallback: "", silent })).resolves.toBe(
      "",
    );
    expect(info).toHaveBeenCalledTimes(lines);
    if (lines) expect(info).toHaveBeenCalledWith("[Torvane] method not available: SaveDecisionGraphSvg");
  });

  it("a silent call with no bridge writes nothing", async () => {
    await expect(callBackend("GetAppVersion", [], { fallback: "N/A", silent: true })).resolves.toBe("N/A");
    expect(info).not.toHaveBeenCalled();
  });

  it("passes the arguments in order and resolves to the result", async () => {
    const connect = vi.fn(async (...args: unknown[]) => `conn_${args.length}`);
    installFakeBridge({ ConnectWebSocket: connect });
    await expect(callBackend("ConnectWebSocket", ["wss://h/p", "key", "secret"])).resolves.toBe("conn_3");
    expect(connect).toHaveBeenCalledWith("wss://h/p", "key", "secret");
  });

  it("rejects with the application's error, never the fallback, and logs it", async () => {
    installFakeBridge({ LoadHistoryRequests: () => Promise.reject("请求记录不存在") });
    await expect(callBackend("LoadHistoryRequests", [], { fallback: [] })).rejects.toBe("请求记录不存在");
    expect(error).toHaveBeenCalledWith("[Torvane] LoadHistoryRequests failed:", "请求记录不存在");
  });

  it("a failing method rejects even when the call is silent", async () => {
    installFakeBridge({ SaveDecisionGraphSvg: () => Promise.reject("application context is not ready") });
    await expect(callBackend("SaveDecisionGraphSvg", ["x.svg", ""], { fallback: "", silent: true })).rejects.toBe(
      "application context is not ready",
    );
  });
});

describe("the error a failed call rejects with", () => {
  const refused = { httpStatus: 401, httpStatusLine: "HTTP/1.1 401 Unauthorized" };

  it("keeps the application's details beside its text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const rejection = Object.assign(new Error("连接失败: websocket: bad handshake"), { details: refused });
    installFakeBridge({ ConnectWebSocket: () => Promise.reject(rejection) });
    const failure = await callBackend("ConnectWebSocket", ["ws://h/p", "k", "s"]).catch((e: unknown) => e);
    expect(errorText(failure)).toBe("连接失败: websocket: bad handshake");
    expect(errorDetails(failure)).toEqual(refused);
  });

  it.each([
    { name: "a plain text, as older shells reject", error: "连接不存在", details: undefined },
    { name: "an error without details", error: new Error("x"), details: undefined },
    {
      name: "details that are not an object",
      error: Object.assign(new Error("x"), { details: "401" }),
      details: undefined,
    },
    { name: "details that are a list", error: Object.assign(new Error("x"), { details: [401] }), details: undefined },
    { name: "null details", error: Object.assign(new Error("x"), { details: null }), details: undefined },
    { name: "nothing at all", error: undefined, details: undefined },
    { name: "an object with details", error: { message: "x", details: refused }, details: refused },
  ])("$name", ({ error, details }) => {
    expect(errorDetails(error)).toEqual(details);
  });
});

describe("bridge presence", () => {
  it.each([
    { bridge: undefined, available: false, events: false, shell: null },
    { bridge: { shell: "desktop", app: {} }, available: true, events: false, shell: "desktop" },
    {
      bridge: { shell: "browser", app: {}, events: { on() {}, off() {} } },
      available: true,
      events: true,
      shell: "browser",
    },
    { bridge: { shell: "elsewhere", events: { on() {} } }, available: false, events: false, shell: null },
  ])("$bridge.shell: available $available, events $events", ({ bridge, available, events, shell }) => {
    (window as { torvane?: unknown }).torvane = bridge;
    expect(isAvailable()).toBe(available);
    expect(hasEvents()).toBe(events);
    expect(getShellKind()).toBe(shell);
  });
});

afterEach(() => {
  vi.useRealTimers();
});
